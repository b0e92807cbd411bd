// Firmware upgrade over Bluetooth LE in the running program: the home page's Bluetooth panel
// connects the simulated sensor behind the BlueZ mock, its configuration page opens the upgrade
// dialog, and the device behind the GATT link opens every packet back to the image. The device
// restarts after the image (its link drops), and the task waits for the user to reconnect it and
// verifies what it runs. A link that drops mid-transfer leaves a failed task that another device
// may not take up.
//
// OTA_SHOTS=<folder> also writes screenshots of the dialog (idle, running, done, failed) in every
// language and the dark theme there.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeDevice, type BridgedDevice } from '../harness/ble-sim-bridge.ts';
import { startBluezMock, type BluezMock } from '../harness/bluez-mock.ts';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { atRest, useMainPage } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { Code, OtaResponder, Status, sensorProfile, type OtaAnswers } from '../sim/device/index.ts';
import { answerFileDialog, clickOn, js, leaveFirstStart, q, toasts as seenToasts } from './configPage.ts';

const ADDR = 'AA:BB:CC:00:00:01';
const OTHER = 'AA:BB:CC:00:00:03';
const TASK_KEY = 'mobile-ota-task-v1';
// The link's ATT MTU: every write of the program carries at most MTU - 3 bytes.
const MTU = 23;
const SHOTS = process.env.OTA_SHOTS;
const STORE = `const app = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__).__vue_app__;
  const store = app.config.globalProperties.$pinia._s.get('bluetoothStore');`;

let bluez: BluezMock;
let devices: Record<string, BridgedDevice>;
let s: Session;
let env: NodeJS.ProcessEnv;
let files: string;
const cleanups: Array<() => Promise<void> | void> = [];

beforeAll(async () => {
  bluez = await startBluezMock();
  cleanups.push(() => bluez.stop());
  await bluez.addAdapter();
  await bluez.addLeDevice(ADDR, 'N-Q41-0095690600012345', -58, { mtu: MTU });
  await bluez.addLeDevice(OTHER, 'N-Q41-0095690600054321', -70, { mtu: MTU });
  devices = { [ADDR]: bridgeDevice(bluez, ADDR, sensorProfile()), [OTHER]: bridgeDevice(bluez, OTHER, sensorProfile()) };
  for (const d of Object.values(devices)) cleanups.push(() => d.stop());
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  env = display.env;
  const home = makeHome('ovtools-ota-ble-');
  cleanups.push(() => home.remove());
  files = join(home.dir, 'packages');
  execFileSync('/usr/bin/python3', [join(import.meta.dirname, '../fixtures/ota/make-fixtures.py'), '--upgrade', files]);
  // A folder of its own, so that the file chooser completes the typed path to this file only.
  mkdirSync(join(files, 'single'));
  renameSync(join(files, 'upgrade-app.bin'), join(files, 'single', 'upgrade-app.bin'));
  // The program's time runs twice as fast: the first start's introduction, the pauses an upgrade
  // takes and the toasts' stay are halved, and its waits for the device still leave seconds.
  s = await startSession({ env: { ...display.env, ...home.env, ...bluez.env, OVTOOLS_TIME_SCALE: '0.5' } });
  cleanups.push(() => s.stop());
  await useMainPage(s);
  await leaveFirstStart(s);
  await waitFor(() => js<boolean>(s, "return location.pathname === '/home' && !document.querySelector('.confirm-dialog__secondary')"), 'the home page');
  await setLook('en', 'light');
}, 120_000);

