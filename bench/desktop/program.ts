// The program under the benchmarks, driven through WebKitWebDriver: its first start (the
// first-run choice made, so later starts are ordinary ones), a timed later start, and the bare
// WebKitGTK window on a trivial page as the floor of what any WebKit window costs. And the same
// three started as a user starts them, each timed from outside to the first frame on the screen
// that shows its page's content.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, type Display } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { click, switchBrowserAccess, useMainPage } from '../../tests/harness/page.ts';
import { groupProcesses, ovtoolsBinary, start, waitFor, type Child } from '../../tests/harness/proc.ts';
import { NO_SYSTEM_BUS, NO_UPDATE_ENDPOINT, startSession, type Session } from '../../tests/harness/webdriver.ts';
import { BARE_CONTENT, BENCH_LANG, BOX_OF, CHROMIUM, HOME_CONTENT, READY_PROBE, buildDir, chromiumAppArgs, serveBundle, startChromiumApp, tempDir, type BundleServer } from './common.ts';
import { locate, pngToImage, settledRegion, watchFirstFrame, type Rect, type Reference } from './screen.ts';

export const BARE_WINDOW = join(buildDir, 'bench', 'desktop', 'bare_window');

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export async function firstStart(env: NodeJS.ProcessEnv): Promise<void> {
  const s = await startSession({ env });
  try {
    const js = <T>(body: string) => s.execute<T>(body);
    await useMainPage(s);
    await waitFor(() => js<string | null>("return localStorage.getItem('startup_animation_done')"), 'the first-start marker', 30_000);
    await waitFor(() => js<boolean>("return !!document.querySelector('#app-area .confirm-dialog')"), 'the first-run choice');
    await js(`localStorage.setItem('app_lang', '${BENCH_LANG}')`);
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
  let session: Session;
  try {
    session = await startSession({ env: trace ? { ...env, OVTOOLS_STARTUP_TRACE: file } : env });
  } catch (e) {
    trace?.remove();
    throw e;
  }
  if (trace) removeOnStop(session, trace.remove);
  try {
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
  } catch (e) {
    await session.stop();
    throw e;
  }
}

// The program goes on writing its trace after the step the caller waited for (a removed file is
// opened anew), so the trace's folder goes once the program has stopped.
function removeOnStop<A extends unknown[]>(owner: { stop(...args: A): Promise<void> }, remove: () => void): void {
  const stop = owner.stop.bind(owner);
  owner.stop = async (...args: A) => {
    try {
      await stop(...args);
    } finally {
      remove();
    }
  };
}

// MiniBrowser on the trivial page of the bundle server; the caller stops the session.
export async function timedBare(env: NodeJS.ProcessEnv, url: string): Promise<TimedStart> {
  const session = await startSession({ env, binary: MINIBROWSER, args: [url], ready: "return document.readyState === 'complete';" });
  if (!(await session.url()).startsWith(url)) await session.navigate(url);
  const at = await waitFor(() => session.execute<number | null>('return window.__benchReady'), 'the bare page', 30_000);
  return { session, ms: at - session.startedAt };
}

// A later start of the program with browser access switched on, as the relay benchmarks load it:
// its session (the caller stops it), the service's address, and the pids of the program and its
// page process.
export async function startRelaying(env: NodeJS.ProcessEnv): Promise<{ session: Session; url: string; pids: number[] }> {
  await firstStart(env);
  const { session } = await timedStart(env);
  try {
    const url = await switchBrowserAccess(session, true);
    if (!url) throw new Error('browser access did not start');
    const pages = groupProcesses(session.driver.proc.pid!).filter((p) => p.name.startsWith('WebKitWebProces'));
    return { session, url, pids: [programPid(session, 'ovtools'), ...pages.map((p) => p.pid)] };
  } catch (e) {
    await session.stop();
    throw e;
  }
}

// The program's own process (below the driver, which is not counted).
export function programPid(session: Session, name: string): number {
  const p = groupProcesses(session.driver.proc.pid!).find((q) => q.name === name);
  if (!p) throw new Error(`no ${name} process`);
  return p.pid;
}

// ---- started as a user starts them, timed from outside ----

// The region `rect` of the viewport, found in the window's picture on the screen once it is still.
async function referenceOf(pid: number, env: NodeJS.ProcessEnv, viewportPng: Buffer, rect: Rect): Promise<Reference> {
  const first = await settledRegion(pid, env, rect);
  const at = locate(first.window, pngToImage(viewportPng), rect);
  const { image, window } = await settledRegion(pid, env, { ...rect, x: rect.x + at.x, y: rect.y + at.y });
  return { image, at: { x: rect.x + at.x, y: rect.y + at.y }, window: { width: window.width, height: window.height } };
}

// What a later start of the program must show: its home page's content, taken from a start
// under the driver once the page is at rest.
export async function programReference(env: NodeJS.ProcessEnv, binary = ovtoolsBinary()): Promise<Reference> {
  const s = await startSession({ env, binary });
  try {
    await useMainPage(s);
    await s.executeAsync(`const resolve = arguments[arguments.length - 1]; ${READY_PROBE}`);
    const rect = await waitFor(() => s.execute<Rect | null>(BOX_OF, HOME_CONTENT), 'the home page content');
    return await referenceOf(programPid(s, 'ovtools'), env, await s.screenshot(), rect);
  } finally {
    await s.stop({ keepData: true });
  }
}

// The same for Chromium in app mode on the bundle, under its remote debugging.
export async function chromiumReference(url: string, profile: string, env: NodeJS.ProcessEnv): Promise<Reference> {
  const app = await startChromiumApp(url, profile, env);
  try {
    await app.readyAt();
    const page = await app.page();
    const rect = await waitFor(() => page.evaluate(new Function(BOX_OF) as (css: string[]) => Rect | null, HOME_CONTENT), 'the home page content');
    return await referenceOf(app.child.proc.pid!, env, await page.screenshot(), rect);
  } finally {
    await app.stop();
  }
}

// The bare window's block; its web view fills the window, so no picture of the page is needed.
export async function bareReference(url: string, env: NodeJS.ProcessEnv): Promise<Reference> {
  const bare = start(BARE_WINDOW, [url], { env });
  try {
    const { image, window } = await waitFor(() => settledRegion(bare.proc.pid!, env, BARE_CONTENT).catch(() => undefined), 'the bare page', 30_000);
    return { image, at: { x: BARE_CONTENT.x, y: BARE_CONTENT.y }, window: { width: window.width, height: window.height } };
  } finally {
    await bare.stop();
  }
}

export interface OutsideStart {
  child: Child;
  startedAt: number; // Date.now() just before the spawn
  ms: number; // from the spawn to the first frame on the screen showing the reference
  mappedMs: number; // from the spawn to the window first viewable
}

// Spawns `cmd` and watches the screen for its first frame that shows `ref`; the caller stops
// the child.
export async function timedFromOutside(cmd: string, args: string[], env: NodeJS.ProcessEnv, ref: Reference): Promise<OutsideStart> {
  const startedAt = Date.now();
  const child = start(cmd, args, { env });
  try {
    const frame = await watchFirstFrame(child.proc.pid!, ref, env);
    return { child, startedAt, ms: frame.shown - startedAt, mappedMs: frame.mapped - startedAt };
  } catch (e) {
    await child.stop();
    throw new Error(`${e instanceof Error ? e.message : String(e)}\n${child.output().slice(-2000)}`);
  }
}

// A later start of the program as a user starts it (no driver, no automation). With BENCH_TRACE=1
// also when each step of the shell came, in ms from the spawn.
export async function programFromOutside(env: NodeJS.ProcessEnv, ref: Reference, binary = ovtoolsBinary()): Promise<OutsideStart & { steps?: string }> {
  const trace = process.env.BENCH_TRACE === '1' ? tempDir('ovtools-bench-trace-') : null;
  const file = trace ? join(trace.dir, 'trace') : '';
  const quiet = { OVTOOLS_UPDATER_ENDPOINT: NO_UPDATE_ENDPOINT, DBUS_SYSTEM_BUS_ADDRESS: NO_SYSTEM_BUS, ...env };
  let t: OutsideStart;
  try {
    t = await timedFromOutside(binary, [], trace ? { ...quiet, OVTOOLS_STARTUP_TRACE: file } : quiet, ref);
  } catch (e) {
    trace?.remove();
    throw e;
  }
  if (!trace) return t;
  removeOnStop(t.child, trace.remove);
  try {
    const steps = readFileSync(file, 'utf8')
      .trim()
      .split('\n')
      .map((line) => {
        const [at, step, window] = line.split(' ');
        return `${step}${window ? `(${window})` : ''} ${(Number(at) - t.startedAt).toFixed(0)}`;
      });
    return { ...t, steps: [...steps, `screen-mapped ${t.mappedMs.toFixed(0)}`, `screen-content ${t.ms.toFixed(0)}`].join(', ') };
  } catch (e) {
    await t.child.stop();
    throw e;
  }
}

export const chromiumFromOutside = (url: string, profile: string, env: NodeJS.ProcessEnv, ref: Reference) =>
  timedFromOutside(CHROMIUM, chromiumAppArgs(url, profile), env, ref);
export const bareFromOutside = (url: string, env: NodeJS.ProcessEnv, ref: Reference) => timedFromOutside(BARE_WINDOW, [url], env, ref);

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
