import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBrowserClient } from './client';

interface Sent {
  method: string;
  args: unknown;
  headers: Record<string, string>;
}

// A fake service: each request waits until the test answers it.
function fakeService() {
  const sent: Sent[] = [];
  const answers: Array<(r: Response) => void> = [];
  const fetch = vi.fn((_url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body));
    sent.push({ method: body.method, args: body.args, headers: init.headers as Record<string, string> });
    return new Promise<Response>((resolve) => answers.push(resolve));
  });
  const reply = (i: number, value: unknown, status = 200) => answers[i](new Response(typeof value === 'string' ? value : JSON.stringify(value), { status }));
  return { sent, fetch: fetch as unknown as typeof globalThis.fetch, reply };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('browser client calls', () => {
  afterEach(() => vi.useRealTimers());

  it('posts the call with the bearer token and decodes the value', async () => {
    const s = fakeService();
    const c = createBrowserClient({ token: 'abc', fetch: s.fetch });
    const done = c.callDirect('native', { command: 'get_platform', params: { b: new Uint8Array([1]) } });
    expect(s.sent[0]).toEqual({
      method: 'native',
      args: { command: 'get_platform', params: { b: { __ovtools_wire: 'bytes', bytes: [1] } } },
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer abc' },
    });
    s.reply(0, { ok: true, value: { __ovtools_wire: 'buffer', bytes: [2] } });
    expect(new Uint8Array((await done) as ArrayBuffer)).toEqual(new Uint8Array([2]));
  });

  it.each([
    ['a refused operation', 409, 'Another browser operation is still running', '409: Another browser operation is still running'],
    ['a time-out', 504, '', '504: '],
    ['a stale token', 403, '', '403: '],
    ['a desktop refusal', 200, { ok: false, error: 'Unsupported browser command' }, 'Unsupported browser command'],
    ['a bad byte list in the answer', 200, { ok: true, value: { __ovtools_wire: 'bytes', bytes: [300] } }, 'Invalid binary payload'],
  ])('fails on %s with the status and body or the desktop text', async (_name, status, body, message) => {
    const s = fakeService();
    const c = createBrowserClient({ token: 't', fetch: s.fetch });
    const done = c.callDirect('state');
    s.reply(0, body, status);
    await expect(done).rejects.toThrow(message);
  });

  it('sends queued calls one after another, the exempt store actions at once', async () => {
    const s = fakeService();
    const c = createBrowserClient({ token: 't', fetch: s.fetch });
    const first = c.callQueued('store', { store: 'serial', action: 'readAll', params: [] });
    await flush();
    const second = c.callQueued('file', { action: 'readTextFile', path: '/a' });
    const cancel = c.callQueued('store', { store: 'serial', action: 'cancelCurrentTask', params: [] });
    await flush();
    expect(s.sent.map((x) => (x.args as { action: string }).action)).toEqual(['readAll', 'cancelCurrentTask']);
    s.reply(1, { ok: true });
    await expect(cancel).resolves.toBeUndefined();
    // The first fails; the chain goes on with the second.
    s.reply(0, { ok: false, error: 'boom' });
    await expect(first).rejects.toThrow('boom');
    await flush();
    expect(s.sent).toHaveLength(3);
    s.reply(2, { ok: true, value: 'text' });
    await expect(second).resolves.toBe('text');
  });

  it('encodes queued arguments when the call is made', async () => {
    const s = fakeService();
    const c = createBrowserClient({ token: 't', fetch: s.fetch });
    void c.callQueued('native', { command: 'x', params: {} });
    const params = { n: 1 };
    void c.callQueued('native', { command: 'y', params });
    params.n = 2;
    await flush();
    s.reply(0, { ok: true });
    await flush();
    expect(s.sent[1].args).toEqual({ command: 'y', params: { n: 1 } });
  });

  it('delivers each event once and moves the cursor to the desktop counter', async () => {
    const c = createBrowserClient({ token: 't', fetch: fakeService().fetch });
    const seen: number[] = [];
    const off = await c.subscribeEvent('transport_data', (e) => seen.push(e.id));
    const events = [1, 2, 3, 4, 5].map((id) => ({ id, name: id === 3 ? 'other' : 'transport_data', payload: {} }));
    c.deliverEvents({ events, eventCursor: 5 });
    c.deliverEvents({ events, eventCursor: 5 });
    expect(seen).toEqual([1, 2, 4, 5]);
    expect(c.currentEventCursor()).toBe(5);
    c.deliverEvents({ events: [], eventCursor: 3 });
    expect(c.currentEventCursor()).toBe(5);
    off();
    c.deliverEvents({ events: [{ id: 6, name: 'transport_data', payload: {} }], eventCursor: 6 });
    expect(seen).toEqual([1, 2, 4, 5]);
    expect(c.subscriberCount()).toBe(0);
    expect(c.desktopConnected.value).toBe(true);
  });

  it('keeps the bootstrap answer and reports the desktop connected', async () => {
    const s = fakeService();
    const c = createBrowserClient({ token: 't', fetch: s.fetch });
    const done = c.bootstrapDesktop();
    expect(s.sent[0]).toMatchObject({ method: 'bootstrap', args: {} });
    s.reply(0, { ok: true, value: { name: 'OVTools', events: [], eventCursor: 4, revision: 1, stores: {} } });
    await done;
    expect(c.bootstrapData?.name).toBe('OVTools');
    expect(c.desktopConnected.value).toBe(true);
  });
});