afterAll(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

interface DialogState {
  phase: string;
  busy: string;
  file: string;
  progress: number;
  stage: string;
  message: string;
  detail: string;
  position: string;
  checks: Record<string, string>;
  run: { label: string; enabled: boolean } | null;
  connect: boolean;
}

const dialogState = () =>
  js<DialogState | null>(
    s,
    `const d = document.querySelector('${q('mobile-ota-dialog')}');
     if (!d) return null;
     const text = (id) => d.querySelector('[data-testid="' + id + '"]')?.textContent.trim() ?? '';
     const run = d.querySelector('[data-testid="mobile-ota-run"]');
     const checks = {};
     for (const c of d.querySelectorAll('[data-testid="mobile-ota-check"]')) checks[c.dataset.target] = c.dataset.state;
     return { phase: d.dataset.phase, busy: d.dataset.busy, file: text('mobile-ota-file'), progress: Number(d.dataset.progress), stage: text('mobile-ota-stage'),
       message: text('mobile-ota-message'), detail: text('mobile-ota-detail'), position: text('mobile-ota-position'), checks,
       run: run ? { label: run.textContent.trim(), enabled: !run.disabled } : null, connect: !!d.querySelector('[data-testid="mobile-ota-connect"]') };`,
  );

const storedTask = () =>
  js<string | null>(s, 'return localStorage.getItem(arguments[0])', TASK_KEY).then((t) => (t === null ? null : (JSON.parse(t) as Record<string, unknown>)));
const toasts = () => seenToasts(s);

/** Waits for the dialog to be idle with `predicate` true of its state. */
async function settled(what: string, predicate: (d: DialogState) => boolean, timeoutMs = 30_000): Promise<DialogState> {
  let last: DialogState | null = null;
  try {
    return await waitFor(async () => {
      last = await dialogState();
      return last && last.busy === 'false' && predicate(last) ? last : undefined;
    }, what, timeoutMs);
  } catch (error) {
    throw new Error(`${(error as Error).message}; the dialog showed ${JSON.stringify(last)}; toasts ${JSON.stringify(await toasts().catch(() => null))}`);
  }
}

/** From the home page: the device's card connects it and opens its configuration page, which reads it. */
async function connectFromHome(address: string): Promise<void> {
  await waitFor(() => js<boolean>(s, "return location.pathname === '/desktop/home' || location.pathname === '/home'"), 'the home page');
  await clickOn(s, '.desktop-home__module[data-module="bluetoothConfig"]');
  // Back home with an empty list the panel scans by itself: click once the store lists the device
  // and no link or attempt is left (a connect follows a scan's teardown and stops a running scan).
  const card = `[data-testid="bluetooth-device-card"][data-device-id="${address}"]`;
  const ready = `${STORE} return !store.isConnected && !store.connectAttempting
    && ['idle', 'scanning'].includes(store.flowState) && store.devices.some((d) => (d.id || d.address) === arguments[0])
    && !!document.querySelector(arguments[1])`;
  let clickedAt = 0;
  await waitFor(
    async () => {
      if (await js<boolean>(s, "return location.pathname === '/desktop/bluetooth-config'")) return true;
      if (Date.now() - clickedAt > 5_000 && (await js<boolean>(s, ready, address, card))) {
        clickedAt = Date.now();
        await clickOn(s, `${card} ${q('bluetooth-open-config')}`);
      }
      return false;
    },
    'the Bluetooth configuration page',
    30_000,
  );
  await waitFor(
    () => js<boolean>(s, `${STORE} return store.isConnected && store.currentConfig?.device_id === arguments[0] && !store.isInitializing && store.activeTask === 'none' && !!store.protocolParam`, address),
    'the read configuration',
    60_000,
  );
}

async function openDialog(): Promise<void> {
  await clickOn(s, q('config-actions'));
  await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="ota"]\')'), 'the actions menu');
  await clickOn(s, '[data-menu-id="ota"]');
  await waitFor(() => dialogState(), 'the upgrade dialog');
}

/** A fresh upgrade side on the device (attached after the read, so that its record starts here). */
function freshOta(address: string, answers: Partial<OtaAnswers>): OtaResponder {
  const ota = new OtaResponder();
  Object.assign(ota.answers, { flashDelayMs: 150 }, answers);
  devices[address].sim.ota = ota;
  return ota;
}

async function choosePackage(path: string): Promise<DialogState> {
  await clickOn(s, q('mobile-ota-choose'));
  await answerFileDialog({ env }, 'Open', path);
  const name = path.slice(path.lastIndexOf('/') + 1);
  return settled('the package check', (d) => d.file === name && d.message !== 'Checking firmware');
}

