// The protocol engine's module loads on demand: a session made before it is in has no engine,
// loads it itself to connect, every device operation waits for the load in flight instead of
// failing, and the serial store's session takes its engine as soon as the module is in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import type { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import type { LinkTransport } from './linkTransport';

// The engine's module arrives when the case lets it (or fails to), as a slow chunk would.
const gate = { held: null as Promise<void> | null, failure: null as Error | null, loads: 0 };

function holdLoad(): () => void {
  let release: () => void = () => {};
  gate.held = new Promise<void>((resolve) => (release = resolve));
  return release;
}

afterEach(() => {
  gate.held = null;
  gate.failure = null;
  gate.loads = 0;
  vi.restoreAllMocks();
});

// Each case starts from modules that have not loaded the engine yet.
async function fresh() {
  vi.resetModules();
  vi.doMock('./engine', async (original) => {
    gate.loads += 1;
    if (gate.held) await gate.held;
    if (gate.failure) throw gate.failure;
    return original();
  });
  const [loader, sessions, links, serial] = await Promise.all([import('./engineLoader'), import('./DeviceSession'), import('./linkTransport'), import('@/stores/serial/session')]);
  const { createSerialState } = await import('@/stores/serial/state');
  return { loader, DeviceSession: sessions.DeviceSession, ConnectionState: links.ConnectionState, createSessionOwner: serial.createSessionOwner, createSerialState };
}

function fakeLink(connected: number): LinkTransport {
  const states: Array<(s: number) => void> = [];
  const link = {
    state: 0,
    transportKind: 'serial',
    connect: vi.fn(async () => {
      link.state = connected;
      states.forEach((cb) => cb(connected));
    }),
    disconnect: vi.fn(async () => undefined),
    send: vi.fn(async () => undefined),
    on_state_change: (cb: (s: number) => void) => void states.push(cb),
    on_data_received: () => undefined,
    on_device_state_change: (_cb: (s: DeviceState) => void) => undefined,
    on_param_change: (_cb: (p: ProtocolParam) => void) => undefined,
  };
  return link as unknown as LinkTransport;
}

describe('the protocol engine loaded on demand', () => {
  it('is missing until asked for: a session made before the module is in has no engine', async () => {
    const { loader, DeviceSession } = await fresh();
    const session = new DeviceSession({ transport: fakeLink(2) });
    expect(session.protocolManager).toBeNull();
    expect(() => loader.loadedEngine()).toThrow('The device protocol is not loaded');
    expect(gate.loads).toBe(0);
  });

  it('is loaded by a connect, which makes the engine once and hands it to the session owner', async () => {
    const { loader, DeviceSession, ConnectionState } = await fresh();
    const onEngine = vi.fn();
    const session = new DeviceSession({ transport: fakeLink(ConnectionState.CONNECTED), onEngine });
    await session.connectWithOptions({ port: 'p' }, 'p');
    expect(session.getState().connected).toBe(true);
    expect(onEngine).toHaveBeenCalledOnce();
    expect(onEngine).toHaveBeenCalledWith(session.protocolManager);
    await expect(loader.engineLoaded()).resolves.toBe(loader.loadedEngine());
    await expect(session.buildWriteCommands({} as ProtocolParam)).resolves.toEqual([]);
  });

  it('gives the serial session its engine once the module is in, without a connect', async () => {
    const { loader, createSessionOwner, createSerialState } = await fresh();
    const hooks = { onLinkLost: vi.fn(), onLateLink: vi.fn(), onChannelScanReport: vi.fn(), onLorawanTxNotify: vi.fn() };
    const session = createSessionOwner(createSerialState(), hooks).ensureSession();
    expect(session.protocolManager).toBeNull();
    await loader.loadEngine();
    await vi.waitFor(() => expect(session.protocolManager).not.toBeNull());
  });
});

