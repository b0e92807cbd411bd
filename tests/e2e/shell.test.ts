// The window shell end to end: the program (or the shell's test host) under Xvfb, driven
// through WebKitWebDriver and the page-side bridge.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { recordEvents } from '../harness/events.ts';
import { pressInDialog } from '../harness/dialogs.ts';
import { groupProcesses, ovtoolsBinary, shellTestHostBinary, waitFor } from '../harness/proc.ts';
import * as client from '../../ui/src/platform/shell/index.ts';

let display: Display;
const cleanups: Array<() => Promise<void> | void> = [];

beforeAll(async () => {
  display = await startDisplay();
});
afterAll(async () => {
  await display?.stop();
});
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

function home(): Home {
  const h = makeHome();
  cleanups.push(() => h.remove());
  return h;
}

async function open(opts: { home?: Home; testHost?: boolean; env?: NodeJS.ProcessEnv } = {}): Promise<Session> {
  const h = opts.home ?? home();
  const session = await startSession({
    env: { ...display.env, ...h.env, ...opts.env },
    binary: opts.testHost ? shellTestHostBinary() : ovtoolsBinary(),
  });
  cleanups.push(() => session.stop());
  return session;
}

const readLogs = (h: Home) =>
  existsSync(h.logDir)
    ? readdirSync(h.logDir)
        .map((f) => readFileSync(join(h.logDir, f), 'utf8'))
        .join('')
    : '';

function x(cmd: string, args: string[]): string {
  return execFileSync(cmd, args, { env: display.env }).toString();
}

interface XWindow {
  id: string;
  name: string;
  mapped: boolean;
  width: number;
  height: number;
  hints: string;
}

