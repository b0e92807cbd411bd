// The desktop side of browser mode. While browser access is on, the back end hands every call of
// a browser page to this window as `browser-request`; the bridge checks the call's session, runs
// it against this window's stores, commands, dialogs and files under the allow-lists and the file
// guard, and answers with `complete_browser_request` (`complete_browser_requests` for answers ready
// together). It also records the mirrored back-end events
// in a ring of the newest 256 and builds the snapshots that browser pages poll.
import { isRef, reactive, toRaw } from 'vue';
import { plainLogEntry, type TerminalLogEntry } from '@/link/terminalLog';
import { decodeWire, encodeWire, INVALID_BINARY_PAYLOAD, type Translator } from '@/platform/browser/wire';
import { mirroredEvents, remoteStoreActions, remoteWritableFields } from '@/platform/browser/runtimeStore';
import type { BridgeSnapshot, MirroredEvent } from '@/platform/browser';
import type { BrowserServiceStatus } from '../../protocol/generated/recordTypes';
import { BRIDGE_ERRORS, browserNativeCommands, browserPathCommands, checkBrowserFilePath, mergeStrict } from './rules';

export const EVENT_RING_SIZE = 256;
export const SNAPSHOT_LOG_LINES = 2000;
export const SNAPSHOT_LOG_ENTRIES = 200;

export type { BrowserServiceStatus };

export interface BridgeRequest {
  id: string;
  session: string;
  method: string;
  args?: unknown;
}

export type BridgeReply = { ok: true; value?: unknown } | { ok: false; error: string };

type Unlisten = () => void;
type AnyStore = Record<string, unknown>;

