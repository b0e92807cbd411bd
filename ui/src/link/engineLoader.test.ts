// The protocol engine's module loads on demand: a session made before it is in has no engine and
// says so, loads it itself to connect, and the serial store's session takes its engine as soon as
// the module is in, whoever loaded it.
import { describe, expect, it, vi } from 'vitest';
import type { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import type { LinkTransport } from './linkTransport';

// Each case starts from modules that have not loaded the engine yet.
async function fresh() {
  vi.resetModules();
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
  it('is missing until asked for: a session has no engine and its command preview says why', async () => {
    const { loader, DeviceSession } = await fresh();
    const session = new DeviceSession({ transport: fakeLink(2) });
    expect(session.protocolManager).toBeNull();
    expect(() => loader.loadedEngine()).toThrow('The device protocol is still loading');
    expect(() => session.buildWriteCommands({} as ProtocolParam)).toThrow('The device protocol is still loading');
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
    expect(session.buildWriteCommands({} as ProtocolParam)).toEqual([]);
  });

  it('gives the serial session its engine once the module is in, without a connect', async () => {
    const { loader, createSessionOwner, createSerialState } = await fresh();
    const hooks = { onLinkLost: vi.fn(), onChannelScanReport: vi.fn(), onLorawanTxNotify: vi.fn() };
    const session = createSessionOwner(createSerialState(), hooks).ensureSession();
    expect(session.protocolManager).toBeNull();
    await loader.loadEngine();
    await vi.waitFor(() => expect(session.protocolManager).not.toBeNull());
  });
});
