// Stores that exist on both sides of browser mode. On the desktop `defineRuntimeStore` is the
// ordinary store definition; in a browser page it gives a remote store with the same id whose
// state mirrors the desktop's and whose allow-listed actions run on the desktop. The allow-lists
// live here, filled by each store as it defines itself; the desktop bridge checks every call
// against them.
import { defineStore, type StoreDefinition } from 'pinia';
import { watch } from 'vue';
import { isBrowserMode } from '../environment';
import * as client from './index';
import { createStateMirror, type MirroredStore } from './mirror';
import { EXEMPT_STORE_ACTIONS } from './client';

export { mergeThreeWay } from './merge';

export const remoteStoreActions: Record<string, readonly string[]> = {};
export const remoteWritableFields: Record<string, readonly string[]> = {};

export const remoteLifecycleNoops = ['initRuntime', 'bindTransportListeners', 'unbindTransportListeners', 'startPortWatcher', 'stopPortWatcher'] as const;

// The back-end events the desktop records for browsers.
export const mirroredEvents = [
  'transport_data',
  'transport_status',
  'bluetooth_scan_update',
  'bluetooth_disconnect',
  'serial_auto_detect_ports',
  'serial_auto_detect_candidate',
  'serial_auto_detect_complete',
  'modbus-server-update',
  'modbus-rtu-server-update',
] as const;

export interface RemoteAccess {
  actions: readonly string[];
  writable: readonly string[];
}

// ---- the communication log: a local store in both modes ----

export type LogEntryType = 'info' | 'warn' | 'error' | 'rx' | 'tx';
export interface LogEntry {
  type: LogEntryType;
  message: string;
  data?: unknown;
  commandName?: string;
  time: string;
}

export function logTime(at: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.${String(at.getMilliseconds()).padStart(3, '0')}`;
}

export const logStore = defineStore('logStore', {
  state: () => ({ entries: [] as LogEntry[], maxEntries: 1000 }),
  actions: {
    addLog(entry: Omit<LogEntry, 'time'>) {
      this.entries.unshift({ ...entry, time: logTime() });
      if (this.entries.length > this.maxEntries) this.entries.splice(this.maxEntries);
    },
    info(message: string) {
      this.addLog({ type: 'info', message });
    },
    warn(message: string) {
      this.addLog({ type: 'warn', message });
    },
    error(message: string) {
      this.addLog({ type: 'error', message });
    },
    rx(message: string, data?: unknown, commandName?: string) {
      this.addLog({ type: 'rx', message, data, commandName });
    },
    tx(message: string, data?: unknown, commandName?: string) {
      this.addLog({ type: 'tx', message, data, commandName });
    },
    clear() {
      this.entries = [];
    },
  },
});

// ---- the mirror of browser mode ----

const mirror = createStateMirror(
  client,
  (id) => remoteWritableFields[id] ?? [],
  () => {
    const log = logStore();
    return { replaceEntries: (entries) => (log.entries = entries as LogEntry[]) };
  },
  () => client.bootstrapData,
);

export function isTaskCanceledError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /cancel/i.test(text);
}

const stripHex = (hex: unknown) => String(hex ?? '').replace(/\s+/g, '');

// The firmware-upgrade code's link adapter for a store that lives on the desktop. Every sending
// operation goes through the one queue, so the desktop receives them in the order they were made.
function remoteOtaBridge(store: MirroredStore) {
  const id = store.$id;
  const kind = id === 'serial' ? 'serial' : 'bluetooth';
  const source = kind === 'serial' ? 0 : 1;
  const ota = (action: string, params: unknown[] = []) => client.callQueued('ota', { store: id, action, params });
  const adapter: Record<string, unknown> = {
    kind,
    prepareExclusive: () => ota('prepareExclusive'),
    sendRaw: (bytes: Uint8Array) => ota('sendRaw', [bytes]),
    suspendProtocol: () => void ota('suspendProtocol').catch(() => undefined),
    resumeProtocol: () => void ota('resumeProtocol').catch(() => undefined),
    onData(callback: (bytes: ArrayBuffer) => void) {
      let off: (() => void) | null = null;
      let cancelled = false;
      void client
        .subscribeEvent('transport_data', (e) => {
          const p = e.payload as { source?: unknown; direction?: unknown; hex?: unknown };
          if (Number(p?.source) !== source || p?.direction === 'tx') return;
          const hex = stripHex(p.hex);
          if (!/^(?:[0-9a-fA-F]{2})*$/.test(hex)) return;
          callback(Uint8Array.from(hex.match(/../g) ?? [], (b) => parseInt(b, 16)).buffer);
        })
        .then((f) => (cancelled ? f() : (off = f)));
      return () => {
        cancelled = true;
        off?.();
      };
    },
  };
  if (kind === 'serial') {
    adapter.wake = () => ota('wake');
  } else {
    // The link is the desktop's: its drop shows here as the mirrored flag turning false.
    adapter.onDisconnect = (callback: () => void) =>
      watch(
        () => store.isConnected,
        (connected, before) => {
          if (connected === false && before !== false) callback();
        },
        { flush: 'sync' },
      );
  }
  return adapter;
}

function defineRemoteStore(id: string, access: RemoteAccess) {
  const actions: Record<string, (...args: unknown[]) => unknown> = {};
  for (const action of access.actions) {
    actions[action] = function (this: MirroredStore, ...params: unknown[]) {
      return mirror.callStoreAction(this, action, params);
    };
  }
  for (const noop of remoteLifecycleNoops) actions[noop] = () => Promise.resolve();
  if (id === 'bluetoothStore') {
    // Read from the mirrored state, as the desktop store answers them: pages call both without
    // waiting for an answer.
    actions.getSavedConfig = function (this: MirroredStore, deviceId: unknown) {
      return (this.savedConfigs as Record<string, unknown> | undefined)?.[String(deviceId)] ?? null;
    };
    actions.consumePendingAutoRead = function (this: MirroredStore) {
      const pending = this.pendingAutoRead;
      this.pendingAutoRead = false;
      void mirror.callStoreAction(this, 'consumePendingAutoRead', []).catch(() => undefined);
      return pending;
    };
  }
  actions.isTaskCanceledError = (e: unknown) => isTaskCanceledError(e);
  actions.getOtaBridge = function (this: MirroredStore) {
    return remoteOtaBridge(this);
  };
  const useRemote = defineStore(id, { state: () => mirror.seedOf(id), actions });
  const useStore = ((...args: Parameters<typeof useRemote>) => {
    const store = useRemote(...args) as unknown as MirroredStore;
    mirror.register(store);
    return store;
  }) as unknown as typeof useRemote;
  Object.assign(useStore, { $id: id });
  return useStore;
}

// `access` names what a browser may do with the store; the store module passes its own lists.
export function defineRuntimeStore<D extends StoreDefinition>(id: string, definition: D, access: RemoteAccess): D {
  remoteStoreActions[id] = [...access.actions];
  remoteWritableFields[id] = [...access.writable];
  if (!isBrowserMode) return definition;
  return defineRemoteStore(id, access) as unknown as D;
}

export function startDesktopStateSync(): () => void {
  return mirror.startSync(client.bootstrapData);
}

export { EXEMPT_STORE_ACTIONS };
