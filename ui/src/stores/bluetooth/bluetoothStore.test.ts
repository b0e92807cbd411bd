import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { setLang } from '@/i18n';
import { loadEngine } from '@/link';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { ProtocolManager } from '../../../protocol/ProtocolManager';
import { ReceivePath } from '../../../protocol/receivePath';
import { BluetoothFlowState, useBluetoothStore } from '../bluetoothStore';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const DEVICE = { id: 'AA:BB:CC:00:00:01', name: 'N-AB-0011223344', address: 'AA:BB:CC:00:00:01', rssi: -60, services: [] };
let shell: FakeShell;
const called = (name: string) => shell.calls.filter((c) => c.name === name);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5));
  setLang('en');
  localStorage.clear();
  Object.values(toasts).forEach((f) => f.mockClear());
  shell = installFakeShell({
    transport_connect: () => null,
    transport_disconnect: () => null,
    transport_send: () => null,
    scan_bluetooth_stream: () => null,
    stop_bluetooth_scan: () => null,
    'plugin:log|log': () => null,
  });
  setActivePinia(createPinia());
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  shell.uninstall();
});

async function connected() {
  const store = useBluetoothStore();
  store.initRuntime();
  const done = store.connect(DEVICE);
  await vi.advanceTimersByTimeAsync(0);
  expect(await done).toBe(true);
  return store;
}

describe('heartbeat period', () => {
  it.each([
    [0, 1],
    ['abc', 5],
    [55, 40],
    ['', 5],
    [null, 5],
    [12.6, 13],
    ['7', 7],
  ])('setHeartbeatInterval(%j) stores %i', (value, stored) => {
    const store = useBluetoothStore();
    store.setHeartbeatInterval(value);
    expect(store.heartbeatIntervalSec).toBe(stored);
  });

  it('gives the engine the user period at connect', async () => {
    const spy = vi.spyOn(ProtocolManager.prototype, 'set_heartbeat_interval');
    const store = useBluetoothStore();
    store.setHeartbeatInterval(9);
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(spy).toHaveBeenLastCalledWith(9000);
  });
});

describe('start-up sync', () => {
  it.each([
    { recovered: true, held: true, closed: 1 },
    { recovered: true, held: false, closed: 0 },
    // A first page never closes a link: a test or another page may hold it.
    { recovered: false, held: true, closed: 0 },
  ])('a Bluetooth link the back end holds at start ($held, recovered page $recovered) is closed $closed time(s)', async ({ recovered, held, closed }) => {
    shell.uninstall();
    shell = installFakeShell({ transport_disconnect: () => null, 'plugin:log|log': () => null }, 'main', recovered);
    shell.on('transport_status', ({ source }) => source === 1 && held);
    const store = useBluetoothStore();
    await vi.advanceTimersByTimeAsync(0);
    expect(called('transport_status').map((c) => c.args)).toEqual(recovered ? [{ source: 1 }] : []);
    expect(called('transport_disconnect').map((c) => c.args)).toEqual(Array(closed).fill({ source: 1 }));
    expect(store.isConnected).toBe(false);
  });

  it('leaves a link the page opened meanwhile alone', async () => {
    shell.uninstall();
    shell = installFakeShell({ transport_connect: () => null, 'plugin:log|log': () => null }, 'main', true);
    let answer: (open: boolean) => void = () => {};
    shell.on('transport_status', () => new Promise<boolean>((r) => (answer = r)));
    const store = useBluetoothStore();
    store.initRuntime();
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(0);
    expect(await done).toBe(true);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(called('transport_disconnect')).toHaveLength(0);
    expect(store.isConnected).toBe(true);
  });
});

