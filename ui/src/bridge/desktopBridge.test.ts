import { beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, reactive, ref, shallowRef } from 'vue';
import { createPinia, defineStore, setActivePinia } from 'pinia';
import '@/stores/serialStore';
import '@/stores/bluetoothStore';
import { createDesktopBridge, type BridgeHost, type BridgeRequest } from './desktopBridge';
import { BRIDGE_ERRORS as E } from './rules';
import { TerminalLog } from '@/link/terminalLog';

const TOKEN = 'a'.repeat(64);

// A terminal log of 2500 received records, the last one with a styled segment.
function terminalEntries() {
  const log = new TerminalLog({ onChange: () => undefined });
  for (let i = 0; i < 2500; i++) log.add('rx', i === 2499 ? '1B5B33316D4F4B' : '41', 't', i === 2499 ? [{ text: 'OK', hex: '4F4B', fg: 31, bg: 0, bold: false, dim: false, underline: false }] : [], '');
  log.flushAll();
  return log.entries;
}

function fakeHost() {
  const handlers = new Map<string, Set<(e: { payload: unknown; seq?: number }) => void>>();
  const completed: Array<{ id: string; result: unknown }> = [];
  const batches: string[][] = [];
  const sharedStores: number[] = [];
  let starts = 0;
  const serial: Record<string, unknown> = {
    connected: true,
    serialCfg: { port: '/dev/ttyUSB0', baud: 9600 },
    inputValue: '',
    protocolParam: { lorawan: { dev_eui: '01', a: 1, b: 1 } },
    logs: terminalEntries(),
    $id: 'serial',
    _p: {},
    readAll: vi.fn(async () => 'read'),
    writeConfig: vi.fn(async (p: unknown) => p),
    sendData: vi.fn(async () => undefined),
    dtuRoundTest: vi.fn(async () => 'round'),
    getOtaBridge: () => ({ kind: 'serial', sendRaw: vi.fn(async (b: Uint8Array) => b.length) }),
  };
  const host: BridgeHost = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (command === 'start_browser_service') return { running: true, url: `http://127.0.0.1:4000/#${TOKEN.slice(0, 63)}${starts++}` };
      if (command === 'stop_browser_service') return { running: false, url: null };
      if (command === 'get_platform') return 'linux';
      return { command, args };
    }) as BridgeHost['invoke'],
    send: vi.fn((command: string, args?: Record<string, unknown>) => {
      if (command === 'complete_browser_request') completed.push(args as { id: string; result: unknown });
      if (command === 'complete_browser_requests') {
        // As the host does: a shared copy of the stores goes back into each snapshot that names it.
        const { answers, stores } = args as { answers: Array<{ id: string; result: { value?: object }; stores?: number }>; stores?: object[] };
        for (const { id, result, stores: k } of answers) {
          if (k === undefined) completed.push({ id, result });
          else completed.push({ id, result: { ...result, value: { stores: stores![k], ...result.value } } });
        }
        batches.push(answers.map((a) => a.id));
        sharedStores.push(stores?.length ?? 0);
      }
    }),
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    appName: async () => 'OVTools',
    appVersion: async () => '1.0.0',
    appConfigDir: async () => '/cfg',
    joinPath: async (...p) => p.join('/'),
    readDir: async () => [],
    readTextFile: vi.fn(async (p: string) => `text of ${p}`),
    writeTextFile: vi.fn(async () => undefined),
    writeFile: vi.fn(async () => undefined),
    openDialog: vi.fn(async () => ['/home/u/a.bin', '/home/u/b.bin']),
    saveDialog: vi.fn(async () => '/home/u/out.json'),
    stores: () => ({ serial, bluetoothStore: { isConnected: false } }),
    logEntries: () => Array.from({ length: 300 }, (_, i) => ({ message: String(i) })),
    translator: (() => 'translated') as BridgeHost['translator'],
    storage: { getItem: (k: string) => ({ app_lang: 'en', desktop_classic_config_ui: '1' })[k] ?? null },
    documentPath: () => '/desktop/serial-config',
  };
  const emit = (event: string, payload: unknown, seq?: number) => handlers.get(event)?.forEach((h) => h({ payload, seq }));
  const count = () => [...handlers.values()].reduce((n, s) => n + s.size, 0);
  return { host, serial, emit, completed, batches, sharedStores, count };
}

