import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { INVALID_HEX_MESSAGE_KEY } from '@/utils/hex';
import { ProtocolParam } from '../../protocol/generated/recordTypes';
import { ProtocolManager } from '../../protocol/ProtocolManager';
import type { ChannelScanReport, LorawanTxNotify } from '../../protocol/reports';
import { defaultLogFileName, isTaskCanceledError, SerialFlowState, useSerialStore, type SerialStore } from './serialStore';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/utils/notify', () => ({ notify: toasts, default: toasts }));
const changes = vi.hoisted(() => ({ collect: vi.fn((): unknown[] => []) }));
vi.mock('@/config/collectChanges', async (original) => ({ ...(await original<object>()), collectChanges: changes.collect }));

const t = (key: string) => `t:${key}`;
const PORT = '/dev/ttyUSB0';
let shell: FakeShell;
let portList: string[];

function shown(store: SerialStore) {
  return store.logs.map((e) => `${e.direction} ${e.ascii}`);
}

function sent(): Array<Record<string, unknown>> {
  return shell.calls.filter((c) => c.name === 'transport_send').map((c) => c.args);
}

function freshStore(): SerialStore {
  setActivePinia(createPinia());
  return useSerialStore();
}

async function connectedStore(): Promise<SerialStore> {
  const store = freshStore();
  store.serialCfg.port = PORT;
  expect(await store.connectSerial(t)).toBe(true);
  toasts.success.mockClear();
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5, 6));
  setLang('en');
  localStorage.clear();
  Object.values(toasts).forEach((f) => f.mockClear());
  changes.collect.mockReset().mockReturnValue([]);
  portList = [PORT];
  shell = installFakeShell({
    get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
    get_serial_ports: () => portList,
    transport_connect: () => null,
    transport_disconnect: () => null,
    transport_send: () => null,
    transport_status: () => false,
    cancel_serial_auto_detect: () => null,
    'plugin:log|log': () => null,
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  shell.uninstall();
});

