import { afterEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import type { BridgeSnapshot } from './client';
import { createStateMirror, POLL_INTERVAL_MS, type MirroredStore } from './mirror';

function fakeStore(id: string, state: Record<string, unknown>): MirroredStore {
  const store = { $id: id, ...state } as MirroredStore;
  store.$patch = (patch) => Object.assign(store, patch);
  return store;
}

function snapshot(revision: number, serial: Record<string, unknown>, events: BridgeSnapshot['events'] = [], eventCursor = 0): BridgeSnapshot {
  return { revision, stores: { serial, logStore: { entries: [{ type: 'info', message: `r${revision}` }] } }, events, eventCursor };
}

function rig() {
  const client = {
    callDirect: vi.fn(),
    callQueued: vi.fn(),
    deliverEvents: vi.fn((s: Pick<BridgeSnapshot, 'eventCursor'>) => (cursor = Math.max(cursor, s.eventCursor))),
    currentEventCursor: () => cursor,
    desktopConnected: ref(false),
  };
  let cursor = 0;
  const log: unknown[][] = [];
  const mirror = createStateMirror(client, (id) => (id === 'serial' ? ['inputValue', 'serialCfg'] : []), () => ({ replaceEntries: (e) => log.push(e) }));
  return { client, mirror, log };
}

describe('state mirror', () => {
  afterEach(() => vi.useRealTimers());

  it('ignores a snapshot older than the one applied, events included', () => {
    const { client, mirror } = rig();
    const store = fakeStore('serial', { connected: false });
    mirror.register(store);
    mirror.applySnapshot(snapshot(9, { connected: true }));
    mirror.applySnapshot(snapshot(7, { connected: false }, [{ id: 1, name: 'transport_data', payload: {} }], 1));
    expect(store.connected).toBe(true);
    expect(client.deliverEvents).toHaveBeenCalledTimes(1);
  });

  it('keeps a browser edit of a writable field until a store action carries it', async () => {
    const { client, mirror, log } = rig();
    const store = fakeStore('serial', { inputValue: '', ports: [] });
    mirror.register(store);
    mirror.applySnapshot(snapshot(1, { inputValue: '', ports: [], protocolParam: { a: 1 }, __identity: '/dev/x:01' }));
    store.inputValue = 'AT';
    store.ports = ['local'];
    mirror.applySnapshot(snapshot(2, { inputValue: '', ports: ['/dev/x'] }));
    expect(store.inputValue).toBe('AT');
    expect(store.ports).toEqual(['/dev/x']);
    expect(log.at(-1)).toEqual([{ type: 'info', message: 'r2' }]);

    client.callQueued.mockResolvedValue({ result: 'done', state: snapshot(3, { inputValue: 'AT', ports: [] }) });
    await expect(mirror.callStoreAction(store, 'sendData', ['x'])).resolves.toBe('done');
    expect(client.callQueued).toHaveBeenCalledWith('store', {
      store: 'serial',
      action: 'sendData',
      params: ['x'],
      patch: { inputValue: 'AT', serialCfg: undefined },
      cursor: 0,
      baseline: undefined,
      identity: undefined,
    });
  });

  it('sends the last applied device configuration and identity as the write baseline', async () => {
    const { client, mirror } = rig();
    const store = fakeStore('serial', {});
    mirror.applySnapshot(snapshot(1, { protocolParam: { lorawan: { dev_eui: '01' } }, __identity: '/dev/x:01' }));
    mirror.register(store);
    client.callQueued.mockResolvedValue({ result: true, state: snapshot(2, {}) });
    await mirror.callStoreAction(store, 'writeConfig', [{}]);
    expect(client.callQueued.mock.calls[0][1]).toMatchObject({ baseline: { lorawan: { dev_eui: '01' } }, identity: '/dev/x:01' });
  });

  it('polls 250 ms after each poll ends and reports the connection by the last outcome', async () => {
    vi.useFakeTimers();
    const { client, mirror } = rig();
    client.callDirect.mockRejectedValueOnce(new Error('503: ')).mockResolvedValue(snapshot(2, {}));
    client.desktopConnected.value = true;
    const stop = mirror.startSync(snapshot(1, {}));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.callDirect).toHaveBeenCalledTimes(1);
    expect(client.desktopConnected.value).toBe(false);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
    expect(client.callDirect).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.callDirect).toHaveBeenLastCalledWith('state', { cursor: 0 });
    expect(client.deliverEvents).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 4);
    expect(client.callDirect).toHaveBeenCalledTimes(2);
  });
});
