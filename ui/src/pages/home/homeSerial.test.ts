import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { createHomeSerial, type HomeSerialDeps, type HomeSerialStore } from './homeSerial';
import type { HomeCandidate } from './homeCandidates';

const CANCELED = 'task canceled by user';
const production = { apiVersion: 'rovaline-safe-serial-v1', mode: 'production' };
const safeBoundStatus = { apiVersion: 'rovaline-safe-serial-v1', mode: 'safe-bound', baud: 9600, dataBits: 7, stopBits: 2, parity: 'odd', flowControl: 'none' };

const dev = (port: string, extra: Partial<HomeCandidate> = {}): HomeCandidate => ({
  port,
  baud: 115200,
  dataBits: 8,
  stopBits: 1,
  parityBits: 0,
  devEui: `EUI-${port}`,
  deviceType: 1,
  deviceModel: 'M1',
  ...extra,
});

interface Scan {
  at: number;
  ports: string[] | null | undefined;
  silent: boolean | undefined;
}

// A serial store that lists `os.ports` and whose detection finds what `os.find` answers for the
// ports it is given, at once.
function fakeSerial() {
  const os = { ports: [] as string[], find: (_ports: string[]): HomeCandidate[] => [] };
  const scans: Scan[] = [];
  const t0 = Date.now();
  const store = reactive({
    connected: false,
    connecting: false,
    autoDetecting: false,
    autoDetectCanceling: false,
    get effectiveConnected(): boolean {
      return !this.autoDetecting && this.connected;
    },
    serialCfg: { port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 },
    ports: [] as string[],
    autoDetectCandidates: [] as HomeCandidate[],
    getDeviceType: 0,
    protocolParam: null as unknown,
    taskProgress: null as number | null,
    initProgress: null as number | null,
    rovalineSafeSerialBound: false,
    loadPorts: vi.fn(async () => {
      if (!store.rovalineSafeSerialBound) store.ports = [...os.ports];
    }),
    startPortWatcher: vi.fn(),
    stopPortWatcher: vi.fn(),
    startAutoDetect: vi.fn(async (opts: { ports?: string[] | null; silent?: boolean }) => {
      if (store.rovalineSafeSerialBound || store.autoDetecting || store.connected) return;
      scans.push({ at: Date.now() - t0, ports: opts.ports, silent: opts.silent });
      store.autoDetecting = true;
      store.autoDetectCandidates = [];
      await Promise.resolve();
      store.autoDetectCandidates = os.find(opts.ports ?? []);
      store.autoDetecting = false;
    }),
    cancelAutoDetect: vi.fn(async () => {
      if (store.autoDetecting) store.autoDetectCanceling = true;
    }),
    stopAutoDetect: vi.fn(async () => {
      store.autoDetecting = false;
      store.autoDetectCanceling = false;
    }),
    clearAutoDetectCandidates: vi.fn(() => {
      store.autoDetectCandidates = [];
    }),
    connectSerial: vi.fn(async () => {
      store.connected = true;
      return true;
    }),
    connectSerialCandidate: vi.fn(async (c: HomeCandidate) => {
      store.serialCfg.port = c.port;
      store.connected = true;
      return true;
    }),
    wakeDevice: vi.fn(async () => true),
    wakeAndRead: vi.fn(async () => true),
    disconnect: vi.fn(async () => {
      store.connected = false;
    }),
    toggleConnection: vi.fn(async () => {
      store.connected = !store.connected;
    }),
    isTaskCanceledError: (e: unknown) => (e instanceof Error ? e.message : String(e)) === CANCELED,
  });
  return { store: store as HomeSerialStore & typeof store, os, scans };
}

