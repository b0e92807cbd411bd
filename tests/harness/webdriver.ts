// WebKitWebDriver on a free loopback port, and a small W3C WebDriver client for a session on
// `ovtools --automation`.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, freePort, groupProcesses, sleep, waitFor, ovtoolsBinary, repoRoot, type Child } from './proc.ts';

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface Session {
  id: string;
  driver: Child;
  // Date.now() just before the driver was asked to start the program.
  startedAt: number;
  // Runs a function body in the page; `arguments` holds args.
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  // Runs a body whose last argument is the callback that ends it.
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  // Calls a command through the page-side bridge; rejects with the error text.
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  url(): Promise<string>;
  navigate(url: string): Promise<void>;
  title(): Promise<string>;
  screenshot(): Promise<Buffer>;
  request<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  // Ends the session, the program and what is left of them. With `keepData` it first waits until
  // the web engine has written the website data (local storage) of the run, for a later start.
  stop(opts?: { keepData?: boolean }): Promise<void>;
}

// The web engine's processes outlive the program for a moment while they write the website data;
// killing them with the rest of the group loses the last local-storage writes.
const ENGINE_PROCESS = /^WebKit(?!WebDriver)/;

async function engineFinished(group: number): Promise<void> {
  const end = Date.now() + 10_000;
  while (Date.now() < end && groupProcesses(group).some((p) => ENGINE_PROCESS.test(p.name))) await sleep(25);
}

// Longer than the driver's own script time-out (30 s) and shorter than a test's: a call that hangs
// fails with its own name instead of as the test's time-out.
const CALL_LIMIT_MS = 45_000;

// `cut` ends the call early with its reason.
async function call<T>(base: string, method: string, path: string, body?: unknown, cut?: AbortSignal): Promise<T> {
  let json: { value: unknown };
  let res: Response;
  try {
    const limit = AbortSignal.timeout(CALL_LIMIT_MS);
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: cut ? AbortSignal.any([limit, cut]) : limit,
    });
    json = (await res.json()) as { value: unknown };
  } catch (e) {
    if (!(e instanceof DOMException && e.name === 'TimeoutError')) throw e;
    // A script is told by its arguments (an invoke's carry the command's name) and its first line.
    const { script, args } = (body ?? {}) as { script?: unknown; args?: unknown };
    const what = typeof script === 'string' ? `: ${JSON.stringify(args ?? []).slice(0, 120)} ${script.trim().split('\n')[0].slice(0, 80)}` : '';
    throw new Error(`WebDriver ${method} ${path} gave no answer within ${CALL_LIMIT_MS / 1000} s${what}`);
  }
  // Errors are told by the status alone: a script's own result may well hold an "error" key.
  if (!res.ok) {
    const v = json.value as { error?: string; message?: string } | null;
    throw new WebDriverError(v?.error ?? String(res.status), v?.message ?? '');
  }
  return json.value as T;
}

export interface SessionOptions {
  env: NodeJS.ProcessEnv; // carries DISPLAY, HOME, XDG_* of the test
  args?: string[]; // extra program arguments after --automation
  binary?: string;
  // A script answering true once the page can be driven; by default the program's page with its
  // bridge (another browser, as a benchmark's floor, has only its document).
  ready?: string;
}

// The program checks for updates on its own about 10 s after start; tests stay on loopback, so
// unless a test serves its own releases the check goes to a closed loopback port.
export const NO_UPDATE_ENDPOINT = 'https://127.0.0.1:9/latest.json';
// The home page scans for Bluetooth devices on its own; unless a test starts its BlueZ stand-in,
// that scan finds no bus rather than the machine's own adapters.
export const NO_SYSTEM_BUS = 'unix:path=/nonexistent/ovtools-test-system-bus';

// The session comes up with the main window's entry page still loading (it starts before the
// window is built): a script sent before the page has committed, or while it is being replaced,
// gets the driver's bare "unknown error". The bridge is set up at document start of the
// application's pages only, so with it present and the document loaded the page is the one the
// tests drive. On a loaded machine the first page load takes many seconds.
const PAGE_READY = "return document.readyState === 'complete' && !!window.__OVTOOLS_INTERNALS__;";
const PAGE_READY_MS = 45_000;
// Errors of a script on a page that is not there yet; any other error is the test's to see.
const PAGE_NOT_YET = new Set(['unknown error', 'javascript error']);

// The driver gave up on the page before it had taken a script: beside a loaded machine it was
// seen to drop a session within a second of the start as "page crash or hang", with the program
// and its page running on.
class PageLost extends Error {}

