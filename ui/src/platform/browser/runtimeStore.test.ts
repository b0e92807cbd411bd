import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

// The serial store as a browser page sees it: a remote store seeded from the bootstrap data whose
// actions run on the desktop with the page's edits of writable fields.
describe('remote store in a browser page', () => {
  afterEach(() => {
    document.documentElement.removeAttribute('data-ovtools-browser');
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('starts from the bootstrap snapshot, carries writable edits with an action and applies the answer', async () => {
    const bodies: Array<{ method: string; args: Record<string, unknown> }> = [];
    const answers = [
      { name: 'OVTools', version: '1', platform: 'linux', configDir: '/cfg', revision: 1, eventCursor: 0, events: [], stores: { serial: { ports: ['/dev/a'], inputValue: '', connected: false, __identity: '' } } },
      { result: null, state: { revision: 2, eventCursor: 0, events: [], stores: { serial: { ports: ['/dev/b'], inputValue: 'AT', connected: false, __identity: '' } } } },
    ];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      bodies.push(JSON.parse(String(init.body)));
      return new Response(JSON.stringify({ ok: true, value: answers[bodies.length - 1] }));
    });
    vi.resetModules();
    document.documentElement.setAttribute('data-ovtools-browser', '');
    const client = await import('./index');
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
});
