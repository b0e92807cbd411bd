import { describe, expect, it, vi } from 'vitest';
import { build_frame } from '../../../protocol/frame';
import { ManualClock } from '../../../protocol/testing/manualClock';
import { parseOtaKeyPrefix, type OtaPackage } from '../../../protocol/ota';
import { createDesktopOtaFlow, formatOtaSize, initialDesktopOtaState, leadingVersion, packageFitsDevice } from './desktopOtaFlow';
import { appImage, bootImage, image, pack, serialOtaDevice, type SerialOtaDevice as Device } from './testing/serialDevice';

const PREFIX = parseOtaKeyPrefix('00112233445566778899aabb');
const SENSOR = { info: { dev_type: 1 }, device_model: 'Q41\0\0' };

interface RigOptions {
  keyPrefix?: Uint8Array | null;
  config?: unknown;
  restore?: (saved: unknown) => Promise<unknown>;
  confirm?: (packageDevice: string) => Promise<boolean>;
  fileSize?: (path: string) => Promise<number>;
}

function rig(device: Device, options: RigOptions = {}) {
  const clock = new ManualClock();
  const { bridge, events } = serialOtaDevice(device, clock);
  const state = initialDesktopOtaState();
  const notes: string[] = [];
  const completed: string[] = [];
  let parsed: OtaPackage = pack();
  const flow = createDesktopOtaFlow({
    state,
    bridge: () => bridge,
    connected: () => true,
    protocolVersion: () => '5.1',
    config: () => options.config ?? null,
    restoreConfiguration: options.restore,
    pickFile: async () => '/tmp/x/fw.otapack',
    parseFile: vi.fn(async () => parsed),
    fileSize: options.fileSize,
    confirmOtherModel: options.confirm,
    keyPrefix: options.keyPrefix === undefined ? PREFIX : options.keyPrefix,
    t: (key) => key,
    notify: {
      success: (t) => void notes.push(`success:${t}`),
      warning: (t) => void notes.push(`warning:${t}`),
      error: (t) => void notes.push(`error:${t}`),
    },
    log: () => undefined,
    completed: (o) => void completed.push(o.outcome),
    randomKey: () => 0x1234,
    clock,
  });
  const settle = async (action: Promise<void>) => {
    let done = false;
    void action.then(() => (done = true));
    for (let i = 0; i < 400 && !done; i++) await clock.advance(1000);
    await action;
  };
  return { state, flow, clock, events, notes, completed, settle, setPackage: (p: OtaPackage) => (parsed = p) };
}

const bothImages = () => pack(image('bootloader', bootImage()), image('app', appImage()));