describe('connect and disconnect', () => {
  it('connects with the serial setting, logs "[connected]" and saves the setting under the port', async () => {
    const store = freshStore();
    store.serialCfg = { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 };
    expect(await store.connectSerial(t)).toBe(true);
    expect(shell.calls.find((c) => c.name === 'transport_connect')?.args).toEqual({
      config: { source: 0, serial: { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 }, bluetooth: null },
    });
    await vi.advanceTimersByTimeAsync(16);
    expect([store.connected, store.connecting, store.flowState, shown(store)]).toEqual([true, false, SerialFlowState.Connected, ['sys [connected]']]);
    expect(toasts.success).toHaveBeenCalledWith('t:desktop.serialAssistantPage.connectSuccess');
    expect(JSON.parse(localStorage.getItem('serial_configs')!)).toEqual({ [PORT]: { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 } });
    expect([localStorage.getItem('serial_last_device'), localStorage.getItem('serial_last_device_name')]).toEqual([PORT, PORT]);
  });

  it.each([
    ['a refused connect', () => Promise.reject('连接错误: Permission denied'), 0, 't:desktop.serialAssistantPage.connectFailed: 连接错误: Permission denied'],
    ['a connect that never answers', () => new Promise(() => {}), 10_000, 't:desktop.serialAssistantPage.connectFailed: serial connect timeout'],
  ])('returns false after %s, with the toast', async (_name, answer, waitMs, toast) => {
    shell.on('transport_connect', answer);
    const store = freshStore();
    store.serialCfg.port = PORT;
    const result = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(waitMs);
    expect(await result).toBe(false);
    expect([store.connected, store.connecting, store.flowState]).toEqual([false, false, SerialFlowState.Idle]);
    expect(toasts.error).toHaveBeenCalledWith(toast);
  });

  it('stays quiet when silent or without a lookup', async () => {
    shell.on('transport_connect', () => Promise.reject('x'));
    const store = freshStore();
    store.serialCfg.port = PORT;
    expect(await store.connectSerial(t, { silent: true })).toBe(false);
    expect(await store.connectSerial(null)).toBe(false);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it('asks for a port when none can be found', async () => {
    portList = [];
    const store = freshStore();
    expect(await store.connectSerial(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.pleaseSelectPort');
    expect(shell.calls.some((c) => c.name === 'transport_connect')).toBe(false);
  });

  it('copies a candidate into the setting before connecting', async () => {
    const store = freshStore();
    await store.connectSerialCandidate({ port: PORT, baud: 4800, dataBits: 8, stopBits: 2, parityBits: 2, devEui: '', deviceType: 1, deviceModel: '' }, t);
    expect(store.serialCfg).toEqual({ port: PORT, baud: 4800, data_bits: 8, stop_bits: 2, parity_bits: 2 });
    expect(store.connected).toBe(true);
  });

  it('closes the link and resets the flags, the snapshots and the channel scan', async () => {
    const store = await connectedStore();
    store.channelScanRunning = true;
    store.protocolParam = new ProtocolParam();
    await store.disconnectSerial(t);
    expect(shell.calls.filter((c) => c.name === 'transport_disconnect').map((c) => c.args)).toEqual([{ source: 0 }]);
    expect([store.connected, store.connecting, store.channelScanRunning, store.protocolParam, store.flowState]).toEqual([false, false, false, null, SerialFlowState.Idle]);
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([1, 1]);
    store.unbindTransportListeners();
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([0, 0]);
  });

  it('shows "disconnecting" while closing and throws a failed close after its toast', async () => {
    const store = await connectedStore();
    let fail: (e: unknown) => void = () => {};
    shell.on('transport_disconnect', () => new Promise((_, reject) => (fail = reject)));
    const closing = store.disconnectSerial(t);
    await Promise.resolve();
    expect(store.flowState).toBe(SerialFlowState.Disconnecting);
    fail('其他错误: busy');
    await expect(closing).rejects.toBe('其他错误: busy');
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.disconnectFailed: 其他错误: busy');
    expect([store.connecting, store.activeTask]).toEqual([false, 'none']);
  });

  it('toggles: connects when closed, closes when open, nothing while connecting', async () => {
    const store = freshStore();
    store.serialCfg.port = PORT;
    await store.toggleConnection(t);
    expect(store.connected).toBe(true);
    store.connecting = true;
    await store.toggleConnection(t);
    expect(store.connected).toBe(true);
    store.connecting = false;
    await store.toggleConnection(t);
    expect(store.connected).toBe(false);
  });

  it('adds "[serial disconnected]" and lists the ports again when the device hangs up', async () => {
    const store = await connectedStore();
    store.channelScanRunning = true;
    const listings = shell.calls.filter((c) => c.name === 'get_serial_ports').length;
    shell.emit('transport_status', { connected: false, source: 0 });
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]', 'sys [serial disconnected]']);
    expect([store.connected, store.channelScanRunning, store.flowState]).toEqual([false, false, SerialFlowState.Idle]);
    expect(shell.calls.filter((c) => c.name === 'get_serial_ports').length).toBe(listings + 1);
  });

  it('syncs a serial link the back end already holds at start-up', async () => {
    shell.on('get_serial_connection_info', () => ({ connected: true, port: null, baud: null }));
    const store = freshStore();
    await vi.advanceTimersByTimeAsync(0);
    expect([store.connected, store.flowState, shell.listeners('transport_data')]).toEqual([true, SerialFlowState.Connected, 1]);
    await store.disconnectSerial(t);
    expect(shell.calls.filter((c) => c.name === 'transport_disconnect').map((c) => c.args)).toEqual([{ source: 0 }]);
    expect(store.connected).toBe(false);
  });
});

describe('received records', () => {
  it('logs serial records with their direction while connected, but no received ones during a channel scan', async () => {
    const store = await connectedStore();
    const record = (direction: string, text: string, source = 0) => ({
      source,
      direction,
      hex: [...text].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('').toUpperCase(),
      datatime: '2026-01-02 03:04:05.100',
      time_diff: '+0.1',
      segments: [],
    });
    shell.emit('transport_data', record('rx', 'hello'));
    shell.emit('transport_data', record('tx', 'AT'));
    shell.emit('transport_data', record('rx', 'bt', 1));
    store.channelScanRunning = true;
    shell.emit('transport_data', record('rx', 'scan'));
    shell.emit('transport_data', record('tx', 'AT+2'));
    shell.emit('transport_data', record('', 'plain'));
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]', 'rx hello', 'tx AT', 'tx AT+2']);
    expect(store.logs[1]).toMatchObject({ time: '2026-01-02 03:04:05.100', time_diff: '+0.1', hex: '68 65 6C 6C 6F' });
  });
});

describe('sendData', () => {
  // text, hex mode, line end, what is sent (none: nothing), warning shown
  const cases: Array<[string, boolean, boolean, Record<string, unknown> | null, string | null]> = [
    ['aa bb cc', true, false, { data: 'AABBCC', sendHex: true, source: 0 }, null],
    ['aa bb cc', true, true, { data: 'AABBCC0D0A', sendHex: true, source: 0 }, null],
    ['abc', true, false, null, `t:${INVALID_HEX_MESSAGE_KEY}`],
    ['aa bb-cc', true, false, null, `t:${INVALID_HEX_MESSAGE_KEY}`],
    ['0x01', true, false, null, `t:${INVALID_HEX_MESSAGE_KEY}`],
    ['AT', false, true, { data: 'AT\r\n', sendHex: false, source: 0 }, null],
    [' AT ', false, false, { data: 'AT', sendHex: false, source: 0 }, null],
    ['   ', true, false, null, null],
  ];

  it.each(cases)('%j (hex %s, line end %s)', async (text, isHex, addCrlf, expected, warning) => {
    const store = await connectedStore();
    store.inputValue = text;
    store.txSendHex = isHex;
    store.txAddCrlf = addCrlf;
    expect(await store.sendData(t)).toBe(expected !== null);
    expect(sent()).toEqual(expected ? [expected] : []);
    if (warning) expect(toasts.warning).toHaveBeenCalledWith(warning);
    else expect(toasts.warning).not.toHaveBeenCalled();
  });

  it('takes the options over the store settings, and adds nothing to the log itself', async () => {
    const store = await connectedStore();
    store.inputValue = 'ignored';
    expect(await store.sendData(t, { data: '01 02', isHex: true, addCrlf: false })).toBe(true);
    expect(sent()).toEqual([{ data: '0102', sendHex: true, source: 0 }]);
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]']);
  });

  it('warns when not connected and toasts a failed send', async () => {
    const store = freshStore();
    store.inputValue = '01';
    expect(await store.sendData(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.notConnected');
    const open = await connectedStore();
    shell.on('transport_send', () => Promise.reject('发送错误: write failed'));
    open.inputValue = '01';
    expect(await open.sendData(t)).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.sendFailed: 发送错误: write failed');
    expect(open.sending).toBe(false);
  });
});

describe('ports', () => {
  // set port, listed ports, port selected afterwards
  it.each([
    ['com3', ['COM3', 'COM4'], 'COM3'],
    ['COM3 (USB-SERIAL)', ['COM4', 'COM3'], 'COM3'],
    ['/dev/ttyUSB9', ['/dev/ttyUSB0', '/dev/ttyUSB1'], ''],
    ['/dev/ttyUSB9', ['/dev/ttyUSB1'], '/dev/ttyUSB1'],
    ['', ['/dev/ttyUSB0', '/dev/ttyUSB1'], '/dev/ttyUSB0'],
    ['/dev/ttyUSB9', [], ''],
  ])('set %j with %j listed selects %j', async (set, listed, selected) => {
    portList = listed;
    const store = freshStore();
    store.serialCfg.port = set;
    await store.loadPorts(t);
    expect([store.serialCfg.port, store.ports]).toEqual([selected, listed]);
  });

  it('drops the candidates of ports that went away, and toasts a failed listing', async () => {
    const store = freshStore();
    store.autoDetectCandidates = [
      { port: PORT, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'A', deviceType: 1, deviceModel: '' },
      { port: '/dev/ttyUSB1', baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'B', deviceType: 1, deviceModel: '' },
    ];
    await store.loadPorts(null);
    expect(store.autoDetectCandidates.map((c) => c.devEui)).toEqual(['A']);
    shell.on('get_serial_ports', () => Promise.reject(' listing failed '));
    await store.loadPorts(t);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.loadPortsFailed: listing failed');
    expect(store.loadingPorts).toBe(false);
  });

  it('lists nothing while bound to one port, and lists every second while watching', async () => {
    const store = freshStore();
    const listings = () => shell.calls.filter((c) => c.name === 'get_serial_ports').length;
    store.rovalineSafeSerialBound = true;
    await store.loadPorts(t);
    store.startPortWatcher();
    expect(listings()).toBe(0);
    store.rovalineSafeSerialBound = false;
    store.startPortWatcher();
    await vi.advanceTimersByTimeAsync(3000);
    expect(listings()).toBe(4);
    store.stopPortWatcher();
    await vi.advanceTimersByTimeAsync(3000);
    expect(listings()).toBe(4);
  });

  it('looks a set port up again before connecting, and takes the only listed one', async () => {
    portList = ['/dev/ttyACM0'];
    const store = freshStore();
    store.ports = ['/dev/ttyUSB3', '/dev/ttyUSB4'];
    store.serialCfg.port = '/dev/ttyUSB9';
    expect(await store.connectSerial(t)).toBe(true);
    expect(store.serialCfg.port).toBe('/dev/ttyACM0');
  });
});

describe('auto-detect', () => {
  const candidate = (sessionId: number, port: string, devEui: string) => ({
    sessionId,
    port,
    baud: 9600,
    dataBits: 8,
    stopBits: 1,
    parityBits: 0,
    devEui,
    deviceType: 33,
    deviceModel: 'RT-200',
  });

  it('keeps what arrives before the session id is known, and ignores other sessions', async () => {
    shell.on('scan_serial_auto_detect_stream', (args) => {
      expect(args).toEqual({ config: { port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, preferredPorts: [PORT], preferredBauds: null, maxConcurrency: 4 });
      shell.emit('serial_auto_detect_ports', { sessionId: 7, ports: [PORT, '/dev/ttyUSB1'] });
      shell.emit('serial_auto_detect_candidate', candidate(7, PORT, 'FIRST'));
      shell.emit('serial_auto_detect_candidate', candidate(6, '/dev/ttyUSB1', 'OLD'));
      return 7;
    });
    const store = freshStore();
    const run = store.startAutoDetect({ ports: [PORT] });
    await vi.advanceTimersByTimeAsync(100);
    expect([store.autoDetecting, store.effectiveConnected, store.ports]).toEqual([true, false, [PORT, '/dev/ttyUSB1']]);
    expect(store.autoDetectCandidates.map((c) => c.devEui)).toEqual(['FIRST']);
    shell.emit('serial_auto_detect_candidate', candidate(7, PORT, 'LATER'));
    shell.emit('serial_auto_detect_candidate', candidate(8, '/dev/ttyUSB1', 'NEWER'));
    shell.emit('serial_auto_detect_complete', { sessionId: 6, canceled: true });
    expect(store.autoDetecting).toBe(true);
    shell.emit('serial_auto_detect_complete', { sessionId: 7, canceled: false });
    await run;
    expect(store.autoDetectCandidates).toEqual([
      { port: PORT, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'LATER', deviceType: 33, deviceModel: 'RT-200' },
    ]);
    expect([store.autoDetecting, toasts.warning.mock.calls.length]).toEqual([false, 0]);
    expect(['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete'].map((e) => shell.listeners(e))).toEqual([0, 0, 0]);
    expect(shell.calls.slice(0, 3).map((c) => c.name)).toContain('cancel_serial_auto_detect');
  });

  it('ends at once on a completion that came before the id, and says when nothing was found', async () => {
    shell.on('scan_serial_auto_detect_stream', () => {
      shell.emit('serial_auto_detect_complete', { sessionId: 3, canceled: true });
      return 3;
    });
    const store = freshStore();
    const run = store.startAutoDetect();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(store.autoDetecting).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('No device detected. Click refresh to scan again or use manual connection.');
  });

  it('toasts a failed start unless silent', async () => {
    shell.on('scan_serial_auto_detect_stream', () => Promise.reject('busy'));
    const store = freshStore();
    const run = store.startAutoDetect();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(toasts.error).toHaveBeenCalledWith('Serial connection failed: busy');
    expect(store.autoDetecting).toBe(false);
  });

  it('ignores status events while detecting', async () => {
    shell.on('scan_serial_auto_detect_stream', () => 1);
    const store = freshStore();
    await store.bindTransportListeners();
    const run = store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(100);
    shell.emit('transport_status', { connected: true, source: 0 });
    shell.emit('transport_status', { connected: false, source: 0 });
    await vi.advanceTimersByTimeAsync(16);
    expect([store.connected, shown(store)]).toEqual([false, []]);
    await store.cancelAutoDetect();
    expect(store.autoDetectCanceling).toBe(true);
    shell.emit('serial_auto_detect_complete', { sessionId: 1, canceled: true });
    await run;
    expect([store.autoDetecting, store.autoDetectCanceling]).toEqual([false, false]);
  });

  it('refuses a connect while the back end does not end the detection within 3 s', async () => {
    shell.on('scan_serial_auto_detect_stream', () => 1);
    const store = freshStore();
    store.serialCfg.port = PORT;
    void store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(100);
    const connecting = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await connecting).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialConnectPanel.scanning');
    expect(shell.calls.some((c) => c.name === 'transport_connect')).toBe(false);
  });

  it('stops a detection that ends in time and then connects', async () => {
    shell.on('scan_serial_auto_detect_stream', () => 1);
    shell.on('cancel_serial_auto_detect', () => {
      setTimeout(() => shell.emit('serial_auto_detect_complete', { sessionId: 1, canceled: true }), 200);
      return null;
    });
    const store = freshStore();
    store.serialCfg.port = PORT;
    void store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(400);
    const connecting = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(400);
    expect(await connecting).toBe(true);
  });
});

describe('device tasks', () => {
  it.each([
    ['the wake stage never answering', null, 'wake timeout', 5000],
    ['the read stage getting only what is left', 3000, 'read timeout', 5000],
  ])('wakeAndRead with a 5 s deadline: %s', async (_name, wakeMs, message, failsAtMs) => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(() => new Promise((r) => wakeMs !== null && setTimeout(() => r(true), wakeMs)));
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise(() => {}));
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const store = await connectedStore();
    const started = Date.now();
    const run = store.wakeAndRead({ timeoutMs: 5000 });
    const failure = run.catch((e: Error) => [e.message, Date.now() - started]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await failure).toEqual([message, failsAtMs]);
    expect(terminate).toHaveBeenCalled();
    expect([store.activeTask, store.isInitializing, store.taskProgress, store.flowState]).toEqual(['none', false, null, SerialFlowState.Connected]);
  });

  it('fails a wakeAndRead whose deadline is used up before a stage', async () => {
    const wake = vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    const store = await connectedStore();
    const failure = store.wakeAndRead({ timeoutMs: 100 }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(200);
    expect(await failure).toBe('serial initialization deadline exceeded');
    expect(wake).not.toHaveBeenCalled();
  });

  it('wakes after the settle time, reads with progress and sets the heartbeat of the device type', async () => {
    const store = await connectedStore();
    const wakeAt: number[] = [];
    const connectedAt = Date.now();
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(async () => {
      wakeAt.push(Date.now() - connectedAt);
      return true;
    });
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(async function (this: ProtocolManager) {
      this.emit_progress(5, 10);
      expect([store.activeTask, store.initStage, store.taskProgress, store.initProgress, store.flowState]).toEqual(['read', 'read', 49, 49, SerialFlowState.Initializing]);
      const param = new ProtocolParam();
      param.info.dev_type = 5;
      this.transport.updata_param(param);
      return true;
    });
    const heartbeat = vi.spyOn(ProtocolManager.prototype, 'set_heartbeat_interval');
    const run = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(180);
    expect(store.taskProgress).toBe(100);
    await vi.advanceTimersByTimeAsync(120);
    expect(await run).toBe(true);
    expect(wakeAt).toEqual([180]);
    expect(heartbeat).toHaveBeenCalledWith(6000);
    expect([store.getDeviceType, store.activeTask, store.taskProgress]).toEqual([5, 'none', null]);
  });

  it.each([
    ['wake', false, true, false],
    ['read', true, false, false],
  ])('returns false when the %s stage says no', async (_stage, woke, read, expected) => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(woke);
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockResolvedValue(read);
    const store = await connectedStore();
    const run = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(400);
    expect(await run).toBe(expected);
    expect(store.activeTask).toBe('none');
  });

  it('cancels a read: readAll fails with "task canceled by user" and no task is left', async () => {
    let settle: (ok: boolean) => void = () => {};
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise((r) => (settle = r)));
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate').mockImplementation(() => settle(false));
    const store = await connectedStore();
    const run = store.readAll();
    const failure = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.activeTask).toBe('read');
    store.cancelCurrentTask();
    const error = await failure;
    expect([(error as Error).message, isTaskCanceledError(error), store.activeTask, store.isInitializing]).toEqual(['task canceled by user', true, 'none', false]);
    expect(terminate).toHaveBeenCalled();
  });

  it('writes with nothing changed: says so and finishes at 100', async () => {
    const store = await connectedStore();
    const run = store.writeConfig(new ProtocolParam());
    await vi.advanceTimersByTimeAsync(0);
    expect([store.activeTask, store.taskProgress]).toEqual(['save', 100]);
    await vi.advanceTimersByTimeAsync(120);
    expect(await run).toEqual({ changed: false, count: 0 });
    expect(toasts.warning).toHaveBeenCalledWith('No changes to save');
    expect(store.activeTask).toBe('none');
  });

  it.each([
    ['factoryReset', 'reset', 'reset timeout'],
    ['reboot', 'restart', 'reboot timeout'],
  ] as const)('%s runs under 12 s', async (action, method, message) => {
    vi.spyOn(ProtocolManager.prototype, method).mockImplementation(() => new Promise(() => {}));
    const store = await connectedStore();
    const failure = store[action]().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await failure).toBe(message);
  });

  const needLink: Array<[string, (s: SerialStore) => Promise<unknown>]> = [
    ['wakeAndRead', (s) => s.wakeAndRead()],
    ['wakeDevice', (s) => s.wakeDevice()],
    ['readAll', (s) => s.readAll()],
    ['writeConfig', (s) => s.writeConfig(new ProtocolParam())],
    ['factoryReset', (s) => s.factoryReset()],
    ['reboot', (s) => s.reboot()],
    ['rtuRelayControl', (s) => s.rtuRelayControl(0, 1)],
    ['refreshRealtimeDataOnce', (s) => s.refreshRealtimeDataOnce()],
    ['lorawanLinkTest', (s) => s.lorawanLinkTest()],
    ['lifecycleStatistics', (s) => s.lifecycleStatistics()],
    ['startChannelScan', (s) => s.startChannelScan()],
  ];
  it.each(needLink)('%s needs the link', async (_name, run) => {
    const store = freshStore();
    await expect(Promise.resolve().then(() => run(store))).rejects.toThrow('Device not connected');
  });
});

