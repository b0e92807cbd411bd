// The call relay through the real program: browser access switched on in the desktop window,
// whose page answers every `browser-request` through `complete_browser_request`, loaded with
// "state" calls by bench/relay's client beside its cpp-httplib reference server.
//
//   make bench-desktop   (BENCH_RELAY_SECONDS=n per figure, default 6)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { repoRoot } from '../../tests/harness/proc.ts';
import { machine } from './common.ts';
import { startRelaying } from './program.ts';

const relayBench = join(repoRoot, process.env.OVTOOLS_BUILD ?? 'build', 'bench', 'relay', 'relay_bench');

it('relay through the program', async () => {
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-relay-');
  const env = { ...display.env, ...home.env };
  try {
    // The program and its page process, whose processor time per call the client prints too.
    const { session, url, pids } = await startRelaying(env);
    try {
      console.log(`relay through the program, ${machine()}`);
      const cpu = pids.join(',');
      const out = execFileSync(relayBench, ['--url', url, '--cpu', cpu, process.env.BENCH_RELAY_SECONDS ?? '6'], { encoding: 'utf8' });
      console.log(out.trimEnd());
      // What one call costs at the least on this path: a page call to the shell and its reply,
      // with no work on either side; a relayed call crosses between the two processes as often.
      const floorMs = await session.executeAsync<number>(`const done = arguments[arguments.length - 1];
        (async () => {
          const shell = window.__OVTOOLS_INTERNALS__;
          for (let i = 0; i < 50; i++) await shell.invoke('browser_service_status');
          const t = performance.now();
          for (let i = 0; i < 1000; i++) await shell.invoke('browser_service_status');
          return (performance.now() - t) / 1000;
        })().then(done, () => done(-1));`);
      console.log(`page round trip with no work: ${floorMs.toFixed(3)} ms, at most ${Math.round(1000 / floorMs)} calls/s on one connection`);
      console.log('goal: >= 0.25x the reference on one connection, >= 0.10x on 16');
    } finally {
      await session.stop();
    }
  } finally {
    home.remove();
    await display.stop();
  }
});