export interface BridgeHost {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // A command whose result is not waited for; the host writes a failure to the console.
  send(command: string, args?: Record<string, unknown>): void;
  listen(event: string, handler: (event: { payload: unknown; seq?: number }) => void): Promise<Unlisten>;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  appConfigDir(): Promise<string>;
  joinPath(...parts: string[]): Promise<string>;
  readDir(path: string): Promise<unknown>;
  readTextFile(path: string, options?: { maxBytes?: number }): Promise<string>;
  writeTextFile(path: string, data: string): Promise<void>;
  writeFile(path: string, data: Uint8Array | ArrayBuffer): Promise<void>;
  openDialog(options: Record<string, unknown>): Promise<string | string[] | null>;
  saveDialog(options: Record<string, unknown>): Promise<string | null>;
  // The desktop stores a browser may reach, by store id.
  stores(): Record<string, AnyStore>;
  logEntries(): unknown[];
  translator: Translator;
  storage: Pick<Storage, 'getItem'>;
  documentPath(): string;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function cursorOf(value: unknown): number {
  const n = typeof value === 'number' ? value : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The device a store is connected to, so that a write prepared in a browser never lands on
// another device than the one the browser read.
export function storeIdentity(id: string, store: AnyStore): string {
  if (id === 'serial') {
    if (store.connected !== true) return '';
    const cfg = store.serialCfg as { port?: unknown } | undefined;
    const param = store.protocolParam as { lorawan?: { dev_eui?: unknown } } | null | undefined;
    return `${cfg?.port ?? ''}:${param?.lorawan?.dev_eui ?? ''}`;
  }
  if (id === 'bluetoothStore') {
    if (store.isConnected !== true) return '';
    return String((store.currentConfig as { device_id?: unknown } | undefined)?.device_id ?? '');
  }
  return '';
}

// A value as the stores' reactive wrappers would show it, read past them: every poll copies both
// stores whole, and a read through a wrapper costs several times a plain one.
export function plainValue(value: unknown): unknown {
  const v = isRef(value) ? value.value : value;
  return v !== null && typeof v === 'object' ? toRaw(v) : v;
}

// The keys of a store that may hold state, by store: its own ($, _) and its actions are left out,
// and a store keeps its actions for its life, so each store is sorted once rather than at every
// poll (about half its keys are actions).
const stateKeys = new WeakMap<object, string[]>();

function stateKeysOf(raw: AnyStore): string[] {
  let keys = stateKeys.get(raw);
  if (!keys) {
    keys = Object.keys(raw).filter((k) => !k.startsWith('$') && !k.startsWith('_') && typeof raw[k] !== 'function');
    stateKeys.set(raw, keys);
  }
  return keys;
}

// The store's state in wire form (values encoded as they are read, so a poll copies them once).
export function snapshotStore(id: string, store: AnyStore): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const raw = toRaw(store);
  for (const key of stateKeysOf(raw)) {
    let value = plainValue(raw[key]);
    if (typeof value === 'function') continue;
    if (id === 'serial' && key === 'logs' && Array.isArray(value)) value = (value as TerminalLogEntry[]).slice(-SNAPSHOT_LOG_LINES).map(plainLogEntry);
    out[key] = encodeWire(value, plainValue);
  }
  out.__identity = storeIdentity(id, store);
  return out;
}

// Values already in wire form, which a reply sends as they are.
const inWireForm = new WeakSet<object>();

export function createDesktopBridge(host: BridgeHost) {
  const bridgeStatus = reactive<BrowserServiceStatus>({ running: false, url: null });
  let requestUnlisten: Unlisten | null = null;
  let eventUnlistens: Unlisten[] = [];
  let eventRing: MirroredEvent[] = [];
  let eventCounter = 0;
  // Never reset, so a snapshot of a later start still outranks one a browser saw before.
  let revision = 0;
  const pickedPaths = new Set<string>();

  const currentSession = () => {
    const url = bridgeStatus.url ?? '';
    const hash = url.indexOf('#');
    return hash < 0 ? null : url.slice(hash + 1);
  };

  function record(name: string, payload: unknown): void {
    eventCounter += 1;
    eventRing.push({ id: eventCounter, name, payload });
    if (eventRing.length > EVENT_RING_SIZE) eventRing.splice(0, eventRing.length - EVENT_RING_SIZE);
  }

  function snapshotStores(): BridgeSnapshot['stores'] {
    const stores: BridgeSnapshot['stores'] = {};
    for (const [id, store] of Object.entries(host.stores())) stores[id] = snapshotStore(id, store);
    stores.logStore = { entries: encodeWire(host.logEntries().slice(0, SNAPSHOT_LOG_ENTRIES), plainValue) as unknown[] };
    return stores;
  }

  // The copy of the stores a state poll took, with the number of the event that brought it. Many
  // browser connections polling together bring their polls in one run of events; a poll whose
  // event directly follows it in that run takes the same copy (copying the stores is most of a
  // poll's cost): no other event ran between, and no task or microtask, so nothing changed them.
  // Each snapshot still gets its own revision and its own events.
  let sharedStores: { stores: BridgeSnapshot['stores']; seq: number } | null = null;

  function statePollStores(seq: number | undefined): BridgeSnapshot['stores'] {
    if (seq === undefined) return snapshotStores();
    if (sharedStores && sharedStores.seq === seq - 1) {
      sharedStores.seq = seq;
      return sharedStores.stores;
    }
    if (!sharedStores) queueMicrotask(() => (sharedStores = null));
    sharedStores = { stores: snapshotStores(), seq };
    return sharedStores.stores;
  }

  function buildBridgeSnapshot(cursor = eventCounter, stores = snapshotStores()): BridgeSnapshot {
    revision += 1;
    const events = encodeWire(eventRing.filter((e) => e.id > cursor), plainValue) as MirroredEvent[];
    const snapshot = { stores, events, eventCursor: eventCounter, revision };
    inWireForm.add(snapshot);
    return snapshot;
  }

  async function resourcesDir(): Promise<string> {
    return host.joinPath(await host.appConfigDir(), 'resources');
  }

  async function guard(path: unknown, write: boolean): Promise<string> {
    return checkBrowserFilePath(path, write, { resourcesDir: await resourcesDir(), pickedPaths });
  }

  async function bootstrap(): Promise<unknown> {
    const [name, version, platform, configDir] = await Promise.all([host.appName(), host.appVersion(), host.invoke<string>('get_platform'), host.appConfigDir()]);
    return {
      ...buildBridgeSnapshot(),
      name,
      version,
      platform,
      configDir,
      language: host.storage.getItem('app_lang') ?? 'zh',
      theme: host.storage.getItem('app_theme') ?? 'light',
      classic: host.storage.getItem('desktop_classic_config_ui') === '1',
      route: host.documentPath(),
    };
  }

  async function runStore(args: Record<string, unknown>): Promise<unknown> {
    const id = args.store;
    const action = args.action;
    const allowed = typeof id === 'string' && Object.prototype.hasOwnProperty.call(remoteStoreActions, id) ? remoteStoreActions[id] : null;
    const store = typeof id === 'string' ? host.stores()[id] : undefined;
    if (!allowed || typeof action !== 'string' || !allowed.includes(action) || !store || typeof store[action] !== 'function') throw new Error(BRIDGE_ERRORS.unsupportedDevice);
    const params = args.params;
    if (!Array.isArray(params)) throw new Error(BRIDGE_ERRORS.invalidDeviceArgs);
    // Applied before the checks below and kept when they fail: the browser's view settings are
    // the user's current choice either way.
    if (isObject(args.patch)) {
      for (const field of remoteWritableFields[id as string] ?? []) if (Object.prototype.hasOwnProperty.call(args.patch, field)) store[field] = args.patch[field];
    }
    const identity = storeIdentity(id as string, store);
    if (action === 'writeConfig') {
      if (params.length === 0 || args.baseline === undefined || args.baseline === null || args.identity !== identity || !store.protocolParam) throw new Error(BRIDGE_ERRORS.deviceChangedSave);
      params[0] = mergeStrict(params[0], args.baseline, encodeWire(store.protocolParam));
    }
    if (action === 'dtuRoundTest' && (args.identity !== identity || !store.protocolParam)) throw new Error(BRIDGE_ERRORS.deviceChangedCollect);
    const result = await (store[action] as (...a: unknown[]) => unknown)(...params);
    return { result, state: buildBridgeSnapshot(cursorOf(args.cursor)) };
  }

  const OTA_ACTIONS = new Set(['wake', 'prepareExclusive', 'suspendProtocol', 'resumeProtocol', 'sendRaw']);

  async function runOta(args: Record<string, unknown>): Promise<unknown> {
    const id = args.store;
    const action = args.action;
    if ((id !== 'serial' && id !== 'bluetoothStore') || typeof action !== 'string' || !OTA_ACTIONS.has(action)) throw new Error(BRIDGE_ERRORS.unsupportedOta);
    const store = host.stores()[id];
    const adapter = typeof store?.getOtaBridge === 'function' ? ((store.getOtaBridge as () => Record<string, unknown>)() ?? {}) : {};
    const op = adapter[action];
    if (typeof op !== 'function') throw new Error(BRIDGE_ERRORS.unsupportedOtaTransport);
    return op.apply(adapter, Array.isArray(args.params) ? args.params : []);
  }

  async function runNative(args: Record<string, unknown>): Promise<unknown> {
    const command = args.command;
    const params = isObject(args.params) ? args.params : {};
    if (typeof command === 'string' && browserPathCommands.has(command)) await guard(params.path, false);
    else if (typeof command !== 'string' || !browserNativeCommands.has(command)) throw new Error(BRIDGE_ERRORS.unsupportedCommand);
    return host.invoke(command, params);
  }

  async function runFile(args: Record<string, unknown>): Promise<unknown> {
    const action = args.action;
    const options = isObject(args.options) ? args.options : {};
    if (action === 'open' || action === 'save') {
      const picked = action === 'open' ? await host.openDialog(options) : await host.saveDialog(options);
      for (const p of Array.isArray(picked) ? picked : picked ? [picked] : []) if (typeof p === 'string') pickedPaths.add(p);
      return picked;
    }
    const path = await guard(args.path, action === 'writeTextFile' || action === 'writeFile');
    switch (action) {
      case 'readDir':
        return host.readDir(path);
      case 'readTextFile':
        return host.readTextFile(path, typeof options.maxBytes === 'number' ? { maxBytes: options.maxBytes } : undefined);
      case 'writeTextFile':
        return host.writeTextFile(path, args.data as string);
      case 'writeFile':
        // Anything but bytes would reach the file as no bytes at all, emptying it.
        if (!(args.data instanceof Uint8Array) && !(args.data instanceof ArrayBuffer)) throw new Error(INVALID_BINARY_PAYLOAD);
        return host.writeFile(path, args.data);
    }
    throw new Error(BRIDGE_ERRORS.unsupportedFile);
  }

  async function handleBrowserRequest(request: BridgeRequest, seq?: number): Promise<unknown> {
    const session = currentSession();
    if (!bridgeStatus.running || session === null || request?.session !== session) throw new Error(BRIDGE_ERRORS.sessionExpired);
    const decoded = decodeWire(request.args ?? {}, host.translator);
    const args = isObject(decoded) ? decoded : {};
    switch (request.method) {
      case 'bootstrap':
        return bootstrap();
      case 'state':
        return buildBridgeSnapshot(cursorOf(args.cursor), statePollStores(seq));
      case 'store':
        return runStore(args);
      case 'ota':
        return runOta(args);
      case 'native':
        return runNative(args);
      case 'path':
        if (!Array.isArray(args.paths) || !args.paths.every((p) => typeof p === 'string')) throw new Error(BRIDGE_ERRORS.invalidPath);
        return host.joinPath(...(args.paths as string[]));
      case 'file':
        return runFile(args);
    }
    throw new Error(BRIDGE_ERRORS.unsupportedOperation);
  }

  async function replyTo(request: BridgeRequest, seq?: number): Promise<BridgeReply> {
    try {
      const value = await handleBrowserRequest(request, seq);
      if (value === undefined) return { ok: true };
      return { ok: true, value: typeof value === 'object' && value !== null && inWireForm.has(value) ? value : encodeWire(value, plainValue) };
    } catch (e) {
      return { ok: false, error: messageOf(e) };
    }
  }

  // Answers that are ready in the same turn go back in one call: when many browser calls wait,
  // each hand-off to the host carries all the answers it can.
  let outbox: Array<{ id: string; result: BridgeReply }> = [];

  // Sent without waiting for the result, so that the answers can go with the host's next event
  // poll: one crossing back for the events that brought the requests.
  function sendAnswers(): void {
    const batch = outbox;
    outbox = [];
    if (batch.length === 1) host.send('complete_browser_request', batch[0]);
    else host.send('complete_browser_requests', shareStores(batch));
  }

  // Snapshots built from one copy of the stores carry it once: the host puts it back into each.
  function shareStores(batch: Array<{ id: string; result: BridgeReply }>): Record<string, unknown> {
    const storesOf = (r: BridgeReply) => (r.ok && isObject(r.value) && inWireForm.has(r.value) ? (r.value as unknown as BridgeSnapshot).stores : null);
    const uses = new Map<object, number>();
    for (const a of batch) {
      const stores = storesOf(a.result);
      if (stores) uses.set(stores, (uses.get(stores) ?? 0) + 1);
    }
    const shared: object[] = [];
    const index = new Map<object, number>();
    const answers = batch.map((a) => {
      const stores = storesOf(a.result);
      if (!stores || uses.get(stores)! < 2) return a;
      let k = index.get(stores);
      if (k === undefined) {
        k = shared.push(stores) - 1;
        index.set(stores, k);
      }
      const { stores: _, ...rest } = (a.result as { value: BridgeSnapshot }).value;
      return { id: a.id, result: { ok: true, value: rest }, stores: k };
    });
    return shared.length ? { answers, stores: shared } : { answers };
  }

  async function answer(request: BridgeRequest, seq?: number): Promise<void> {
    const reply = await replyTo(request, seq);
    const id = request?.id;
    if (typeof id !== 'string') {
      console.error('complete_browser_request failed', 'a browser request without an id');
      return;
    }
    outbox.push({ id, result: reply });
    if (outbox.length === 1) queueMicrotask(sendAnswers);
  }

  function dropListeners(): void {
    requestUnlisten?.();
    requestUnlisten = null;
    for (const off of eventUnlistens) off();
    eventUnlistens = [];
  }

  async function startBrowserAccess(): Promise<BrowserServiceStatus> {
    if (bridgeStatus.running) return { ...bridgeStatus };
    try {
      // Each request is handled as it arrives: a long store action does not hold back a state
      // poll or a cancel that comes meanwhile.
      if (!requestUnlisten) requestUnlisten = await host.listen('browser-request', (e) => void answer(e.payload as BridgeRequest, e.seq));
      for (const name of mirroredEvents) eventUnlistens.push(await host.listen(name, (e) => record(name, e.payload)));
      Object.assign(bridgeStatus, await host.invoke<BrowserServiceStatus>('start_browser_service'));
    } catch (e) {
      dropListeners();
      throw e;
    }
    return { ...bridgeStatus };
  }

  async function stopBrowserAccess(): Promise<BrowserServiceStatus> {
    Object.assign(bridgeStatus, await host.invoke<BrowserServiceStatus>('stop_browser_service'));
    dropListeners();
    eventRing = [];
    eventCounter = 0;
    pickedPaths.clear();
    return { ...bridgeStatus };
  }

  return {
    bridgeStatus,
    startBrowserAccess,
    stopBrowserAccess,
    handleBrowserRequest,
    replyTo,
    buildBridgeSnapshot,
    eventRing: () => eventRing,
    eventCounter: () => eventCounter,
    pickedPaths: () => pickedPaths as ReadonlySet<string>,
    listening: () => (requestUnlisten ? 1 : 0) + eventUnlistens.length,
  };
}

export type DesktopBridge = ReturnType<typeof createDesktopBridge>;