async function leaveToHome(): Promise<void> {
  await js(s, `${STORE} return store.disconnect().then(() => true)`).catch(() => undefined);
  await js(s, "const app = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__).__vue_app__; app.config.globalProperties.$router.push('/desktop/home')");
  await waitFor(() => js<boolean>(s, `${STORE} return !store.isConnected`), 'the link down');
}

// ---- screenshots (OTA_SHOTS only) ----

async function setLook(locale: string, theme: 'light' | 'dark'): Promise<void> {
  // The title bar's menu is locked while a dialog is shown: the locks are lifted for the change
  // (script clicks, as the dialog's mask lies over the title bar) and taken again after it.
  const APP_STORE = `const app = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__).__vue_app__;
    const appStore = app.config.globalProperties.$pinia._s.get('appStore');`;
  const locks = await js<string[]>(s, `${APP_STORE} const ids = [...appStore.dialogLocks]; for (const id of ids) appStore.releaseDialogLock(id); return ids;`);
  const pick = async (row: string, item: string) => {
    await waitFor(() => js<boolean>(s, "return !document.querySelector('.bar-menu__open').disabled"), 'the title-bar menu unlocked');
    await js(s, "document.querySelector('.bar-menu__open').click()");
    await waitFor(() => js(s, `return document.querySelector('[data-menu-id="${row}"]')`), 'the title-bar menu');
    await js(s, `document.querySelector('[data-menu-id="${row}"]').click()`);
    await waitFor(() => js(s, `return document.querySelector('${item}')`), 'the submenu');
    await js(s, `document.querySelector('${item}').click()`);
  };
  if ((await js<string>(s, 'return document.documentElement.lang')) !== locale) {
    await pick('language', `.bar-submenu__item[data-locale="${locale}"]`);
    await waitFor(() => js<boolean>(s, 'return document.documentElement.lang === arguments[0]', locale), `language ${locale}`);
  }
  if ((await js<string>(s, 'return document.documentElement.dataset.theme')) !== theme) {
    await pick('theme', `.bar-submenu__item[data-theme-id="${theme}"]`);
    await waitFor(() => js<boolean>(s, 'return document.documentElement.dataset.theme === arguments[0]', theme), `theme ${theme}`);
  }
  await waitFor(() => js<boolean>(s, "return !document.querySelector('.bar-menu__popup')"), 'the menu closed', 5_000).catch(() =>
    js(s, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))"),
  );
  await js(s, `${APP_STORE} for (const id of arguments[0]) appStore.acquireDialogLock(id);`, locks);
}

async function shoot(name: string): Promise<void> {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  for (const [locale, theme] of [['zh', 'light'], ['cht', 'light'], ['en', 'dark'], ['en', 'light']] as const) {
    await setLook(locale, theme);
    await atRest(s, 'body', { subtree: true, faded: true });
    writeFileSync(join(SHOTS, `ota-ble-${name}-${locale}${theme === 'dark' ? '-dark' : ''}.png`), await s.screenshot());
  }
}

// ---- the frames at the device ----

const image = () => new Uint8Array(readFileSync(join(files, 'upgrade-app.firmware')));
const headers = (n: number) => Array.from({ length: n }, (_, i) => ((i >> 4) << 10) | ((i & 15) << 4) | (i === n - 1 ? 3 : (i & 15) === 15 ? 1 : 0));

