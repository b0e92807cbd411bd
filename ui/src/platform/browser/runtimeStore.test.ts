import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { build_frame } from '../../../protocol/frame';

// A browser page whose desktop answers each call with the next of `answers`; `bodies` are the calls sent.
async function browserPage(answers: unknown[]) {
  const bodies: Array<{ method: string; args: Record<string, unknown> }> = [];
  vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
    bodies.push(JSON.parse(String(init.body)));
    return new Response(JSON.stringify({ ok: true, value: answers[bodies.length - 1] }));
  });
  vi.resetModules();
  document.documentElement.setAttribute('data-ovtools-browser', '');
  return { bodies, client: await import('./index') };
}

// The device stores as a browser page sees them: remote stores seeded from the bootstrap data whose
// actions run on the desktop with the page's edits of writable fields.
describe('remote store in a browser page', () => {
  afterEach(() => {
    document.documentElement.removeAttribute('data-ovtools-browser');
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('starts from the bootstrap snapshot, carries writable edits with an action and applies the answer', async () => {
    const answers = [
      { name: 'OVTools', version: '1', platform: 'linux', configDir: '/cfg', revision: 1, eventCursor: 0, events: [], stores: { serial: { ports: ['/dev/a'], inputValue: '', connected: false, __identity: '' } } },
      { result: null, state: { revision: 2, eventCursor: 0, events: [], stores: { serial: { ports: ['/dev/b'], inputValue: 'AT', connected: false, __identity: '' } } } },
    ];
    const { bodies, client } = await browserPage(answers);
    const { useSerialStore } = await import('@/stores/serialStore');
    await client.bootstrapDesktop();
    setActivePinia(createPinia());

    const store = useSerialStore();
    expect(store.ports).toEqual(['/dev/a']);
    await store.startPortWatcher();
    expect(bodies).toHaveLength(1);

    store.inputValue = 'AT';
    await store.loadPorts(null);
    expect(bodies[1].method).toBe('store');
    expect(bodies[1].args).toMatchObject({ store: 'serial', action: 'loadPorts', params: [null], patch: { inputValue: 'AT' }, cursor: 0, identity: '' });
    expect(store.ports).toEqual(['/dev/b']);
    expect(store.isTaskCanceledError(new Error('Task CANCELED'))).toBe(true);
  });

  it('answers the Bluetooth page\'s synchronous reads from the mirror and sees the desktop link drop', async () => {
    const bluetooth = (isConnected: boolean) => ({ isConnected, pendingAutoRead: true, savedConfigs: { 'AA:01': { name: 'unit' } }, __identity: '' });
    const answers: unknown[] = [
      { name: 'OVTools', version: '1', platform: 'linux', configDir: '/cfg', revision: 1, eventCursor: 0, events: [], stores: { bluetoothStore: bluetooth(true) } },
      { result: true, state: { revision: 2, eventCursor: 0, events: [], stores: { bluetoothStore: { ...bluetooth(true), pendingAutoRead: false } } } },
      { result: false, state: { revision: 3, eventCursor: 0, events: [], stores: { bluetoothStore: { ...bluetooth(true), pendingAutoRead: false } } } },
      { result: null, state: { revision: 4, eventCursor: 0, events: [], stores: { bluetoothStore: bluetooth(false) } } },
    ];
    const { bodies, client } = await browserPage(answers);
    const { useBluetoothStore } = await import('@/stores/bluetoothStore');
    await client.bootstrapDesktop();
    setActivePinia(createPinia());
    const store = useBluetoothStore();

    expect(store.getSavedConfig('AA:01')).toEqual({ name: 'unit' });
    expect(store.getSavedConfig('BB:02')).toBeNull();

    // A value, not a promise: the page tests it at once.
    expect(store.consumePendingAutoRead()).toBe(true);
    expect(store.pendingAutoRead).toBe(false);
    expect(store.consumePendingAutoRead()).toBe(false);
    await vi.waitFor(() => expect(bodies.filter((b) => b.args.action === 'consumePendingAutoRead')).toHaveLength(2));

    const drops = vi.fn();
    const stop = (store.getOtaBridge() as unknown as { onDisconnect(cb: () => void): () => void }).onDisconnect(drops);
    await store.disconnect();
    expect(store.isConnected).toBe(false);
    expect(drops).toHaveBeenCalledTimes(1);
    stop();
  });

  it('hands the upgrade code the desktop link\'s received bytes, its own link\'s and not the sent ones', async () => {
    const bootstrap = { name: 'OVTools', version: '1', platform: 'linux', configDir: '/cfg', revision: 1, eventCursor: 0, events: [], stores: { bluetoothStore: { isConnected: true, __identity: '' } } };
    const { client } = await browserPage([bootstrap]);
    const { useBluetoothStore } = await import('@/stores/bluetoothStore');
    const { OtaFrameReceiver } = await import('../../../protocol/ota/receiver');
    await client.bootstrapDesktop();
    setActivePinia(createPinia());
    const messages: unknown[] = [];
    const receiver = new OtaFrameReceiver((m) => messages.push(m), () => undefined);
    const off = useBluetoothStore().getOtaBridge().onData((chunk) => receiver.push(chunk));
    await Promise.resolve();

    const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');
    const state = (status: number) => build_frame(0x91, [status]);
    const data = (id: number, payload: Record<string, unknown>) => ({ id, name: 'transport_data', payload: { source: 1, direction: 'rx', ...payload } });
    client.deliverEvents({
      eventCursor: 6,
      events: [
        data(1, { hex: hex(state(4)) }),
        data(2, { hex: hex(state(5)), source: 0 }),
        data(3, { hex: hex(state(6)), direction: 'tx' }),
        data(4, { hex: 'CEDE9' }),
        // Split anywhere, spaces or none.
        data(5, { hex: hex(state(7).slice(0, 3)).toUpperCase() }),
        data(6, { hex: hex(state(7).slice(3)).replace(/ /g, '') }),
      ],
    });
    expect(messages).toMatchObject([{ type: 'ota_state', status: 4 }, { type: 'ota_state', status: 7 }]);
    off();
  });
});