function sessionStore() {
  const map = new Map<string, string>();
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

function rig(options: { status?: unknown; statusFails?: boolean; browserMode?: boolean } = {}) {
  const { store, os, scans } = fakeSerial();
  const storage = sessionStore();
  const toasts: string[] = [];
  const api = {
    getRovalineSafeSerialStatus: vi.fn(async () => {
      if (options.statusFails) throw new Error('Command get_rovaline_safe_serial_status not found');
      return options.status ?? production;
    }),
    authorizeRovalineSafeSerialConnect: vi.fn(async () => ({ port: '/dev/ttyBOUND', baud: 9600, dataBits: 7, stopBits: 2, parity: 'even', flowControl: 'none' })),
    revokeRovalineSafeSerialConnect: vi.fn(async () => null),
  };
  const navigate = vi.fn();
  const deps: HomeSerialDeps = {
    serial: store,
    api,
    navigate,
    storage,
    notify: { warning: (text) => toasts.push(`warning ${text}`), error: (text) => toasts.push(`error ${text}`) },
    t: (key) => key,
    browserMode: options.browserMode ?? false,
  };
  const home = createHomeSerial(deps);
  return { home, store, os, scans, storage, toasts, api, navigate };
}

type Rig = ReturnType<typeof rig>;
let current: Rig | null = null;
function start(options: Parameters<typeof rig>[0] = {}): Rig {
  current = rig(options);
  return current;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  current?.home.dispose();
  current = null;
  vi.useRealTimers();
});

const run = (ms = 12_000) => vi.advanceTimersByTimeAsync(ms);

describe('automatic search', () => {
  interface Row {
    name: string;
    ports: string[];
    current?: string;
    delayFlag?: string;
    // scan number (from 0) -> whether the device on port "A" answers
    finds?: (scan: number) => boolean;
    plug?: { at: number; ports: string[] };
    scans: Array<[number, string[]]>;
  }
  const rows: Row[] = [
    { name: 'entry: one quiet scan after 350 ms', ports: ['A', 'B'], finds: () => true, scans: [[350, ['A', 'B']]] },
    { name: 'entry that finds nothing: no retry', ports: ['A', 'B'], scans: [[350, ['A', 'B']]] },
    { name: 'the current port is probed first', ports: ['A', 'B'], current: 'B', scans: [[350, ['B', 'A']]] },
    { name: 'after a reset: 1000 ms, and one retry 1500 ms after an empty scan', ports: ['A', 'B'], delayFlag: '1', scans: [[1000, ['A', 'B']], [2500, ['A', 'B']]] },
    { name: 'after a reset, found at once: no retry', ports: ['A'], delayFlag: '1', finds: () => true, scans: [[1000, ['A']]] },
    { name: 'a flag other than "1" is an ordinary entry', ports: ['A'], delayFlag: '0', scans: [[350, ['A']]] },
    { name: 'no port: nothing probed', ports: [], scans: [] },
    { name: 'no port after a reset: nothing probed, no retry', ports: [], delayFlag: '1', scans: [] },
    {
      name: 'a plugged adapter: its port alone after 800 ms, then all ports 1500 ms later',
      ports: ['A'],
      plug: { at: 5000, ports: ['A', 'C'] },
      scans: [[350, ['A']], [5800, ['C']], [7300, ['A', 'C']]],
    },
    {
      name: 'a plugged adapter that answers: no retry',
      ports: ['A'],
      finds: (n) => n === 1,
      plug: { at: 5000, ports: ['A', 'C'] },
      scans: [[350, ['A']], [5800, ['C']]],
    },
  ];

  it.each(rows)('$name', async (row) => {
    const { home, store, os, scans, storage } = start();
    os.ports = row.ports;
    os.find = (ports) => {
      const n = scans.length - 1;
      return row.finds?.(n) ? ports.slice(0, 1).map((p) => dev(p)) : [];
    };
    if (row.current) store.serialCfg.port = row.current;
    if (row.delayFlag !== undefined) storage.setItem('serial_config_delay_home_scan', row.delayFlag);
    if (row.plug) {
      const plug = row.plug;
      setTimeout(() => {
        os.ports = plug.ports;
        store.ports = [...plug.ports]; // what the port watcher would list
      }, plug.at);
    }
    await home.activate();
    await run();
    expect(scans.map((s) => [s.at, s.ports])).toEqual(row.scans);
    expect(scans.every((s) => s.silent === true)).toBe(true);
    expect(storage.map.has('serial_config_delay_home_scan')).toBe(false);
    expect(home.homeReady.value).toBe(true);
    expect(home.scanScheduled.value).toBe(false);
    expect(store.startPortWatcher).toHaveBeenCalledTimes(1);
  });

  it('marks the pending scan, and a new activation replaces it', async () => {
    const { home, os, scans } = start();
    os.ports = ['A'];
    await home.activate();
    expect(home.scanScheduled.value).toBe(true);
    await run(200);
    home.deactivate();
    expect(home.scanScheduled.value).toBe(false);
    await home.activate();
    await run(200);
    expect(scans).toEqual([]);
    await run(200);
    expect(scans.map((s) => s.at)).toEqual([550]);
  });

  it('leaving the page cancels the pending scan and the detection, and drops the list when connected', async () => {
    const { home, store, os, scans } = start();
    os.ports = ['A'];
    await home.activate();
    store.connected = true;
    store.autoDetectCandidates = [dev('A')];
    home.deactivate();
    await run();
    expect(scans).toEqual([]);
    expect(store.stopPortWatcher).toHaveBeenCalled();
    expect(store.cancelAutoDetect).toHaveBeenCalled();
    expect(store.autoDetectCandidates).toEqual([]);
    expect([home.active.value, home.homeReady.value]).toEqual([false, false]);
  });

  it('probes nothing while a link is up or a detection runs', async () => {
    const { home, store, os, scans } = start();
    os.ports = ['A'];
    store.connected = true;
    await home.activate();
    await run();
    expect(scans).toEqual([]);
    expect(store.startAutoDetect).not.toHaveBeenCalled();
  });

  it('a refresh while a link is up says why it does not scan', async () => {
    const { home, store, os, scans, toasts } = start();
    os.ports = ['A'];
    store.connected = true;
    await home.activate();
    await home.refresh();
    await run();
    expect(scans).toEqual([]);
    expect(toasts).toEqual(['warning desktop.serialConnectPanel.scanWhileConnected']);
  });

  it('after a disconnect that leaves no card, searches again; with cards left, keeps them', async () => {
    const { home, store, os, scans } = start();
    os.ports = ['A', 'B'];
    os.find = (ports) => ports.map((p) => dev(p));
    store.connected = true;
    await home.activate();
    await run();
    expect([scans, home.scanScheduled.value]).toEqual([[], false]);
    // Back from the configuration page with the link up: the list was dropped on leaving.
    await store.disconnect();
    await nextTick();
    expect(home.scanScheduled.value).toBe(true);
    await run();
    expect(scans.map((s) => [s.ports, s.silent])).toEqual([[['A', 'B'], true]]);
    expect(home.cards.value.map((c) => c.port)).toEqual(['A', 'B']);
    store.connected = true;
    await nextTick();
    await store.disconnect();
    await run();
    expect(scans).toHaveLength(1);
    expect(home.cards.value.map((c) => c.port)).toEqual(['A', 'B']);
  });

  it('in browser mode schedules nothing, while the refresh button still scans, not silently', async () => {
    const { home, os, scans } = start({ browserMode: true });
    os.ports = ['A', 'B'];
    await home.activate();
    expect(home.scanScheduled.value).toBe(false);
    await run();
    expect(scans).toEqual([]);
    await home.refresh();
    expect(scans.map((s) => [s.ports, s.silent])).toEqual([[['A', 'B'], undefined]]);
  });

  it('the refresh button stops a running detection instead of starting one', async () => {
    const { home, store, os } = start();
    os.ports = ['A'];
    await home.activate();
    store.autoDetecting = true;
    await home.refresh();
    expect(store.stopAutoDetect).toHaveBeenCalledTimes(1);
    expect(store.startAutoDetect).not.toHaveBeenCalled();
    expect(home.scanScheduled.value).toBe(false);
  });
});

