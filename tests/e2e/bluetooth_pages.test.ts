// The Bluetooth pages end to end: the home page's Bluetooth panel scans the BlueZ mock and lists
// the device, Configure connects it and opens the Bluetooth configuration page, which reads the
// simulated sensor behind the mock's notifications; a changed field is saved and reaches the
// device; the communication log lists the traffic; a dropped device sends the user home.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeDevice } from '../harness/ble-sim-bridge.ts';
import { startBluezMock } from '../harness/bluez-mock.ts';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { atRest, chooseLanguage, click, openMenu, useMainPage } from '../harness/page.ts';
import { repoRoot, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { Code, sensorProfile } from '../sim/device/index.ts';
import { clickOn, expectToast, js, leaveFirstStart, q, setAdr } from './configPage.ts';

const ADDR = 'AA:BB:CC:00:00:01';
const NAME = 'N-Q41-0095690600012345';
const artifacts = resolve(repoRoot, 'tests', '.artifacts');
const STORE = `const app = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__).__vue_app__;
  const store = app.config.globalProperties.$pinia._s.get('bluetoothStore');`;

const cleanups: Array<() => Promise<void> | void> = [];
async function cleanUp() {
  while (cleanups.length) await cleanups.pop()!();
}

// The program's time runs twice as fast: the first start's introduction before the window shows,
// the engine's waits and the toasts' stay are halved.
const TIME_SCALE = '0.5';

async function rig({ adapter = true } = {}) {
  const bluez = await startBluezMock();
  cleanups.push(() => bluez.stop());
  if (adapter) await bluez.addAdapter();
  if (adapter) {
    await bluez.addLeDevice(ADDR, NAME, -58);
    // A foreign device: scanned, but not one of ours, so the panel leaves it out.
    await bluez.addLeDevice('AA:BB:CC:00:00:02', 'Speaker', -40);
  }
  const device = bridgeDevice(bluez, ADDR, sensorProfile());
  cleanups.push(() => device.stop());
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-bt-pages-');
  cleanups.push(() => home.remove());
  const session = await startSession({ env: { ...display.env, ...home.env, ...bluez.env, OVTOOLS_TIME_SCALE: TIME_SCALE } });
  cleanups.push(() => session.stop());
  await useMainPage(session);
  await leaveFirstStart(session);
  return { bluez, device, session };
}

async function shoot(s: Session, name: string) {
  mkdirSync(artifacts, { recursive: true });
  await atRest(s, 'body', { subtree: true, faded: true });
  writeFileSync(join(artifacts, `${name}.png`), await s.screenshot());
}

async function screenshotsInEveryLook(s: Session, name: string) {
  for (const locale of ['zh', 'cht', 'en']) {
    await openMenu(s);
    await chooseLanguage(s, locale);
    await js(s, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
    await shoot(s, `${name}-${locale}`);
  }
  await openMenu(s);
  await click(s, '[data-menu-id="theme"]');
  await click(s, '.bar-submenu__item[data-theme-id="dark"]');
  await waitFor(() => js<boolean>(s, "return document.documentElement.dataset.theme === 'dark'"), 'dark theme');
  await js(s, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  await shoot(s, `${name}-dark-en`);
  await openMenu(s);
  await click(s, '[data-menu-id="theme"]');
  await click(s, '.bar-submenu__item[data-theme-id="light"]');
  await waitFor(() => js<boolean>(s, "return document.documentElement.dataset.theme === 'light'"), 'light theme');
  await js(s, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
}

const card = `[data-testid="bluetooth-device-card"][data-device-id="${ADDR}"]`;

// One device through its whole visit, a step per test on the same program: found, connected and
// read, saved, its log looked at, and dropped.
describe('Bluetooth pages with a device', () => {
  let r: Awaited<ReturnType<typeof rig>>;
  let s: Session;
  beforeAll(async () => {
    r = await rig();
    s = r.session;
    r.device.sim.setItem(Code.Adr, [0]);
    await waitFor(() => js<boolean>(s, "return location.pathname === '/home' && !document.querySelector('.confirm-dialog__secondary')"), 'the home page');
  }, 120_000);
  afterAll(cleanUp);

  it('the home panel scans by itself and lists only our own device', async () => {
    await clickOn(s, '.desktop-home__module[data-module="bluetoothConfig"]');
    // The store is empty: the panel starts a scan by itself, and lists only our own device.
    await waitFor(() => js<boolean>(s, `return !!document.querySelector('${card}')`), 'the device card', 30_000);
    expect(await js(s, `return document.querySelectorAll('${q('bluetooth-device-card')}').length`)).toBe(1);
    expect(await js(s, `${STORE} return store.devices.length`)).toBe(2);
    await waitFor(() => js<boolean>(s, `return document.querySelector('${q('bluetooth-home-panel')}').dataset.state === 'found'`), 'the found state', 15_000);
  });

  it('the home panel with its device in every look', async () => {
    await screenshotsInEveryLook(s, 'bluetooth-home');
  });

  it('Configure connects and opens the configuration page, which reads the device once', async () => {
    await clickOn(s, `${card} ${q('bluetooth-open-config')}`);
    await waitFor(() => js<boolean>(s, "return location.pathname === '/desktop/bluetooth-config'"), 'the Bluetooth configuration page', 30_000);
    // One automatic read after the connect: wake, then the sensor's items.
    await waitFor(() => js<boolean>(s, `return document.querySelector('${q('bluetooth-config-page')}')?.dataset.hasSnapshot === 'true'`), 'the read configuration', 60_000);
    await waitFor(() => js<boolean>(s, `${STORE} return !store.isInitializing && store.activeTask === 'none'`), 'the read to end');
    await expectToast(s, 'Read complete');
    expect(r.device.sim.requests.length).toBeGreaterThan(2);
    expect(await js(s, `${STORE} return store.protocolParam.info.dev_type`)).toBe(1);
    expect(await js(s, `${STORE} return store.pendingAutoRead`)).toBe(false);
  });

  it('the read configuration page in every look', async () => {
    await screenshotsInEveryLook(s, 'bluetooth-config');
  });

  it('a save without changes sends nothing, and a changed ADR goes out as its one frame', async () => {
    await clickOn(s, q('config-write'));
    await expectToast(s, 'No changes to save');

    await setAdr(s, true);
    const writesBefore = r.device.sim.writes.length;
    await clickOn(s, q('config-write-pending'));
    await waitFor(() => r.device.sim.writes.length > writesBefore, 'the saved frame at the device', 30_000);
    expect(r.device.sim.writes.slice(writesBefore)).toEqual([{ code: Code.Adr, payload: [1] }]);
    await waitFor(() => js<boolean>(s, `${STORE} return store.activeTask === 'none'`), 'the save to end');
  });

  it('the communication log lists the traffic oldest first, in HEX and in ASCII', async () => {
    await clickOn(s, q('config-actions'));
    await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="bluetooth-log"]\')'), 'the actions menu');
    await clickOn(s, '[data-menu-id="bluetooth-log"]');
    await waitFor(() => js<boolean>(s, `return document.querySelectorAll('${q('bluetooth-log-entry')}').length > 2`), 'the log entries');
    const times = await js<string[]>(s, `return [...document.querySelectorAll('.bt-logs__time')].map((e) => e.textContent)`);
    expect([...times].sort()).toEqual(times);
    await shoot(s, 'bluetooth-logs-en');
    await clickOn(s, q('bluetooth-logs-ascii'));
    await shoot(s, 'bluetooth-logs-ascii-en');
    await js(s, "document.querySelector('.bt-logs .q-btn:last-child').click()");
  });

  it('a dropped device sends the user home, and the store goes idle', async () => {
    await r.bluez.dropDevice(ADDR);
    await waitFor(() => js<boolean>(s, "return location.pathname === '/home' || location.pathname === '/desktop/home'"), 'the home page', 30_000);
    // The home page scans on its own when it comes back: idle once that scan has run.
    await waitFor(
      async () => JSON.stringify(await js(s, `${STORE} return [store.isConnected, store.flowState]`)) === JSON.stringify([false, 'idle']),
      'the link closed and the store idle',
      30_000,
    );
  });
});

describe('Bluetooth pages without an adapter', () => {
  afterAll(cleanUp);

  it(
    'Connect on the configuration page opens the device list, which names a missing adapter',
    async () => {
      const { session: s } = await rig({ adapter: false });
      await waitFor(() => js<boolean>(s, "return location.pathname === '/home' && !document.querySelector('.confirm-dialog__secondary')"), 'the home page');
      await js(s, `${STORE} app.config.globalProperties.$router.push('/desktop/bluetooth-config')`);
      await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('bluetooth-config-page')} ${q('config-connect')}')`), 'the Connect button');
      await clickOn(s, `${q('bluetooth-config-page')} ${q('config-connect')}`);
      await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('bluetooth-manual-dialog')}')`), 'the device list');
      // A first start speaks Chinese.
      await expectToast(s, '未找到蓝牙适配器。请接入适配器或打开系统蓝牙后重试。');
      await waitFor(() => js<boolean>(s, `${STORE} return !store.isScanning && !store.scanPrepareRunning`), 'the scan to end');
      expect(await js(s, `return location.pathname`)).toBe('/desktop/bluetooth-config');
    },
    120_000,
  );
});