// The program's top-level windows on the test's own display (GDK's input-only leader window
// is not a window of the program).
function programWindows(): XWindow[] {
  const ids = x('xdotool', ['search', '--classname', '^ovtools$']).trim().split('\n').filter(Boolean);
  const out: XWindow[] = [];
  for (const id of ids) {
    const info = x('xwininfo', ['-id', id]);
    if (!/Class: InputOutput/.test(info)) continue;
    out.push({
      id,
      name: x('xdotool', ['getwindowname', id]).trim(),
      mapped: /Map State: IsViewable/.test(info),
      width: Number(/Width: (\d+)/.exec(info)![1]),
      height: Number(/Height: (\d+)/.exec(info)![1]),
      hints: x('xprop', ['-id', id, 'WM_NORMAL_HINTS']),
    });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

// Runs a script in the window with this label (every window can be driven under automation).
async function inWindow<T>(s: Session, label: string, fn: () => Promise<T>): Promise<T> {
  const handles = await s.request<string[]>('GET', '/window/handles');
  const current = await s.request<string>('GET', '/window');
  for (const h of handles) {
    await s.request('POST', '/window', { handle: h });
    if ((await s.execute<string>('return window.__OVTOOLS_INTERNALS__.label')) === label) {
      try {
        return await fn();
      } finally {
        await s.request('POST', '/window', { handle: current });
      }
    }
  }
  throw new Error(`no window ${label}`);
}

const failure = (p: Promise<unknown>) =>
  p.then(
    (v) => {
      throw new Error(`expected a refusal, got ${JSON.stringify(v)}`);
    },
    (e: Error) => e.message,
  );

describe('windows', () => {
  it('starts with exactly two windows: the visible fixed splash and the hidden main window', async () => {
    const s = await open();
    await waitFor(() => programWindows().some((w) => w.name === 'waiting_window' && w.mapped), 'the splash on screen');
    const windows = programWindows();
    expect(windows.map((w) => [w.name, w.mapped, w.width, w.height])).toEqual([
      ['OVTools', false, 1200, 820],
      ['waiting_window', true, 300, 100],
    ]);
    const splash = windows[1]!;
    expect(splash.hints).toMatch(/minimum size: 300 by 100/);
    expect(splash.hints).toMatch(/maximum size: 300 by 100/);

    expect(await s.invoke('plugin:window|get_all_windows')).toEqual(['main', 'waiting_window']);
    const ask = (op: string, label: string) => s.invoke(`plugin:window|${op}`, { label });
    expect(await ask('title', 'main')).toBe('OVTools');
    expect(await ask('is_visible', 'main')).toBe(false);
    expect(await ask('is_visible', 'waiting_window')).toBe(true);
    expect(await ask('inner_size', 'main')).toEqual({ width: 1200, height: 820 });
    expect(await ask('inner_size', 'waiting_window')).toEqual({ width: 300, height: 100 });
    expect(await ask('is_resizable', 'main')).toBe(true);
    expect(await ask('is_resizable', 'waiting_window')).toBe(false);
    expect(await ask('is_decorated', 'main')).toBe(false);
    expect(await ask('is_decorated', 'waiting_window')).toBe(false);
    // Centred on the 1920 x 1080 screen.
    expect(await ask('outer_position', 'waiting_window')).toEqual({ x: 810, y: 490 });

    // The page's own title never becomes the window's.
    await s.execute('document.title = "something else"');
    expect(await ask('title', 'main')).toBe('OVTools');
    expect(x('xdotool', ['getwindowname', windows[0]!.id]).trim()).toBe('OVTools');
  });

  it('keeps the main window at least 960 x 720 once shown', async () => {
    const s = await open({ testHost: true });
    await s.invoke('test_show', { label: 'main' });
    await waitFor(() => programWindows().find((w) => w.name === 'OVTools')?.mapped, 'main on screen');
    expect(programWindows().find((w) => w.name === 'OVTools')!.hints).toMatch(/minimum size: 960 by 720/);
    await s.invoke('plugin:window|set_size', { width: 500, height: 400 });
    await s.invoke('plugin:window|set_size', { width: 1000, height: 750 });
    await waitFor(async () => {
      const size = await s.invoke<{ width: number; height: number }>('plugin:window|inner_size');
      return size.width === 1000 && size.height === 750;
    }, 'the window at 1000 x 750');
    // Every size the window takes from here on is reported; the report of a resize may come a
    // while after the window manager's answer, so a listener added later could hear an old one.
    const reported = await recordEvents(s, ['shell://resized']);
    const lastReported = async () => (await reported()).at(-1)?.payload as { width: number; height: number } | undefined;
    await s.invoke('plugin:window|set_size', { width: 500, height: 400 });
    await waitFor(async () => JSON.stringify(await lastReported()) === JSON.stringify({ width: 960, height: 720 }), 'the window held at 960 x 720');
    await s.invoke('plugin:window|set_size', { width: 1100, height: 800 });
    await waitFor(async () => JSON.stringify(await lastReported()) === JSON.stringify({ width: 1100, height: 800 }), 'the report of 1100 x 800');
    for (const { payload } of await reported()) {
      expect(payload.width).toBeGreaterThanOrEqual(960);
      expect(payload.height).toBeGreaterThanOrEqual(720);
    }
    expect(await s.invoke('plugin:window|inner_size')).toEqual({ width: 1100, height: 800 });
  });

  it('answers a state change once the window manager has made it, so a size and place set right after it hold', async () => {
    const s = await open({ testHost: true });
    await s.invoke('test_show', { label: 'main' });
    await waitFor(() => programWindows().find((w) => w.name === 'OVTools')?.mapped, 'main on screen');
    const ask = (op: string) => s.invoke(`plugin:window|${op}`);
    // Each round leaves a state and at once asks for a size and place that differ from the ones
    // the window manager would restore on leaving it; a leave it made only after those requests
    // would put the window back where it was.
    const leaves: Array<[string, () => Promise<unknown>, () => Promise<unknown>, string]> = [
      ['maximised', () => ask('toggle_maximize'), () => ask('unmaximize'), 'is_maximized'],
      ['maximised', () => ask('toggle_maximize'), () => ask('toggle_maximize'), 'is_maximized'],
      ['fullscreen', () => s.invoke('plugin:window|set_fullscreen', { value: true }), () => s.invoke('plugin:window|set_fullscreen', { value: false }), 'is_fullscreen'],
    ];
    for (let round = 0; round < 4; round++) {
      for (const [state, enter, leave, query] of leaves) {
        const size = { width: 1000 + 40 * round, height: 730 + 20 * round };
        const place = { x: 60 + 50 * round, y: 40 + 30 * round };
        await enter();
        expect(await ask(query), `${state} when the call is answered (round ${round})`).toBe(true);
        await leave();
        expect(await ask(query), `no longer ${state} when the call is answered (round ${round})`).toBe(false);
        await s.invoke('plugin:window|set_size', size);
        await s.invoke('plugin:window|set_position', place);
        let seen = '';
        await waitFor(async () => {
          const [inner, outer] = await Promise.all([ask('inner_size'), ask('outer_position')]);
          seen = JSON.stringify({ inner, outer });
          return JSON.stringify(inner) === JSON.stringify(size) && JSON.stringify(outer) === JSON.stringify(place);
        }, `${size.width} x ${size.height} at ${place.x}, ${place.y} after leaving ${state}`).catch((e: Error) => {
          throw new Error(`${e.message} (last seen ${seen})`);
        });
      }
    }
    // A minimise is answered once the window is iconified.
    await ask('minimize');
    expect(await ask('is_minimized')).toBe(true);
  });
});

describe('command bridge', () => {
  it('answers commands with their values and refuses with plain error texts', async () => {
    const s = await open({ testHost: true });
    const value = { nested: [1, 'two', { three: null }], quote: '"\'`${x}</script>' };
    expect(await s.invoke('test_echo', { value })).toEqual(value);
    expect(await s.invoke('get_platform')).toBe('linux');
    expect(await s.invoke('test_caller')).toBe('main');
    expect(await failure(s.invoke('test_fail', { message: 'Invalid hex: zz' }))).toBe('Invalid hex: zz');
    expect(await failure(s.invoke('no_such_command'))).toBe('Command no_such_command not found');
    expect(await failure(s.invoke('Get_platform'))).toBe('Command Get_platform not found');
    expect(await failure(s.invoke('test_drop_reply'))).toBe('Command test_drop_reply gave no reply');
    expect(await s.invoke('test_reply_twice')).toBe('first');
    expect(await failure(s.invoke('plugin:window|show'))).toBe('Command plugin:window|show not allowed by ACL');
    expect(await failure(s.invoke('plugin:haptics|vibrate'))).toBe('Command plugin:haptics|vibrate not found');

    // The splash has no grant at all; the same call from main succeeds. Application commands
    // are open to it.
    await inWindow(s, 'waiting_window', async () => {
      expect(await failure(s.invoke('plugin:window|minimize'))).toBe('Command plugin:window|minimize not allowed by ACL');
      expect(await s.invoke('test_caller')).toBe('waiting_window');
    });
    expect(await s.invoke('plugin:window|is_minimized', { label: 'waiting_window' })).toBe(false);
  });

  it('answers calls that the host completes after the page has been quiet for a while', async () => {
    // The web engine may have replaced its script context meanwhile; the reply is made in the
    // current one, found through a script run in the page. At a quarter of the time, the context
    // counts as fresh for 1.25 s of the 5 s: the replies come twice that after the calls.
    const h = home();
    const logFile = join(h.dir, 'host.log');
    const s = await open({ home: h, testHost: true, env: { OVTOOLS_TESTHOST_LOG: logFile, OVTOOLS_TIME_SCALE: '0.25' } });
    // A page without scripts of its own: nothing else calls meanwhile.
    await s.navigate('ovtools://localhost/privacy-policy.html');
    await waitFor(async () => (await s.url()).endsWith('/privacy-policy.html'), 'the quiet page');
    const late = await s.executeAsync<string>(`
      const done = arguments[0];
      const shell = window.__OVTOOLS_INTERNALS__;
      Promise.all([shell.invoke('test_reply_later', { ms: 2500, value: { late: 1 } }), shell.invoke('test_reply_later', { ms: 2500, value: 'two' })])
        .then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`);
    expect(JSON.parse(late)).toEqual([{ late: 1 }, 'two']);
    expect(readFileSync(logFile, 'utf8')).toMatch(/\tReply \d+ waits for the current script context$/m);
    expect(await s.invoke('test_echo', { value: 'after' })).toBe('after');
  });

  it('confines files to the application directories', async () => {
    const h = home();
    const s = await open({ home: h, testHost: true });
    mkdirSync(join(h.dataDir, 'sub'), { recursive: true });
    const inside = join(h.dataDir, 'sub', 'note.txt');
    await s.invoke('plugin:fs|write_text_file', { path: inside, data: 'hello' });
    expect(readFileSync(inside, 'utf8')).toBe('hello');
    expect(await s.invoke('plugin:fs|read_text_file', { path: inside })).toBe('hello');
    const outside = join(h.dir, 'elsewhere.txt');
    writeFileSync(outside, 'private');
    expect(await failure(s.invoke('plugin:fs|read_text_file', { path: outside }))).toBe(`Path not allowed: ${outside}`);
    expect(await failure(s.invoke('plugin:fs|read_text_file', { path: '/etc/hostname' }))).toBe('Path not allowed: /etc/hostname');
    expect(await failure(s.invoke('plugin:fs|write_text_file', { path: join(h.dir, 'new.txt'), data: 'x' }))).toMatch(
      /^Path not allowed: /,
    );
    expect(existsSync(join(h.dir, 'new.txt'))).toBe(false);
  });

  it('delivers events emitted from a worker thread in emission order', async () => {
    const s = await open({ testHost: true });
    const got = await s.executeAsync<{ all: number[]; targeted: number[]; allSeq: number[]; targetedSeq: number[]; records: unknown[]; afterUnlisten: number }>(`
      const done = arguments[0];
      const shell = window.__OVTOOLS_INTERNALS__;
      const all = [], targeted = [], allSeq = [], targetedSeq = [], records = [];
      let afterUnlisten = 0;
      (async () => {
        const stop = await shell.listen('test_event', (e) => { all.push(e.payload.n); allSeq.push(e.seq); if (records.length < 1) records.push(e); });
        await shell.listen('test_event', (e) => { targeted.push(e.payload.n); targetedSeq.push(e.seq); }, { target: 'waiting_window' });
        await shell.invoke('test_emit', { count: 300 });
        await shell.invoke('test_emit', { count: 3, target: 'waiting_window' });
        await shell.invoke('test_emit', { count: 2, target: 'main' });
        const until = (f) => new Promise((res) => { const t = setInterval(() => { if (f()) { clearInterval(t); res(); } }, 10); });
        await until(() => all.length >= 302 && targeted.length >= 303);
        stop();
        await shell.invoke('test_echo');  // the unlisten has been processed once this answers
        const before = all.length;
        await shell.invoke('test_emit', { count: 5 });
        // The listener still on hears the five in the same batches as a stale one would.
        await until(() => targeted.length >= 308);
        afterUnlisten = all.length - before;
        done({ all, targeted, allSeq, targetedSeq, records, afterUnlisten });
      })().catch((e) => done({ error: String(e) }));`);
    const seq = (n: number) => Array.from({ length: n }, (_, i) => i + 1);
    // The listener without a target hears broadcasts and events sent to its own window.
    expect(got.all).toEqual([...seq(300), 1, 2]);
    // The one naming the splash hears broadcasts and what is sent to the splash.
    expect(got.targeted.slice(0, 303)).toEqual([...seq(300), 1, 2, 3]);
    expect(got.records[0]).toMatchObject({ event: 'test_event', payload: { n: 1 } });
    expect(got.afterUnlisten).toBe(0);
    // Every event the page runs takes the next number, whichever listeners hear it: both hear
    // each broadcast under one number, and the three sent to the splash count between the last
    // broadcast and the two sent to this window.
    const first = got.allSeq[0];
    expect(got.allSeq.slice(0, 302)).toEqual([...seq(300).map((i) => first + i - 1), first + 303, first + 304]);
    expect(got.targetedSeq.slice(0, 303)).toEqual(seq(303).map((i) => first + i - 1));
  });

  // A call sent without waiting for its result leaves with the next event poll when one is about
  // to go (from an event handler), or alone; either way it runs in the order the page made its
  // calls, and a failure reaches the page's console.
  it('runs calls sent without waiting in order with the rest, and writes their failures to the console', async () => {
    const s = await open({ testHost: true });
    const got = await s.executeAsync<{ order: number[]; errors: string[] }>(`
      const done = arguments[0];
      const shell = window.__OVTOOLS_INTERNALS__;
      const order = [], errors = [];
      console.error = (...what) => errors.push(what.join(' '));
      const until = (f) => new Promise((res) => { const t = setInterval(() => { if (f()) { clearInterval(t); res(); } }, 10); });
      (async () => {
        await shell.listen('pong', (e) => order.push(e.payload));
        await shell.listen('ping', (e) => {
          shell.send('test_fail', { message: 'refused in a handler' });
          shell.send('plugin:event|emit', { event: 'pong', payload: e.payload });
          void shell.invoke('plugin:event|emit', { event: 'pong', payload: e.payload + 10 });
        });
        await shell.invoke('plugin:event|emit', { event: 'ping', payload: 1 });
        await until(() => order.length >= 2 && errors.length >= 1);
        shell.send('test_fail', { message: 'refused alone' });
        shell.send('plugin:event|emit', { event: 'pong', payload: 3 });
        await until(() => order.length >= 3 && errors.length >= 2);
        done({ order, errors });
      })().catch((e) => done({ error: String(e) }));`);
    expect(got.order).toEqual([1, 11, 3]);
    expect(got.errors).toEqual(['test_fail failed refused in a handler', 'test_fail failed refused alone']);
  });
});

describe('pages', () => {
  // A document the window has left can live on hidden with its timers running; the events of the
  // window must still reach the page that replaced it, every time.
  it('hands events to the page that replaced the one before, after a reload and a navigation', async () => {
    const s = await open({ testHost: true });
    const roundTrip = () =>
      s.executeAsync<unknown>(`
        const done = arguments[0];
        const shell = window.__OVTOOLS_INTERNALS__;
        const got = [];
        const end = Date.now() + 10000;
        const three = () => new Promise((res) => { const t = setInterval(() => { if (got.length >= 3 || Date.now() > end) { clearInterval(t); res(); } }, 10); });
        shell.listen('test_event', (e) => got.push(e.payload.n))
          .then(() => shell.invoke('test_emit', { count: 3 }))
          .then(three)
          .then(() => shell.invoke('test_echo'))  // anything more would have come before this reply
          .then(() => done(got), (e) => done(String(e)));`);
    const newPage = async (previous: number) =>
      waitFor(
        () => s.execute<boolean>('return !!window.__OVTOOLS_INTERNALS__ && performance.timeOrigin !== arguments[0]', previous),
        'the new page',
      );
    const origin = () => s.execute<number>('return performance.timeOrigin');
    expect(await roundTrip()).toEqual([1, 2, 3]);
    let before = await origin();
    await s.request('POST', '/refresh', {});
    await newPage(before);
    expect(await roundTrip()).toEqual([1, 2, 3]);
    before = await origin();
    await s.navigate('ovtools://localhost/waiting.html');
    await newPage(before);
    // Round after round while the pages left behind have time to poll again (a hidden page's
    // timers run late): none of them takes events meant for this one.
    for (const end = Date.now() + 1500; Date.now() < end; ) expect(await roundTrip()).toEqual([1, 2, 3]);
    expect(await roundTrip()).toEqual([1, 2, 3]);
  });

  it('keeps local storage across a restart, navigates history and stays on the app origin', async () => {
    const h = home();
    let s = await open({ home: h });
    // The page's router moves the entry page to its route; a navigation racing that move can
    // leave the history entry behind under its old address.
    await waitFor(() => s.execute<boolean>('return location.pathname === "/home"'), 'the main page at its route');
    await s.execute('localStorage.setItem("desktop_window_size", JSON.stringify({ width: 1000, height: 760 }))');
    await s.navigate('ovtools://localhost/home');
    expect(await s.execute('return document.querySelector("#app") !== null')).toBe(true);  // unknown paths give the main page
    await s.navigate('ovtools://localhost/waiting.html');
    expect(await s.title()).toBe('OVTools - Loading'); // the splash page's own title
    await s.request('POST', '/back', {});
    expect(await s.url()).toBe('ovtools://localhost/home');
    await s.request('POST', '/forward', {});
    expect(await s.url()).toBe('ovtools://localhost/waiting.html');
    const popped = await s.executeAsync<string>(`
      const done = arguments[0];
      history.pushState({}, '', '/desktop/serial-config');
      addEventListener('popstate', () => done(location.pathname), { once: true });
      history.back();`);
    expect(popped).toBe('/waiting.html');

    // Other origins, new windows and page-opened windows are refused.
    await s.execute('location.href = "https://example.com/"');
    await waitFor(() => readLogs(h).includes('Refused navigation of window main to https://example.com/'), 'the navigation refused', 10_000);
    expect(await s.url()).toBe('ovtools://localhost/waiting.html');
    expect(await s.execute('return window.open("ovtools://localhost/index.html") === null')).toBe(true);
    expect(await s.request<string[]>('GET', '/window/handles')).toHaveLength(2);
    await s.stop({ keepData: true });

    s = await open({ home: h });
    expect(await s.execute('return localStorage.getItem("desktop_window_size")')).toBe('{"width":1000,"height":760}');
    expect(existsSync(join(h.dataDir, 'webview'))).toBe(true);
  });
});

describe('services', () => {
  it('answers the page with application, path and system information', async () => {
    const h = home();
    const s = await open({ home: h });
    expect(await s.invoke('plugin:app|name')).toBe('OVTools');
    expect(await s.invoke('plugin:app|version')).toBe('26.10.16-951');
    expect(await s.invoke('plugin:app|identifier')).toBe('com.ov.ovtools');
    expect(await s.invoke('plugin:os|os_type')).toBe('linux');
    expect(await s.invoke('plugin:path|resolve_directory', { directory: 1 })).toBe(h.configDir);
    expect(await s.invoke('plugin:path|resolve_directory', { directory: 5 })).toBe(h.logDir);
    expect(await s.invoke('plugin:path|join', { paths: [h.configDir, 'resources', '..', 'x.json'] })).toBe(
      join(h.configDir, 'x.json'),
    );
    const monitors = await s.invoke<Array<{ scaleFactor: number; size: unknown; workArea: unknown }>>(
      'plugin:window|available_monitors',
    );
    expect(monitors).toHaveLength(1);
    expect(monitors[0]).toMatchObject({ scaleFactor: 1, size: { width: 1920, height: 1080 } });
    await s.invoke('plugin:clipboard|write_text', { text: 'copied' });
  });

  it('offers every operation the front end\'s client calls, under the names and keys it sends', async () => {
    const h = home();
    // Record the client's calls with a stand-in bridge, then make the same calls for real.
    const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
    const recorder = {
      label: 'main',
      invoke: (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
        return Promise.resolve('');
      },
      listen: () => Promise.resolve(() => {}),
    };
    (globalThis as { window?: unknown }).window = { __OVTOOLS_INTERNALS__: recorder };
    cleanups.push(() => void delete (globalThis as { window?: unknown }).window);
    const { app, path, fs, clipboard, os, opener, log, currentWindow, BaseDirectory, LogLevel } = client;
    const file = join(h.dataDir, 'client.txt');
    await Promise.all([app.name(), app.version(), app.identifier()]);
    for (const d of Object.values(BaseDirectory)) if (typeof d === 'number') await path.resolveDirectory(d, 'x');
    await Promise.all([path.appConfigDir(), path.appDataDir(), path.appLocalDataDir(), path.appCacheDir(), path.appLogDir()]);
    await Promise.all([path.join('a', 'b'), path.resolve('/a', 'b'), path.normalize('/a/../b'), path.basename('/a/b.txt', '.txt')]);
    await Promise.all([path.dirname('/a/b'), path.extname('/a/b.txt'), path.isAbsolute('/a')]);
    await fs.mkdir(join(h.dataDir, 'd'), { recursive: true });
    await fs.writeTextFile(file, 'text');
    await fs.readTextFile(file);
    await fs.writeFile(join(h.dataDir, 'd', 'bin'), new Uint8Array([0, 1, 255]));
    await fs.readFile(join(h.dataDir, 'd', 'bin'));
    await fs.readDir(h.dataDir);
    await fs.exists(file);
    await fs.stat(file);
    await fs.copyFile(file, join(h.dataDir, 'copy.txt'));
    await fs.rename(join(h.dataDir, 'copy.txt'), join(h.dataDir, 'moved.txt'));
    await fs.remove(join(h.dataDir, 'moved.txt'));
    await fs.readTextFile('d/bin', { baseDir: BaseDirectory.AppData });
    await clipboard.writeText('x');
    await Promise.all([os.type(), os.platform(), os.family(), os.arch(), os.version(), os.locale(), os.exeExtension()]);
    await opener.openUrl('ftp://example.com/'); // refused by its scope, after the operation was found and admitted
    await opener.openPath('/tmp');
    await log.write(LogLevel.Info, 'from the client', 'client.test');
    const w = currentWindow();
    for (const op of [
      () => w.scaleFactor(), () => w.innerSize(), () => w.outerSize(), () => w.innerPosition(), () => w.outerPosition(),
      () => w.currentMonitor(), () => w.primaryMonitor(), () => w.availableMonitors(), () => w.title(),
      () => w.isMaximized(), () => w.isMinimized(), () => w.isFullscreen(), () => w.isVisible(), () => w.isFocused(),
      () => w.isResizable(), () => w.isDecorated(), () => w.isAlwaysOnTop(), () => w.setSize({ width: 1000, height: 760 }),
      () => w.setMinSize({ width: 960, height: 720 }), () => w.setMinSize(null), () => w.setPosition({ x: 10, y: 10 }),
      () => w.setFullscreen(false), () => w.setAlwaysOnTop(false), () => w.unmaximize(), () => w.startDragging(),
    ])
      await op();

    const s = await open({ home: h });
    mkdirSync(h.dataDir, { recursive: true });
    const refused: string[] = [];
    for (const c of calls) {
      const outcome = await s.invoke(c.name, c.args).then(
        () => 'ok',
        (e: Error) => e.message,
      );
      if (/ not found$| not allowed by ACL$|^invalid args/.test(outcome)) refused.push(`${c.name}: ${outcome}`);
    }
    expect(refused).toEqual([]);
    expect(calls.length).toBeGreaterThan(60);
    expect(readFileSync(file, 'utf8')).toBe('text');
  });

  it("puts the engine's voice library and the GL driver's LLVM first in the program's lookup order", () => {
    // The loader prints each object's lookup order; without a display the program stops at once.
    const r = spawnSync(ovtoolsBinary(), [], { env: { ...process.env, DISPLAY: '', LD_DEBUG: 'scopes' }, timeout: 20_000 });
    const order = /scope 0: (.*)/.exec(r.stderr.toString())?.[1].trim().split(/\s+/) ?? [];
    expect(order[0]).toBe(ovtoolsBinary());
    // A sanitized build keeps the sanitizer's runtime first and puts nothing ahead of it.
    if (order.some((o) => /\/libasan\.so\.[0-9]+$/.test(o))) {
      expect(order[1]).toMatch(/\/libasan\.so\.[0-9]+$/);
      return;
    }
    expect(order[1]).toMatch(/\/libflite_cmu_time_awb\.so\.1$/);
    expect(order[2]).toMatch(/\/libLLVM-[0-9.]+\.so\.[0-9]+$/);
  });

  it("starts the engine's processes with its voice library first in their lookup order", async () => {
    const s = await open();
    await s.execute('return 1');
    const processes = groupProcesses(s.driver.proc.pid!);
    const program = processes.find((p) => p.name === 'ovtools');
    const page = processes.find((p) => p.name.startsWith('WebKitWebProces'));
    expect(program && page).toBeTruthy();
    // The voice the program's own link puts first, as mapped (the file its name leads to).
    const mapped = readFileSync(`/proc/${program!.pid}/maps`, 'utf8')
      .split('\n')
      .map((line) => line.split(/\s+/)[5])
      .find((path) => path?.includes('/libflite_cmu_time_awb.so'));
    expect(mapped).toBeTruthy();
    const preload = readFileSync(`/proc/${page!.pid}/environ`, 'utf8')
      .split('\0')
      .find((v) => v.startsWith('LD_PRELOAD='));
    const entries = preload?.slice('LD_PRELOAD='.length).split(/[: ]+/) ?? [];
    expect(entries.slice(0, -1).join(':')).toBe(process.env.LD_PRELOAD ?? '');
    expect(realpathSync(entries.at(-1)!)).toBe(mapped);
  });

  it('opens only mail, telephone and web links, and never paths', async () => {
    const h = home();
    // A stand-in browser registered for https links in the test's own home; it notes the preload
    // list and the painting settings it was given, which must be the user's, not the ones set for
    // the engine's processes.
    const opened = join(h.dir, 'opened.txt');
    const script = join(h.dir, 'fake-browser');
    writeFileSync(
      script,
      `#!/bin/sh\nprintf '%s preload=%s painting=%s,%s\\n' "$1" "\${LD_PRELOAD-unset}" "\${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}" "\${WEBKIT_DISABLE_DMABUF_RENDERER-unset}" >> '${opened}'\n`,
    );
    chmodSync(script, 0o755);
    const apps = join(h.env.XDG_DATA_HOME!, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      join(apps, 'fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`,
    );
    mkdirSync(h.env.XDG_CONFIG_HOME!, { recursive: true });
    writeFileSync(join(h.env.XDG_CONFIG_HOME!, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n');

    const s = await open({ home: h });
    await s.invoke('plugin:opener|open_url', { url: 'https://example.com/manual?x=1' });
    await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').includes('https://example.com/manual?x=1'), 'the link handed to the browser');
    const painting = `${process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? 'unset'},${process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? 'unset'}`;
    expect(readFileSync(opened, 'utf8')).toBe(`https://example.com/manual?x=1 preload=${process.env.LD_PRELOAD ?? 'unset'} painting=${painting}\n`);
    expect(await failure(s.invoke('plugin:opener|open_url', { url: 'ftp://example.com/f' }))).toBe(
      'Not allowed to open url ftp://example.com/f',
    );
    expect(await failure(s.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }))).toBe(
      'Not allowed to open url file:///etc/passwd',
    );
    for (const path of [h.dataDir, h.configDir, '/tmp'])
      expect(await failure(s.invoke('plugin:opener|open_path', { path }))).toBe(`Not allowed to open path ${path}`);
  });

  it('lets the user pick a file, which then joins the scope for the run', async () => {
    const h = home();
    const picked = join(h.dir, 'firmware v2.otapack');
    writeFileSync(picked, 'package');
    const s = await open({ home: h, testHost: true });
    expect(await failure(s.invoke('plugin:fs|read_text_file', { path: picked }))).toBe(`Path not allowed: ${picked}`);

    const answer = s.invoke('plugin:dialog|open', { options: { title: 'Pick the package', defaultPath: picked } });
    await pressInDialog(display, 'Pick the package', 'Return');
    expect(await answer).toBe(picked);
    expect(await s.invoke('plugin:fs|read_text_file', { path: picked })).toBe('package');
    // Only what was picked: its neighbours stay out of reach.
    writeFileSync(join(h.dir, 'other.otapack'), 'x');
    expect(await failure(s.invoke('plugin:fs|read_text_file', { path: join(h.dir, 'other.otapack') }))).toMatch(/^Path not allowed/);

    const ask = s.invoke('plugin:dialog|message', { message: 'Install now?', title: 'Update', buttons: 'yesNo', cancelLabel: 'Later' });
    await pressInDialog(display, 'Update', 'Escape');
    expect(await ask).toBe(false);
  });

  it('writes page log records into the host log', async () => {
    const h = home();
    const logFile = join(h.dir, 'host.log');
    const s = await open({ home: h, testHost: true, env: { OVTOOLS_TESTHOST_LOG: logFile } });
    await s.invoke('plugin:log|log', { level: 4, message: 'careful', location: 'ovtools://localhost/assets/a.js:10:2' });
    await s.invoke('plugin:log|log', { level: 5, message: 'broken' });
    const lines = readFileSync(logFile, 'utf8').split('\n');
    expect(lines).toContain('2\twebview:ovtools://localhost/assets/a.js:10:2\tcareful');
    expect(lines).toContain('1\twebview:\tbroken');
  });
});

describe('process', () => {
  it('restarts with the same arguments', async () => {
    const h = home();
    const logFile = join(h.dir, 'host.log');
    const s = await open({ home: h, testHost: true, env: { OVTOOLS_TESTHOST_LOG: logFile } });
    const starts = () => readFileSync(logFile, 'utf8').split('\n').filter((l) => l.includes('\tstarted as process '));
    expect(starts()).toHaveLength(1);
    void s.invoke('plugin:process|restart').catch(() => {}); // never answered: the page goes with the process
    await waitFor(() => starts().length === 2, 'the second start');
    const [first, second] = starts();
    expect(second).toBe(first); // same process, same arguments
    expect(first).toMatch(/ --automation/);
  });
});

describe('start-up', () => {
  it('exits non-zero naming the failure when there is no display', () => {
    const h = home();
    for (const [env, text] of [
      [{ DISPLAY: '' }, 'cannot open display: DISPLAY is not set'],
      [{ DISPLAY: ':1999' }, 'cannot open display :1999'],
    ] as const) {
      const r = spawnSync(ovtoolsBinary(), [], { env: { ...process.env, ...h.env, ...env }, timeout: 20_000 });
      expect(r.status).toBe(101);
      expect(r.stderr.toString()).toBe(`error while running the application: ${text}\n`);
      expect(r.stdout.toString()).toBe('');
    }
  });
});