describe('start-up gate', () => {
  it.each<[string, Parameters<typeof rig>[0], string]>([
    ['a failing status command', { statusFails: true }, 'invalid'],
    ['an answer of another version', { status: { apiVersion: 'v2', mode: 'production' } }, 'invalid'],
    ['an unknown mode', { status: { apiVersion: 'rovaline-safe-serial-v1', mode: 'open' } }, 'invalid'],
    ['invalid mode', { status: { apiVersion: 'rovaline-safe-serial-v1', mode: 'invalid' } }, 'invalid'],
    ['safe-bound mode', { status: safeBoundStatus }, 'safe-bound'],
  ])('%s: lists no port, probes nothing, and is ready', async (_name, options, mode) => {
    const { home, store, os, scans } = start(options);
    os.ports = ['A'];
    await home.activate();
    await run();
    expect([home.mode.value, home.gateSettled.value, home.homeReady.value, home.production.value]).toEqual([mode, true, true, false]);
    expect(store.loadPorts).not.toHaveBeenCalled();
    expect(store.startPortWatcher).not.toHaveBeenCalled();
    expect(scans).toEqual([]);
    await home.refresh();
    await home.openManualDialog();
    expect([scans.length, home.manualShown.value]).toEqual([0, false]);
  });

  it('safe-bound: binds the store and copies the bound line, not the port', async () => {
    const { home, store, api } = start({ status: safeBoundStatus });
    store.serialCfg.port = '/dev/ttyUSB0';
    await home.activate();
    await home.awaitGate();
    expect(store.rovalineSafeSerialBound).toBe(true);
    expect(store.serialCfg).toEqual({ port: '/dev/ttyUSB0', baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 });
    expect(home.safeBound.value).toBe(true);
    expect(api.getRovalineSafeSerialStatus).toHaveBeenCalledTimes(1);
  });

  it('asks for the status once per page instance', async () => {
    const { home, api } = start();
    await Promise.all([home.activate(), home.refresh(), home.openManualDialog()]);
    home.deactivate();
    await home.activate();
    expect(api.getRovalineSafeSerialStatus).toHaveBeenCalledTimes(1);
  });
});

