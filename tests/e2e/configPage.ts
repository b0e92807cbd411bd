// The configuration page in the running program, driven over WebDriver, with the simulated device
// answering on one end of a pseudo-terminal pair whose other end the program lists as a serial
// port: the rig and the page's observations the tests read.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { useMainPage } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { makePtyPair } from '../harness/pty.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { attachDevice, encodeFrame, toHex, type DeviceProfile, type DeviceSimulator } from '../sim/device/index.ts';

const cleanups: Array<() => Promise<void> | void> = [];

/** Stops what the last rig started; for `afterEach`. */
export async function cleanUp(): Promise<void> {
  while (cleanups.length) await cleanups.pop()!();
}

export const TEST_TIMEOUT_MS = 120_000;
// The code of the device's Reset frame: payload 0 restarts it, 1 restores its factory settings.
export const RESET = 0x04;

export const APP = `const app = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__).__vue_app__;
  const store = app.config.globalProperties.$pinia._s.get('serial');`;
export const js = <T = unknown>(s: Session, script: string, ...args: unknown[]) => s.execute<T>(script, ...args);
export const q = (testId: string) => `[data-testid="${testId}"]`;
export const clickOn = (s: Session, css: string) => js(s, 'document.querySelector(arguments[0]).click()', css);

// A page arriving slides in for up to 0.8 s, one way overshooting its place by a few pixels and
// settling back: where things sit is read once it has come to rest.
const PAGE_MOVING = ['drop', 'flip', 'zoom'].flatMap((t) => [`.page-${t}-enter-active`, `.page-${t}-leave-active`]).join(', ');
export const pageAtRest = (s: Session) => waitFor(() => js<boolean>(s, 'return !document.querySelector(arguments[0])', PAGE_MOVING), 'the page at rest');

export interface Operation {
  state: string;
  operationId: string;
  result: string;
  errorCode: string;
}
export const operation = (s: Session) =>
  js<Operation>(s, "const d = document.querySelector('[data-rv-id=\"terminal.config.operation\"]').dataset; return { state: d.state, operationId: d.operationId, result: d.result, errorCode: d.errorCode };");

/** Waits for the page operation after `before` (an id) to end, and returns it. */
export async function operationEnd(s: Session, before: string, timeoutMs = 45_000): Promise<Operation> {
  return waitFor(
    async () => {
      const op = await operation(s);
      return op.operationId !== before && op.result !== 'none' ? op : undefined;
    },
    'the operation to end',
    timeoutMs,
  );
}

/**
 * Waits until the start-up has shown the main window and the page has drawn a frame since. The
 * first start shows it 3.5 s after the page loaded, and that first paint of the whole page (on the
 * processor) together with the splash closing holds the page up for hundreds of milliseconds on a
 * loaded machine: a read under way then overran its reply waits and sent a frame again.
 */
export async function windowShown(s: Session): Promise<void> {
  await waitFor(
    () => js<boolean>(s, `${APP} return app.config.globalProperties.$pinia._s.get('platform')?.currentPlatform === 'linux';`),
    'the main window shown',
    30_000,
  );
  await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => done(true));');
}

/** Every toast text seen since the rig started, kept by an observer in the page (short toasts vanish fast). */
export const toasts = (s: Session) => js<string[]>(s, 'return window.__toasts;');

/** Waits for a toast of this text (toasts are shown a moment after the operation that raised them ends). */
export async function expectToast(s: Session, text: string): Promise<void> {
  await waitFor(async () => (await toasts(s)).includes(text), `the toast "${text}"`);
}

export const hex = (frame: { command: number; payload: number[] }) => toHex(encodeFrame(frame.command, frame.payload));
export const sentSince = (device: DeviceSimulator, from: number) => device.requests.slice(from).map(hex);

// Set up in the page after each start: every toast text (short toasts vanish fast), and what the
// page writes to its session storage (the home page takes its hand-overs at once: what the
// configuration page left is kept here).
const OBSERVE_PAGE = `window.__toasts = [];
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) {
      if (n.nodeType === 1 && n.matches('.q-notification')) setTimeout(() => {
        const message = n.querySelector('.q-notification__message');
        if (!message) return;
        const caption = message.querySelector('.q-notification__caption');
        window.__toasts.push(caption ? message.firstElementChild.textContent.trim() + ' | ' + caption.textContent.trim() : message.textContent.trim());
      }, 0);
    }
  }).observe(document.body, { childList: true, subtree: true });
  window.__sessionWrites = [];
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (this === sessionStorage) window.__sessionWrites.push(key + '=' + value);
    return setItem.call(this, key, value);
  };`;

