// The browser-mode client: every operation of a page served to a browser becomes a POST of
// "/api/call" to the loopback browser service, which hands it to the desktop window. It keeps the
// call queue (one operation at a time, the stop and cancel actions beside it), the bootstrap data,
// the event bus fed from the desktop's event ring, and the connection flag.
import { ref, type Ref } from 'vue';
import { decodeWire, encodeWire } from './wire';

export interface BrowserEvent<T = unknown> {
  id: number;
  event: string;
  payload: T;
}
export type BrowserEventHandler = (event: BrowserEvent) => void;

export interface MirroredEvent {
  id: number;
  name: string;
  payload: unknown;
}

export interface BridgeSnapshot {
  stores: Record<string, Record<string, unknown>>;
  events: MirroredEvent[];
  eventCursor: number;
  revision: number;
}

export interface BootstrapData extends BridgeSnapshot {
  name: string;
  version: string;
  platform: string;
  configDir: string;
  language: string;
  theme: string;
  classic: boolean;
  route: string;
}

// The stop and cancel actions go out at once, beside a queued call that may be the very device
// operation they are meant to stop.
export const EXEMPT_STORE_ACTIONS: ReadonlySet<string> = new Set(['cancelCurrentTask', 'cancelAutoDetect', 'cancelConnectionAttempt', 'cancelReadOperation', 'stopAutoDetect', 'stopScan']);

export const CALL_PATH = '/api/call';

export function isExemptCall(method: string, args: Record<string, unknown>): boolean {
  return method === 'store' && typeof args.action === 'string' && EXEMPT_STORE_ACTIONS.has(args.action);
}

export interface ClientOptions {
  token: string;
  fetch: typeof fetch;
}

export function createBrowserClient(options: ClientOptions) {
  const desktopConnected: Ref<boolean> = ref(false);
  const bus = new Map<string, Set<BrowserEventHandler>>();
  let tail: Promise<unknown> = Promise.resolve();
  let cursor = 0;
  let bootstrapData: BootstrapData | null = null;

  async function send<T>(method: string, encodedArgs: unknown): Promise<T> {
    const response = await options.fetch(CALL_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${options.token}` },
      body: JSON.stringify({ method, args: encodedArgs }),
    });
    if (response.status < 200 || response.status > 299) throw new Error(`${response.status}: ${await response.text()}`);
    const reply = (await response.json()) as { ok?: unknown; value?: unknown; error?: unknown };
    if (reply?.ok !== true) throw new Error(String(reply?.error));
    return decodeWire(reply.value) as T;
  }

  function callDirect<T = unknown>(method: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return send<T>(method, encodeWire(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function callQueued<T = unknown>(method: string, args: Record<string, unknown> = {}): Promise<T> {
    if (isExemptCall(method, args)) return callDirect<T>(method, args);
    let encoded: unknown;
    try {
      // Encoded now: later changes of the caller's objects are not sent.
      encoded = encodeWire(args);
    } catch (e) {
      return Promise.reject(e);
    }
    const run = tail.then(() => send<T>(method, encoded));
    // A failed call does not break the chain for the calls behind it.
    tail = run.catch(() => undefined);
    return run;
  }

  async function bootstrapDesktop(): Promise<BootstrapData> {
    const data = await callDirect<BootstrapData>('bootstrap');
    bootstrapData = data;
    desktopConnected.value = true;
    return data;
  }

  function subscribeEvent(name: string, handler: BrowserEventHandler): Promise<() => void> {
    let set = bus.get(name);
    if (!set) bus.set(name, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set.delete(handler);
      if (set.size === 0 && bus.get(name) === set) bus.delete(name);
    });
  }

  // An event reaches each handler at most once, also when it comes in a store answer and again in
  // a poll answer.
  function deliverEvents(snapshot: Pick<BridgeSnapshot, 'events' | 'eventCursor'>): void {
    desktopConnected.value = true;
    for (const e of snapshot.events ?? []) {
      if (!(e.id > cursor)) continue;
      for (const handler of [...(bus.get(e.name) ?? [])]) handler({ id: e.id, event: e.name, payload: e.payload });
    }
    cursor = Math.max(cursor, Number(snapshot.eventCursor) || 0);
  }

  return {
    desktopConnected,
    callDirect,
    callQueued,
    bootstrapDesktop,
    subscribeEvent,
    deliverEvents,
    currentEventCursor: () => cursor,
    tokenHash: () => `#${options.token}`,
    get bootstrapData() {
      return bootstrapData;
    },
    subscriberCount: () => [...bus.values()].reduce((n, s) => n + s.size, 0),
  };
}

export type BrowserClient = ReturnType<typeof createBrowserClient>;
