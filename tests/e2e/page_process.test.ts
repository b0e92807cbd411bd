// The main window's page process dying under the program. WebKit ends a WebDriver session whose
// page process dies, so the driver sets the run up and the rest is watched from outside: the
// shell's step trace (each page load and each call of the page), the log, the screen and the
// back end's sockets. The shell loads the entry page again; the reloaded page takes over the open
// serial link and stops the servers nobody owns now; a page process that keeps dying ends on the
// plain page that says the page stopped.
import { afterEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDeviceSim } from '../harness/device-sim.ts';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { useMainPage } from '../harness/page.ts';
import { freePort, groupProcesses, repoRoot, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const STORE = `const host = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__);
  const store = host && host.__vue_app__.config.globalProperties.$pinia._s.get('serial');`;

const onStore = <T>(s: Session, body: string, ...args: unknown[]) =>
  s.executeAsync<T>(`const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1); ${STORE}
     (async () => { ${body} })().then(done, (e) => done(String(e)));`, ...args);

// The page process of the program's windows (they share one), in the driver's process group.
const pageProcess = (s: Session) => groupProcesses(s.driver.proc.pid!).find((p) => p.name.startsWith('WebKitWebProces'))?.pid;

// Whether a TCP connect to the port on loopback is taken.
const listening = (port: number) =>
  new Promise<boolean>((res) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => (socket.destroy(), res(true)));
    socket.once('error', () => res(false));
  });

// The share of the window's area on the screen brighter than near-black.
function litShare(display: Display): number {
  const xdotool = (...args: string[]) => execFileSync('xdotool', args, { env: display.env }).toString();
  const id = xdotool('search', '--onlyvisible', '--name', '^OVTools$').trim().split('\n')[0]!;
  const g = xdotool('getwindowgeometry', '--shell', id);
  const v = (k: string) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(g)?.[1]);
  const shot = execFileSync('import', ['-window', 'root', '-crop', `${v('WIDTH')}x${v('HEIGHT')}+${v('X')}+${v('Y')}`, 'png:-'], { env: display.env, maxBuffer: 64 << 20 });
  return Number(execFileSync('convert', ['png:-', '+repage', '-colorspace', 'Gray', '-threshold', '2%', '-format', '%[fx:mean]', 'info:'], { input: shot }).toString());
}

describe('page process', () => {
  it('a killed page comes back on the open serial link; one that keeps dying ends on the stopped page', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'ovtools-page-process-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const sim = await startDeviceSim(join(dir, 'ttySIM0'), ['--profile', 'echo', '--baud', '115200']);
    cleanups.push(() => sim.stop());
    const display = await startDisplay({ width: 1440, height: 900 });
    cleanups.push(() => display.stop());
    const home = makeHome('ovtools-page-process-home-');
    cleanups.push(() => home.remove());
    const trace = join(dir, 'trace');
    const s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: sim.port, OVTOOLS_STARTUP_TRACE: trace } });
    cleanups.push(() => s.stop());
    await useMainPage(s);
    await waitFor(() => s.invoke<boolean>('plugin:window|is_visible', { label: 'main' }), 'the main window shown', 20_000);
    await waitFor(() => onStore<boolean>(s, 'return !!store;'), 'the serial store');
    expect(await onStore(s, 'store.serialCfg.port = args[0]; return await store.connectSerial(null);', sim.port)).toBe(true);
    const modbusPort = await freePort();
    await s.invoke('start_modbus_server', { port: modbusPort });
    const browser = new URL((await s.invoke<{ url: string }>('start_browser_service')).url);
    expect([await listening(modbusPort), await listening(Number(browser.port))]).toEqual([true, true]);
    const recovered = () => s.execute<boolean>('return window.__OVTOOLS_INTERNALS__.recovered;');
    // A first page stops and closes nothing at start: whatever runs, someone it cannot see may hold.
    expect(await recovered()).toBe(false);

    // The trace's steps from `from` on, as "step window" texts.
    const steps = (from: number) =>
      (existsSync(trace) ? readFileSync(trace, 'utf8') : '')
        .split('\n')
        .filter(Boolean)
        .slice(from)
        .map((l) => l.split(' ').slice(1).join(' '));
    // Kills the page process as a crash would; resolves with the trace's length at that moment.
    const crash = async (): Promise<number> => {
      const pid = await waitFor(() => pageProcess(s), 'the page process');
      const mark = steps(0).length;
      process.kill(pid, 'SIGKILL');
      await waitFor(() => pageProcess(s) !== pid && pageProcess(s), 'a new page process', 30_000);
      return mark;
    };

    const first = await crash();
    // The entry page again, which finds the open link (and asks for no new one), and stops the
    // servers the dead page had started (only a reloaded page does).
    await waitFor(() => steps(first).includes('load-finished main'), 'the entry page loaded again', 30_000);
    await waitFor(() => steps(first).includes('call start......') || steps(first).includes('call window_start'), 'the reloaded page started', 30_000);
    await waitFor(() => steps(first).includes('call get_serial_connection_info'), 'the serial store asking for the link', 30_000);
    await waitFor(async () => !(await listening(modbusPort)) && !(await listening(Number(browser.port))), 'the servers nobody owns stopped', 30_000);
    expect(steps(first)).not.toContain('call transport_connect');
    expect(await sim.ask('line')).toMatch(/^line baud=115200 /);
    await waitFor(() => litShare(display) > 0.9, 'the page painted again', 20_000);

    // Three reloads within a minute; the fourth death gets the plain page.
    for (let i = 0; i < 2; i++) {
      const mark = await crash();
      await waitFor(() => steps(mark).includes('load-finished main'), 'the entry page loaded again', 30_000);
    }
    const last = await crash();
    const log = () =>
      readdirSync(home.logDir)
        .map((f) => readFileSync(join(home.logDir, f), 'utf8'))
        .join('');
    await waitFor(() => /The page of window main stopped 4 times within a minute/.test(log()), 'the shell giving up', 30_000);
    await waitFor(() => steps(last).includes('load-finished main'), 'the stopped page loaded', 30_000);
    expect(steps(last)).not.toContain('load main');
    expect(log().match(/The page process of window main ended: crashed/g)).toHaveLength(4);
    await waitFor(() => litShare(display) > 0.9, 'the stopped page on the screen', 20_000);
    const artifacts = resolve(repoRoot, 'tests', '.artifacts');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'page-stopped.png'), execFileSync('import', ['-window', 'root', 'png:-'], { env: display.env, maxBuffer: 64 << 20 }));
  }, 240_000);
});