const englishReady = (s: Session) =>
  waitFor(
    () => js<boolean>(s, `${APP} const i18n = app.config.globalProperties.$i18n; return i18n.locale === 'en' && app.config.globalProperties.$te('desktop.classicConfig.firstRunTitle', 'en')`),
    'the English catalogue',
    30_000,
  );

const homeRoute = (s: Session) => waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'the home route');

/** The first start: English and the second (modern) view chosen as a user does, ending on the home page. */
async function firstStart(session: Session): Promise<void> {
  await useMainPage(session);
  await waitFor(() => js<boolean>(session, "return !!document.querySelector('.confirm-dialog__secondary')"), 'the first-start choice');
  // The tests read the page's toasts in English, chosen in the first-start choice as a user does:
  // that loads its catalogue at once, where on its own a first start loads it only once the window
  // shows after the splash's introduction. Until it is in, a read that ends, the test's own or the
  // home page's, toasts from the Chinese fallback.
  await clickOn(session, `${q('first-run-languages')} [data-locale="en"]`);
  await englishReady(session);
  await js(session, `${APP} ${OBSERVE_PAGE} document.querySelector('.confirm-dialog__secondary').click();`);
  await homeRoute(session);
}

interface Program {
  session: Session;
  dir: string;
  env: NodeJS.ProcessEnv;
}

// A program on a display and in a home of its own, listing `ports`; what it holds goes in `into`.
async function startProgram(into: Array<() => Promise<void> | void>, dir: string, ports: string[], timeScale?: number): Promise<Program> {
  const display = await startDisplay();
  into.push(() => display.stop());
  const home = makeHome('ovtools-config-home-');
  into.push(() => home.remove());
  const scale = timeScale === undefined ? {} : { OVTOOLS_TIME_SCALE: String(timeScale) };
  const session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: ports.join(':'), ...scale } });
  into.push(() => session.stop());
  // `env` reaches the test's display (for the desktop's own dialogs).
  return { session, dir, env: display.env };
}

// A simulated device on a new pseudo-terminal pair whose program end is `port`; the link goes with
// the pair, so that a later device's terminal is not met through it.
async function startDevice(port: string, profile: DeviceProfile): Promise<DeviceSimulator> {
  const pair = await makePtyPair(port, `${port}-device`);
  cleanups.push(async () => {
    await pair.stop();
    rmSync(port, { force: true });
  });
  const sim = attachDevice(pair.b, profile);
  cleanups.push(() => sim.close());
  return sim.device;
}

/** Opens the configuration page on `port`, from the home page. */
async function openConfigPage(session: Session, port: string, device: DeviceSimulator): Promise<void> {
  await js(session, `${APP} store.serialCfg.port = arguments[0]; app.config.globalProperties.$router.push('/desktop/serial-config');`, port);
  await waitFor(() => js<boolean>(session, `return !!document.querySelector('${q('desktop-config-page')}')`), 'the configuration page');
  // The home page searched the ports on entry and its probe may have reached the device on a loaded
  // machine; the search ends when the page is left. Count only the configuration page's traffic.
  await waitFor(() => js<boolean>(session, `${APP} return !store.autoDetecting`), 'the home page search ended', 30_000);
  device.forgetTraffic();
}

export interface RigOptions {
  /** Stays on the home page rather than opening the configuration page on the device. */
  stayHome?: boolean;
}

export interface Rig {
  device: DeviceSimulator;
  session: Session;
  port: string;
  /** A scratch folder of the test. */
  dir: string;
  env: NodeJS.ProcessEnv;
}

// `timeScale` runs the page's engine that much faster (its heartbeat, reply and upgrade waits).
export async function rig(profile: DeviceProfile, options: RigOptions & { timeScale?: number } = {}): Promise<Rig> {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-config-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const port = join(dir, 'ttyCFG0');
  const device = await startDevice(port, profile);
  const { session, env } = await startProgram(cleanups, dir, [port], options.timeScale);
  await firstStart(session);
  const result = { device, session, port, dir, env };
  if (!options.stayHome) await openConfigPage(session, port, device);
  return result;
}

/**
 * One program for the tests of a file, which run in order: each `rig` of it gets a device on a
 * port of its own, listed by the program from its start, and the page loaded anew on the home
 * page with the storage the first start left, as a program started again finds it. `cleanUp`
 * after each test stops its device; `stop` ends the program.
 */