// The steps of each task run in order on the one program, each taking up where the last one left;
// a step that connects waits on the scan, the link and the read.
describe('Bluetooth firmware upgrade', { timeout: 120_000 }, () => {
  let ota: OtaResponder;
  let restarted: Promise<void>;

  it('a checked package readies the upgrade and is kept as the task', async () => {
    await connectFromHome(ADDR);
    ota = freshOta(ADDR, { meta: 'echo', flash: 'silent' });
    restarted = devices[ADDR].dropWhen(() => ota.events.includes('restart'));
    await openDialog();
    expect(await dialogState()).toMatchObject({ phase: 'idle', stage: 'Idle', message: 'Choose an .otapack, .ota, or .bin image with a CRC footer.', run: { label: 'Start Upgrade', enabled: false } });
    await shoot('idle');

    const checked = await choosePackage(join(files, 'single', 'upgrade-app.bin'));
    expect(checked).toMatchObject({ phase: 'ready', message: 'Package verified. Ready to upgrade.', checks: { app: 'required' }, run: { label: 'Start Upgrade', enabled: true } });
    expect(await storedTask()).toMatchObject({ format: 1, fileName: 'upgrade-app.bin', phase: 'ready', index: 0, identity: { id: ADDR }, checks: { app: 'required' } });
  });

  it('sends the application over the GATT link until the device restarts', async () => {
    if (SHOTS) devices[ADDR].hold();
    await clickOn(s, q('mobile-ota-run'));
    if (SHOTS) {
      await waitFor(async () => (await dialogState())?.phase === 'transferring', 'the transfer');
      devices[ADDR].release();
      await waitFor(() => ota.packets.length >= 20, 'a third of the packets');
      devices[ADDR].hold();
      await waitFor(async () => ((await dialogState())?.progress ?? 0) >= 25, 'the progress');
      await shoot('running');
      devices[ADDR].release();
    }
    await restarted;
    // The device restarted after WaitingFlash and its link dropped: the stage counts as done,
    // to be verified once the user reconnects it.
    const done = await settled('the end of the transfer', (d) => d.phase === 'done', 45_000);
    expect(done).toMatchObject({ stage: 'Stage complete; reconnect to verify', message: 'Stage complete; reconnect to verify', detail: '设备已接收完整固件并重启，本阶段升级完成', progress: 100, connect: true });
    expect(await storedTask()).toMatchObject({ phase: 'done', verificationPending: true, started: true, checks: { app: 'completed' } });

    const [check, run] = ota.metas;
    const crc = Buffer.from(image()).readUInt32LE(8196);
    expect(ota.metas).toHaveLength(2);
    expect([check.clear, run.clear]).toEqual([false, true]);
    // Clear, length 8196 and the CRC big-endian, target and the rest zero; the key is the run's own.
    expect(run.payload.filter((_, i) => i < 9 || i >= 13)).toEqual([1, 0, 0, 0x20, 0x04, crc >>> 24, (crc >> 16) & 0xff, (crc >> 8) & 0xff, crc & 0xff, 0, 0, 0, 0, 0, 0, 0]);
    expect(run).toMatchObject({ len: 8196, crc, target: 'app' });
    expect(ota.packets.map((p) => p.bytes.length)).toEqual([...new Array(64).fill(132), 20]);
    expect(ota.packets.map((p) => p.header)).toEqual(headers(65));
    expect(ota.images).toEqual([{ target: 'app', bytes: image() }]);
    expect(ota.events.filter((e) => e !== 'packet')).toEqual(['meta:app', 'wake', 'meta:app', 'restart']);
    // Every packet left in GATT writes of at most MTU - 3 bytes: a 132-byte packet is 7 writes.
    expect(Math.max(...devices[ADDR].chunks.map((c) => c.length))).toBe(MTU - 3);
    await shoot('done');
  });

  it('after the restart verifies the reconnected device and ends the task', async () => {
    // "Connect device" opens the reconnect window and goes home; the same device read again
    // within it brings the dialog back, which verifies the image and ends the task.
    await clickOn(s, q('mobile-ota-connect'));
    await waitFor(async () => (await dialogState()) === null, 'the dialog closed');
    const metasBefore = ota.metas.length;
    const crc = Buffer.from(image()).readUInt32LE(8196);
    await connectFromHome(ADDR);
    const verified = await settled('the verification', (d) => d.phase === 'done' && d.message !== 'Verifying the previous upgrade', 30_000);
    expect(verified).toMatchObject({ stage: 'Upgrade Complete', message: 'Upgrade successful. All images in the package have been verified.', run: { label: 'Start Upgrade', enabled: true } });
    expect(ota.metas.slice(metasBefore).map((m) => [m.clear, m.len, m.crc])).toEqual([[false, 8196, crc]]);
    expect(ota.packets).toHaveLength(65);
    expect(await storedTask()).toBeNull();
    await clickOn(s, q('mobile-ota-close'));
    await waitFor(async () => (await dialogState()) === null, 'the dialog closed');
    await leaveToHome();
  });

  it('keeps a failed task when the link drops mid-transfer', async () => {
    await connectFromHome(ADDR);
    ota = freshOta(ADDR, { meta: 'echo_indexed' });
    const dropped = devices[ADDR].dropWhen(() => ota.packets.length >= 10);
    await openDialog();
    await choosePackage(join(files, 'single', 'upgrade-app.bin'));
    await clickOn(s, q('mobile-ota-run'));
    await dropped;
    const failed = await settled('the failed stage', (d) => d.phase === 'failed');
    expect(failed).toMatchObject({ stage: 'Upgrade Failed', message: 'This stage failed. The task is saved; reconnect the original device to retry.', detail: 'OTA 蓝牙连接已断开', connect: true });
    expect(await storedTask()).toMatchObject({ phase: 'failed', started: true, identity: { id: ADDR } });
    expect(ota.images).toEqual([]);
    await shoot('failed');
    if (SHOTS) {
      // The clear-task question is the dialog's one pop-up of its own.
      await setLook('en', 'dark');
      await clickOn(s, q('mobile-ota-clear'));
      await waitFor(() => js(s, "return document.querySelector('.confirm-dialog')"), 'the clear question');
      await atRest(s, 'body', { subtree: true, faded: true });
      writeFileSync(join(SHOTS, 'ota-ble-clear-en-dark.png'), await s.screenshot());
      await clickOn(s, '.confirm-dialog__cancel');
      await waitFor(() => js(s, "return !document.querySelector('.confirm-dialog')"), 'the question closed');
      await setLook('en', 'light');
    }
    await clickOn(s, q('mobile-ota-close'));
    await waitFor(async () => (await dialogState()) === null, 'the dialog closed');
    await leaveToHome();
  });

  it('refuses the failed task on another device, and keeps it when its clearing is cancelled', async () => {
    // Another sensor of the same model: the task is offered, and refused before anything is sent.
    await connectFromHome(OTHER);
    const other = devices[OTHER].sim;
    const requestsBefore = other.requests.length;
    await openDialog();
    expect(await dialogState()).toMatchObject({ phase: 'failed', run: { label: 'Continue upgrade', enabled: true } });
    await clickOn(s, q('mobile-ota-run'));
    const refusal = 'This is not the original upgrade device. Reconnect the original device.';
    await waitFor(async () => (await toasts()).includes(refusal), 'the refusal');
    expect(other.requests.slice(requestsBefore).filter((f) => f.command === Code.Ota)).toEqual([]);
    expect(await storedTask()).toMatchObject({ phase: 'failed', identity: { id: ADDR } });
    // "Clear task" asks first, in front of the dialog; cancelled, the task stays.
    await clickOn(s, q('mobile-ota-clear'));
    await waitFor(
      () => js<boolean>(s, `const b = document.querySelector('.confirm-dialog')?.getBoundingClientRect();
        return !!b && b.width > 0 && !!document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2)?.closest('.confirm-dialog');`),
      'the clear question in front',
    );
    await clickOn(s, '.confirm-dialog__cancel');
    await waitFor(() => js<boolean>(s, "return !document.querySelector('.confirm-dialog')"), 'the question closed');
    expect(await storedTask()).toMatchObject({ phase: 'failed', identity: { id: ADDR } });
    await clickOn(s, q('mobile-ota-close'));
    await leaveToHome();
  });

  it('the original device takes the failed task up again and completes it', async () => {
    await connectFromHome(ADDR);
    const again = freshOta(ADDR, { meta: 'echo_indexed', finalStatus: { app: Status.Success, bootloader: Status.Success } });
    await openDialog();
    await clickOn(s, q('mobile-ota-run'));
    const done = await settled('the resent image', (d) => d.phase === 'done', 45_000);
    expect(done).toMatchObject({ stage: 'Upgrade Complete', message: 'The device confirmed the upgrade is complete.' });
    expect(again.images).toEqual([{ target: 'app', bytes: image() }]);
    expect(await storedTask()).toBeNull();
    await clickOn(s, q('mobile-ota-close'));
    await leaveToHome();
  });
});
