// Processor time of the program's process tree while the home page sits idle: 3 s after it became
// interactive, the ticks each process spends over 5 s (100 ticks = one core for one second).
//
//   make bench-desktop BENCH=idle
import { readFileSync } from 'node:fs';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { sleep } from '../../tests/harness/proc.ts';
import { glRenderer, machine, processTree } from './common.ts';
import { firstStart, programPid, timedStart } from './program.ts';

const SETTLE_MS = 3000;
const WINDOW_MS = 5000;

function ticks(pid: number): { name: string; ticks: number } | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = stat.lastIndexOf(')');
    const f = stat.slice(close + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, close), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null; // ended meanwhile
  }
}

it('idle home page', async () => {
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-idle-');
  const env = { ...display.env, ...home.env };
  try {
    await firstStart(env);
    const { session } = await timedStart(env);
    try {
      const extra = process.env.BENCH_IDLE_SCRIPT;
      if (extra) await session.execute(extra);
      await sleep(SETTLE_MS);
      const tree = processTree(programPid(session, 'ovtools'));
      const before = new Map(tree.map((pid) => [pid, ticks(pid)]));
      await sleep(WINDOW_MS);
      console.log(`idle home page, ${machine()}, GL: ${glRenderer(display.env)}`);
      let total = 0;
      for (const pid of tree) {
        const a = before.get(pid), b = ticks(pid);
        if (!a || !b) continue;
        total += b.ticks - a.ticks;
        console.log(`  ${b.name}: ${((b.ticks - a.ticks) / (WINDOW_MS / 1000) / 100).toFixed(3)} core`);
      }
      console.log(`total: ${(total / (WINDOW_MS / 1000) / 100).toFixed(3)} core (goal: about zero)`);
    } finally {
      await session.stop();
    }
  } finally {
    home.remove();
    await display.stop();
  }
});