describe('candidates and selection', () => {
  it('the first device found becomes the selection; a later answer for its port replaces its card', async () => {
    const { home, store } = start();
    await home.activate();
    store.autoDetectCandidates = [dev('A', { baud: 9600, parityBits: 2 })];
    await nextTick();
    expect(home.selectedKey.value).toBe('A-9600-8-1-2-EUI-A');
    expect(store.serialCfg).toMatchObject({ port: 'A', baud: 9600, parity_bits: 2 });
    store.autoDetectCandidates = [dev('A', { baud: 115200, devEui: 'NEW' })];
    await nextTick();
    expect(home.cards.value.map((c) => c.devEui)).toEqual(['NEW']);
    expect(home.selectedKey.value).toBe('A-115200-8-1-0-NEW');
  });

  it('keeps the chosen card while the list changes around it, and falls back to the first', async () => {
    const { home, store } = start();
    await home.activate();
    store.autoDetectCandidates = [dev('A'), dev('B')];
    await nextTick();
    home.selectCandidate(store.autoDetectCandidates[1]);
    store.autoDetectCandidates = [dev('A', { deviceType: 2 }), dev('B')];
    await nextTick();
    expect(home.selectedCandidate.value?.port).toBe('B');
    store.autoDetectCandidates = [dev('A'), dev('C')];
    await nextTick();
    expect(home.selectedCandidate.value?.port).toBe('A');
    store.autoDetectCandidates = [];
    await nextTick();
    expect(home.selectedKey.value).toBe('');
  });

  it('while connected: the device on the link first and selected, other ports disabled except the point-to-point DTU', async () => {
    const { home, store } = start();
    await home.activate();
    store.autoDetectCandidates = [dev('A'), dev('B'), dev('D', { deviceModel: 'CORVO-DTU' })];
    await nextTick();
    home.selectCandidate(store.autoDetectCandidates[1]);
    store.protocolParam = { lorawan: { dev_eui: 'FROM-DEVICE' } };
    store.getDeviceType = 5;
    store.connected = true;
    await nextTick();
    const cards = home.cards.value;
    expect(cards.map((c) => [c.port, c.devEui, c.deviceType])).toEqual([
      ['B', 'FROM-DEVICE', 5],
      ['A', 'EUI-A', 1],
      ['D', 'EUI-D', 1],
    ]);
    expect(cards.map((c) => [home.isCardSelected(c), home.isCardDisabled(c)])).toEqual([
      [true, false],
      [false, true],
      [false, false],
    ]);
    expect(home.panelState.value).toBe('success');
    // A detection makes the link count as down.
    store.autoDetecting = true;
    expect(home.connected.value).toBeNull();
  });
});

