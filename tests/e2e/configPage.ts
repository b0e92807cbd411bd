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

// `timeScale` runs the page's engine that much faster (its heartbeat, reply and upgrade waits).
export async function rig(profile: DeviceProfile, options: { stayHome?: boolean; timeScale?: number } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-config-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const pair = await makePtyPair(join(dir, 'ttyCFG0'), join(dir, 'device'));
  cleanups.push(() => pair.stop());
  const sim = attachDevice(pair.b, profile);
  cleanups.push(() => sim.close());
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-config-home-');
  cleanups.push(() => home.remove());
  const scale = options.timeScale === undefined ? {} : { OVTOOLS_TIME_SCALE: String(options.timeScale) };
  const session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: pair.a, ...scale } });
  cleanups.push(() => session.stop());
  await useMainPage(session);
  await waitFor(() => js<boolean>(session, "return !!document.querySelector('.confirm-dialog__secondary')"), 'the first-start choice');
  // The tests read the page's toasts in English, chosen in the first-start choice as a user does:
  // that loads its catalogue at once, where on its own a first start loads it only once the window
  // shows after the splash's introduction. Until it is in, a read that ends, the test's own or the
  // home page's, toasts from the Chinese fallback.
  await clickOn(session, `${q('first-run-languages')} [data-locale="en"]`);
  await waitFor(
    () => js<boolean>(session, `${APP} const i18n = app.config.globalProperties.$i18n; return i18n.locale === 'en' && app.config.globalProperties.$te('desktop.classicConfig.firstRunTitle', 'en')`),
    'the English catalogue',
    30_000,
  );
  await js(
    session,
    `${APP}
     window.__toasts = [];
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
     // The home page takes its hand-overs at once: what the configuration page left is kept here.
     window.__sessionWrites = [];
     const setItem = Storage.prototype.setItem;
     Storage.prototype.setItem = function (key, value) {
       if (this === sessionStorage) window.__sessionWrites.push(key + '=' + value);
       return setItem.call(this, key, value);
     };
     document.querySelector('.confirm-dialog__secondary').click();`,
  );
  await waitFor(() => js<boolean>(session, "return location.pathname === '/home'"), 'the home route');
  // `dir` is a scratch folder of the test; `env` reaches the test's display (for the desktop's own dialogs).
  const result = { device: sim.device, session, port: pair.a, dir, env: display.env };
  if (options.stayHome) return result;
  await js(session, `${APP} store.serialCfg.port = arguments[0]; app.config.globalProperties.$router.push('/desktop/serial-config');`, pair.a);
  await waitFor(() => js<boolean>(session, `return !!document.querySelector('${q('desktop-config-page')}')`), 'the configuration page');
  // The home page searched the ports on entry and its probe may have reached the device on a loaded
  // machine; the search ends when the page is left. Count only the configuration page's traffic.
  await waitFor(() => js<boolean>(session, `${APP} return !store.autoDetecting`), 'the home page search ended', 30_000);
  sim.device.forgetTraffic();
  return result;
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