describe('connect attempts', () => {
  it('connects with the default service choice and sets the pending automatic read', async () => {
    const store = await connected();
    expect(called('transport_connect')[0].args).toEqual({
      config: {
        source: 1,
        serial: null,
        bluetooth: { device_id: DEVICE.id, device_name: null, service_uuid: null, rx_characteristic_uuid: null, tx_characteristic_uuid: null },
      },
    });
    expect([store.isConnected, store.flowState, store.currentConfig?.device_id, store.currentDeviceName]).toEqual([true, BluetoothFlowState.Connected, DEVICE.id, DEVICE.name]);
    expect([store.consumePendingAutoRead(), store.consumePendingAutoRead()]).toEqual([true, false]);
  });

  it.each([
    ['500 ms after the disconnect', 500, 700],
    ['after the cool-down', 1500, 0],
  ])('a connect %s waits out the rest of the 1200 ms cool-down', async (_name, gapMs, waitMs) => {
    const store = await connected();
    await store.disconnect();
    await vi.advanceTimersByTimeAsync(gapMs);
    const done = store.connect(DEVICE);
    if (waitMs > 0) {
      await vi.advanceTimersByTimeAsync(waitMs - 1);
      expect(called('transport_connect')).toHaveLength(1);
      expect(store.getReconnectCooldownRemainingMs()).toBe(1);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(true);
    expect(called('transport_connect')).toHaveLength(2);
  });

  it('a cancel during a connect returns false without a toast and closes the link that opens late', async () => {
    let open!: () => void;
    shell.on('transport_connect', () => new Promise<void>((r) => (open = r)));
    const store = useBluetoothStore();
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(100);
    expect(store.flowState).toBe(BluetoothFlowState.Connecting);
    store.cancelConnectionAttempt();
    expect([store.connectAttempting, store.flowState]).toEqual([false, BluetoothFlowState.Idle]);
    open();
    await vi.advanceTimersByTimeAsync(200);
    expect(await done).toBe(false);
    expect(store.isConnected).toBe(false);
    expect(called('transport_disconnect').length).toBeGreaterThan(0);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it('a connect that never finishes fails after 12 s with the toast', async () => {
    shell.on('transport_connect', () => new Promise(() => {}));
    const store = useBluetoothStore();
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await done).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('Connection failed: connect timeout');
    expect([store.isConnected, store.connectAttempting, store.pendingAutoRead, store.flowState]).toEqual([false, false, false, BluetoothFlowState.Idle]);
  });

  it('a connect that opens only after its time-out is closed again and not shown as connected', async () => {
    let open!: () => void;
    shell.on('transport_connect', () => new Promise<void>((r) => (open = r)));
    await loadEngine();
    const store = useBluetoothStore();
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await done).toBe(false);
    const closes = called('transport_disconnect').length;
    open();
    await vi.advanceTimersByTimeAsync(200);
    expect([store.isConnected, store.flowState]).toEqual([false, BluetoothFlowState.Idle]);
    expect(called('transport_disconnect').length).toBeGreaterThan(closes);
  });

  // A link nobody wants any more is being closed (the host's answer held) when the user connects again.
  it.each([
    {
      name: 'a link that opened after its connect timed out',
      giveUp: async (store: ReturnType<typeof useBluetoothStore>, open: () => () => void) => {
        await vi.advanceTimersByTimeAsync(12_000);
        open()();
      },
    },
    {
      name: 'the link of a cancelled connect',
      giveUp: async (store: ReturnType<typeof useBluetoothStore>) => {
        await vi.advanceTimersByTimeAsync(100);
        store.cancelConnectionAttempt();
      },
    },
  ])('a connect made while $name is being closed gets its own link, which that close leaves open', async ({ giveUp }) => {
    let open!: () => void;
    shell.on('transport_connect', () => new Promise<void>((r) => (open = r)));
    await loadEngine();
    const store = useBluetoothStore();
    const first = store.connect(DEVICE);
    let closed!: () => void;
    shell.on('transport_disconnect', () => {
      shell.on('transport_disconnect', () => null);
      return new Promise<void>((r) => (closed = r));
    });
    await giveUp(store, () => open);
    await vi.advanceTimersByTimeAsync(0);
    expect(closed).toBeDefined();

    shell.on('transport_connect', () => null);
    const again = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(0);
    closed();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await again).toBe(true);
    // The first attempt, given up but maybe still running in the host, ends without touching the new link.
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await first).toBe(false);
    expect([store.isConnected, store.flowState]).toEqual([true, BluetoothFlowState.Connected]);
    expect(['transport_data', 'transport_status', 'bluetooth_disconnect'].map((e) => shell.listeners(e))).toEqual([1, 1, 1]);
  });

  it('a connect asked for while the link is being closed follows the close instead of being given up by it', async () => {
    const store = await connected();
    let closed!: () => void;
    shell.on('transport_disconnect', () => {
      shell.on('transport_disconnect', () => null);
      return new Promise<void>((r) => (closed = r));
    });
    const closing = store.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    const again = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(0);
    closed();
    await closing;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await again).toBe(true);
    expect(called('transport_connect')).toHaveLength(2);
    expect([store.isConnected, store.flowState]).toEqual([true, BluetoothFlowState.Connected]);
  });

  it('refuses a second connect while one runs, without making the first one stale', async () => {
    let open!: () => void;
    shell.on('transport_connect', () => new Promise<void>((r) => (open = r)));
    const store = useBluetoothStore();
    const first = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(0);
    expect(await store.connect(DEVICE)).toBe(false);
    expect(toasts.info).toHaveBeenCalledWith('Connecting to device...');
    expect(store.connectAttempting).toBe(true);
    open();
    expect(await first).toBe(true);
    expect([store.connectAttempting, store.isConnected]).toEqual([false, true]);
  });
});

