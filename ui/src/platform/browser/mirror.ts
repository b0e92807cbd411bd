// The state mirror of browser mode: remote stores whose state follows the desktop's snapshots,
// applied in revision order, with the browser's own edits of writable fields kept by the
// three-way merge until a store action carries them to the desktop.
import type { BrowserClient, BridgeSnapshot } from './client';
import { mergeThreeWay } from './merge';
import { wireCopy } from './wire';

export const POLL_INTERVAL_MS = 250;

export interface MirroredStore {
  $id: string;
  $patch(patch: Record<string, unknown>): void;
  [field: string]: unknown;
}

export interface Timers {
  set(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clear(id: ReturnType<typeof setTimeout>): void;
}

export interface LogSink {
  replaceEntries(entries: unknown[]): void;
}

type ClientPart = Pick<BrowserClient, 'callDirect' | 'callQueued' | 'deliverEvents' | 'currentEventCursor' | 'desktopConnected'>;

// `initial` is the bootstrap data: remote stores made before the first snapshot is applied start
// from it.
export function createStateMirror(client: ClientPart, writableFields: (id: string) => readonly string[], logSink: () => LogSink | null, initial: () => BridgeSnapshot | null = () => null) {
  const stores = new Map<string, MirroredStore>();
  const lastRemote = new Map<string, Record<string, unknown>>();
  let last: BridgeSnapshot | null = null;

  function lastSnapshot(): BridgeSnapshot | null {
    return last;
  }

  function seedOf(id: string): Record<string, unknown> {
    return wireCopy((last ?? initial())?.stores?.[id] ?? {});
  }

  function register(store: MirroredStore): void {
    if (stores.has(store.$id)) return;
    stores.set(store.$id, store);
    const seen = (last ?? initial())?.stores?.[store.$id];
    if (seen) lastRemote.set(store.$id, wireCopy(seen));
  }

  // An older snapshot than the one applied last changes nothing, not even the event cursor.
  function applySnapshot(snapshot: BridgeSnapshot): void {
    if (last && Number(snapshot.revision) < Number(last.revision)) return;
    last = snapshot;
    client.deliverEvents(snapshot);
    const entries = (snapshot.stores?.logStore as { entries?: unknown[] } | undefined)?.entries;
    if (Array.isArray(entries)) logSink()?.replaceEntries(wireCopy(entries));
    for (const [id, store] of stores) {
      const remote = snapshot.stores?.[id];
      if (!remote) continue;
      const copy = wireCopy(remote);
      const base = lastRemote.get(id) ?? {};
      for (const field of writableFields(id)) if (Object.prototype.hasOwnProperty.call(copy, field)) copy[field] = mergeThreeWay(wireCopy(store[field]), base[field], copy[field]).config;
      store.$patch(copy);
      lastRemote.set(id, wireCopy(remote));
    }
  }

  async function callStoreAction(store: MirroredStore, action: string, params: unknown[]): Promise<unknown> {
    const patch: Record<string, unknown> = {};
    for (const field of writableFields(store.$id)) patch[field] = store[field];
    const seen = lastRemote.get(store.$id);
    const answer = await client.callQueued<{ result: unknown; state: BridgeSnapshot }>('store', {
      store: store.$id,
      action,
      params,
      patch,
      cursor: client.currentEventCursor(),
      baseline: seen?.protocolParam,
      identity: seen?.__identity,
    });
    if (answer?.state) applySnapshot(answer.state);
    return answer?.result;
  }

  // Polls one after another, 250 ms after the previous one ended, so a slow desktop slows the
  // polling instead of piling up requests.
  // The default timers are wrapped: a browser refuses setTimeout called on another object.
  function startSync(bootstrap: BridgeSnapshot | null, timers: Timers = { set: (run, ms) => setTimeout(run, ms), clear: (id) => clearTimeout(id) }): () => void {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    if (bootstrap) applySnapshot(bootstrap);
    const poll = async () => {
      timer = null;
      try {
        applySnapshot(await client.callDirect<BridgeSnapshot>('state', { cursor: client.currentEventCursor() }));
      } catch {
        client.desktopConnected.value = false;
      }
      if (!stopped) timer = timers.set(poll, POLL_INTERVAL_MS);
    };
    void poll();
    return () => {
      stopped = true;
      if (timer !== null) timers.clear(timer);
      timer = null;
    };
  }

  return { register, applySnapshot, callStoreAction, startSync, lastSnapshot, seedOf, registeredCount: () => stores.size };
}

export type StateMirror = ReturnType<typeof createStateMirror>;
