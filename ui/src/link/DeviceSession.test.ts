import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import { ProtocolManager } from '../../protocol/ProtocolManager';
import { recordingLogger } from '../../protocol/testing/fakeLink';
import { activeLink } from './activeLink';
import { DeviceSession, subscribeSession, type KeyValueStorage } from './DeviceSession';
import { ConnectionState, type LinkTransport } from './linkTransport';

class FakeLink implements LinkTransport {
  state = ConnectionState.DISCONNECTED;
  transportKind = 'serial';
  device_id?: string;
  connectError: unknown = null;
  disconnectError: unknown = null;
  sent: number[][] = [];
  private readonly states: Array<(s: ConnectionState) => void> = [];
  private readonly data: Array<(c: ArrayLike<number>) => void> = [];
  private readonly deviceStates: Array<(s: DeviceState) => void> = [];
  private readonly params: Array<(p: ProtocolParam) => void> = [];
  connect = vi.fn(async (options: unknown) => {
    this.set(ConnectionState.CONNECTING);
    if (this.connectError) throw this.connectError;
    this.device_id = (options as { port?: string }).port ?? 'dev';
    this.set(ConnectionState.CONNECTED);
  });
  disconnect = vi.fn(async () => {
    if (this.disconnectError) throw this.disconnectError;
    this.set(ConnectionState.DISCONNECTED);
  });
  async send(bytes: Uint8Array) {
    this.sent.push(Array.from(bytes));
  }
  set(s: ConnectionState) {
    this.state = s;
    this.states.forEach((cb) => cb(s));
  }
  deliver(bytes: number[]) {
    this.data.forEach((cb) => cb(bytes));
  }
  on_state_change(cb: (s: ConnectionState) => void) {
    this.states.push(cb);
  }
  on_data_received(cb: (c: ArrayLike<number>) => void) {
    this.data.push(cb);
  }
  on_device_state_change(cb: (s: DeviceState) => void) {
    this.deviceStates.push(cb);
  }
  on_param_change(cb: (p: ProtocolParam) => void) {
    this.params.push(cb);
  }
  updata_state(s: DeviceState) {
    this.deviceStates.forEach((cb) => cb(s));
  }
  updata_param(p: ProtocolParam) {
    this.params.forEach((cb) => cb(p));
  }
}

function fakeEngine() {
  let fatal: ((m: string) => void) | null = null;
  const engine = {
    set_fatal_error_handler: vi.fn((h: ((m: string) => void) | null) => (fatal = h)),
    terminate: vi.fn(),
    wake_up: vi.fn(async () => true),
    read_data: vi.fn(async () => true),
    save_data: vi.fn(async () => true),
    get_last_save_error_message: vi.fn((): string | null => null),
    build_save_data_commands: vi.fn(() => ['CE DE 01 EC ED']),
    calibrate_sensor: vi.fn(async () => true),
    lifecycle_statistics: vi.fn(async () => null),
  };
  return { engine, asManager: engine as unknown as ProtocolManager, fatal: (m: string) => fatal?.(m) };
}

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, get: (k) => data.get(k) ?? null, set: (k, v) => void data.set(k, v), remove: (k) => void data.delete(k) };
}