export function sharedRig(ports: number) {
  const held: Array<() => Promise<void> | void> = [];
  const paths: string[] = [];
  let dir = '';
  let program: Program | undefined;
  let started: Record<string, string> = {};
  const storage = (s: Session) => js<Record<string, string>>(s, 'return Object.fromEntries(Object.entries(localStorage));');
  const MARK = 'startup_animation_done';

  async function start(all: string[]): Promise<Program> {
    const p = await startProgram(held, dir, all);
    await firstStart(p.session);
    started = await storage(p.session);
    return p;
  }

  // The page of a later test: no link left open for the new page to take over, the storage as the
  // first start left it, and the entry page loaded again. The first start marks itself done once
  // its window has shown, by now or soon: with the mark a reload starts as later starts do.
  async function restart(s: Session): Promise<void> {
    if (!(MARK in started)) started[MARK] = await waitFor(async () => (await storage(s))[MARK], 'the first start done', 30_000);
    await s.executeAsync(
      `const done = arguments[arguments.length - 1]; ${APP}
       Promise.resolve(store.connected ? store.disconnectSerial(null) : null).catch(() => null).then(() => done(null));`,
    );
    await waitFor(async () => (await s.invoke('transport_status', { source: 0 })) === false, 'the serial link closed');
    await js(s, 'localStorage.clear(); sessionStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);', started);
    await s.navigate('ovtools://localhost/');
    await waitFor(() => js<boolean>(s, `${APP} return !!store && !!app.config.globalProperties.$router;`).catch(() => false), 'the reloaded application', 30_000);
    await englishReady(s);
    await js(s, `${APP} ${OBSERVE_PAGE}`);
    await homeRoute(s);
  }

  return {
    async rig(profile: DeviceProfile, options: RigOptions = {}): Promise<Rig> {
      if (!dir) {
        dir = mkdtempSync(join(tmpdir(), 'ovtools-config-e2e-'));
        held.push(() => rmSync(dir, { recursive: true, force: true }));
        for (let i = 0; i < ports; i++) paths.push(join(dir, `ttyCFG${i}`));
      }
      const port = paths.shift();
      if (port === undefined) throw new Error(`the shared program lists ${ports} ports, all taken`);
      const device = await startDevice(port, profile);
      if (program) await restart(program.session);
      else program = await start([port, ...paths]);
      const result = { device, session: program.session, port, dir: program.dir, env: program.env };
      if (!options.stayHome) await openConfigPage(program.session, port, device);
      return result;
    },
    async stop(): Promise<void> {
      await cleanUp();
      while (held.length) await held.pop()!();
    },
  };
}

/**
 * Takes the first-start choice's second button on a fresh start, after setting up the page's
 * record of toast texts (`toasts`).
 */
export async function leaveFirstStart(s: Session): Promise<void> {
  await waitFor(() => js<boolean>(s, "return !!document.querySelector('.confirm-dialog__secondary')"), 'the first-start choice');
  await js(
    s,
    `window.__toasts = [];
     new MutationObserver((changes) => {
       for (const c of changes) for (const n of c.addedNodes) {
         if (n.nodeType === 1 && n.matches('.q-notification')) setTimeout(() => {
           const message = n.querySelector('.q-notification__message');
           if (message) window.__toasts.push(message.textContent.trim());
         }, 0);
       }
     }).observe(document.body, { childList: true, subtree: true });
     document.querySelector('.confirm-dialog__secondary').click();`,
  );
}

/** Connects with the page's button and waits for the read to end. */
export async function connectAndRead(s: Session): Promise<Operation> {
  const before = (await operation(s)).operationId;
  await clickOn(s, q('config-connect'));
  return operationEnd(s, before);
}

export const uiDraft = async (s: Session) =>
  JSON.parse(await js<string>(s, "return document.querySelector('[data-rv-id=\"terminal.config.ui_draft.safe_subset\"]').dataset.value")) as { values: Record<string, unknown> };

export async function setAdr(s: Session, on: boolean) {
  await clickOn(s, q('config-lorawan-more'));
  await waitFor(() => js<boolean>(s, "return !!document.querySelector('[data-rv-id=\"lorawan.adr\"]')"), 'the ADR switch');
  if ((await uiDraft(s)).values['lorawan.adr'] !== on) await clickOn(s, '[data-rv-id="lorawan.adr"]');
  await waitFor(async () => (await uiDraft(s)).values['lorawan.adr'] === on, 'the edited ADR');
  await clickOn(s, q('config-lorawan-more-close'));
}

export { answerFileDialog } from '../harness/dialogs.ts';
