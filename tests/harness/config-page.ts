// The serial configuration page of a running program against the simulated device: the device
// answers on one end of a pseudo-terminal pair whose other end the program lists as a serial port;
// the page is reached with the first-start choice made and the English catalogue, and every toast
// it shows is kept (short toasts vanish fast). Helpers read the page operation and click by test id.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from './display.ts';
import { makeHome } from './home.ts';
import { useMainPage } from './page.ts';
import { waitFor } from './proc.ts';
import { makePtyPair } from './pty.ts';
import { startSession, type Session } from './webdriver.ts';
import { attachDevice, encodeFrame, toHex, type DeviceProfile, type DeviceSimulator } from '../sim/device/index.ts';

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

/** Every toast text seen since the page was reached. */
export const toasts = (s: Session) => js<string[]>(s, 'return window.__toasts;');

export const frameHex = (frame: { command: number; payload: number[] }) => toHex(encodeFrame(frame.command, frame.payload));
export const sentSince = (device: DeviceSimulator, from: number) => device.requests.slice(from).map(frameHex);

/**
 * Starts the program on a pty pair with the simulated device and opens the configuration page (or
 * stays on the home page); cleanups run in reverse.
 */
export async function startConfigPage(profile: DeviceProfile, cleanups: Array<() => Promise<void> | void>, options: { stayHome?: boolean } = {}) {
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
     document.querySelector('.confirm-dialog__secondary').click();`,
  );
  await waitFor(() => js<boolean>(session, "return location.pathname === '/home'"), 'the home route');
  if (options.stayHome) return { device: sim.device, session, port: pair.a };
  await js(session, `${APP} store.serialCfg.port = arguments[0]; app.config.globalProperties.$router.push('/desktop/serial-config');`, pair.a);
  await waitFor(() => js<boolean>(session, `return !!document.querySelector('${q('desktop-config-page')}')`), 'the configuration page');
  return { device: sim.device, session, port: pair.a };
}

/** Connects with the page's button and waits for the read to end. */
export async function connectAndRead(s: Session): Promise<Operation> {
  const before = (await operation(s)).operationId;
  await clickOn(s, q('config-connect'));
  return operationEnd(s, before);
}
