// The configuration page of the running program over a pseudo-terminal pair whose other end the
// simulated device answers: the rig that starts both, and the reads of the page's operation
// element and toasts that the page's end-to-end tests share.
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

/** What the rigs started, stopped in reverse order by `stopAll` after each test. */
const cleanups: Array<() => Promise<void> | void> = [];
export async function stopAll(): Promise<void> {
  while (cleanups.length) await cleanups.pop()!();
}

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

/** Every toast text seen since the rig started, kept by an observer in the page (short toasts vanish fast). */
export const toasts = (s: Session) => js<string[]>(s, 'return window.__toasts;');

export const hex = (frame: { command: number; payload: number[] }) => toHex(encodeFrame(frame.command, frame.payload));
export const sentSince = (device: DeviceSimulator, from: number) => device.requests.slice(from).map(hex);

export interface RigOptions {
  /** Stay on the home page instead of opening the configuration page. */
  stayHome?: boolean;
  /** Take the classic view at the first-start choice. */
  classic?: boolean;
}

/** The program on a fresh home with the simulated device on a listed port; `dir` is a scratch folder. */
export async function rig(profile: DeviceProfile, options: RigOptions = {}) {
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
  const session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: pair.a } });
  cleanups.push(() => session.stop());
  await useMainPage(session);
  await waitFor(() => js<boolean>(session, "return !!document.querySelector('.confirm-dialog__secondary')"), 'the first-start choice');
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
     app.config.globalProperties.$i18n.locale = 'en';
     document.querySelector(arguments[0]).click();`,
    options.classic ? '.confirm-dialog__confirm' : '.confirm-dialog__secondary',
  );
  const result = { device: sim.device, session, port: pair.a, dir, env: display.env };
  if (options.classic) {
    await waitFor(() => js<boolean>(session, `return !!document.querySelector('${q('classic-config-layout')}')`), 'the classic view');
    await js(session, `${APP} store.serialCfg.port = arguments[0];`, pair.a);
    return result;
  }
  await waitFor(() => js<boolean>(session, "return location.pathname === '/home'"), 'the home route');
  if (options.stayHome) return result;
  await js(session, `${APP} store.serialCfg.port = arguments[0]; app.config.globalProperties.$router.push('/desktop/serial-config');`, pair.a);
  await waitFor(() => js<boolean>(session, `return !!document.querySelector('${q('desktop-config-page')}')`), 'the configuration page');
  return result;
}

/** Connects with the page's button (of the modern or the classic view) and waits for the read to end. */
export async function connectAndRead(s: Session, button = 'config-connect'): Promise<Operation> {
  const before = (await operation(s)).operationId;
  await clickOn(s, q(button));
  return operationEnd(s, before);
}

