// The program under the benchmarks, driven through WebKitWebDriver: its first start (the
// first-run choice made, so later starts are ordinary ones), a timed later start, and the bare
// WebKitGTK window on a trivial page as the floor of what any WebKit window costs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, type Display } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { click, useMainPage } from '../../tests/harness/page.ts';
import { groupProcesses, waitFor } from '../../tests/harness/proc.ts';
import { startSession, type Session } from '../../tests/harness/webdriver.ts';
import { READY_PROBE, serveBundle, startChromiumApp, tempDir, type BundleServer } from './common.ts';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export async function firstStart(env: NodeJS.ProcessEnv): Promise<void> {
  const s = await startSession({ env });
  try {
    const js = <T>(body: string) => s.execute<T>(body);
    await useMainPage(s);
    await waitFor(() => js<string | null>("return localStorage.getItem('startup_animation_done')"), 'the first-start marker', 30_000);
    await waitFor(() => js<boolean>("return !!document.querySelector('#app-area .confirm-dialog')"), 'the first-run choice');
    await click(s, '#app-area .confirm-dialog__secondary');
    await waitFor(() => js<boolean>("return location.pathname === '/home'"), 'the home route');
  } finally {
    await s.stop({ keepData: true });
  }
}

export interface TimedStart {
  session: Session;
  ms: number; // from the start of the process to the interactive home page
  steps?: string; // with BENCH_TRACE=1: when each start-up step came, in ms from the start
}

// A later start of the program; the caller stops the session.
export async function timedStart(env: NodeJS.ProcessEnv): Promise<TimedStart> {
  const trace = process.env.BENCH_TRACE === '1' ? tempDir('ovtools-bench-trace-') : null;
  const file = trace ? join(trace.dir, 'trace') : '';
  try {
    const session = await startSession({ env: trace ? { ...env, OVTOOLS_STARTUP_TRACE: file } : env });
    await useMainPage(session);
    const at = await session.executeAsync<number>(`const resolve = arguments[arguments.length - 1]; ${READY_PROBE}`);
    const ms = at - session.startedAt;
    if (!trace) return { session, ms };
    const page = await session.execute<{ visible: number; frame1: number; dom: number; load: number }>(
      `const n = performance.getEntriesByType('navigation')[0];
       return { ...window.__benchSteps, dom: performance.timeOrigin + n.domContentLoadedEventStart, load: performance.timeOrigin + n.loadEventStart };`,
    );
    const rel = (t: number) => (t - session.startedAt).toFixed(0);
    const shell = readFileSync(file, 'utf8')
      .trim()
      .split('\n')
      .map((line) => {
        const [t, step, window] = line.split(' ');
        return `${step}${window ? `(${window})` : ''} ${rel(Number(t))}`;
      });
    const steps = [...shell, `page-dom-ready ${rel(page.dom)}`, `page-load-event ${rel(page.load)}`, `visible ${rel(page.visible)}`, `frame1 ${rel(page.frame1)}`, `frame2 ${ms.toFixed(0)}`].join(', ');
    return { session, ms, steps };
  } finally {
    trace?.remove();
  }
}

// MiniBrowser on the trivial page of the bundle server; the caller stops the session.
export async function timedBare(env: NodeJS.ProcessEnv, url: string): Promise<TimedStart> {
  const session = await startSession({ env, binary: MINIBROWSER, args: [url] });
  if (!(await session.url()).startsWith(url)) await session.navigate(url);
  const at = await waitFor(() => session.execute<number | null>('return window.__benchReady'), 'the bare page', 30_000);
  return { session, ms: at - session.startedAt };
}

// The program's own process (below the driver, which is not counted).
export function programPid(session: Session, name: string): number {
  const p = groupProcesses(session.driver.proc.pid!).find((q) => q.name === name);
  if (!p) throw new Error(`no ${name} process`);
  return p.pid;
}

export interface Rig {
  display: Display;
  server: BundleServer;
  env: NodeJS.ProcessEnv; // the program's: the display and its own home
  profile: string; // Chromium's profile folder
}

// A display, the bundle server, and both programs past their first start; cleaned up after.
export async function withRig(homePrefix: string, body: (rig: Rig) => Promise<void>): Promise<void> {
  // The bundle first: without one nothing else is started, and nothing is left behind.
  const server = await serveBundle();
  const display = await startDisplay({ width: 1440, height: 900 }).catch(async (e: unknown) => {
    await server.stop();
    throw e;
  });
  const home = makeHome(homePrefix);
  const profile = tempDir('ovtools-bench-chromium-');
  const env = { ...display.env, ...home.env };
  try {
    await firstStart(env);
    // Chromium's first start fills its profile folder; the timed ones are later starts.
    const warm = await startChromiumApp(`${server.url}/`, profile.dir, display.env);
    await warm.readyAt();
    await warm.stop();
    await body({ display, server, env, profile: profile.dir });
  } finally {
    profile.remove();
    home.remove();
    await server.stop();
    await display.stop();
  }
}