describe('opening a device', () => {
  async function withCandidate(options: Parameters<typeof rig>[0] = {}) {
    const r = start(options);
    await r.home.activate();
    r.store.autoDetectCandidates = [dev('A'), dev('B')];
    await nextTick();
    return r;
  }

  it('connects, wakes, hands the link over and opens the configuration page', async () => {
    const { home, store, storage, navigate, toasts } = await withCandidate();
    await home.openCandidate(store.autoDetectCandidates[1]);
    expect(store.connectSerialCandidate).toHaveBeenCalledWith(expect.objectContaining({ port: 'B' }), expect.any(Function), { silent: true });
    expect(store.wakeDevice).toHaveBeenCalledTimes(1);
    expect(storage.getItem('serial_config_home_entry')).toBe('{"state":"connected","errorCode":""}');
    expect(navigate).toHaveBeenCalledWith('/desktop/serial-config');
    expect([toasts, home.busy.value, home.lastConnected.value?.port]).toEqual([[], false, 'B']);
  });

  it('on the port already open: no new connection', async () => {
    const { home, store, navigate } = await withCandidate();
    Object.assign(store.serialCfg, { port: 'A' });
    store.connected = true;
    await home.openCandidate(store.autoDetectCandidates[0]);
    expect(store.connectSerialCandidate).not.toHaveBeenCalled();
    expect(store.disconnect).not.toHaveBeenCalled();
    expect(navigate).toHaveBeenCalledWith('/desktop/serial-config');
  });

  it('on another port: closes that link first', async () => {
    const { home, store } = await withCandidate();
    Object.assign(store.serialCfg, { port: 'A' });
    store.connected = true;
    await home.openCandidate(store.autoDetectCandidates[1]);
    expect(store.disconnect).toHaveBeenCalledTimes(1);
    expect(store.connectSerialCandidate.mock.invocationCallOrder[0]).toBeGreaterThan(store.disconnect.mock.invocationCallOrder[0]);
  });

  it('stops a running detection and waits for it before connecting', async () => {
    const { home, store } = await withCandidate();
    store.autoDetecting = true;
    store.cancelAutoDetect.mockImplementation(async () => {
      setTimeout(() => (store.autoDetecting = false), 130);
    });
    const opening = home.openCandidate(store.autoDetectCandidates[0]);
    await vi.advanceTimersByTimeAsync(100);
    expect(store.connectSerialCandidate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    await opening;
    expect(store.connectSerialCandidate).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (s: Rig['store']) => void, string[]]>([
    ['wake answered false', (s) => s.wakeDevice.mockResolvedValue(false), ['error bluetooth.connect_wake_failed']],
    ['connect refused', (s) => s.connectSerialCandidate.mockResolvedValue(false), ['error bluetooth.connect_wake_failed']],
    ['wake failing', (s) => s.wakeDevice.mockRejectedValue(new Error('wake timeout')), ['error bluetooth.connect_wake_failed']],
    ['cancelled by the user', (s) => s.wakeDevice.mockRejectedValue(new Error(CANCELED)), []],
  ])('%s: stays home, closes the link, stores nothing', async (_name, fault, expected) => {
    const { home, store, storage, navigate, toasts } = await withCandidate();
    fault(store);
    await home.openCandidate(store.autoDetectCandidates[0]);
    expect(toasts).toEqual(expected);
    expect(navigate).not.toHaveBeenCalled();
    expect(storage.map.size).toBe(0);
    expect(store.connected).toBe(false);
    expect(home.busy.value).toBe(false);
  });

  it('terminal icon: on the open port goes straight to the assistant; on another port does nothing', async () => {
    const { home, store, navigate } = await withCandidate();
    home.selectCandidate(store.autoDetectCandidates[0]);
    store.connected = true;
    await home.openAssistant(store.autoDetectCandidates[1]);
    expect([navigate.mock.calls.length, store.serialCfg.port]).toEqual([0, 'A']);
    await home.openAssistant(store.autoDetectCandidates[0]);
    expect(navigate.mock.calls).toEqual([['/desktop/serial-assistant']]);
    expect(store.connectSerialCandidate).not.toHaveBeenCalled();
  });

  it('a point-to-point DTU opens its own page with the candidate as query, the link closed', async () => {
    const { home, store, navigate } = await withCandidate();
    await home.openCandidate(dev('/dev/ttyUSB7', { deviceModel: ' Corvo-DTU ', baud: 0, deviceType: 23 }));
    expect(store.stopAutoDetect).toHaveBeenCalled();
    expect(store.disconnect).toHaveBeenCalled();
    expect(store.connectSerialCandidate).not.toHaveBeenCalled();
    expect(navigate).toHaveBeenCalledWith('/desktop/private-protocol', {
      port: '/dev/ttyUSB7',
      baud: '115200',
      dataBits: '8',
      stopBits: '1',
      parityBits: '0',
      devEui: 'EUI-/dev/ttyUSB7',
      deviceType: '23',
      deviceModel: 'Corvo-DTU',
    });
  });

  it.each<[string, (s: Rig['store']) => void, string[], boolean]>([
    ['connects and opens the assistant', () => {}, [], true],
    ['a refused connect', (s) => s.connectSerialCandidate.mockResolvedValue(false), ['error bluetooth.connectFailed'], false],
    ['a failing connect', (s) => s.connectSerialCandidate.mockRejectedValue(new Error('EBUSY')), ['error desktop.serialAssistantPage.connectFailed'], false],
    ['a cancelled connect', (s) => s.connectSerialCandidate.mockRejectedValue(new Error(CANCELED)), [], false],
  ])('terminal icon: %s', async (_name, fault, expected, opened) => {
    const { home, store, navigate, toasts } = await withCandidate();
    fault(store);
    await home.openAssistant(store.autoDetectCandidates[0]);
    expect(toasts).toEqual(expected);
    expect(navigate.mock.calls).toEqual(opened ? [['/desktop/serial-assistant']] : []);
  });
});

describe('manual connection', () => {
  it('without a port warns and keeps the dialog', async () => {
    const { home, store, toasts } = start();
    await home.activate();
    await home.openManualDialog();
    await home.submitManual();
    expect(toasts).toEqual(['warning desktop.serialConnectPanel.noPortAvailable']);
    expect(home.manualShown.value).toBe(true);
    expect(store.connectSerial).not.toHaveBeenCalled();
  });

  it('fills the form from the settings and the listed ports', async () => {
    const { home, store, os } = start();
    os.ports = ['/dev/ttyUSB0', '/dev/ttyUSB1'];
    Object.assign(store.serialCfg, { port: '', baud: 0, data_bits: 7, stop_bits: 2, parity_bits: 2 });
    await home.openManualDialog();
    expect({ ...home.form }).toEqual({ port: '/dev/ttyUSB0', baud: 115200, data_bits: 7, stop_bits: 2, parity_bits: 2 });
  });

  it.each<[string, (s: Rig['store']) => void, string[], boolean]>([
    ['connect refused', (s) => s.connectSerial.mockResolvedValue(false), ['error bluetooth.connectFailed'], true],
    ['wake refused: the link is closed again', (s) => s.wakeDevice.mockResolvedValue(false), ['error bluetooth.wake_failed'], true],
    ['wake failing', (s) => s.wakeDevice.mockRejectedValue(new Error('wake timeout')), ['error bluetooth.connect_wake_failed'], true],
    ['success', () => {}, [], false],
  ])('%s', async (_name, fault, expected, revoked) => {
    const { home, store, toasts, api, navigate, storage } = start();
    storage.setItem('serial_config_connect_from_home', '1');
    home.form.port = '/dev/ttyUSB3';
    home.form.baud = 9600;
    fault(store);
    await home.submitManual();
    expect(toasts).toEqual(expected);
    expect(store.serialCfg).toMatchObject({ port: '/dev/ttyUSB3', baud: 9600 });
    expect(api.revokeRovalineSafeSerialConnect).toHaveBeenCalledTimes(revoked ? 1 : 0);
    expect(store.connected).toBe(!revoked);
    if (!revoked) {
      expect(navigate).toHaveBeenCalledWith('/desktop/serial-config');
      expect([storage.getItem('serial_config_entry_from_home'), storage.getItem('serial_config_connect_from_home')]).toEqual(['1', null]);
    } else expect(navigate).not.toHaveBeenCalled();
  });

  it('while a link opened by hand is coming up, shows only what that link knows, not the selected card', async () => {
    const { home, store } = start();
    await home.activate();
    store.autoDetectCandidates = [dev('A')];
    await nextTick();
    expect(home.selectedCandidate.value?.port).toBe('A');
    let woken: (ok: boolean) => void = () => undefined;
    store.wakeDevice.mockImplementation(() => new Promise<boolean>((resolve) => (woken = resolve)));
    home.form.port = 'Z';
    const attempt = home.submitManual();
    await vi.waitFor(() => expect(store.wakeDevice).toHaveBeenCalled());
    expect(home.connected.value).toMatchObject({ port: 'Z', devEui: '', deviceType: 0, deviceModel: '' });
    expect(home.shown.value?.port).toBe('Z');
    expect(home.cards.value.map((c) => [c.port, c.devEui])).toEqual([
      ['Z', ''],
      ['A', 'EUI-A'],
    ]);
    woken(false);
    await attempt;
  });

  it('the assistant panel opens the assistant once the link is up, and forgets that 100 ms after a failed connect', async () => {
    const { home, store, navigate } = start();
    home.form.port = 'A';
    await home.toggleAssistantConnection();
    await nextTick();
    expect(navigate).toHaveBeenCalledWith('/desktop/serial-assistant');

    await home.toggleAssistantConnection(); // connected: disconnects
    expect(store.disconnect).toHaveBeenCalledTimes(1);
    navigate.mockClear();
    store.toggleConnection.mockImplementation(async () => undefined);
    await home.toggleAssistantConnection();
    await run(100);
    store.connected = true;
    await nextTick();
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('safe-bound buttons', () => {
  it('opens the bound configuration once at a time with the binding applied', async () => {
    const { home, store, api, storage, navigate } = start({ status: safeBoundStatus });
    await home.activate();
    let finish: (v: boolean) => void = () => {};
    store.wakeAndRead.mockImplementation(() => new Promise<boolean>((r) => (finish = r)));
    const first = home.openBoundConfig();
    await vi.waitFor(() => expect(store.wakeAndRead).toHaveBeenCalled());
    expect(home.safeEntryRunning.value).toBe(true);
    await home.openBoundConfig();
    expect(api.authorizeRovalineSafeSerialConnect).toHaveBeenCalledTimes(1);
    expect(store.serialCfg).toEqual({ port: '/dev/ttyBOUND', baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 2 });
    finish(true);
    await first;
    expect(storage.getItem('rovaline_safe_bound_config_entry')).toBe('{"state":"ready","errorCode":""}');
    expect(navigate).toHaveBeenCalledWith('/desktop/serial-config');
    expect([home.safeEntryRunning.value, home.busy.value]).toEqual([false, false]);
  });

  it('a failed bound entry still opens the configuration page and says so', async () => {
    const { home, store, storage, navigate, toasts, api } = start({ status: safeBoundStatus });
    await home.activate();
    store.connectSerial.mockResolvedValue(false);
    await home.openBoundConfig();
    expect(storage.getItem('rovaline_safe_bound_config_entry')).toBe('{"state":"failed","errorCode":"safe-serial-connect-failed"}');
    expect(navigate).toHaveBeenCalledWith('/desktop/serial-config');
    expect(toasts).toEqual(['error bluetooth.connect_wake_failed']);
    expect(api.revokeRovalineSafeSerialConnect).toHaveBeenCalledTimes(1);
  });

  it('is ignored outside safe-bound mode', async () => {
    const { home, api } = start();
    await home.activate();
    await home.openBoundConfig();
    expect(api.authorizeRovalineSafeSerialConnect).not.toHaveBeenCalled();
  });

  it.each<[string, boolean, boolean, string, string]>([
    ['both steps succeed', false, false, 'succeeded', ''],
    ['the disconnect fails', true, false, 'failed', 'safe-serial-disconnect-failed'],
    ['the revoke fails', false, true, 'failed', 'safe-serial-revoke-failed'],
    ['both fail: the first failure counts', true, true, 'failed', 'safe-serial-disconnect-failed'],
  ])('"Disconnect Device": %s', async (_name, disconnectFails, revokeFails, state, code) => {
    const { home, store, api, toasts } = start({ status: safeBoundStatus });
    await home.activate();
    store.connected = true;
    if (disconnectFails) store.disconnect.mockRejectedValue(new Error('serial disconnect timeout'));
    if (revokeFails) api.revokeRovalineSafeSerialConnect.mockRejectedValue(new Error('revoke failed'));
    const done = home.disconnectBound();
    if (state === 'failed') await expect(done).rejects.toThrow(disconnectFails ? 'serial disconnect timeout' : 'revoke failed');
    else await done;
    expect(api.revokeRovalineSafeSerialConnect).toHaveBeenCalledTimes(1);
    expect({ ...home.safeDisconnect, id: home.safeDisconnect.id !== '' }).toEqual({ state, errorCode: code, id: true });
    expect(toasts).toEqual(
      state === 'failed' ? [`error desktop.serialAssistantPage.disconnectFailed: ${disconnectFails ? 'serial disconnect timeout' : 'revoke failed'}`] : [],
    );
  });
});