// The driver picks a loopback port that is free at that moment for the program's inspector, which
// the program binds a moment later: on a busy machine another process took it in between, and the
// driver then waited on a program that could not answer, or reached another test's program, which
// refused it the session. Either program says so in its log at once.
const INSPECTOR_CLASH = /Failed to start remote inspector server|already has an active automation session/;
class InspectorClash extends Error {}

// Watches the program's log for an inspector clash from now on; `signal` is aborted with it.
function watchInspector(env: NodeJS.ProcessEnv): { signal: AbortSignal; stop(): void } {
  const dir = logDir(env);
  const size = (file: string) => {
    try {
      return statSync(join(dir, file)).size;
    } catch {
      return 0;
    }
  };
  const seen = new Map(readdirSafe(dir).map((f) => [f, size(f)]));
  const cut = new AbortController();
  const timer = setInterval(() => {
    for (const file of readdirSafe(dir)) {
      let text: string;
      try {
        text = readFileSync(join(dir, file)).subarray(seen.get(file) ?? 0).toString();
      } catch {
        continue;
      }
      const line = text.split('\n').find((l) => INSPECTOR_CLASH.test(l));
      if (line) {
        clearInterval(timer);
        cut.abort(new InspectorClash(`the program's inspector port was taken: ${line.trim()}`));
        return;
      }
    }
  }, 100);
  return { signal: cut.signal, stop: () => clearInterval(timer) };
}

async function pageReady(base: string, id: string, cut: AbortSignal, ready = PAGE_READY): Promise<void> {
  let last = 'no answer yet';
  const end = Date.now() + PAGE_READY_MS;
  for (;;) {
    cut.throwIfAborted();
    try {
      if (await call<boolean>(base, 'POST', `/session/${id}/execute/sync`, { script: ready, args: [] }, cut)) return;
      last = 'the page not loaded';
    } catch (e) {
      if (e instanceof WebDriverError && e.error === 'invalid session id') throw new PageLost(e.message);
      if (!(e instanceof WebDriverError && PAGE_NOT_YET.has(e.error))) throw e;
      last = e.message;
    }
    if (Date.now() > end) throw new Error(`the program's page was not ready within ${PAGE_READY_MS / 1000} s (${last})`);
    await sleep(100);
  }
}

// What the driver and the program wrote, and where each of their processes waited, kept for a
// start that failed: the test's own error seldom tells a starved start from a stuck one.
function startState(driver: Child, env: NodeJS.ProcessEnv): string {
  const read = (path: string) => {
    try {
      return readFileSync(path, 'utf8').trim();
    } catch {
      return '';
    }
  };
  const processes = driver.proc.pid === undefined ? [] : groupProcesses(driver.proc.pid);
  const waits = processes.map((p) => {
    const state = /^State:\s*(.*)$/m.exec(read(`/proc/${p.pid}/status`))?.[1] ?? '?';
    const threads = readdirSafe(`/proc/${p.pid}/task`).map((t) => `${read(`/proc/${p.pid}/task/${t}/comm`)}:${read(`/proc/${p.pid}/task/${t}/wchan`) || '-'}`);
    return `${p.pid} ${p.name} ${state} [${threads.join(' ')}]`;
  });
  const logs = readdirSafe(logDir(env)).map((f) => `--- ${f}\n${read(join(logDir(env), f))}`);
  return [`processes:\n${waits.join('\n')}`, `driver output:\n${driver.output()}`, `program logs:\n${logs.join('\n')}`].join('\n\n');
}

const logDir = (env: NodeJS.ProcessEnv) => (env.XDG_DATA_HOME ? join(env.XDG_DATA_HOME, 'com.ov.ovtools', 'logs') : '');

function readdirSafe(dir: string): string[] {
  try {
    return dir ? readdirSync(dir) : [];
  } catch {
    return [];
  }
}

function keepStartLog(error: unknown, state: string): string {
  const dir = join(repoRoot, 'tests', '.artifacts');
  const file = join(dir, `start-failure-${process.pid}-${Date.now()}.log`);
  try {
    mkdirSync(dir, { recursive: true });
    writeFileSync(file, `${String(error)}\n\n${state}\n`);
    return file;
  } catch {
    return 'not kept';
  }
}

const SHOT_MARK_ON = `
  if (window.__ovtoolsShotMark) return;
  const mark = document.createElement('div');
  mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(mark);
  let dark = false;
  const timer = setInterval(() => { dark = !dark; mark.style.background = dark ? '#000' : '#fff'; }, 20);
  window.__ovtoolsShotMark = () => { clearInterval(timer); mark.remove(); delete window.__ovtoolsShotMark; };`;