describe('serial upgrade flow', () => {
  it('runs the application, then wakes and sends the bootloader, restarting only after it', async () => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage(bothImages());
    await r.settle(r.flow.chooseFile());
    expect(r.state.jobs.map((j) => j.target)).toEqual(['app', 'bootloader']);
    expect(r.state.snapshot.message).toBe('ota.mobile.ready_unknown');
    expect(r.state.order).toEqual(['app', 'bootloader']);
    await r.settle(r.flow.start());
    expect(r.events).toEqual(['check:app', 'check:bootloader', 'meta:app', 'last:app', 'wake', 'meta:bootloader', 'last:bootloader', 'restart']);
    expect(r.completed).toEqual(['success', 'success']);
    expect(r.state.statuses).toEqual({ app: 'completed', bootloader: 'completed' });
    expect(r.notes).toEqual(['success:ota.dialog.success_hint']);
  });

  it('wakes and restarts around the bootloader of a two-image package whose application the device already runs', async () => {
    const r = rig({ check: { app: 'latest' }, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage(bothImages());
    await r.settle(r.flow.chooseFile());
    expect(r.state.jobs.map((j) => j.target)).toEqual(['bootloader']);
    await r.settle(r.flow.start());
    expect(r.events).toEqual(['check:app', 'check:bootloader', 'wake', 'meta:bootloader', 'last:bootloader', 'restart']);
    expect(r.state.statuses).toEqual({ app: 'latest', bootloader: 'completed' });
  });

  it('sends a single bootloader image without a wake or a restart after its success', async () => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage({ ...pack(image('bootloader', bootImage())), packageKind: 'single', upgradeOrder: ['bootloader'] });
    await r.settle(r.flow.chooseFile());
    await r.settle(r.flow.start());
    expect(r.events).toEqual(['check:bootloader', 'meta:bootloader', 'last:bootloader']);
  });

  // A check session ends with a failed snapshot of its own once disposed; that must not reach the
  // dialog, which starts afresh.
  it.each([
    ['reopened', (flow: ReturnType<typeof createDesktopOtaFlow>) => flow.reset()],
    ['left', (flow: ReturnType<typeof createDesktopOtaFlow>) => flow.dispose()],
  ])('keeps the state of a dialog %s while a check runs', async (_name, end) => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage(bothImages());
    const choosing = r.flow.chooseFile();
    await r.clock.advance(100);
    expect(r.flow.session).not.toBeNull();
    end(r.flow);
    const left = { ...r.state, snapshot: { ...r.state.snapshot } };
    await r.settle(choosing);
    expect(r.state).toEqual(left);
    expect(r.state.snapshot.stage).not.toBe('failed');
    expect(r.events).toEqual([]);
  });

  it('goes on to the bootloader after an unconfirmed application and ends unconfirmed', async () => {
    const r = rig({ check: {}, last: { app: 33, bootloader: 33 }, flash: [] });
    r.setPackage(bothImages());
    await r.settle(r.flow.chooseFile());
    await r.settle(r.flow.start());
    expect(r.completed).toEqual(['finished_without_status', 'finished_without_status']);
    expect(r.events.filter((e) => e === 'wake' || e.startsWith('meta'))).toEqual(['meta:app', 'wake', 'meta:bootloader']);
    expect(r.state.snapshot).toMatchObject({ stage: 'finished_without_status', message: 'ota.dialog.finished_hint' });
    expect(r.state.statuses).toEqual({ app: 'unconfirmed', bootloader: 'unconfirmed' });
  });

  it('ends at Already Latest when the device runs every image', async () => {
    const r = rig({ check: { app: 'latest', bootloader: 'latest' }, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage(bothImages());
    await r.settle(r.flow.chooseFile());
    expect(r.state.jobs).toEqual([]);
    expect(r.state.snapshot).toMatchObject({ stage: 'latest_version', progress: 100, message: 'ota.mobile.no_update' });
    expect(r.state.statuses).toEqual({ app: 'latest', bootloader: 'latest' });
  });

  it('shows an invalid image and checks nothing', async () => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] });
    r.setPackage(pack(image('app', new Uint8Array(100))));
    await r.settle(r.flow.chooseFile());
    expect(r.state.inspection?.valid).toBe(false);
    expect(r.notes).toEqual(['error:固件镜像缺少 OTA 1.0 长度字段']);
    expect(r.events).toEqual([]);
  });

  it('refuses a build without the transfer key before the device hears anything', async () => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, { keyPrefix: null });
    r.setPackage(bothImages());
    await r.settle(r.flow.chooseFile());
    expect(r.events).toEqual([]);
    expect(r.state.jobs).toEqual([]);
    expect(r.notes[0]).toMatch(/^error:OTA 传输密钥未配置/);
  });

  it('restores a copy of the configuration after the upgrade', async () => {
    const config = { info: { dev_type: 1 }, lorawan: { adr: true } };
    const restore = vi.fn(async () => undefined);
    const r = rig({ check: {}, last: { app: 33, bootloader: 34 }, flash: [build_frame(0x91, [34])] }, { config, restore });
    r.setPackage(pack(image('app', appImage())));
    await r.settle(r.flow.chooseFile());
    r.state.restoreConfig = true;
    await r.settle(r.flow.start());
    expect(restore).toHaveBeenCalledWith(config);
    expect((restore.mock.calls[0] as unknown[])[0]).not.toBe(config);
    expect(r.state.snapshot).toMatchObject({ stage: 'success', message: 'ota.dialog.restore_config_success' });
    expect(r.notes).toEqual(['success:ota.dialog.restore_config_success']);
  });

  it('says so when the restore fails, and keeps the firmware result', async () => {
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, { config: { a: 1 }, restore: async () => Promise.reject(new Error('ota.dialog.restore_config_read_failed')) });
    r.setPackage(pack(image('app', appImage())));
    await r.settle(r.flow.chooseFile());
    r.state.restoreConfig = true;
    await r.settle(r.flow.start());
    expect(r.state.snapshot).toMatchObject({ stage: 'failed', message: 'ota.dialog.restore_config_read_failed' });
    expect(r.notes).toEqual(['error:ota.dialog.restore_config_failed']);
  });
});

