// Firmware upgrade from the serial configuration page of the running program, against the
// simulated device on a pseudo-terminal: the device decrypts every packet it gets back to the
// image and records what arrived, so each case checks the frames as well as the page's texts.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { user } from '../harness/user.ts';
import { OtaResponder, Status, sensorProfile, type OtaAnswers } from '../sim/device/index.ts';
import { APP, TEST_TIMEOUT_MS, answerFileDialog, cleanUp, clickOn, connectAndRead, js, q, rig, toasts } from './configPage.ts';

type Rig = Awaited<ReturnType<typeof rig>>;
let r: Rig;
let files: string;

beforeAll(async () => {
  r = await rig(sensorProfile());
  files = join(r.dir, 'packages');
  execFileSync('/usr/bin/python3', [join(import.meta.dirname, '../fixtures/ota/make-fixtures.py'), '--upgrade', files]);
  // One package per folder, so that the file chooser completes each typed path to one file only.
  for (const [folder, name] of [['single', 'upgrade-app.bin'], ['combined', 'upgrade-pack.otapack'], ['other', 'other-model.otapack']]) {
    mkdirSync(join(files, folder));
    renameSync(join(files, name), join(files, folder, name));
  }
}, 120_000);
afterAll(cleanUp);

// The cases share one program: a case that failed half way leaves no chooser, dialog or link behind.
afterEach(async () => {
  try {
    execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Open$', 'windowclose'], { env: r.env, stdio: 'ignore' });
  } catch {
    // no chooser open
  }
  const leftOver = await js<string>(
    r.session,
    `const d = document.querySelector('${q('ota-dialog')}');
     if (!d) return 'none';
     if (d.dataset.busy === 'true') return 'busy';
     const out = d.querySelector('[data-testid="ota-disconnect"]') ?? d.querySelector('[data-testid="ota-cancel"]');
     out?.click();
     return 'closed';`,
  ).catch(() => 'gone');
  if (leftOver === 'busy') await waitFor(async () => (await dialogState())?.busy === 'false', 'the dialog to finish', 60_000).catch(() => undefined);
  await waitFor(() => js(r.session, `return !document.querySelector('${q('ota-dialog')}')`), 'the dialog to close', 30_000).catch(() => undefined);
  if (await js<boolean>(r.session, `return !document.querySelector('${q('config-connect')}')`).catch(() => false)) {
    await js(r.session, `${APP} store.disconnect(null)`).catch(() => undefined);
    await waitFor(() => js(r.session, `return !!document.querySelector('${q('config-connect')}')`), 'the disconnected page', 30_000).catch(() => undefined);
  }
});

const dialogState = () =>
  js<{ stage: string; busy: string; stageText: string; message: string; remote: string; start: boolean } | null>(
    r.session,
    `const d = document.querySelector('${q('ota-dialog')}');
     if (!d) return null;
     const text = (id) => d.querySelector('[data-testid="' + id + '"]')?.textContent.trim() ?? '';
     const start = d.querySelector('[data-testid="ota-start"]');
     return { stage: d.dataset.stage, busy: d.dataset.busy, stageText: text('ota-stage-text'), message: text('ota-message'), remote: text('ota-remote'), start: !!start && !start.disabled };`,
  );

/** A fresh upgrade side on the device, connected and read, the dialog open with `file` chosen and checked. */
async function openWith(file: string, answers: Partial<OtaAnswers>): Promise<OtaResponder> {
  expect(await connectAndRead(r.session)).toMatchObject({ result: 'succeeded' });
  await waitFor(() => js(r.session, `return document.querySelector('${q('config-operation-ready')}')`), 'the page ready to operate');
  // Attached after the read, so that its record starts with the upgrade.
  const ota = new OtaResponder();
  Object.assign(ota.answers, { flashDelayMs: 150 }, answers);
  r.device.ota = ota;
  await clickOn(r.session, q('config-actions'));
  await waitFor(() => js(r.session, 'return document.querySelector(\'[data-menu-id="ota"]\')'), 'the actions menu');
  await clickOn(r.session, '[data-menu-id="ota"]');
  await waitFor(() => dialogState(), 'the upgrade dialog');
  await clickOn(r.session, q('ota-choose'));
  await answerFileDialog(r, 'Open', join(files, file));
  await waitFor(async () => {
    const s = await dialogState();
    return s && s.busy === 'false' && s.message !== 'Checking firmware' ? s : undefined;
  }, 'the package check', 30_000);
  return ota;
}

