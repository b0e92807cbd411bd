// Memory of the whole process tree 5 s after the home page became interactive: the program (its
// web and network processes included) and the system Chromium in app mode on the same bundle, and
// the bare WebKitGTK window on a trivial page. Each physical page is counted once (pagemap and
// kpagecount; needs root). Three rounds, interleaved; medians and the ratio.
//
//   make bench-desktop
import { it } from 'vitest';
import { sleep } from '../../tests/harness/proc.ts';
import { glRenderer, machine, median, processTree, startChromiumApp, treeMemory, type TreeMemory } from './common.ts';
import { withRig, programPid, timedBare, timedStart } from './program.ts';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const SETTLE_MS = 5000;
const mib = (b: number) => (b / 1048576).toFixed(1);

function show(what: string, m: TreeMemory) {
  const parts = m.perProcess.map((p) => `${p.name} ${mib(p.rss)}`).join(', ');
  console.log(`  ${what}: ${mib(m.bytes)} MiB (rss per process, MiB: ${parts})`);
}

it('memory beside Chromium --app', async () => {
  await withRig('ovtools-bench-mem-', async ({ display, server, env, profile }) => {
    console.log(`process tree memory ${SETTLE_MS / 1000} s after the home page, ${machine()}, GL: ${glRenderer(display.env)}`);
    const program: number[] = [], chromium: number[] = [], bare: number[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      console.log(`round ${r + 1}`);
      {
        const t = await timedStart(env);
        await sleep(SETTLE_MS);
        const m = treeMemory(processTree(programPid(t.session, 'ovtools')));
        await t.session.stop({ keepData: true });
        show('ovtools', m);
        program.push(m.bytes);
      }
      {
        const app = await startChromiumApp(`${server.url}/`, profile, display.env);
        await app.readyAt();
        await sleep(SETTLE_MS);
        const m = treeMemory(processTree(app.child.proc.pid!));
        await app.stop();
        show('chromium', m);
        chromium.push(m.bytes);
      }
      {
        const t = await timedBare(display.env, `${server.url}/bare.html`);
        await sleep(SETTLE_MS);
        const m = treeMemory(processTree(programPid(t.session, 'MiniBrowser')));
        await t.session.stop();
        show('bare WebKit', m);
        bare.push(m.bytes);
      }
    }
    const p = median(program), c = median(chromium), b = median(bare);
    console.log(
      `median: ovtools ${mib(p)} MiB, chromium ${mib(c)} MiB, bare WebKit ${mib(b)} MiB; ` +
        `ratio ${(p / c).toFixed(2)}x chromium (goal <= 0.65), bare ${(b / c).toFixed(2)}x`,
    );
  });
});