describe('channel scan and transmit indicator', () => {
  it('batches results every 80 ms, keeps a mean per key and the last 96, and lights the indicator for 500 ms', async () => {
    let report: (r: ChannelScanReport) => void = () => {};
    let notice: (r: LorawanTxNotify) => void = () => {};
    vi.spyOn(ProtocolManager.prototype, 'on_channel_scan_report').mockImplementation((l) => ((report = l), () => true));
    vi.spyOn(ProtocolManager.prototype, 'on_lorawan_tx_notify').mockImplementation((l) => ((notice = l), () => true));
    const store = await connectedStore();
    const result = (channel: number, rssiAvg: number): ChannelScanReport => ({ raw: [], frameType: 'result', round: 1, channel, sf: 7, rssiAvg });
    report(result(0, -80));
    report(result(0, -91));
    expect([store.channelScanRunning, store.channelScanResults.length]).toEqual([true, 0]);
    await vi.advanceTimersByTimeAsync(80);
    expect(store.channelScanLatest['0-7'].rssiAvg).toBe(-91);
    expect(store.channelScanHistory['0-7'].rssiAvg).toBe(-85);
    for (let i = 0; i < 100; i++) report(result(1, -70));
    await vi.advanceTimersByTimeAsync(80);
    expect(store.channelScanResults.length).toBe(96);
    report({ raw: [], frameType: 'error', error: 2 });
    expect([store.channelScanError, store.channelScanRunning]).toEqual([2, false]);

    notice({ port: 2, length: 3, ack: false, nextHeartbeatStatus: 'unknown', nextHeartbeatMs: null, nextHeartbeatAt: null, receivedAt: 0, raw: [] });
    expect(store.lorawanTxNotifyActive).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect([store.lorawanTxNotifyActive, store.lorawanTxNotifyLast?.port]).toEqual([false, 2]);

    store.resetChannelScanData();
    expect([store.channelScanResults, store.channelScanLatest, store.channelScanHistory, store.channelScanError]).toEqual([[], {}, {}, null]);
  });
});