describe('desktop bridge', () => {
  let h: ReturnType<typeof fakeHost>;
  let bridge: ReturnType<typeof createDesktopBridge>;
  let session = '';
  const call = (method: string, args?: unknown) => bridge.handleBrowserRequest({ id: 'r', session, method, args });

  beforeEach(async () => {
    h = fakeHost();
    bridge = createDesktopBridge(h.host);
    await bridge.startBrowserAccess();
    session = bridge.bridgeStatus.url!.split('#')[1];
  });

  it.each([
    ['an unknown method', 'nope', {}, E.unsupportedOperation],
    ['a store outside the allow-lists', 'store', { store: 'appStore', action: 'acquireDialogLock', params: [] }, E.unsupportedDevice],
    ['an action outside the allow-list', 'store', { store: 'serial', action: 'addLog', params: [] }, E.unsupportedDevice],
    ['an inherited name as the store', 'store', { store: 'constructor', action: 'readAll', params: [] }, E.unsupportedDevice],
    ['params that are not a list', 'store', { store: 'serial', action: 'readAll', params: {} }, E.invalidDeviceArgs],
    ['a write without baseline', 'store', { store: 'serial', action: 'writeConfig', params: [{}], identity: '/dev/ttyUSB0:01' }, E.deviceChangedSave],
    ['a write without configuration', 'store', { store: 'serial', action: 'writeConfig', params: [], baseline: {}, identity: '/dev/ttyUSB0:01' }, E.deviceChangedSave],
    ['a write to another device', 'store', { store: 'serial', action: 'writeConfig', params: [{}], baseline: {}, identity: '/dev/ttyUSB1:01' }, E.deviceChangedSave],
    ['a collection on another device', 'store', { store: 'serial', action: 'dtuRoundTest', params: [0], identity: 'x' }, E.deviceChangedCollect],
    ['an OTA action outside the list', 'ota', { store: 'serial', action: 'readAll', params: [] }, E.unsupportedOta],
    ['an OTA call on another store', 'ota', { store: 'logStore', action: 'sendRaw', params: [] }, E.unsupportedOta],
    ['an OTA operation the adapter lacks', 'ota', { store: 'serial', action: 'wake', params: [] }, E.unsupportedOtaTransport],
    ['a command outside the allow-list', 'native', { command: 'gateway_address_query', params: {} }, E.unsupportedCommand],
    ['the browser-service commands', 'native', { command: 'stop_browser_service', params: {} }, E.unsupportedCommand],
    ['a package read outside the picks', 'native', { command: 'read_ota_package_bytes', params: { path: '/etc/x' } }, E.pickFirst],
    ['path parts that are not texts', 'path', { paths: ['a', 1] }, E.invalidPath],
    ['a file read outside the picks', 'file', { action: 'readTextFile', path: '/etc/passwd' }, E.pickFirst],
    ['a write under the resources folder', 'file', { action: 'writeTextFile', path: '/cfg/resources/x.json', data: '' }, E.pickFirst],
    ['a ".." part', 'file', { action: 'readTextFile', path: '/cfg/resources/../secret' }, E.invalidFilePath],
    ['an unknown file action', 'file', { action: 'remove', path: '/cfg/resources/x' }, E.unsupportedFile],
    ['malformed bytes', 'native', { command: 'transport_send', params: { data: { __ovtools_wire: 'bytes', bytes: [999] } } }, 'Invalid binary payload'],
  ])('refuses %s', async (_name, method, args, message) => {
    const reply = await bridge.replyTo({ id: 'r', session, method, args });
    expect(reply).toEqual({ ok: false, error: message });
    expect(h.serial.readAll).not.toHaveBeenCalled();
  });

  it('refuses a request of an earlier session and every request while off', async () => {
    await expect(bridge.handleBrowserRequest({ id: 'r', session: 'old', method: 'state' } as BridgeRequest)).rejects.toThrow(E.sessionExpired);
    await bridge.stopBrowserAccess();
    await expect(call('state')).rejects.toThrow(E.sessionExpired);
  });

  it('answers the bootstrap with the desktop settings and no events', async () => {
    h.emit('transport_data', { n: 1 });
    const boot = (await call('bootstrap')) as Record<string, unknown>;
    expect(boot).toMatchObject({ name: 'OVTools', version: '1.0.0', platform: 'linux', configDir: '/cfg', language: 'en', theme: 'light', classic: true, route: '/desktop/serial-config', events: [], eventCursor: 1 });
    const stores = boot.stores as Record<string, Record<string, unknown>>;
    expect(Object.keys(stores)).toEqual(['serial', 'bluetoothStore', 'logStore']);
    expect(stores.serial.__identity).toBe('/dev/ttyUSB0:01');
    expect(stores.serial.logs).toHaveLength(2000);
    // Entries go as plain records, their texts made for the copy.
    const logs = stores.serial.logs as Array<Record<string, unknown>>;
    expect(logs[0]).toEqual({ id: 501, time: 't', direction: 'rx', hex: '41', ascii: 'A', time_diff: '', segments: [] });
    expect(logs[1999]).toEqual({
      id: 2500, time: 't', direction: 'rx', hex: '1B 5B 33 31 6D 4F 4B', ascii: '.[31mOK', time_diff: '',
      segments: [{ text: 'OK', hex: '4F4B', fg: 31, bg: 0, bold: false, dim: false, underline: false }],
    });
    expect(stores.serial).not.toHaveProperty('$id');
    expect(stores.serial).not.toHaveProperty('_p');
    expect(stores.serial).not.toHaveProperty('readAll');
    expect((stores.logStore.entries as unknown[]).length).toBe(200);
    expect(stores.bluetoothStore.__identity).toBe('');
  });

  it('keeps the newest 256 of 300 events and answers those past the cursor', async () => {
    for (let i = 1; i <= 300; i++) h.emit('transport_data', { i });
    h.emit('not_mirrored', {});
    const ring = bridge.eventRing();
    expect([ring.length, ring[0].id, ring.at(-1)!.id]).toEqual([256, 45, 300]);
    const all = (await call('state', { cursor: 0 })) as { events: { id: number }[]; eventCursor: number };
    expect(all.events).toHaveLength(256);
    expect(((await call('state', { cursor: 298 })) as typeof all).events.map((e) => e.id)).toEqual([299, 300]);
    expect(((await call('state', { cursor: 300 })) as typeof all).events).toEqual([]);
    expect(((await call('state', { cursor: 'x' })) as typeof all).events).toHaveLength(256);
  });

  it('starts the event ids again at 1 after stop and start while revisions keep rising', async () => {
    h.emit('transport_status', {});
    const before = ((await call('state')) as { revision: number }).revision;
    await bridge.stopBrowserAccess();
    expect(h.count()).toBe(0);
    expect(bridge.eventRing()).toEqual([]);
    await bridge.startBrowserAccess();
    session = bridge.bridgeStatus.url!.split('#')[1];
    h.emit('transport_status', { again: true });
    const after = (await call('state')) as { revision: number; events: { id: number }[] };
    expect(after.events.map((e) => e.id)).toEqual([1]);
    expect(after.revision).toBeGreaterThan(before);
  });

  it('runs a store action with the browser patch and answers result and state', async () => {
    const answer = (await call('store', { store: 'serial', action: 'readAll', params: [], patch: { inputValue: 'AT', connected: false }, cursor: 0 })) as { result: unknown; state: { stores: { serial: Record<string, unknown> } } };
    expect(answer.result).toBe('read');
    expect(h.serial.inputValue).toBe('AT');
    expect(h.serial.connected).toBe(true);
    expect(answer.state.stores.serial.inputValue).toBe('AT');
  });

  it('passes a function argument on as the desktop translator', async () => {
    await call('store', { store: 'serial', action: 'sendData', params: [{ __ovtools_wire: 'translator' }] });
    expect((h.serial.sendData as ReturnType<typeof vi.fn>).mock.calls[0][0]).toBe(h.host.translator);
  });

  it('writes both sides changes of different fields and refuses one changed on both', async () => {
    const baseline = { lorawan: { dev_eui: '01', a: 1, b: 1 } };
    h.serial.protocolParam = { lorawan: { dev_eui: '01', a: 1, b: 7 } };
    const ok = (await call('store', { store: 'serial', action: 'writeConfig', params: [{ lorawan: { dev_eui: '01', a: 5, b: 1 } }], baseline, identity: '/dev/ttyUSB0:01' })) as { result: unknown };
    expect(ok.result).toEqual({ lorawan: { dev_eui: '01', a: 5, b: 7 } });
    await expect(call('store', { store: 'serial', action: 'writeConfig', params: [{ lorawan: { dev_eui: '01', a: 1, b: 2 } }], baseline, identity: '/dev/ttyUSB0:01' })).rejects.toThrow(E.configChanged);
  });

  it('lets a browser read and write only files picked for it, and the resources for reading', async () => {
    await expect(call('native', { command: 'read_ota_package_bytes', params: { path: '/cfg/resources/p.ota' } })).resolves.toEqual({ command: 'read_ota_package_bytes', args: { path: '/cfg/resources/p.ota' } });
    await expect(call('file', { action: 'writeTextFile', path: '/home/u/out.json', data: '{}' })).rejects.toThrow(E.pickFirst);
    await expect(call('file', { action: 'save', options: {} })).resolves.toBe('/home/u/out.json');
    await call('file', { action: 'writeTextFile', path: '/home/u/out.json', data: '{}' });
    expect(h.host.writeTextFile).toHaveBeenCalledWith('/home/u/out.json', '{}');
    // Bytes only: anything else would empty the picked file.
    for (const data of ['text', [1, 2], { 0: 1 }, undefined]) await expect(call('file', { action: 'writeFile', path: '/home/u/out.json', data })).rejects.toThrow('Invalid binary payload');
    expect(h.host.writeFile).not.toHaveBeenCalled();
    await call('file', { action: 'writeFile', path: '/home/u/out.json', data: { __ovtools_wire: 'buffer', bytes: [7, 8] } });
    expect(h.host.writeFile).toHaveBeenCalledWith('/home/u/out.json', new Uint8Array([7, 8]).buffer);
    await call('file', { action: 'open', options: { multiple: true } });
    // A browser's import reads under the same size bound as the desktop's.
    await call('file', { action: 'readTextFile', path: '/home/u/out.json', options: { maxBytes: 1024 } });
    expect(h.host.readTextFile).toHaveBeenLastCalledWith('/home/u/out.json', { maxBytes: 1024 });
    await expect(call('native', { command: 'parse_ota_v1_file', params: { path: '/home/u/b.bin' } })).resolves.toMatchObject({ command: 'parse_ota_v1_file' });
    await bridge.stopBrowserAccess();
    expect(bridge.pickedPaths().size).toBe(0);
  });

  it('passes an allowed command through and sends bytes to the OTA adapter as a byte array', async () => {
    await expect(call('native', { command: 'get_serial_ports', params: {} })).resolves.toEqual({ command: 'get_serial_ports', args: {} });
    await expect(call('ota', { store: 'serial', action: 'sendRaw', params: [{ __ovtools_wire: 'bytes', bytes: [1, 2, 3] }] })).resolves.toBe(3);
    await expect(call('path', { paths: ['/cfg', 'resources'] })).resolves.toBe('/cfg/resources');
  });

  it('answers each forwarded request, also a failure; answers ready together go in one call', async () => {
    h.emit('browser-request', { id: 'x1', session, method: 'nope' });
    h.emit('browser-request', { id: 'x2', session, method: 'state', args: { cursor: 0 } });
    h.emit('browser-request', { session, method: 'state' });
    await vi.waitFor(() => expect(h.completed).toHaveLength(2));
    expect(h.completed).toEqual(expect.arrayContaining([
      { id: 'x1', result: { ok: false, error: E.unsupportedOperation } },
      { id: 'x2', result: expect.objectContaining({ ok: true }) },
    ]));
    expect(h.batches).toEqual([['x1', 'x2']]);

    // A lone answer takes the single form.
    h.emit('browser-request', { id: 'x3', session, method: 'path', args: { paths: ['a'] } });
    await vi.waitFor(() => expect(h.completed).toHaveLength(3));
    expect(h.completed[2]).toEqual({ id: 'x3', result: { ok: true, value: 'a' } });
    expect(h.batches).toHaveLength(1);
  });

  it('answers state polls that come one right after another from one copy of the stores, each with its own revision', async () => {
    const copies = vi.spyOn(h.host, 'stores');
    const poll = (id: string, seq: number) => h.emit('browser-request', { id, session, method: 'state', args: { cursor: 0 } }, seq);
    const baud = (id: string) => {
      const reply = h.completed.find((c) => c.id === id)!.result as { value: { revision: number; stores: { serial: { serialCfg: { baud: number } } } } };
      return [reply.value.stores.serial.serialCfg.baud, reply.value.revision];
    };
    poll('s1', 10);
    poll('s2', 11);
    // What another event's handler would do between two polls.
    (h.serial.serialCfg as { baud: number }).baud = 19200;
    poll('s3', 13);
    poll('s4', 14);
    await vi.waitFor(() => expect(h.completed).toHaveLength(4));
    expect(copies).toHaveBeenCalledTimes(2);
    // The four answers go together, each copy of the stores once.
    expect(h.batches).toEqual([['s1', 's2', 's3', 's4']]);
    expect(h.sharedStores).toEqual([2]);
    // A poll in a later run of events copies again, though its number follows.
    (h.serial.serialCfg as { baud: number }).baud = 38400;
    poll('s5', 15);
    // A poll that comes without a number (not from the shell's event run) takes its own copy.
    poll('s6', undefined as unknown as number);
    await vi.waitFor(() => expect(h.completed).toHaveLength(6));
    expect(copies).toHaveBeenCalledTimes(4);
    const [, first] = baud('s1');
    expect(['s1', 's2', 's3', 's4', 's5', 's6'].map(baud)).toEqual([
      [9600, first],
      [9600, first + 1],
      [19200, first + 2],
      [19200, first + 3],
      [38400, first + 4],
      [38400, first + 5],
    ]);
  });

  it('copies a store with the values its reactive wrappers show', async () => {
    setActivePinia(createPinia());
    const useProbe = defineStore('probe', () => {
      const cfg = ref({ port: '/dev/ttyUSB0', nested: { baud: 9600 } });
      const count = ref(2);
      const doubled = computed(() => count.value * 2);
      const holder = reactive({ inner: ref('unwrapped'), list: [{ a: 1 }] });
      const logs = shallowRef([{ text: 'x' }]);
      const picked = ref(new Set(['a']));
      const bytes = ref(new Uint8Array([1, 2]));
      const act = () => undefined;
      return { cfg, count, doubled, holder, logs, picked, bytes, act };
    });
    const store = useProbe();
    store.cfg.nested.baud = 115200;
    store.count = 3;
    const probeBridge = createDesktopBridge({ ...h.host, stores: () => ({ probe: store as unknown as Record<string, unknown> }) });
    await probeBridge.startBrowserAccess();
    const reply = await probeBridge.replyTo({ id: 'p', session: probeBridge.bridgeStatus.url!.split('#')[1], method: 'state' });
    const value = JSON.parse(JSON.stringify(reply)).value;
    expect(value.stores.probe).toEqual({
      cfg: { port: '/dev/ttyUSB0', nested: { baud: 115200 } },
      count: 3,
      doubled: 6,
      holder: { inner: 'unwrapped', list: [{ a: 1 }] },
      logs: [{ text: 'x' }],
      picked: { __ovtools_wire: 'set', values: ['a'] },
      bytes: { __ovtools_wire: 'bytes', bytes: [1, 2] },
      __identity: '',
    });
    // The next poll reads the values anew.
    store.count = 4;
    store.cfg = { port: '/dev/ttyACM0', nested: { baud: 9600 } };
    const again = await probeBridge.replyTo({ id: 'q', session: probeBridge.bridgeStatus.url!.split('#')[1], method: 'state' });
    const next = JSON.parse(JSON.stringify(again)).value.stores.probe;
    expect([next.count, next.doubled, next.cfg.port]).toEqual([4, 8, '/dev/ttyACM0']);
  });

  it('drops its listeners when the service does not start', async () => {
    await bridge.stopBrowserAccess();
    (h.host.invoke as ReturnType<typeof vi.fn>).mockRejectedValueOnce('Browser assets unavailable. Build the frontend first.');
    await expect(bridge.startBrowserAccess()).rejects.toBe('Browser assets unavailable. Build the frontend first.');
    expect(h.count()).toBe(0);
    expect(bridge.bridgeStatus.running).toBe(false);
  });
});
