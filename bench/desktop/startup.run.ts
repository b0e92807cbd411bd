// Start-up time, timed from outside: from the spawn of the process to the first frame on the X
// screen that shows its page's content, for the program and for the system Chromium in app mode
// on the same built bundle served from loopback, in alternating pairs (later starts only), each
// pair followed by the floor, a bare GTK window with one WebKitGTK web view on a trivial page.
//
// Nothing runs inside the timed processes: no driver, no remote debugging, no probe in the page.
// build/bench/desktop/first_frame polls the screen every 2 ms for the largest viewable window of
// the spawned process (by _NET_WM_PID) and compares a region of it with a reference picture:
// for the program and Chromium the home page's header (logo, title, subtitle) and module tiles,
// for the bare window its page's one coloured block with a word in it. Each reference is taken
// before the pairs from a start of that program at rest (the program's and Chromium's under
// their drivers, which give where the content lies), so that each is compared with its own
// rendering. A frame counts when nearly every pixel of the region, and nearly every pixel of its
// text and drawing, is as in the reference; a blank or half-drawn page does not.
//
//   make bench-desktop BENCH=startup   (BENCH_PAIRS=n for other than 12 pairs; BENCH_TRACE=1
//   prints for each start of the program when each step of its shell came, from its own trace;
//   BENCH_PICTURES=<dir> keeps the three references there, as PPM; BENCH_BASELINE=<executable>
//   times another build of the program in each pair as well, the three in turn, so that two
//   builds compare under the same load; BENCH_SESSION_BUS=0 starts all three without the
//   session and accessibility buses of a desktop session, which the run otherwise provides)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { glRenderer, machine, median, startDesktopBus } from './common.ts';
import { ppmOf } from './screen.ts';
import { bareFromOutside, bareReference, chromiumFromOutside, chromiumReference, programFromOutside, programReference, withRig } from './program.ts';

const PAIRS = Number(process.env.BENCH_PAIRS ?? 12);
const BASELINE = process.env.BENCH_BASELINE;

const SESSION_BUS = process.env.BENCH_SESSION_BUS !== '0';

it('start-up beside Chromium --app', async () => {
  // The buses before the display: its processes take the environment it is started with.
  const bus = SESSION_BUS ? await startDesktopBus() : null;
  const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
  if (bus) process.env.DBUS_SESSION_BUS_ADDRESS = bus.env.DBUS_SESSION_BUS_ADDRESS;
  try {
    await timeStarts();
  } finally {
    if (bus) {
      if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
      else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
      await bus.stop();
    }
  }
});

async function timeStarts(): Promise<void> {
  await withRig('ovtools-bench-start-', async ({ display, server, env, profile }) => {
    // The pointer off every window: a hovered tile would be drawn otherwise than its reference.
    execFileSync('xdotool', ['mousemove', '0', '0'], { env: display.env });
    const home = `${server.url}/`, bare = `${server.url}/bare.html`;
    const refs = {
      program: await programReference(env),
      ...(BASELINE ? { baseline: await programReference(env, BASELINE) } : {}),
      chromium: await chromiumReference(home, profile, display.env),
      bare: await bareReference(bare, display.env),
    };
    const pictures = process.env.BENCH_PICTURES;
    if (pictures) {
      mkdirSync(pictures, { recursive: true });
      for (const [name, ref] of Object.entries(refs)) writeFileSync(join(pictures, `${name}.ppm`), ppmOf(ref.image));
    }
    // From here on the pages run as they are.
    server.probe = false;

    const program: number[] = [], chromium: number[] = [], floor: number[] = [], ratios: number[] = [];
    const baseline: number[] = [], baselineRatios: number[] = [];
    const runBuild = async (name: string, ref: typeof refs.program, binary?: string) => {
      const t = await programFromOutside(env, ref, binary);
      if (t.steps) console.log(`  ${name} steps (ms): ${t.steps}`);
      await t.child.stop();
      return t.ms;
    };
    const runProgram = () => runBuild('ovtools', refs.program);
    const runBaseline = () => runBuild('baseline', refs.baseline!, BASELINE);
    const runChromium = async () => {
      const t = await chromiumFromOutside(home, profile, display.env, refs.chromium);
      await t.child.stop();
      return t.ms;
    };
    const buses = SESSION_BUS ? 'session and accessibility buses running' : 'no session bus';
    console.log(`spawn to the first frame on the screen showing the page's content, ${machine()}, GL: ${glRenderer(display.env)}, ${buses}`);
    const withBaseline = (text: string, extra: string) => (BASELINE ? text + extra : text);
    console.log(
      `${'pair'.padEnd(6)}${'ovtools ms'.padStart(12)}${withBaseline('', 'baseline ms'.padStart(13))}${'chromium ms'.padStart(13)}${'bare ms'.padStart(10)}${'ratio'.padStart(8)}${withBaseline('', 'baseline'.padStart(10))}`,
    );
    for (let i = 0; i < PAIRS; i++) {
      // Rotate who goes first, so that none always meets a warmer page cache.
      const runs = BASELINE ? [runProgram, runBaseline, runChromium] : [runProgram, runChromium];
      const order = runs.map((_, k) => runs[(i + k) % runs.length]);
      const took = new Map<() => Promise<number>, number>();
      for (const run of order) took.set(run, await run());
      const p = took.get(runProgram)!, c = took.get(runChromium)!;
      const b = await bareFromOutside(bare, display.env, refs.bare);
      await b.child.stop();
      program.push(p);
      chromium.push(c);
      floor.push(b.ms);
      ratios.push(p / c);
      let base = '';
      if (BASELINE) {
        const q = took.get(runBaseline)!;
        baseline.push(q);
        baselineRatios.push(q / c);
        base = `${q.toFixed(0).padStart(13)}`;
      }
      console.log(
        `${String(i + 1).padEnd(6)}${p.toFixed(0).padStart(12)}${base}${c.toFixed(0).padStart(13)}${b.ms.toFixed(0).padStart(10)}${(p / c).toFixed(2).padStart(8)}` +
          withBaseline('', `${(baselineRatios.at(-1) ?? 0).toFixed(2).padStart(10)}`),
      );
    }
    console.log(
      `median: ovtools ${median(program).toFixed(0)} ms, ${withBaseline('', `baseline ${median(baseline).toFixed(0)} ms, `)}chromium ${median(chromium).toFixed(0)} ms, bare window ${median(floor).toFixed(0)} ms; ` +
        `ratio ${median(ratios).toFixed(2)}x chromium${withBaseline('', ` (baseline ${median(baselineRatios).toFixed(2)}x)`)} (goal <= 1.0), load now ${machine()}`,
    );
  });
}