const keys = { configs: 'serial_configs', lastDeviceId: 'serial_last_device', lastDeviceName: 'serial_last_device_name' };

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('DeviceSession', () => {
  let link: FakeLink;
  beforeEach(() => {
    link = new FakeLink();
  });

  it('saves the connect options under the id and loads them in a new session', async () => {
    const storage = memoryStorage();
    const { asManager } = fakeEngine();
    const session = new DeviceSession({ transport: link, storage, storageKeys: keys, protocolManager: asManager });
    const options = { port: '/dev/ttyUSB0', baud: 9600, data_bits: 8, stop_bits: 1, parity_bits: 0 };
    await session.connectWithOptions(options, '/dev/ttyUSB0', '/dev/ttyUSB0');
    expect(JSON.parse(storage.data.get('serial_configs')!)).toEqual({ '/dev/ttyUSB0': options });
    expect([storage.data.get('serial_last_device'), storage.data.get('serial_last_device_name')]).toEqual(['/dev/ttyUSB0', '/dev/ttyUSB0']);
    expect(session.getState()).toMatchObject({ connectionState: ConnectionState.CONNECTED, connected: true, deviceId: '/dev/ttyUSB0' });

    const again = new DeviceSession({ transport: new FakeLink(), storage, storageKeys: keys });
    expect([again.getSavedConfigs(), again.getLastDevice()]).toEqual([{ '/dev/ttyUSB0': options }, { id: '/dev/ttyUSB0', name: '/dev/ttyUSB0' }]);
  });

  it.each([['not JSON', '{'], ['a list', '[1]']])('starts with no saved settings when the stored map is %s', (_name, text) => {
    const session = new DeviceSession({ transport: link, storage: memoryStorage({ bluetooth_configs: text }) });
    expect(session.getSavedConfigs()).toEqual({});
  });

  it('resolves a device by id, device id or address, and refuses one without any', async () => {
    const session = new DeviceSession({ transport: link, protocolManager: fakeEngine().asManager });
    await session.connect({ address: 'AA:BB', localName: 'Probe' });
    expect(link.connect).toHaveBeenLastCalledWith({ device_id: 'AA:BB' });
    expect(session.getCurrentDeviceName()).toBe('Probe');
    await expect(session.connect({ name: 'nameless' })).rejects.toThrow('Missing device id');
  });

  it('hands listeners copies of the published records, with the model text kept', () => {
    const session = new DeviceSession({ transport: link });
    const params: Array<ProtocolParam | null> = [];
    const states: Array<DeviceState | null> = [];
    const off = subscribeSession(session, { onParamChange: (p) => params.push(p), onDeviceStateChange: (s) => states.push(s) });
    const published = new ProtocolParam();
    published.info.dev_type = 19;
    (published as ProtocolParam & { device_model?: string }).device_model = 'RT-200';
    link.updata_param(published);
    link.updata_state(new DeviceState({ is_busy: true }));
    off();
    link.updata_param(published);
    expect(params.length).toBe(2);
    expect(params[1]).not.toBe(published);
    expect(params[1]).toBeInstanceOf(ProtocolParam);
    expect([params[1]!.info.dev_type, (params[1] as ProtocolParam & { device_model?: string }).device_model]).toEqual([19, 'RT-200']);
    expect(states[1]).toBeInstanceOf(DeviceState);
    expect(states[1]!.is_busy).toBe(true);
  });

  it('stops the engine and drops the snapshots when the link goes down', () => {
    const { engine, asManager } = fakeEngine();
    const session = new DeviceSession({ transport: link, protocolManager: asManager });
    link.updata_param(new ProtocolParam());
    const seen: Array<ProtocolParam | null> = [];
    session.onParamChange((p) => seen.push(p));
    link.set(ConnectionState.DISCONNECTED);
    expect(engine.terminate).toHaveBeenCalled();
    expect([session.getProtocolParam(), seen.at(-1)]).toEqual([null, null]);
  });

  it('writes nothing when nothing changed', async () => {
    const { engine, asManager } = fakeEngine();
    const session = new DeviceSession({ transport: link, protocolManager: asManager, collectChanges: () => [] });
    await expect(session.writeConfig(new ProtocolParam())).resolves.toEqual({ changed: false, count: 0 });
    expect(engine.save_data).not.toHaveBeenCalled();
    await expect(session.buildWriteCommands(new ProtocolParam())).resolves.toEqual([]);
  });

  it.each([
    ['the engine names the failed fields', 'Save failed: ADR', 'Save failed: ADR'],
    ['the engine says nothing', null, 'write config failed'],
    ['the engine gives an empty text', '', 'write config failed'],
  ])('reports a refused write when %s', async (_name, message, expected) => {
    const { engine, asManager } = fakeEngine();
    engine.save_data.mockResolvedValue(false);
    engine.get_last_save_error_message.mockReturnValue(message);
    const items = [{ instr: 0x21, index: 0 }];
    const session = new DeviceSession({ transport: link, protocolManager: asManager, collectChanges: () => items, checkChanges: () => null });
    await expect(session.writeConfig(new ProtocolParam())).rejects.toThrow(expected);
  });

  it('counts the written items and builds their frames', async () => {
    const { engine, asManager } = fakeEngine();
    const items = [{ instr: 0x21, index: 0 }, { instr: 0x22, index: 0 }];
    const session = new DeviceSession({ transport: link, protocolManager: asManager, collectChanges: () => items, checkChanges: () => null });
    const edited = new ProtocolParam();
    await expect(session.writeConfig(edited)).resolves.toEqual({ changed: true, count: 2 });
    expect(engine.save_data).toHaveBeenCalledWith(items, edited);
    await expect(session.buildWriteCommands(edited)).resolves.toEqual(['CE DE 01 EC ED']);
  });

  it('refuses a save and its preview whose value the field rules reject, naming the field, before anything is sent', async () => {
    const { engine, asManager } = fakeEngine();
    const translate = (key: string, params?: Record<string, unknown>) =>
      ({ 'config.save_error_field_detail': `${params?.field} (${params?.reason})`, 'msg.hex_bytes_exactly': `${params?.bytes} bytes`, 'fields.lorawan.dev_eui': 'DevEUI' })[key] ?? key;
    const session = new DeviceSession({ transport: link, protocolManager: asManager, translate });
    const read = new ProtocolParam();
    read.info.dev_type = 1;
    read.lorawan.dev_eui = '0011223344556677';
    link.updata_param(read);
    const edited = new ProtocolParam(JSON.parse(JSON.stringify(read)));
    edited.lorawan.dev_eui = '00112233';
    await expect(session.writeConfig(edited)).rejects.toThrow('DevEUI (8 bytes)');
    await expect(session.buildWriteCommands(edited)).rejects.toThrow('DevEUI (8 bytes)');
    expect(engine.save_data).not.toHaveBeenCalled();
    expect(engine.build_save_data_commands).not.toHaveBeenCalled();
  });

  // A session made before the engine's module is in loads it for the first operation and runs it there.
  const passThroughs: Array<[string, (s: DeviceSession) => Promise<unknown>, keyof ProtocolManager]> = [
    ['readAll', (s) => s.readAll(), 'read_data'],
    ['refreshRealtimeDataOnce', (s) => s.refreshRealtimeDataOnce(), 'refresh_realtime_data_once'],
    ['runPostReadStartupSequence', (s) => s.runPostReadStartupSequence(), 'run_post_read_startup_sequence'],
    ['reset', (s) => s.reset(), 'reset'],
    ['reboot', (s) => s.reboot(), 'restart'],
    ['rtuRelayControl', (s) => s.rtuRelayControl(0, 1), 'rtu_relay_control'],
    ['lorawanLinkTest', (s) => s.lorawanLinkTest(), 'lorawan_link_test'],
    ['dtuRoundTest', (s) => s.dtuRoundTest(), 'dtu_round_test'],
    ['scriptLinkTest', (s) => s.scriptLinkTest(), 'script_link_test'],
    ['lifecycleStatistics', (s) => s.lifecycleStatistics(), 'lifecycle_statistics'],
    ['calibrateSensor', (s) => s.calibrateSensor(1, 0), 'calibrate_sensor'],
    ['wakeAndRead', (s) => s.wakeAndRead(), 'read_data'],
    ['writeConfig with a change', (s) => s.writeConfig(new ProtocolParam()), 'save_data'],
  ];

  it.each(passThroughs)('%s without an engine yet makes one and runs on it', async (_name, run, method) => {
    const answer = vi.spyOn(ProtocolManager.prototype, method as 'read_data').mockResolvedValue(true);
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    await link.connect({ port: 'p' });
    const session = new DeviceSession({ transport: link, collectChanges: () => [{ instr: 1, index: 0 }], checkChanges: () => null });
    expect(session.protocolManager).toBeNull();
    await expect(run(session)).resolves.toBeTruthy();
    expect(session.protocolManager).toBeInstanceOf(ProtocolManager);
    expect(answer).toHaveBeenCalledOnce();
  });

  it('refuses calibration while not connected, and the operations this engine lacks with their own error', async () => {
    const { asManager } = fakeEngine();
    const session = new DeviceSession({ transport: link, protocolManager: asManager });
    await expect(session.calibrateSensor(1, 0)).rejects.toThrow('Device not connected');
    await expect(session.dtuRoundTest(1)).rejects.toThrow('DTU round test is not available');
    await expect(session.scriptLinkTest()).rejects.toThrow('Script link test is not available');
  });

  it('wakes and reads only over a connected link', async () => {
    vi.useFakeTimers();
    const { engine, asManager } = fakeEngine();
    const session = new DeviceSession({ transport: link, protocolManager: asManager });
    const idle = session.wakeAndRead();
    await vi.advanceTimersByTimeAsync(100);
    await expect(idle).resolves.toEqual({ wakeOk: false, readOk: false });
    expect(engine.wake_up).not.toHaveBeenCalled();

    await session.connectWithOptions({ port: 'p' });
    engine.read_data.mockResolvedValue(false);
    const read = session.wakeAndRead();
    await vi.advanceTimersByTimeAsync(100);
    await expect(read).resolves.toEqual({ wakeOk: true, readOk: false });
    engine.wake_up.mockResolvedValue(false);
    const asleep = session.connectAndInit({ id: 'p' });
    await vi.advanceTimersByTimeAsync(100);
    await expect(asleep).resolves.toEqual({ wakeOk: false, readOk: false });
  });

  it('does nothing on a fatal protocol error while disconnected', () => {
    const { asManager, fatal } = fakeEngine();
    new DeviceSession({ transport: link, protocolManager: asManager });
    fatal('连续超过 10 次心跳未收到回复，已停止协议');
    expect(link.disconnect).not.toHaveBeenCalled();
  });

  it('disconnects after a fatal protocol error, and cleans up itself when that fails', async () => {
    const { engine, asManager, fatal } = fakeEngine();
    const logger = recordingLogger();
    const session = new DeviceSession({ transport: link, protocolManager: asManager, logger });
    await session.connectWithOptions({ port: 'p' });
    link.updata_param(new ProtocolParam());
    link.disconnectError = new Error('port gone');
    fatal('heartbeat lost');
    await vi.waitFor(() => expect(logger.of('error')).toEqual(['协议严重错误后断开连接失败: heartbeat lost; port gone']));
    expect(session.getState().connectionState).toBe(ConnectionState.DISCONNECTED);
    expect(session.getProtocolParam()).toBeNull();
    expect(engine.terminate).toHaveBeenCalled();
  });

  it('tells subscribers the current value at once and the scan mark through the state', async () => {
    let report: (devices: string[]) => void = () => {};
    let finish: () => void = () => {};
    const scanner = {
      startScan: vi.fn((_secs: number, onDevices: (d: string[]) => void) => {
        report = onDevices;
        return new Promise<void>((r) => (finish = r));
      }),
      stopScan: vi.fn(),
    };
    const session = new DeviceSession<string>({ transport: link, scanner });
    const scanning: boolean[] = [];
    const devices: string[][] = [];
    const states: boolean[] = [];
    session.onScanStateChange((s) => scanning.push(s));
    session.onDevicesChange((d) => devices.push(d));
    session.onStateChange((s) => states.push(s.isScanning));
    const scan = session.startScan();
    expect(scanner.startScan).toHaveBeenCalledWith(3, expect.any(Function));
    report(['AA']);
    await session.startScan();
    finish();
    await scan;
    expect(scanning).toEqual([false, true, false]);
    expect(devices).toEqual([[], [], ['AA']]);
    expect(states).toEqual([false, true, false]);
  });
});