describe('package and device', () => {
  const otherModel = () => ({ ...pack(image('app', appImage())), device: 'RTU K32', region: 'EU868' });

  it('shows the package record: its model, region, image versions and the whole file size', async () => {
    const sizes: string[] = [];
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, { fileSize: async (p) => (sizes.push(p), 930) });
    r.setPackage({ ...bothImages(), device: ' RTU K32 ', region: 'EU868' });
    await r.settle(r.flow.chooseFile());
    expect(r.state).toMatchObject({ packageDevice: 'RTU K32', packageRegion: 'EU868', versions: { app: '1', bootloader: '1' }, fileSize: 930 });
    expect(sizes).toEqual(['/tmp/x/fw.otapack']);
    // A single file's image was read from the whole file: its size is the file's.
    const single = image('app', appImage());
    r.setPackage({ ...pack({ ...single, inspection: { ...single.inspection, rawFileSize: 149 } }), packageKind: 'single' });
    await r.settle(r.flow.chooseFile());
    expect(r.state).toMatchObject({ packageDevice: '', fileSize: 149 });
    expect(sizes).toHaveLength(1);
  });

  it('asks before another model goes out; a No sends nothing, a Yes upgrades', async () => {
    const answers = [false, true];
    const asked: string[] = [];
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, { config: SENSOR, confirm: async (d) => (asked.push(d), answers.shift()!) });
    r.setPackage(otherModel());
    await r.settle(r.flow.chooseFile());
    const checks = [...r.events];
    await r.settle(r.flow.start());
    expect(asked).toEqual(['RTU K32']);
    expect(r.events).toEqual(checks);
    expect(r.state).toMatchObject({ busy: false, snapshot: { stage: 'idle' } });
    await r.settle(r.flow.start());
    expect(r.events.slice(checks.length)).toEqual(['meta:app', 'last:app']);
    expect(r.completed).toEqual(['success']);
  });

  it('starts a package for the connected model without asking', async () => {
    const confirm = vi.fn(async () => false);
    const r = rig({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, { config: SENSOR, confirm });
    r.setPackage({ ...otherModel(), device: 'q41' });
    await r.settle(r.flow.chooseFile());
    await r.settle(r.flow.start());
    expect(confirm).not.toHaveBeenCalled();
    expect(r.completed).toEqual(['success']);
  });

  it.each<[string, string, unknown, boolean]>([
    ['the device model code, in any case', 'q41', SENSOR, true],
    ['the type name with other separators', 'RTU-K32', { info: { dev_type: 20 } }, true],
    ['the type label', 'rtu_k32', { info: { dev_type: 20 }, device_model: 'K32' }, true],
    ['a model code of the type', 'K32', { info: { dev_type: 20 } }, true],
    ['a package for another model', 'RTU K32', SENSOR, false],
    ['a package for another RTU', 'RTU K31', { info: { dev_type: 20 }, device_model: 'K32' }, false],
    ['a package that names no device', '', SENSOR, true],
    ['a device of which nothing is known', 'RTU K32', null, true],
  ])('%s: fits %s', (_name, device, config, fits) => expect(packageFitsDevice(device, config)).toBe(fits));
});

describe('dialog helpers', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [122880, '120.0 KB'],
    [1048576, '1.00 MB'],
  ])('formats %i bytes as %s', (bytes, text) => expect(formatOtaSize(bytes)).toBe(text));

  it.each([
    [5, 5],
    ['12abc', 12],
    [' 3.1', 3],
    ['v2', null],
    [null, null],
  ])('reads the protocol version %j as %j', (value, expected) => expect(leadingVersion(value)).toBe(expected));
});