describe('session reset', () => {
  const LINK_EVENTS = ['transport_data', 'transport_status', 'bluetooth_disconnect'];

  it('a link that cannot be closed gives way to a new session, and only that one hears the link', async () => {
    const received = vi.spyOn(ReceivePath.prototype, 'push_recv_data');
    const store = await connected();
    shell.on('transport_disconnect', () => Promise.reject('adapter gone'));
    const closing = store.disconnect();
    await vi.advanceTimersByTimeAsync(100);
    await closing;
    expect(called('transport_disconnect')).toHaveLength(2);
    expect(LINK_EVENTS.map((e) => shell.listeners(e))).toEqual([0, 0, 0]);

    shell.on('transport_disconnect', () => null);
    const again = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(1200);
    expect(await again).toBe(true);
    expect(LINK_EVENTS.map((e) => shell.listeners(e))).toEqual([1, 1, 1]);
    received.mockClear();
    shell.emit('transport_data', { source: 1, hex: 'CEDE01', direction: 'rx' });
    expect(received).toHaveBeenCalledTimes(1);
    // A loss report reaches the new session alone and leaves nothing attached.
    shell.emit('bluetooth_disconnect', null);
    expect(store.isConnected).toBe(false);
    expect(LINK_EVENTS.map((e) => shell.listeners(e))).toEqual([0, 0, 0]);
  });
});

describe('link adaptor', () => {
  it('gives the engine only received Bluetooth records', async () => {
    const store = await connected();
    const got: number[][] = [];
    store.getOtaBridge().onData((chunk) => got.push(Array.from(chunk)));
    shell.emit('transport_data', { source: 0, hex: 'cede0100ed', direction: 'rx' });
    shell.emit('transport_data', { source: 1, hex: 'aa', direction: 'tx' });
    shell.emit('transport_data', { source: 1, hex: 'abc', direction: 'rx' });
    shell.emit('transport_data', { source: 1, hex: 'CE DE', direction: 'rx' });
    expect(got).toEqual([[0xce, 0xde]]);
  });

  it('sends lower-case hex with source 1 and follows a dropped link', async () => {
    const store = await connected();
    const drops = vi.fn();
    store.getOtaBridge().onDisconnect(drops);
    await store.sendRaw(new Uint8Array([0xce, 0x0a]));
    expect(called('transport_send')[0].args).toEqual({ data: 'ce0a', sendHex: true, source: 1 });
    shell.emit('transport_status', { source: 0, connected: false });
    expect(store.isConnected).toBe(true);
    shell.emit('bluetooth_disconnect', null);
    expect([store.isConnected, drops.mock.calls.length]).toEqual([false, 1]);
  });
});

describe('wake and read', () => {
  it('a device that never answers the wake gets two attempts of 6.5 s, a toast and a closed link', async () => {
    const wake = vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(() => new Promise(() => {}));
    const store = await connected();
    const done = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(140 + 6500);
    expect(wake).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(180 + 6500);
    expect(wake).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(await done).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('Wake failed');
    expect(called('transport_disconnect')).toHaveLength(1);
    expect([store.isConnected, store.isInitializing, store.activeTask]).toEqual([false, false, 'none']);
  });

  it.each([
    ['answers at once', [true], true, 'success'],
    ['answers false, then true', [false, true], true, 'success'],
    ['answers false twice', [false, false], false, 'warning'],
  ] as const)('a read that %s', async (_name, answers, result, toast) => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    const read = vi.spyOn(ProtocolManager.prototype, 'read_data');
    for (const a of answers) read.mockResolvedValueOnce(a);
    const store = await connected();
    const done = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await done).toBe(result);
    expect(read).toHaveBeenCalledTimes(answers.length);
    expect(toasts[toast]).toHaveBeenCalledWith(result ? 'Read complete' : 'Read failed or timeout');
    expect(store.isConnected).toBe(true);
  });

  it('a read that never ends times out after 30 s and closes the link', async () => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise(() => {}));
    const store = await connected();
    const done = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(140 + 30_000 + 200);
    expect(await done).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('Read failed or timeout: read timeout');
    expect(store.isConnected).toBe(false);
  });

  it('a cancelled read ends silently', async () => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise(() => {}));
    const store = await connected();
    const done = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(500);
    expect(store.activeTask).toBe('read');
    store.cancelReadOperation();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await done).toBe(false);
    expect(toasts.error).not.toHaveBeenCalled();
    expect([store.isConnected, store.activeTask, store.isInitializing]).toEqual([true, 'none', false]);
  });
});