const SHOT_MARK_OFF = 'window.__ovtoolsShotMark?.();';

// A start whose page the driver lost, or whose inspector port was taken, before the page was
// ready is made again, with a new driver and program: nothing of the test has reached that page yet.
const START_ATTEMPTS = 3;

export async function startSession(opts: SessionOptions): Promise<Session> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce(opts);
    } catch (e) {
      if (!(e instanceof PageLost || e instanceof InspectorClash) || attempt === START_ATTEMPTS) throw e;
      console.warn(`${e.message}; the program is started again`);
    }
  }
}

async function startOnce(opts: SessionOptions): Promise<Session> {
  const port = await freePort();
  const env = { OVTOOLS_UPDATER_ENDPOINT: NO_UPDATE_ENDPOINT, DBUS_SYSTEM_BUS_ADDRESS: NO_SYSTEM_BUS, ...opts.env };
  const driver = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env });
  const base = `http://127.0.0.1:${port}`;
  const inspector = watchInspector(env);
  try {
    await waitFor(async () => {
      if (driver.proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driver.output()}`);
      const r = await fetch(`${base}/status`);
      return r.ok;
    }, 'WebKitWebDriver');
    const startedAt = Date.now();
    const created = await call<{ sessionId: string }>(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': {
              binary: opts.binary ?? ovtoolsBinary(),
              args: ['--automation', ...(opts.args ?? [])],
            },
          },
        },
      },
      inspector.signal,
    );
    const id = created.sessionId;
    await pageReady(base, id, inspector.signal, opts.ready);
    inspector.stop();
    const s = `/session/${id}`;
    const session: Session = {
      id,
      driver,
      startedAt,
      execute: (script, ...args) => call(base, 'POST', `${s}/execute/sync`, { script, args }),
      executeAsync: (script, ...args) => call(base, 'POST', `${s}/execute/async`, { script, args }),
      async invoke<T>(name: string, args: Record<string, unknown> = {}) {
        // The value travels as JSON text: WebDriver's own object transfer does not keep key order.
        const r = await session.executeAsync<{ ok: boolean; text?: string; error?: string }>(
          `const done = arguments[arguments.length - 1];
           window.__OVTOOLS_INTERNALS__.invoke(arguments[0], arguments[1]).then(
             (value) => done({ ok: true, text: JSON.stringify(value === undefined ? null : value) }),
             (error) => done({ ok: false, error: String(error) }));`,
          name,
          args,
        );
        if (!r.ok) throw new Error(r.error);
        return JSON.parse(r.text ?? 'null') as T;
      },
      url: () => call(base, 'GET', `${s}/url`),
      navigate: (url) => call(base, 'POST', `${s}/url`, { url }),
      title: () => call(base, 'GET', `${s}/title`),
      async screenshot() {
        // Without a GPU the program hands the window its painted page, and the driver's shot then
        // waits for the page's next paint, which a still page never makes: a mark of one pixel,
        // nearly see-through, keeps repainting until the shot is taken.
        await call(base, 'POST', `${s}/execute/sync`, { script: SHOT_MARK_ON, args: [] });
        try {
          return Buffer.from(await call<string>(base, 'GET', `${s}/screenshot`), 'base64');
        } finally {
          await call(base, 'POST', `${s}/execute/sync`, { script: SHOT_MARK_OFF, args: [] }).catch(() => undefined);
        }
      },
      request: (method, path, body) => call(base, method, `${s}${path}`, body),
      async stop(opts = {}) {
        try {
          await call(base, 'DELETE', s);
        } catch {
          /* the program may already be gone */
        }
        if (opts.keepData && driver.proc.pid !== undefined) await engineFinished(driver.proc.pid);
        await driver.stop();
      },
    };
    return session;
  } catch (e) {
    inspector.stop();
    const state = startState(driver, env);
    await driver.stop();
    const log = keepStartLog(e, state);
    if (e instanceof Error) e.message += ` (driver and program log: ${log})`;
    throw e;
  }
}

// Moves the session to the window whose page says it has this label: requests then go to it.
export async function useWindow(session: Session, label: string): Promise<void> {
  const handles = await session.request<string[]>('GET', '/window/handles');
  for (const handle of handles) {
    await session.request('POST', '/window', { handle });
    const current = await session.execute<string | null>('return window.__OVTOOLS_INTERNALS__ ? window.__OVTOOLS_INTERNALS__.label : null;');
    if (current === label) return;
  }
  throw new Error(`no window with the label ${label}`);
}