// Right after a reload the back end may still hold a link: the stores say connected while the
// engine's module is still arriving, and an operation asked for then waits for it.
async function operationsOnAHeldLink() {
  const { loader, createSerialState, createSessionOwner, DeviceSession, ConnectionState } = await fresh();
  const [{ ProtocolManager }, { createDeviceTasks }, { createChannelScan }, { createBluetoothState }, { createBluetoothLink }, { createBluetoothTasks }, { ProtocolParam: Param }] = await Promise.all([
    import('../../protocol/ProtocolManager'),
    import('@/stores/serial/deviceTasks'),
    import('@/stores/serial/reports'),
    import('@/stores/bluetooth/state'),
    import('@/stores/bluetooth/link'),
    import('@/stores/bluetooth/tasks'),
    import('../../protocol/generated/recordTypes'),
  ]);
  const engine = {
    read_data: vi.spyOn(ProtocolManager.prototype, 'read_data').mockResolvedValue(true),
    channel_scan_query: vi.spyOn(ProtocolManager.prototype, 'channel_scan_query').mockResolvedValue(true),
    build_save_data_commands: vi.spyOn(ProtocolManager.prototype, 'build_save_data_commands').mockReturnValue(['CE DE 01 EC ED']),
  };
  const serial = createSerialState();
  const owner = createSessionOwner(serial, { onLinkLost: vi.fn(), onLateLink: vi.fn(), onChannelScanReport: vi.fn(), onLorawanTxNotify: vi.fn() });
  serial.connected.value = true;
  const tasks = createDeviceTasks(serial, owner);
  const scan = createChannelScan(serial, owner);
  const bluetooth = createBluetoothState();
  const bluetoothLink = createBluetoothLink(bluetooth);
  const bluetoothTasks = createBluetoothTasks(bluetooth, bluetoothLink);
  bluetoothLink.ensureSession();
  bluetooth.isConnected.value = true;
  const transport = fakeLink(ConnectionState.CONNECTED);
  await transport.connect({});
  const session = new DeviceSession({ transport, collectChanges: () => [{ instr: 0x21, index: 0 }], checkChanges: () => null });
  return { loader, engine, tasks, scan, bluetoothTasks, session, edited: new Param() };
}

/** The messages of an error and of the errors it was caused by. */
function causes(e: unknown): string[] {
  const found: string[] = [];
  for (let c = e; c instanceof Error; c = c.cause) found.push(c.message);
  return found;
}

type Operations = Awaited<ReturnType<typeof operationsOnAHeldLink>>;

describe('a device operation asked for while the engine is still loading', () => {
  let shell: FakeShell;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell({ transport_status: () => true, 'plugin:log|log': () => null });
  });
  afterEach(() => {
    vi.useRealTimers();
    shell.uninstall();
  });

  const cases: Array<[string, (o: Operations) => Promise<unknown>, unknown, (o: Operations) => unknown]> = [
    ['a serial device task', (o) => o.tasks.readAll(), true, (o) => o.engine.read_data],
    ['a report request', (o) => o.scan.queryChannelScan(), true, (o) => o.engine.channel_scan_query],
    ['a Bluetooth task', (o) => o.bluetoothTasks.readAll(), true, (o) => o.engine.read_data],
    ["the session's protocol call", (o) => o.session.readAll(), true, (o) => o.engine.read_data],
    ["a save's command preview", (o) => o.session.buildWriteCommands(o.edited), ['CE DE 01 EC ED'], (o) => o.engine.build_save_data_commands],
  ];

  it.each(cases)('%s waits for the load and then runs', async (_name, run, expected, reached) => {
    const release = holdLoad();
    const ops = await operationsOnAHeldLink();
    let settled = false;
    const result = run(ops).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(100);
    expect([settled, gate.loads]).toEqual([false, 1]);
    expect(reached(ops)).not.toHaveBeenCalled();
    release();
    await ops.loader.engineLoaded();
    await vi.advanceTimersByTimeAsync(500);
    await expect(result).resolves.toEqual(expected);
    expect(reached(ops)).toHaveBeenCalledOnce();
    expect(gate.loads).toBe(1);
  });

  it.each(cases)('%s fails with the load\'s own error when the load fails, and loads again when asked again', async (_name, run, expected) => {
    gate.failure = new Error('chunk unreachable');
    const ops = await operationsOnAHeldLink();
    const failure = await run(ops).catch((e: Error) => e);
    expect(String(failure)).toMatch(/^Error: Failed to load the device protocol: /);
    expect(causes(failure)).toContain('chunk unreachable');
    gate.failure = null;
    const retried = run(ops);
    await ops.loader.engineLoaded();
    await vi.advanceTimersByTimeAsync(500);
    await expect(retried).resolves.toEqual(expected);
    expect(gate.loads).toBe(2);
  });
});