describe('scanning', () => {
  it('disconnects a connected device, waits 180 ms, clears the list and then scans', async () => {
    const store = await connected();
    store.devices = [DEVICE];
    const done = store.startScan(2);
    await vi.advanceTimersByTimeAsync(179);
    expect([store.isConnected, store.scanPrepareRunning, called('scan_bluetooth_stream').length]).toEqual([false, true, 0]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(store.devices).toEqual([]);
    expect(called('scan_bluetooth_stream')[0].args).toEqual({ durationSecs: 2 });
  });

  it('a second start during the teardown does nothing', async () => {
    const store = useBluetoothStore();
    const first = store.startScan();
    const second = store.startScan();
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, second]);
    expect(called('scan_bluetooth_stream')).toHaveLength(1);
  });

  it('a connect asked for during the teardown follows it in place of the scan', async () => {
    const store = await connected();
    const scan = store.startScan(3);
    await vi.advanceTimersByTimeAsync(100);
    expect(store.scanPrepareRunning).toBe(true);
    const done = store.connect(DEVICE);
    await vi.advanceTimersByTimeAsync(80);
    await scan;
    expect(store.flowState).toBe(BluetoothFlowState.Connecting);
    // The rest of the cool-down that the teardown's disconnect started.
    await vi.advanceTimersByTimeAsync(1020);
    expect(await done).toBe(true);
    expect(called('scan_bluetooth_stream')).toEqual([]);
    expect(called('transport_connect')).toHaveLength(2);
    expect([store.isConnected, store.isScanning, store.flowState, store.pendingAutoRead]).toEqual([true, false, BluetoothFlowState.Connected, true]);
    expect(toasts.error).not.toHaveBeenCalled();
    expect(toasts.info).not.toHaveBeenCalled();
  });

  it('passes every scan update into the device list', async () => {
    let finish!: () => void;
    shell.on('scan_bluetooth_stream', () => new Promise<void>((r) => (finish = r)));
    const store = useBluetoothStore();
    const done = store.startScan(3);
    await vi.advanceTimersByTimeAsync(180);
    expect(store.isScanning).toBe(true);
    shell.emit('bluetooth_scan_update', [DEVICE]);
    expect(store.devices).toEqual([DEVICE]);
    finish();
    await done;
    expect([store.isScanning, store.flowState]).toEqual([false, BluetoothFlowState.Idle]);
  });

  it('forces a stop when the host does not end the scan in time', async () => {
    shell.on('scan_bluetooth_stream', () => new Promise(() => {}));
    const store = useBluetoothStore();
    const done = store.startScan(3);
    await vi.advanceTimersByTimeAsync(180 + 4199);
    expect(called('stop_bluetooth_scan')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(called('stop_bluetooth_scan')).toHaveLength(1);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it.each([
    ['Scan canceled by user', null],
    ['Bluetooth powered off', 'System Bluetooth is off. Turn it on and try again.'],
    ['Bluetooth permission denied', 'Bluetooth permission is required. Allow Nearby devices in system settings; Android 11 and earlier also require location permission.'],
    ['Bluetooth adapter state unavailable', 'Unable to check system Bluetooth status. Check Bluetooth and app permissions, then try again.'],
    ['No Bluetooth adapters found', 'No Bluetooth adapter found. Plug one in or switch Bluetooth on, then try again.'],
  ])('a scan failing with "%s" shows its toast', async (failure, toast) => {
    shell.on('scan_bluetooth_stream', () => Promise.reject(failure));
    const store = useBluetoothStore();
    const done = store.startScan();
    await vi.advanceTimersByTimeAsync(200);
    await done;
    if (toast) expect(toasts.error).toHaveBeenCalledWith(toast);
    else expect(toasts.error).not.toHaveBeenCalled();
    expect([store.isScanning, store.scanPrepareRunning]).toEqual([false, false]);
  });
});

describe('browser mode', () => {
  it('allows browsers every action of the store but the three local ones, and no field', async () => {
    const { remoteStoreActions, remoteWritableFields } = await import('@/platform/browser/runtimeStore');
    const store = useBluetoothStore() as unknown as Record<string, unknown>;
    const allowed = remoteStoreActions.bluetoothStore;
    expect(allowed).toHaveLength(25);
    expect(allowed.filter((a) => typeof store[a] !== 'function')).toEqual([]);
    expect(allowed.filter((a) => ['initRuntime', 'isTaskCanceledError', 'getOtaBridge'].includes(a))).toEqual([]);
    expect(remoteWritableFields.bluetoothStore).toEqual([]);
  });
});