/** Starts the upgrade and waits for its final stage. */
async function upgrade(): Promise<NonNullable<Awaited<ReturnType<typeof dialogState>>>> {
  await clickOn(r.session, q('ota-start'));
  return waitFor(async () => {
    const s = await dialogState();
    return s && s.busy === 'false' && ['success', 'failed', 'finished_without_status', 'latest_version'].includes(s.stage) ? s : undefined;
  }, 'the end of the upgrade', 45_000);
}

/** Leaves the final stage the one way there is: the dialog's disconnect. */
async function disconnect(): Promise<void> {
  await clickOn(r.session, q('ota-disconnect'));
  await waitFor(() => js(r.session, `return !document.querySelector('${q('ota-dialog')}') && !!document.querySelector('${q('config-connect')}')`), 'the disconnected page', 30_000);
}

const metaBytes = (ota: OtaResponder) => ota.metas.map((m) => m.payload);

describe('serial firmware upgrade', () => {
  it('sends one application as the meta frame and 65 packets, which the device opens back to the image', async () => {
    const ota = await openWith('single/upgrade-app.bin', {});
    expect(ota.events).toEqual(['meta:app']);
    expect((await dialogState())?.message).toBe('Package validated, but the device could not determine whether some images need updating. Review the unconfirmed items.');
    const end = await upgrade();
    expect(end).toMatchObject({ stage: 'success', stageText: 'Upgrade Complete', message: '升级完成', remote: 'Device Status: 0x22 · 升级完成' });
    const image = readFileSync(join(files, 'upgrade-app.firmware'));
    const crc = image.readUInt32LE(8196);
    const run = ota.metas[1];
    // The check says clear 0; the run clears, and both name the length, CRC and key big-endian.
    expect(metaBytes(ota).map((p) => [p[0], ...p.slice(1, 9), ...p.slice(13)])).toEqual(
      [0, 1].map((clear) => [clear, 0, 0, 0x20, 0x04, crc >>> 24, (crc >> 16) & 0xff, (crc >> 8) & 0xff, crc & 0xff, 0, 0, 0, 0, 0, 0, 0]),
    );
    expect(run).toMatchObject({ clear: true, len: 8196, crc, target: 'app' });
    expect(ota.packets.map((p) => p.bytes.length)).toEqual([...new Array(64).fill(132), 20]);
    expect(ota.packets.map((p) => p.header)).toEqual(Array.from({ length: 65 }, (_, i) => ((i >> 4) << 10) | ((i & 15) << 4) | (i === 64 ? 3 : (i & 15) === 15 ? 1 : 0)));
    expect(ota.images).toEqual([{ target: 'app', bytes: new Uint8Array(image) }]);
    // The flash wait: WaitingFlash, the restart, the device's progress, then Success.
    expect(ota.packets.at(-1)!.status).toBe(Status.WaitingFlash);
    expect(ota.events.slice(-2)).toEqual(['packet', 'restart']);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('ends at Already Latest when the device runs the image, without sending a packet', async () => {
    const image = readFileSync(join(files, 'upgrade-app.firmware'));
    await openWith('single/upgrade-app.bin', { installed: { app: { len: 8196, crc: image.readUInt32LE(8196) } } });
    const s = await dialogState();
    expect(s).toMatchObject({ stage: 'latest_version', stageText: 'Already Latest', message: 'All packaged firmware images already match the device.', start: false });
    expect(r.device.ota!.packets).toEqual([]);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('resends a packet the device could not check, in indexed mode', async () => {
    const ota = await openWith('single/upgrade-app.bin', { meta: 'echo_indexed', packetFaults: new Map([[3, [Status.XorError, Status.XorError]]]) });
    expect((await dialogState())?.message).toBe('Package verified. Ready to upgrade.');
    expect(await upgrade()).toMatchObject({ stage: 'success', message: '升级完成' });
    expect(ota.packets.slice(0, 6).map((p) => [p.packet, p.status])).toEqual([[0, 0], [1, 0], [2, 4], [2, 4], [2, 0], [3, 0]]);
    expect(ota.images).toHaveLength(1);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it.each([
    ['a refused meta frame', { meta: { refuse: 5 } }, '设备拒绝 OTA 元信息，错误码 0x05', 'Device Status: 0x05 · OTA 包头错误'],
    ['an XorError without indices', { packetFaults: new Map([[2, [Status.XorError]]]) }, 'OTA 数据校验失败', 'Device Status: 0x04 · OTA 数据校验失败'],
  ] as const)('fails on %s with its text', async (_name, answers, message, remote) => {
    await openWith('single/upgrade-app.bin', answers as Partial<OtaAnswers>);
    expect(await upgrade()).toMatchObject({ stage: 'failed', stageText: 'Upgrade Failed', message, remote });
    await waitFor(async () => (await toasts(r.session)).includes(message), 'the failure notice');
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('gives up on a silent device after the meta wait', async () => {
    // On a program of its own whose engine runs four times as fast: the 8 s wait takes 2 s.
    const scale = 0.25;
    const shared = r;
    r = await rig(sensorProfile(), { timeScale: scale });
    try {
      await openWith('single/upgrade-app.bin', { meta: 'silent' });
      const started = Date.now();
      expect(await upgrade()).toMatchObject({ stage: 'failed', message: '等待 OTA 元信息响应超时' });
      expect(Date.now() - started).toBeGreaterThanOrEqual(8000 * scale);
      await disconnect();
    } finally {
      r = shared;
    }
  }, TEST_TIMEOUT_MS);

  it('runs a two-image package application first, wakes the device, and restarts only after the bootloader', async () => {
    const ota = await openWith('combined/upgrade-pack.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
    expect(await upgrade()).toMatchObject({ stage: 'success', message: '升级完成' });
    const runFrom = ota.events.indexOf('meta:app', 1);
    expect(ota.events.slice(0, 2)).toEqual(['meta:app', 'meta:bootloader']);
    const run = ota.events.slice(runFrom).filter((e) => e !== 'packet');
    expect(run).toEqual(['meta:app', 'wake', 'meta:bootloader', 'restart']);
    expect(ota.images.map((i) => [i.target, i.bytes.length])).toEqual([
      ['app', 8200],
      ['bootloader', 3004],
    ]);
    expect(ota.images[1].bytes).toEqual(new Uint8Array(readFileSync(join(files, 'upgrade-bl.firmware'))));
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it("shows a package's model, region, versions and file size, and asks before another model goes out", async () => {
    const ota = await openWith('other/other-model.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
    const shown = await js<Record<string, string | string[]>>(
      r.session,
      `const d = document.querySelector('${q('ota-dialog')}');
       const text = (id) => d.querySelector('[data-testid="' + id + '"]')?.textContent.trim() ?? '';
       return { device: text('ota-package-device'), fits: d.querySelector('${q('ota-package-device')}').dataset.fits, region: text('ota-package-region'),
                versions: [...d.querySelectorAll('${q('ota-image-version')}')].map((e) => e.textContent.trim()), size: text('ota-file-size') };`,
    );
    const size = statSync(join(files, 'other/other-model.otapack')).size;
    expect(shown).toEqual({
      device: 'Device ModelRTU K32',
      fits: 'false',
      region: 'RegionEU868',
      versions: ['Version 1.2.0', 'Version 0.9.3'],
      size: size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`,
    });
    const question = () =>
      js<string | null>(r.session, `return [...document.querySelectorAll('.confirm-dialog')].map((e) => e.textContent).find((t) => t.includes('Another Device Model')) ?? null;`);
    const u = user(r.session, r.env);
    const answer = (label: string) => u.click({ css: '.confirm-dialog button', index: label === 'Cancel' ? 0 : 1 });
    // No: the device hears nothing beyond the package check.
    const heard = ota.events.length;
    await u.click(q('ota-start'));
    expect(await waitFor(question, 'the question')).toContain('This package is for RTU K32, but the connected device is Temp & Humidity (Q41).');
    await answer('Cancel');
    await waitFor(async () => !(await question()), 'the question to close');
    expect(await dialogState()).toMatchObject({ stage: 'idle', busy: 'false', start: true });
    expect(ota.events.length).toBe(heard);
    // Yes: the upgrade runs.
    await u.click(q('ota-start'));
    await waitFor(question, 'the question');
    await answer('Upgrade Anyway');
    const end = await waitFor(async () => {
      const s = await dialogState();
      return s && s.busy === 'false' && s.stage !== 'idle' ? s : undefined;
    }, 'the end of the upgrade', 45_000);
    expect(end).toMatchObject({ stage: 'success' });
    expect(ota.images.map((i) => i.target)).toEqual(['app', 'bootloader']);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('refuses a bootloader the running application does not confirm', async () => {
    await openWith('combined/upgrade-pack.otapack', { meta: 'echo', echoTarget: 'app', finalStatus: { app: Status.Success, bootloader: Status.Success } });
    expect(await upgrade()).toMatchObject({ stage: 'failed', message: '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本' });
    await disconnect();
  }, TEST_TIMEOUT_MS);
});
