import { describe, expect, it, vi } from 'vitest';
import { build_frame } from '../../protocol/frame';
import { ManualClock } from '../../protocol/testing/manualClock';
import { inspectOtaImage } from '../../protocol/ota/inspect';
import { parseOtaKeyPrefix, type OtaBridge, type OtaPackage, type OtaTarget } from '../../protocol/ota';
import { OTA_STORAGE_FAILED, OtaTaskController, decodeOtaTask, encodeOtaTask, initialOtaTaskState, type OtaDeviceIdentity, type OtaTask, type OtaTaskAdapter } from './otaTaskController';

const PREFIX = parseOtaKeyPrefix('00112233445566778899aabb');
const DEVICE: OtaDeviceIdentity = { id: 'dev-1', eui: '0095690600012345', model: 'N-1', type: 1, software: '1.0' };

function appImage(): Uint8Array {
  const data = Uint8Array.from({ length: 8200 }, (_, i) => (i * 5) & 0xff);
  new DataView(data.buffer).setUint32(8192, 8196, true);
  return data;
}
const bootImage = () => Uint8Array.from({ length: 1028 }, (_, i) => (i * 3) & 0xff);
const image = (target: OtaTarget, firmware: Uint8Array) => ({ fileName: `${target}.ota`, version: '1', target, firmware, inspection: inspectOtaImage(firmware, target) });
const PACKAGE: OtaPackage = { packageKind: 'otapack', device: '', region: '', upgradeOrder: ['app', 'bootloader'], images: [image('app', appImage()), image('bootloader', bootImage())] };
const FILE = Uint8Array.from([1, 2, 3, 250]);

interface DeviceScript {
  /** What a check of each target says. */
  check: Record<OtaTarget, 'latest' | 'reply'>;
  /** The answer to the last packet, per target. */
  last: Record<OtaTarget, number>;
  /** The link drops after the restart (a Bluetooth device restarting). */
  dropOnRestart: boolean;
  silent: boolean;
}

function rig(script: Partial<DeviceScript> = {}, options: { stored?: string; storageFails?: boolean; identity?: OtaDeviceIdentity; keyPrefix?: Uint8Array | null; pkg?: OtaPackage } = {}) {
  const device: DeviceScript = { check: { app: 'reply', bootloader: 'reply' }, last: { app: 33, bootloader: 34 }, dropOnRestart: true, silent: false, ...script };
  const clock = new ManualClock();
  let stored: string | null = options.stored ?? null;
  let connected = true;
  let listener: ((c: ArrayLike<number>) => void) | null = null;
  const dropListeners = new Set<() => void>();
  const sent: string[] = [];
  let target: OtaTarget = 'app';
  const later = (frames: number[][]) => clock.setTimer(() => frames.forEach((f) => listener?.(f)), 5);
  const bridge: OtaBridge = {
    kind: 'bluetooth',
    sendRaw: (b) => {
      if (!connected) throw new Error('Device not connected');
      if (device.silent) return;
      if (b[0] === 0xd8) {
        const last = (b[2] & 3) === 3;
        if (last) sent.push(`last:${target}`);
        return void later([build_frame(0x91, [last ? device.last[target] : 0])]);
      }
      if (b[2] === 0x90) {
        target = b[16] === 1 ? 'bootloader' : 'app';
        const check = b[3] === 0;
        sent.push(`${check ? 'check' : 'meta'}:${target}`);
        return void later([check && device.check[target] === 'latest' ? build_frame(0x91, [36]) : build_frame(1, [0x90, 0])]);
      }
      if (b[2] === 0x02) {
        sent.push('wake');
        return void later([build_frame(1, [0, 0])]);
      }
      if (b[2] === 0x04) {
        sent.push('restart');
        if (device.dropOnRestart)
          clock.setTimer(() => {
            connected = false;
            dropListeners.forEach((d) => d());
          }, 50);
        else later([build_frame(0x91, [34])]);
      }
    },
    onData: (cb) => ((listener = cb), () => (listener = null)),
    onDisconnect: (cb) => (dropListeners.add(cb), () => dropListeners.delete(cb)),
    prepareExclusive: async () => undefined,
    suspendProtocol: () => undefined,
    resumeProtocol: () => undefined,
  };
  const logs: string[] = [];
  const restored: unknown[] = [];
  const adapter: OtaTaskAdapter = {
    loadPackage: async () => options.pkg ?? PACKAGE,
    connected: () => connected,
    bridge: () => bridge,
    readIdentity: async () => options.identity ?? DEVICE,
    captureConfiguration: () => ({ lorawan: { adr: true } }),
    restoreConfiguration: async (saved) => void restored.push(saved),
    randomKey: () => 0x0badf00d,
    storage: {
      get: () => stored,
      set: (text) => {
        if (options.storageFails) throw new Error('QuotaExceededError');
        stored = text;
      },
      remove: () => void (stored = null),
    },
    logReconnect: (text) => void logs.push(text),
    keyPrefix: options.keyPrefix === undefined ? PREFIX : options.keyPrefix,
    clock,
  };
  const controller = new OtaTaskController(adapter);
  const settle = async <T>(action: Promise<T>) => {
    let done = false;
    const result = action.finally(() => (done = true));
    result.catch(() => undefined);
    for (let i = 0; i < 300 && !done; i++) await clock.advance(1000);
    return result;
  };
  return {
    controller,
    clock,
    sent,
    logs,
    restored,
    settle,
    stored: () => (stored === null ? null : decodeOtaTask(stored, null)),
    storedText: () => stored,
    reconnect: () => {
      connected = true;
    },
    state: () => controller.getState(),
  };
}