describe('terminal log', () => {
  it('saves under the chosen name with ".log" added when missing, in the log line format', async () => {
    const written: Array<{ path: unknown; data: unknown }> = [];
    let chosen: string | null = '/home/u/capture';
    shell.on('plugin:dialog|save', ({ options }) => {
      expect(options).toEqual({ filters: [{ name: 'Log Files', extensions: ['log'] }], defaultPath: '2026_01_02_03_04_05.006.log' });
      return chosen;
    });
    shell.on('plugin:fs|write_text_file', ({ path, data }) => void written.push({ path, data }));
    const store = freshStore();
    store.addLog('rx', '4F4B', '2026-01-02 03:04:05.100');
    expect(await store.saveLogs(t)).toBe(true);
    chosen = '/home/u/CAPTURE.LOG';
    store.rxShowHex = true;
    expect(await store.saveLogs(t)).toBe(true);
    chosen = null;
    expect(await store.saveLogs(t)).toBe(false);
    expect(written).toEqual([
      { path: '/home/u/capture.log', data: '[2026-01-02 03:04:05.100] [RX] OK\n' },
      { path: '/home/u/CAPTURE.LOG', data: '[2026-01-02 03:04:05.100] [RX] OK\tHEX: 4F 4B\n' },
    ]);
    expect(toasts.success).toHaveBeenCalledTimes(2);
  });

  it('says when there is nothing to save, and toasts a failed write', async () => {
    shell.on('plugin:dialog|save', () => '/x/a.log');
    shell.on('plugin:fs|write_text_file', () => Promise.reject('Path not allowed: /x/a.log'));
    const store = freshStore();
    expect(await store.saveLogs(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.noDataToSave');
    store.addLog('tx', '01');
    expect(await store.saveLogs(t)).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.saveFailed: Path not allowed: /x/a.log');
  });

  it('names the default file after the local time', () => {
    expect(defaultLogFileName(new Date(2026, 10, 3, 14, 5, 6, 7))).toBe('2026_11_03_14_05_06.007.log');
  });

  it('clears the shown log and what is waiting', async () => {
    const store = freshStore();
    store.addLog('rx', '01');
    await vi.advanceTimersByTimeAsync(16);
    store.addLog('rx', '02');
    store.clearLogs();
    await vi.advanceTimersByTimeAsync(16);
    expect(store.logs).toEqual([]);
  });
});

describe('exclusive session', () => {
  it('closes the link, releases the listeners and refuses connects until released', async () => {
    shell.on('transport_status', () => true);
    const store = await connectedStore();
    await store.acquireExclusiveSerialSession();
    expect(shell.calls.filter((c) => c.name === 'transport_disconnect').length).toBe(2);
    expect([store.connected, store.exclusiveSessionActive, shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([false, true, 0, 0]);
    expect(await store.connectSerial(t)).toBe(false);
    expect(shell.calls.filter((c) => c.name === 'transport_connect').length).toBe(1);
    store.releaseExclusiveSerialSession();
    expect(await store.connectSerial(t)).toBe(true);
  });
});

describe('firmware upgrade bridge and snapshots', () => {
  it('carries raw frames both ways over the serial link and stops the engine on suspend', async () => {
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const store = await connectedStore();
    const bridge = store.getOtaBridge();
    const got: number[][] = [];
    const off = bridge.onData((chunk) => got.push(Array.from(chunk)));
    await bridge.sendRaw(Uint8Array.from([0xce, 0x01]));
    shell.emit('transport_data', { source: 0, direction: 'rx', hex: 'CE02' });
    off();
    shell.emit('transport_data', { source: 0, direction: 'rx', hex: 'CE03' });
    expect([bridge.kind, sent(), got]).toEqual(['serial', [{ data: 'ce01', sendHex: true, source: 0 }], [[0xce, 0x02]]]);
    bridge.suspendProtocol();
    expect(terminate).toHaveBeenCalled();
  });

  it('replaces only the link-test results of a snapshot, and drops both snapshots on request', async () => {
    const store = freshStore();
    store.resetLinkTestState();
    expect(store.protocolParam).toBeNull();
    const param = new ProtocolParam();
    param.info.dev_type = 19;
    param.link_test.lorawan.status = 'success';
    store.protocolParam = param;
    store.resetLinkTestState();
    expect([store.protocolParam!.info.dev_type, store.protocolParam!.link_test.lorawan.status, param.link_test.lorawan.status]).toEqual([19, new ProtocolParam().link_test.lorawan.status, 'success']);
    store.clearProtocolSnapshot();
    expect([store.protocolParam, store.deviceState]).toEqual([null, null]);
  });
});
