// Start to an interactive home page (the marker element present, the window visible, two
// animation frames painted) for the program and for the system Chromium in app mode on the same
// built bundle served from loopback, interleaved, later starts only; plus the bare WebKitGTK
// floor (MiniBrowser on a trivial page). Prints each pair and the median ratio.
//
//   make bench-desktop   (BENCH_PAIRS=n to change the 12 pairs; BENCH_TRACE=1 prints when each
//   step of the program's start came)
import { it } from 'vitest';
import { glRenderer, machine, median, startChromiumApp } from './common.ts';
import { withRig, timedBare, timedStart } from './program.ts';

const PAIRS = Number(process.env.BENCH_PAIRS ?? 12);

it('start-up beside Chromium --app', async () => {
  await withRig('ovtools-bench-start-', async ({ display, server, env, profile }) => {
    const program: number[] = [], chromium: number[] = [], bare: number[] = [], ratios: number[] = [];
    const runProgram = async () => {
      const t = await timedStart(env);
      if (t.steps) console.log(`  ovtools steps (ms): ${t.steps}`);
      await t.session.stop({ keepData: true });
      return t.ms;
    };
    const runChromium = async () => {
      const app = await startChromiumApp(`${server.url}/`, profile, display.env);
      try {
        return (await app.readyAt()) - app.startedAt;
      } finally {
        await app.stop();
      }
    };
    const runBare = async () => {
      const t = await timedBare(display.env, `${server.url}/bare.html`);
      await t.session.stop();
      return t.ms;
    };
    console.log(`start to interactive home page, ${machine()}, GL: ${glRenderer(display.env)}`);
    console.log(`${'pair'.padEnd(6)}${'ovtools ms'.padStart(12)}${'chromium ms'.padStart(13)}${'bare ms'.padStart(10)}${'ratio'.padStart(8)}`);
    for (let i = 0; i < PAIRS; i++) {
      // Alternate who goes first, so that neither always meets a warmer page cache.
      const order = i % 2 ? [runChromium, runProgram] : [runProgram, runChromium];
      const took = new Map<() => Promise<number>, number>();
      for (const run of order) took.set(run, await run());
      const p = took.get(runProgram)!, c = took.get(runChromium)!;
      const w = await runBare();
      program.push(p);
      chromium.push(c);
      bare.push(w);
      ratios.push(p / c);
      console.log(`${String(i + 1).padEnd(6)}${p.toFixed(0).padStart(12)}${c.toFixed(0).padStart(13)}${w.toFixed(0).padStart(10)}${(p / c).toFixed(2).padStart(8)}`);
    }
    console.log(
      `median: ovtools ${median(program).toFixed(0)} ms, chromium ${median(chromium).toFixed(0)} ms, bare WebKit ${median(bare).toFixed(0)} ms; ` +
        `ratio ${median(ratios).toFixed(2)}x chromium (goal <= 1.0), load now ${machine()}`,
    );
  });
});