const storedTask = (over: Partial<OtaTask> = {}): string =>
  encodeOtaTask({ format: 1, fileName: 'fw.otapack', bytes: FILE, identity: DEVICE, index: 0, checks: { app: 'required', bootloader: 'required' }, phase: 'ready', restoreConfig: false, ...over });

describe('OtaTaskController', () => {
  it('stores the package in Base64 and reads back a task written as a list of numbers', () => {
    const text = storedTask();
    expect(JSON.parse(text).bytes).toBe('AQID+g==');
    const listed = JSON.stringify({ ...JSON.parse(text), bytes: [1, 2, 3, 250] });
    expect(decodeOtaTask(listed, null).bytes).toEqual(FILE);
    expect(() => decodeOtaTask(JSON.stringify({ ...JSON.parse(text), bytes: [1, 256] }), null)).toThrow('ota.mobile.invalid_package');
    expect(() => decodeOtaTask(text, 3)).toThrow('ota.mobile.invalid_package');
  });

  it('starts with the bootloader when the device already runs the application', async () => {
    const r = rig({ check: { app: 'latest', bootloader: 'reply' } });
    await r.settle(r.controller.select(FILE, 'fw.otapack'));
    expect(r.state()).toMatchObject({ phase: 'ready', index: 1, target: 'bootloader', total: 2, message: 'ota.mobile.ready_unknown', checks: { app: 'latest', bootloader: 'unknown' }, deviceId: 'dev-1' });
    expect(r.stored()).toMatchObject({ format: 1, fileName: 'fw.otapack', index: 1, phase: 'ready', identity: DEVICE });
    expect(r.sent).toEqual(['check:app', 'check:bootloader']);
  });

  it('ends without a task when the device runs every image', async () => {
    const r = rig({ check: { app: 'latest', bootloader: 'latest' } });
    await r.settle(r.controller.select(FILE, 'fw.otapack'));
    expect(r.state()).toMatchObject({ phase: 'done', progress: 100, message: 'ota.mobile.no_update' });
    expect(r.storedText()).toBeNull();
  });

  it('refuses a build without the transfer key before the device hears anything', async () => {
    const r = rig({}, { keyPrefix: null });
    await expect(r.settle(r.controller.select(FILE, 'fw.otapack'))).rejects.toThrow('OVTOOLS_OTA_KEY_PREFIX');
    expect(r.sent).toEqual([]);
    expect(r.storedText()).toBeNull();
  });

  it('reports a storage failure as a failed task with its own message', async () => {
    const r = rig({}, { storageFails: true });
    await expect(r.settle(r.controller.select(FILE, 'fw.otapack'))).rejects.toThrow(OTA_STORAGE_FAILED);
    expect(r.state()).toMatchObject({ phase: 'failed', message: OTA_STORAGE_FAILED, busy: false });
  });

  it('walks the phases: app, reconnect and verify, bootloader, restore, done', async () => {
    const r = rig();
    r.controller.setRestoreConfig(true);
    await r.settle(r.controller.select(FILE, 'fw.otapack'));
    expect(r.state().phase).toBe('ready');

    // The application: WaitingFlash, the restart, and the link drops with the device.
    await r.settle(r.controller.run());
    expect(r.sent.slice(2)).toEqual(['wake', 'meta:app', 'last:app', 'restart']);
    expect(r.state()).toMatchObject({ phase: 'reconnect', index: 1, target: 'bootloader', message: 'ota.mobile.reconnect', awaitingVerification: true, checks: { app: 'completed' } });
    expect(r.stored()).toMatchObject({ phase: 'reconnect', index: 1, verificationPending: true, started: true, configuration: { lorawan: { adr: true } } });

    // Disconnected, a run asks for the reconnection; after it the run verifies first.
    await r.settle(r.controller.run());
    expect(r.state()).toMatchObject({ phase: 'reconnect', message: 'ota.mobile.reconnect' });
    r.reconnect();
    r.sent.length = 0;
    await r.settle(r.controller.run());
    expect(r.sent).toEqual(['check:app', 'check:bootloader']);
    expect(r.state()).toMatchObject({ phase: 'unconfirmed', message: 'ota.mobile.unconfirmed', index: 0, awaitingVerification: true });
  });

  it('sends the bootloader with the restart after Success, then restores the configuration', async () => {
    const r = rig({ check: { app: 'latest', bootloader: 'reply' }, dropOnRestart: false });
    r.controller.setRestoreConfig(true);
    await r.settle(r.controller.select(FILE, 'fw.otapack'));
    await r.settle(r.controller.run());
    expect(r.sent.slice(2)).toEqual(['wake', 'meta:bootloader', 'last:bootloader', 'restart']);
    expect(r.restored).toEqual([{ lorawan: { adr: true } }]);
    expect(r.state()).toMatchObject({ phase: 'done', message: 'ota.dialog.restore_config_success' });
    expect(r.storedText()).toBeNull();
  });

  it.each([
    ['another device id', { ...DEVICE, id: 'dev-2' }],
    ['another DevEUI', { ...DEVICE, eui: '0000000000000001' }],
    ['no device id', { ...DEVICE, id: '' }],
  ])('refuses %s at run', async (_name, identity) => {
    const r = rig({}, { stored: storedTask(), identity });
    await r.settle(r.controller.restore());
    await expect(r.settle(r.controller.run())).rejects.toThrow('ota.mobile.wrong_device');
    expect(r.sent).toEqual([]);
    expect(r.stored()?.phase).toBe('ready');
  });

  it.each([
    ['a transfer that was running', { phase: 'transferring' as const }, { phase: 'unconfirmed', message: 'ota.mobile.unconfirmed' }],
    ['a finished stage to verify', { phase: 'done' as const, verificationPending: true }, { phase: 'done', message: 'ota.mobile.completed_pending_verify', awaitingVerification: true }],
    ['a configuration restore', { phase: 'restore_config' as const }, { phase: 'restore_config', message: 'ota.dialog.restore_config_read_failed' }],
    ['a finished task', { phase: 'done' as const }, { phase: 'failed', message: 'ota.mobile.restore_failed' }],
    ['an index outside the package', { index: 2 }, { phase: 'failed', message: 'ota.mobile.restore_failed', detail: 'ota.mobile.invalid_package' }],
    // The native reader answers a single image that fails its inspection with the image, not an error.
    [
      'a package whose image is not valid',
      {},
      { phase: 'failed', message: 'ota.mobile.restore_failed', detail: '固件镜像缺少 OTA 1.0 长度字段' },
      { ...PACKAGE, packageKind: 'single' as const, upgradeOrder: ['app' as const], images: [image('app', new Uint8Array(100))] },
    ],
  ])('restores %s', async (_name, over, expected, pkg?: OtaPackage) => {
    const text = storedTask(over);
    const r = rig({}, { stored: text, pkg });
    await r.settle(r.controller.restore());
    expect(r.state()).toMatchObject({ ...expected, busy: false });
    // A refused task stays stored until it is cleared.
    if (expected.phase === 'failed') expect(r.storedText()).toBe(text);
  });

  it('stops sending at a pause and keeps the task to run again', async () => {
    const r = rig({}, { stored: storedTask() });
    await r.settle(r.controller.restore());
    const run = r.controller.run();
    run.catch(() => undefined);
    await r.clock.advance(600);
    expect(r.sent).toContain('meta:app');
    r.controller.pause();
    const count = r.sent.length;
    await r.settle(run);
    expect(r.sent.length).toBe(count);
    expect(r.state()).toMatchObject({ phase: 'failed', message: 'ota.mobile.failed', busy: false });
    expect(r.stored()).toMatchObject({ phase: 'failed', started: true });
    expect(r.controller.hasPendingTask()).toBe(true);
  });

  it('keeps a transfer the controller could not finish as unconfirmed', async () => {
    const r = rig({ dropOnRestart: false, last: { app: 34, bootloader: 34 } }, { stored: storedTask() });
    await r.settle(r.controller.restore());
    const storage = (r.controller as unknown as { adapter: OtaTaskAdapter }).adapter.storage;
    const set = storage.set;
    // The stage ends, but its record cannot be written.
    storage.set = (text) => {
      if (JSON.parse(text).phase === 'reconnect') throw new Error('QuotaExceededError');
      set(text);
    };
    await expect(r.settle(r.controller.run())).rejects.toThrow(OTA_STORAGE_FAILED);
    expect(r.state()).toMatchObject({ phase: 'failed', message: OTA_STORAGE_FAILED });
    expect(r.stored()?.phase).toBe('transferring');
  });

  describe('reconnect window', () => {
    async function afterApp() {
      const r = rig();
      await r.settle(r.controller.select(FILE, 'fw.otapack'));
      await r.settle(r.controller.run());
      return r;
    }

    it('opens the dialog and verifies when the device is back within 30 s', async () => {
      const r = await afterApp();
      const t0 = r.clock.now();
      expect(r.controller.requestReconnect(t0)).toBe(true);
      r.reconnect();
      r.controller.noteConnection('dev-1', t0 + 10_000);
      expect(r.logs).toContain('已在窗口内重连原设备：用时 10000ms，等待初始化完成');
      const openDialog = vi.fn();
      r.sent.length = 0;
      expect(r.controller.handleReconnect('dev-1', openDialog, t0 + 12_000)).toBe(true);
      expect(openDialog).toHaveBeenCalledOnce();
      await r.settle(Promise.resolve());
      await r.clock.advance(30_000);
      expect(r.sent).toEqual(['check:app', 'check:bootloader']);
    });

    it('closes after 31 s without a reconnection and keeps the task', async () => {
      const r = await afterApp();
      const t0 = r.clock.now();
      r.controller.requestReconnect(t0);
      r.reconnect();
      expect(r.controller.handleReconnect('dev-1', () => undefined, t0 + 31_000)).toBe(false);
      expect(r.logs.at(-1)).toBe('未自动返回：连接原设备超时 1000ms，任务仍保留');
      expect(r.controller.handleReconnect('dev-1', () => undefined, t0 + 32_000)).toBe(false);
      expect(r.stored()?.phase).toBe('reconnect');
    });

    it('waits while another device connects', async () => {
      const r = await afterApp();
      const t0 = r.clock.now();
      r.controller.requestReconnect(t0);
      r.reconnect();
      expect(r.controller.handleReconnect('dev-9', () => undefined, t0 + 5000)).toBe(false);
      expect(r.controller.handleReconnect('dev-1', () => undefined, t0 + 6000)).toBe(true);
    });

    it('says so without a task', () => {
      const r = rig();
      expect(r.controller.requestReconnect(r.clock.now())).toBe(false);
      expect(r.logs).toEqual(['未开启自动返回：没有待核验任务']);
    });
  });

  it('clears the stored task and goes back to the start', async () => {
    const r = rig({}, { stored: storedTask() });
    await r.settle(r.controller.restore());
    r.controller.clear();
    expect(r.storedText()).toBeNull();
    expect(r.state()).toMatchObject({ phase: 'idle', message: 'ota.mobile.select_hint' });
  });

  // The restore switch goes with what is cleared: it comes back off, as at the start.
  it.each([
    ['a stored task that restores the configuration', storedTask({ restoreConfig: true }), false],
    ['no task, with the switch turned on', undefined, true],
  ])('clears %s back to the initial state, restore switch off', async (_name, stored, turnOn) => {
    const r = rig({}, { stored });
    await r.settle(r.controller.restore());
    if (turnOn) r.controller.setRestoreConfig(true);
    expect(r.state().restoreConfig).toBe(true);
    r.controller.clear();
    expect(r.state()).toEqual(initialOtaTaskState());
  });
});
