// Two builds' relays side by side: both programs started as relay.run.ts starts one (browser
// access on, the page answering), then loaded in turn with "state" calls by `relay_bench --url
// ... --load <connections>`, in rounds of short loads in the order A B B A, so that a change of
// the machine's load weighs on both alike. The figures through the program move with that load
// far more than the difference between two builds usually is; a pair of builds timed in the same
// minutes many times over shows it where whole runs of relay.run.ts one after another do not.
//
//   make bench-relay-profile BENCH=relay_pair OVTOOLS_BIN_B=<dir>/ovtools [OVTOOLS_BIN=<dir>/ovtools]
//
// BENCH_PAIR_ROUNDS (default 6) rounds of BENCH_PAIR_SECONDS (default 2) per load.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { ovtoolsBinary, repoRoot } from '../../tests/harness/proc.ts';
import type { Session } from '../../tests/harness/webdriver.ts';
import { machine, median } from './common.ts';
import { startRelaying } from './program.ts';

const relayBench = join(repoRoot, process.env.OVTOOLS_BUILD ?? 'build', 'bench', 'relay', 'relay_bench');
const rounds = Number(process.env.BENCH_PAIR_ROUNDS ?? 6);
const seconds = Number(process.env.BENCH_PAIR_SECONDS ?? 2);

function rate(url: string, connections: number): number {
  const out = execFileSync(relayBench, ['--url', url, '--load', String(connections), String(seconds)], { encoding: 'utf8' });
  const m = /: (\d+) requests\/s/.exec(out);
  if (!m) throw new Error(`relay_bench said: ${out}`);
  return Number(m[1]);
}

it('two builds relaying in turn', async () => {
  const binaries = { A: ovtoolsBinary(), B: process.env.OVTOOLS_BIN_B ?? '' };
  if (!binaries.B) throw new Error('OVTOOLS_BIN_B names the second build');
  const display = await startDisplay({ width: 1440, height: 900 });
  const homes: Array<ReturnType<typeof makeHome>> = [];
  const sessions: Session[] = [];
  const kept = process.env.OVTOOLS_BIN;
  try {
    const urls: Record<string, string> = {};
    for (const name of ['A', 'B'] as const) {
      const home = makeHome(`ovtools-bench-relay-pair-${name}-`);
      homes.push(home);
      const env = { ...display.env, ...home.env };
      process.env.OVTOOLS_BIN = binaries[name];
      const { session, url } = await startRelaying(env);
      sessions.push(session);
      urls[name] = url;
    }
    console.log(`two builds relaying in turn, ${machine()}: A ${binaries.A}, B ${binaries.B}`);
    for (const connections of [1, 16]) {
      const figures: Record<string, number[]> = { A: [], B: [] };
      const ratios: number[] = [];
      for (let r = 0; r < rounds; r++) {
        const got: Record<string, number[]> = { A: [], B: [] };
        for (const name of ['A', 'B', 'B', 'A']) got[name].push(rate(urls[name], connections));
        const a = (got.A[0] + got.A[1]) / 2, b = (got.B[0] + got.B[1]) / 2;
        figures.A.push(a);
        figures.B.push(b);
        ratios.push(b / a);
      }
      console.log(`${connections} connection${connections === 1 ? '' : 's'}: A ${median(figures.A).toFixed(0)}/s, B ${median(figures.B).toFixed(0)}/s, B/A per round ${ratios.map((x) => x.toFixed(2)).join(' ')}, median ${median(ratios).toFixed(3)}; ${machine()}`);
    }
  } finally {
    if (kept === undefined) delete process.env.OVTOOLS_BIN;
    else process.env.OVTOOLS_BIN = kept;
    for (const s of sessions) await s.stop();
    for (const h of homes) h.remove();
    await display.stop();
  }
});