describe('activeLink', () => {
  it('follows the newest session, forwards each buffer once, and refuses without a transport', async () => {
    const a = new FakeLink();
    const b = new FakeLink();
    const first = new DeviceSession({ transport: a });
    new DeviceSession({ transport: b });
    const got: number[][] = [];
    const off = first.onTransportData((chunk) => got.push(Array.from(chunk)));
    expect(activeLink.transport).toBe(a);
    a.deliver([1]);
    b.deliver([2]);
    await first.sendRaw(Uint8Array.from([9]));
    expect([got, a.sent, b.sent]).toEqual([[[1]], [[9]], []]);
    off();
    a.deliver([3]);
    expect(got).toEqual([[1]]);

    const states: ConnectionState[] = [];
    const stop = activeLink.onStateChange((s) => states.push(s.state));
    await activeLink.connect({ port: 'x' });
    stop();
    expect([states[0], states[1], states.at(-1)]).toEqual([ConnectionState.DISCONNECTED, ConnectionState.CONNECTING, ConnectionState.CONNECTED]);
    expect(activeLink.getDeviceId()).toBe('x');

    const saved = activeLink.transport;
    activeLink.transport = null;
    await expect(activeLink.connect({})).rejects.toThrow('Transport not set');
    await expect(activeLink.send(Uint8Array.from([1]))).rejects.toThrow('Transport not set');
    activeLink.transport = saved;
  });
});
