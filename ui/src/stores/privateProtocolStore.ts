// The point-to-point DTU session: while its page is shown the store owns the serial port (the serial
// store's exclusive session), opens it at 115200 8N1, talks AT lines to the master unit, reads its
// identity and local configuration, discovers the slave nodes over the radio and collects their data
// once or periodically. Every request runs in one chain, so at most one AT command is outstanding.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import type { Unlisten } from '@/platform/native';
import { DataSource, DeviceLinkApi, errorText, hexRecordBytes } from '@/link';
import { useSerialStore } from '@/stores/serialStore';
import {
  AtLineAssembler,
  AtProtocolError,
  buildAtCommand,
  buildRemoteGet,
  buildRemoteSend,
  maskToNodes,
  nodesToMask,
  nodeToMask,
  normalizeDataHex,
  parseAtLine,
  type AtEvent,
  type AtEventOf,
  type AtIdentity,
  type AtItem,
  type AtParseContext,
  type AtRemoteKind,
  type AtSlaveInfo,
  type AtStatus,
  type AtUart,
} from '../../protocol/atLineCodec';
import type { PrivateProtocolEntry } from '../../protocol/privateProtocolEntry';
import type { ConnectionStatus, TransportData } from '../../protocol/generated/recordTypes';

// ---- constants ----

/** How long the master may take for each line of a local reply, and to accept a remote request. */
export const LOCAL_REPLY_TIMEOUT_MS = 500;
/** A remote request relays over the radio to up to 16 nodes, each with its own response time-out. */
export const REMOTE_REQUEST_TIMEOUT_MS = 150_000;
export const POLL_INTERVAL_DEFAULT_MS = 3000;
export const POLL_INTERVAL_MIN_MS = 500;
export const POLL_INTERVAL_MAX_MS = 60_000;
export const LOG_LIMIT = 600;
export const EXPECTED_MODEL = 'CORVO-DTU';
/** A Modbus RTU read of four holding registers from address 0 of unit 1, CRC included. */
export const DEFAULT_POLL_PAYLOAD = '0103000000044409';
/** The master's AT port runs at this framing whatever the detected candidate said. */
export const PRIVATE_PROTOCOL_SERIAL = { baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 } as const;
const INITIALIZE_ATTEMPTS = 3;
/** Give the master a moment after its +READY before talking to it again. */
const REINITIALIZE_DELAY_MS = 50;
const SCAN_FOLLOW_UP_ITEMS: readonly AtItem[] = ['UART', 'RSPTO', 'GAP', 'STATUS'];

// ---- errors ----

export class PrivateProtocolRestartError extends Error {
  constructor() {
    super('device restarted');
    this.name = 'PrivateProtocolRestartError';
  }
}

export class PrivateProtocolDisconnectedError extends Error {
  constructor() {
    super('serial disconnected');
    this.name = 'PrivateProtocolDisconnectedError';
  }
}

// ---- records ----

export type PrivateProtocolPhase = 'disconnected' | 'connecting' | 'initializing' | 'ready' | 'error';
export type SlaveState = 'unknown' | 'online' | 'missing' | 'error';
export type LogDirection = 'tx' | 'rx' | 'diagnostic' | 'system';
export type TransactionPhase = 'waiting_accept' | 'waiting_tx' | 'waiting_data' | 'waiting_done' | 'complete' | 'failed';

export interface LocalConfig {
  group: number | null;
  range: number | null;
  node: number | null;
  uart: AtUart | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: AtStatus | null;
}

export interface SlaveNode {
  node: number;
  mask: string;
  state: SlaveState;
  group: number | null;
  range: number | null;
  uart: AtUart | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: AtStatus | null;
  /** Item -> the status it was refused with, "NO_RESPONSE" or "TX_ERROR:{reason}". */
  configErrors: Record<string, string>;
  lastDataHex: string;
  lastDataBytes: number;
  lastRequestId: string;
  lastSeenAt: string;
}

export interface LogEntry {
  id: number;
  time: string;
  direction: LogDirection;
  line: string;
}

export interface TransactionView {
  kind: AtRemoteKind;
  command: string;
  item: AtItem | null;
  targetMask: string;
  requestId: string;
  phase: TransactionPhase;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  startedAt: number;
  elapsedMs: number;
  retries: number;
  error: string;
}

export interface RemoteResult {
  kind: AtRemoteKind;
  item: AtItem | null;
  requestId: string;
  targetMask: string;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  configs: AtEventOf<'config'>[];
  data: AtEventOf<'data'>[];
  elapsedMs: number;
}

// ---- pure helpers ----

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** Local "HH:MM:SS.mmm". */
export function clockText(time: number = Date.now()): string {
  const d = new Date(time);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

const hex4 = (value: number) => value.toString(16).toUpperCase().padStart(4, '0');
const hex2 = (value: number) => value.toString(16).toUpperCase().padStart(2, '0');
const maskOf = (nodes: readonly number[]) => (nodes.length ? nodesToMask(nodes) : '0000');
const txFailed = (txStatus: string) => txStatus.startsWith('ERROR');

/** The polling period: a number rounded into 500..60000 ms; anything else the default. */
export function normalizePollInterval(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return POLL_INTERVAL_DEFAULT_MS;
  return Math.min(POLL_INTERVAL_MAX_MS, Math.max(POLL_INTERVAL_MIN_MS, Math.round(n)));
}

function emptyLocalConfig(): LocalConfig {
  return { group: null, range: null, node: null, uart: null, responseTimeoutMs: null, gapMs: null, status: null };
}

function freshNode(node: number): SlaveNode {
  return {
    node,
    mask: nodeToMask(node),
    state: 'unknown',
    group: null,
    range: null,
    uart: null,
    responseTimeoutMs: null,
    gapMs: null,
    status: null,
    configErrors: {},
    lastDataHex: '',
    lastDataBytes: 0,
    lastRequestId: '',
    lastSeenAt: '',
  };
}

// Where each item's value lives in a node record and in the local configuration.
const ITEM_MEMBERS = {
  GROUP: 'group',
  RANGE: 'range',
  NODE: 'node',
  UART: 'uart',
  RSPTO: 'responseTimeoutMs',
  GAP: 'gapMs',
  STATUS: 'status',
} as const satisfies Partial<Record<AtItem, keyof LocalConfig>>;

function storeItem(target: Partial<LocalConfig>, item: AtItem, value: unknown): void {
  const member = ITEM_MEMBERS[item as keyof typeof ITEM_MEMBERS];
  if (member) (target as Record<string, unknown>)[member] = value;
}

const freshNodes = () => Array.from({ length: 16 }, (_, i) => freshNode(i + 1));

const ERROR_KEYS = {
  invalidMask: 'desktop.privateProtocol.errors.invalidMask',
  invalidNode: 'desktop.privateProtocol.errors.invalidNode',
  invalidHex: 'desktop.privateProtocol.errors.invalidHex',
  protocol: 'desktop.privateProtocol.errors.protocol',
  unknown: 'desktop.privateProtocol.errors.unknown',
};

// First match wins: the codec's own failures by code, everything else by words of its message.
const MESSAGE_KEYS: ReadonlyArray<[readonly string[], string]> = [
  [['SERIAL DISCONNECTED'], 'desktop.privateProtocol.errors.serialDisconnected'],
  [['MISSING PRIVATE PROTOCOL CANDIDATE'], 'desktop.privateProtocol.errors.missingCandidate'],
  [['PRIVATE PROTOCOL MASTER IS NOT READY'], 'desktop.privateProtocol.errors.notMaster'],
  [['NO SLAVE NODE SELECTED'], 'desktop.privateProtocol.errors.noNodeSelected'],
  [['UNSUPPORTED AT VERSION'], 'desktop.privateProtocol.errors.incompatibleAtVersion'],
  [['TOO_LONG', 'TOO LONG'], 'desktop.privateProtocol.errors.tooLong'],
  [['CHANNEL_BUSY'], 'desktop.privateProtocol.errors.channelBusy'],
  [['RADIO_TIMEOUT'], 'desktop.privateProtocol.errors.radioTimeout'],
  [['RADIO_ERROR'], 'desktop.privateProtocol.errors.radioError'],
  [['ERROR:BUSY'], 'desktop.privateProtocol.errors.busy'],
  [['ERROR:READONLY'], 'desktop.privateProtocol.errors.readOnly'],
  [['TIMEOUT'], 'desktop.privateProtocol.errors.timeout'],
  [['UNEXPECTED DEVICE MODEL', 'MISSING +', 'DEVICE RESTARTED REPEATEDLY'], ERROR_KEYS.protocol],
];

/** The message key under which the page shows an error of this store. */
export function privateProtocolErrorKey(error: unknown): string {
  if (error instanceof AtProtocolError) {
    if (error.code === 'INVALID_MASK') return ERROR_KEYS.invalidMask;
    if (error.code === 'INVALID_NODE') return ERROR_KEYS.invalidNode;
    if (error.code === 'INVALID_HEX') return ERROR_KEYS.invalidHex;
    return ERROR_KEYS.protocol;
  }
  const text = (error === null || error === undefined ? '' : errorText(error)).toUpperCase();
  if (!text) return ERROR_KEYS.unknown;
  return MESSAGE_KEYS.find(([words]) => words.some((w) => text.includes(w)))?.[1] ?? ERROR_KEYS.unknown;
}

const messageOf = (e: unknown) => errorText(e).trim();

// ---- requests in flight ----

/** Requests queued under an epoch fail once it ended (a restart, a remote time-out, a link loss). */
interface Epoch {
  ended: (() => Error) | null;
}

interface LocalRequest {
  type: 'local';
  command: string;
  lines: AtEvent[];
  timer: ReturnType<typeof setTimeout> | null;
  quiet: boolean;
  resolve(lines: AtEvent[]): void;
  reject(error: Error): void;
}

interface RemoteRequest {
  type: 'remote';
  kind: AtRemoteKind;
  item: AtItem | null;
  command: string;
  targetMask: string;
  requestId: number | null;
  stage: 'accept' | 'tx' | 'data' | 'done';
  timer: ReturnType<typeof setTimeout> | null;
  startedAt: number;
  respondedMaskValue: number;
  seen: Set<number>;
  txStatus: string;
  configs: AtEventOf<'config'>[];
  data: AtEventOf<'data'>[];
  resolve(result: RemoteResult): void;
  reject(error: Error): void;
}

// ---- the store ----

export const usePrivateProtocolStore = defineStore('desktop-private-protocol', () => {
  const candidate = ref<PrivateProtocolEntry | null>(null);
  const connectionPhase = ref<PrivateProtocolPhase>('disconnected');
  const connected = ref(false);
  const connecting = ref(false);
  const initializing = ref(false);
  const initialized = ref(false);
  const scanning = ref(false);
  const polling = ref(false);
  const lastError = ref('');
  const identity = ref<AtIdentity | null>(null);
  const localConfig = ref<LocalConfig>(emptyLocalConfig());
  const slaves = ref<SlaveNode[]>(freshNodes());
  const selectedNodes = ref<number[]>([]);
  const pollPayload = ref(DEFAULT_POLL_PAYLOAD);
  /** What the interval field holds; normalised into a number whenever collection starts. */
  const pollIntervalMs = ref<number | string>(POLL_INTERVAL_DEFAULT_MS);
  const logs = shallowRef<LogEntry[]>([]);
  const activeTransaction = ref<TransactionView | null>(null);
  const lastTransaction = ref<TransactionView | null>(null);
  const lastScanAt = ref('');

  const discoveredSlaves = computed(() => slaves.value.filter((n) => n.state === 'online' || n.state === 'error'));
  const discoveredMask = computed(() => maskOf(discoveredSlaves.value.map((n) => n.node)));
  const selectedMask = computed(() => maskOf(selectedNodes.value));
  const currentTransaction = computed(() => activeTransaction.value ?? lastTransaction.value);
  const isMaster = () => identity.value?.role === 'MASTER';

  // private state
  const assembler = new AtLineAssembler();
  let unlisteners: Unlisten[] = [];
  let holdingSerial = false;
  let disconnecting = false;
  let disconnectRun: Promise<void> | null = null;
  let connectSeq = 0;
  let epoch: Epoch = { ended: null };
  let chain: Promise<unknown> = Promise.resolve();
  let inFlight: LocalRequest | RemoteRequest | null = null;
  let initRun: Promise<void> | null = null;
  let reinitTimer: ReturnType<typeof setTimeout> | null = null;
  let pollGeneration = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let logSeq = 0;

  // ---- log ----

  function log(direction: LogDirection, line: string): void {
    const kept = logs.value.length >= LOG_LIMIT ? logs.value.slice(logs.value.length - LOG_LIMIT + 1) : logs.value.slice();
    kept.push({ id: ++logSeq, time: clockText(), direction, line });
    logs.value = kept;
  }

  const diagnostic = (message: string) => log('diagnostic', message);

  /** The line's event, or null after logging why it breaks the dialect. */
  function parseOrLog(line: string, context?: AtParseContext): AtEvent | null {
    try {
      return parseAtLine(line, context);
    } catch (e) {
      diagnostic(`${e instanceof AtProtocolError ? e.code : 'PARSE'}: ${messageOf(e)}`);
      return null;
    }
  }

  function clearLogs(): void {
    logs.value = [];
  }

  // ---- request chain ----

  function newEpoch(ended: () => Error): void {
    epoch.ended = ended;
    epoch = { ended: null };
  }

  function enqueue<T>(run: () => Promise<T>, at: Epoch): Promise<T> {
    const task = chain.then(() => {
      if (at.ended) throw at.ended();
      if (!connected.value) throw new PrivateProtocolDisconnectedError();
      return run();
    });
    chain = task.catch(() => undefined);
    return task;
  }

  async function send(text: string): Promise<void> {
    if (!connected.value) throw new PrivateProtocolDisconnectedError();
    log('tx', text.replace(/\r\n$/, ''));
    await DeviceLinkApi.sendTransportData(text, false, DataSource.Serial);
  }

  function clearRequestTimer(req: LocalRequest | RemoteRequest): void {
    if (req.timer !== null) clearTimeout(req.timer);
    req.timer = null;
  }

  function takeInFlight(req: LocalRequest | RemoteRequest): boolean {
    if (inFlight !== req) return false;
    inFlight = null;
    clearRequestTimer(req);
    return true;
  }

  /** Fails the request in flight and invalidates everything queued behind it. */
  function resetChain(makeError: () => Error): void {
    newEpoch(makeError);
    const req = inFlight;
    if (!req || !takeInFlight(req)) return;
    const error = makeError();
    if (req.type === 'remote') closeTransaction(req, 'failed', error.message);
    req.reject(error);
  }

  // ---- local requests ----

  function localRequest(command: string, at: Epoch = epoch, quiet = false): Promise<AtEvent[]> {
    const text = buildAtCommand(command);
    return enqueue(
      () =>
        new Promise<AtEvent[]>((resolve, reject) => {
          const req: LocalRequest = { type: 'local', command, lines: [], timer: null, quiet, resolve, reject };
          inFlight = req;
          armLocalTimer(req);
          send(text).catch((e) => {
            if (takeInFlight(req)) req.reject(new Error(messageOf(e) || 'failed to send local command'));
          });
        }),
      at,
    );
  }

  function armLocalTimer(req: LocalRequest): void {
    clearRequestTimer(req);
    req.timer = setTimeout(() => {
      if (!takeInFlight(req)) return;
      const message = `local response timeout: ${req.command}`;
      if (!req.quiet) lastError.value = message;
      req.reject(new Error(message));
    }, LOCAL_REPLY_TIMEOUT_MS);
  }

  function onLocalLine(req: LocalRequest, line: string): void {
    armLocalTimer(req);
    const event = parseOrLog(line);
    if (!event) return;
    switch (event.type) {
      case 'error':
        if (takeInFlight(req)) req.reject(new Error(`ERROR:${event.error}`));
        return;
      case 'ok':
        if (takeInFlight(req)) req.resolve(req.lines);
        return;
      case 'info':
      case 'status':
      case 'local':
        req.lines.push(event);
        return;
      default:
        diagnostic(`unexpected local event: ${line}`);
    }
  }

  // ---- remote requests ----

  function patchTransaction(patch: Partial<TransactionView>): void {
    if (activeTransaction.value) Object.assign(activeTransaction.value, patch);
  }

  function masksOf(req: RemoteRequest): { respondedMask: string; missingMask: string } {
    const target = parseInt(req.targetMask, 16);
    return { respondedMask: hex4(req.respondedMaskValue), missingMask: hex4(target & ~req.respondedMaskValue & 0xffff) };
  }

  /** Moves the active transaction to the last one, finished. */
  function closeTransaction(req: RemoteRequest, phase: 'complete' | 'failed', error = ''): void {
    const view = activeTransaction.value;
    activeTransaction.value = null;
    if (!view) return;
    lastTransaction.value = { ...view, ...masksOf(req), phase, error, elapsedMs: Date.now() - req.startedAt };
  }

  function remoteRequest(kind: AtRemoteKind, targetMask: string, text: string, item: AtItem | null, at: Epoch = epoch): Promise<RemoteResult> {
    const command = text.replace(/\r\n$/, '');
    return enqueue(
      () =>
        new Promise<RemoteResult>((resolve, reject) => {
          const req: RemoteRequest = {
            type: 'remote',
            kind,
            item,
            command,
            targetMask,
            requestId: null,
            stage: 'accept',
            timer: null,
            startedAt: Date.now(),
            respondedMaskValue: 0,
            seen: new Set(),
            txStatus: '',
            configs: [],
            data: [],
            resolve,
            reject,
          };
          inFlight = req;
          activeTransaction.value = {
            kind,
            command,
            item,
            targetMask,
            requestId: '',
            phase: 'waiting_accept',
            respondedMask: '0000',
            missingMask: targetMask,
            txStatus: '',
            startedAt: req.startedAt,
            elapsedMs: 0,
            retries: 0,
            error: '',
          };
          req.timer = setTimeout(() => abortRemote(req, `remote accept timeout: ${command}`), LOCAL_REPLY_TIMEOUT_MS);
          send(text).catch((e) => failRemote(req, messageOf(e) || 'failed to send remote command'));
        }),
      at,
    );
  }

  /** A refusal before acceptance or a failed send: the request fails, the chain goes on. */
  function failRemote(req: RemoteRequest, message: string): void {
    if (!takeInFlight(req)) return;
    lastError.value = message;
    closeTransaction(req, 'failed', message);
    req.reject(new Error(message));
  }

  /** A time-out: the master may still be busy with it, so queued requests are dropped and "AT" resynchronises. */
  function abortRemote(req: RemoteRequest, message: string): void {
    if (!takeInFlight(req)) return;
    lastError.value = message;
    closeTransaction(req, 'failed', message);
    req.reject(new Error(message));
    newEpoch(() => new PrivateProtocolRestartError());
    if (!connected.value) return;
    localRequest('AT', epoch, true).catch((e) => diagnostic(`AT probe after timeout failed: ${messageOf(e)}`));
  }

  function completeRemote(req: RemoteRequest): void {
    if (!takeInFlight(req)) return;
    const failed = txFailed(req.txStatus);
    closeTransaction(req, failed ? 'failed' : 'complete', failed ? req.txStatus : '');
    if (!failed) lastError.value = '';
    req.resolve({
      kind: req.kind,
      item: req.item,
      requestId: req.requestId === null ? '' : hex2(req.requestId),
      targetMask: req.targetMask,
      ...masksOf(req),
      txStatus: req.txStatus,
      configs: req.configs,
      data: req.data,
      elapsedMs: Date.now() - req.startedAt,
    });
  }

  function onRemoteLine(req: RemoteRequest, line: string): void {
    const event = parseOrLog(line, {
      expectedAcceptKind: req.stage === 'accept' ? req.kind : null,
      remote: { kind: req.kind, requestId: req.requestId, targetMask: req.targetMask, item: req.item },
    });
    if (!event) return;
    const elapsedMs = Date.now() - req.startedAt;
    switch (event.type) {
      case 'error':
        if (req.stage === 'accept') failRemote(req, `ERROR:${event.error}`);
        else diagnostic(`unexpected remote error after accept: ${line}`);
        return;
      case 'accept':
        if (req.stage !== 'accept') return diagnostic(`duplicate accept: ${line}`);
        req.requestId = event.requestId;
        req.stage = 'tx';
        clearRequestTimer(req);
        req.timer = setTimeout(() => abortRemote(req, `remote request timeout: ${event.requestIdHex || '--'}`), REMOTE_REQUEST_TIMEOUT_MS);
        patchTransaction({ phase: 'waiting_tx', requestId: event.requestIdHex, elapsedMs });
        return;
      case 'tx':
        if (req.stage !== 'tx') return diagnostic(`out-of-order TX: ${line}`);
        if (event.status === 'OK') {
          req.txStatus = 'OK';
          req.stage = 'data';
          patchTransaction({ phase: 'waiting_data', txStatus: 'OK', elapsedMs });
        } else {
          req.txStatus = `ERROR:${event.error}`;
          req.stage = 'done';
          patchTransaction({ phase: 'waiting_done', txStatus: req.txStatus, elapsedMs });
        }
        return;
      case 'config':
      case 'data':
        if (req.stage !== 'data') return diagnostic(`out-of-order payload: ${line}`);
        if (req.seen.has(event.sourceMask)) return diagnostic(`duplicate source ${event.sourceMaskHex}: ${line}`);
        req.seen.add(event.sourceMask);
        req.respondedMaskValue |= event.sourceMask;
        if (event.type === 'config') {
          req.configs.push(event);
          updateNodeConfig(event);
        } else {
          req.data.push(event);
          updateNodeData(event);
        }
        patchTransaction({ ...masksOf(req), elapsedMs });
        return;
      case 'done':
        if (req.stage !== 'data' && req.stage !== 'done') return diagnostic(`out-of-order DONE: ${line}`);
        completeRemote(req);
        return;
      default:
        diagnostic(`unexpected remote event: ${line}`);
    }
  }

  // ---- nodes ----

  function settledState(node: SlaveNode): SlaveState {
    return Object.keys(node.configErrors).length ? 'error' : 'online';
  }

  function updateNodeConfig(event: AtEventOf<'config'>): void {
    const node = slaves.value[event.sourceNode - 1];
    node.lastRequestId = event.requestIdHex;
    node.lastSeenAt = clockText();
    if (event.status !== 'OK') {
      node.configErrors[event.item] = event.status;
      node.state = 'error';
      return;
    }
    delete node.configErrors[event.item];
    node.state = settledState(node);
    const value = event.value;
    if (event.item === 'INFO') {
      const info = value as AtSlaveInfo;
      node.group = info.group;
      node.range = info.range;
    } else if (event.item !== 'NODE') {
      storeItem(node, event.item, value);
    }
  }

  function updateNodeData(event: AtEventOf<'data'>): void {
    const node = slaves.value[event.sourceNode - 1];
    node.state = settledState(node);
    node.lastDataHex = event.dataHex;
    node.lastDataBytes = event.byteLength;
    node.lastRequestId = event.requestIdHex;
    node.lastSeenAt = clockText();
  }

  /** Nodes that did not answer an item (or all targets when the downlink failed) are in error for it. */
  function markFailures(result: RemoteResult, item: AtItem): void {
    const downlinkFailed = txFailed(result.txStatus);
    const reason = downlinkFailed ? result.txStatus.replace('ERROR:', 'TX_ERROR:') : 'NO_RESPONSE';
    for (const n of maskToNodes(downlinkFailed ? result.targetMask : result.missingMask)) {
      const node = slaves.value[n - 1];
      node.state = 'error';
      node.lastRequestId = result.requestId;
      node.configErrors[item] = reason;
    }
  }

  // ---- incoming ----

  function onLine(line: string): void {
    log('rx', line);
    if (line.startsWith('+READY=')) {
      const event = parseOrLog(line);
      if (!event) return;
      if (event.type === 'ready') return onRestart(event);
    }
    const req = inFlight;
    if (!req) return diagnostic(`unexpected event without request: ${line}`);
    if (req.type === 'local') onLocalLine(req, line);
    else onRemoteLine(req, line);
  }

  function onData(record: TransportData): void {
    if (record?.source !== DataSource.Serial || record.direction === 'tx') return;
    const bytes = hexRecordBytes(record.hex);
    if (!bytes) return diagnostic('received malformed transport HEX');
    for (const piece of assembler.push(bytes)) {
      if (piece.kind === 'line') onLine(piece.line);
      else diagnostic(piece.message);
    }
  }

  function clearReinitTimer(): void {
    if (reinitTimer !== null) clearTimeout(reinitTimer);
    reinitTimer = null;
  }

  function onRestart(event: AtEventOf<'ready'>): void {
    log('system', `READY ${event.role} ${event.model} ${event.firmwareVersion} AT${event.atVersion}`);
    initialized.value = false;
    connectionPhase.value = connected.value ? 'initializing' : 'disconnected';
    stopPolling();
    resetChain(() => new PrivateProtocolRestartError());
    if (!connected.value || initRun) return;
    clearReinitTimer();
    reinitTimer = setTimeout(() => {
      reinitTimer = null;
      if (!connected.value || initRun) return;
      initialize().catch((e) => (lastError.value = messageOf(e)));
    }, REINITIALIZE_DELAY_MS);
  }

  function onStatus(status: ConnectionStatus): void {
    if (status?.source !== DataSource.Serial) return;
    if (status.connected) {
      connected.value = true;
      return;
    }
    if (disconnecting || !connected.value) return;
    connected.value = false;
    initialized.value = false;
    connectionPhase.value = 'disconnected';
    stopPolling();
    clearReinitTimer();
    resetChain(() => new PrivateProtocolDisconnectedError());
    lastError.value = 'serial disconnected';
    log('system', 'serial disconnected');
  }

  async function attachListeners(): Promise<void> {
    unlisteners.push(await DeviceLinkApi.onTransportData(onData));
    unlisteners.push(await DeviceLinkApi.onTransportStatus(onStatus));
  }

  function detachListeners(): void {
    const list = unlisteners;
    unlisteners = [];
    for (const off of list) off();
  }

  function releaseSerial(): void {
    if (!holdingSerial) return;
    holdingSerial = false;
    useSerialStore().releaseExclusiveSerialSession();
  }

  // ---- connect and disconnect ----

  function resetDeviceState(): void {
    identity.value = null;
    localConfig.value = emptyLocalConfig();
    slaves.value = freshNodes();
    selectedNodes.value = [];
    activeTransaction.value = null;
    lastTransaction.value = null;
    lastScanAt.value = '';
    lastError.value = '';
    initialized.value = false;
    assembler.reset();
  }

  async function connect(entry: PrivateProtocolEntry | null): Promise<void> {
    if (!entry) throw new Error('missing private protocol candidate');
    if (disconnectRun) await disconnectRun;
    if (connected.value || holdingSerial || unlisteners.length) await disconnect();
    const seq = ++connectSeq;
    const superseded = () => seq !== connectSeq;
    candidate.value = entry;
    resetDeviceState();
    connecting.value = true;
    connectionPhase.value = 'connecting';
    try {
      holdingSerial = true;
      await useSerialStore().acquireExclusiveSerialSession();
      if (superseded()) throw new PrivateProtocolDisconnectedError();
      try {
        await DeviceLinkApi.cancelSerialAutoDetect();
      } catch {
        // the serial store stopped its own detection already
      }
      await attachListeners();
      if (superseded()) throw new PrivateProtocolDisconnectedError();
      await DeviceLinkApi.connectTransport({
        source: DataSource.Serial,
        serial: { port: entry.port, ...PRIVATE_PROTOCOL_SERIAL },
        bluetooth: null,
      });
      if (superseded()) {
        await DeviceLinkApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
        throw new PrivateProtocolDisconnectedError();
      }
      connected.value = true;
      log('system', `connected ${entry.port} 115200 8N1`);
      await initialize();
    } catch (e) {
      if (!superseded()) {
        lastError.value = messageOf(e);
        if (connected.value) connectionPhase.value = 'error';
        else {
          connectionPhase.value = 'disconnected';
          await DeviceLinkApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
          detachListeners();
          releaseSerial();
        }
      }
      throw e;
    } finally {
      if (!superseded()) connecting.value = false;
    }
  }

  async function reconnect(): Promise<void> {
    const entry = candidate.value;
    if (!entry) throw new Error('missing private protocol candidate');
    await disconnect();
    await connect(entry);
  }

  function disconnect(): Promise<void> {
    disconnectRun ??= runDisconnect().finally(() => (disconnectRun = null));
    return disconnectRun;
  }

  async function runDisconnect(): Promise<void> {
    connectSeq++; // a connect under way stops at its next step
    if (!connected.value && !holdingSerial && !unlisteners.length && !inFlight) {
      connecting.value = false;
      connectionPhase.value = 'disconnected';
      return;
    }
    disconnecting = true;
    try {
      stopPolling();
      scanning.value = false;
      clearReinitTimer();
      resetChain(() => new PrivateProtocolDisconnectedError());
      if (connected.value) {
        try {
          await DeviceLinkApi.disconnectTransport(DataSource.Serial);
        } catch (e) {
          log('system', `disconnect failed: ${messageOf(e)}`);
        }
      }
      connected.value = false;
      connecting.value = false;
      initializing.value = false;
      initialized.value = false;
      connectionPhase.value = 'disconnected';
      detachListeners();
      assembler.reset();
      releaseSerial();
      log('system', 'serial disconnected');
    } finally {
      disconnecting = false;
    }
  }

  // ---- initialisation ----

  function initialize(): Promise<void> {
    initRun ??= runInitialize().finally(() => (initRun = null));
    return initRun;
  }

  async function runInitialize(): Promise<void> {
    initializing.value = true;
    connectionPhase.value = 'initializing';
    lastError.value = '';
    try {
      let done = false;
      for (let attempt = 0; attempt < INITIALIZE_ATTEMPTS && !done; attempt++) {
        try {
          await initializeOnce();
          done = true;
        } catch (e) {
          if (!(e instanceof PrivateProtocolRestartError)) throw e;
        }
      }
      if (!done) throw new Error('device restarted repeatedly during initialization');
      initialized.value = true;
      connectionPhase.value = 'ready';
      log('system', 'private protocol initialized');
    } catch (e) {
      lastError.value = messageOf(e);
      connectionPhase.value = connected.value ? 'error' : 'disconnected';
      throw e;
    } finally {
      initializing.value = false;
    }
  }

  /** One pass; a restart of the master anywhere in it fails the pass with the restart error. */
  async function initializeOnce(): Promise<void> {
    const at = epoch;
    await localRequest('AT', at);
    const info = (await localRequest('AT+INFO?', at)).find((e): e is AtEventOf<'info'> => e.type === 'info');
    if (!info) throw new Error('missing +INFO response');
    if (info.model.toUpperCase() !== EXPECTED_MODEL) throw new Error(`unexpected device model: ${info.model}`);
    if (info.atVersion !== 1) throw new Error(`unsupported AT version: ${info.atVersion}`);
    identity.value = { role: info.role, model: info.model, firmwareVersion: info.firmwareVersion, atVersion: info.atVersion };
    await readLocalConfig(info.role === 'SLAVE', at);
    if (info.role !== 'MASTER') return;
    try {
      await runScan(at);
    } catch (e) {
      // A restart during the scan restarts initialisation; other scan failures leave the master usable.
      if (e instanceof PrivateProtocolRestartError) throw e;
      lastError.value = messageOf(e);
      log('system', `initial slave scan failed: ${messageOf(e)}`);
    }
  }

  async function readLocalConfig(slave: boolean, at: Epoch): Promise<void> {
    const items: AtItem[] = slave ? ['GROUP', 'RANGE', 'STATUS', 'NODE', 'UART', 'RSPTO', 'GAP'] : ['GROUP', 'RANGE', 'STATUS'];
    localConfig.value = emptyLocalConfig();
    for (const item of items) {
      const lines = await localRequest(`AT+${item}?`, at);
      if (item === 'STATUS') {
        const status = lines.find((e): e is AtEventOf<'status'> => e.type === 'status');
        if (!status) throw new Error('missing +STATUS response');
        storeItem(localConfig.value, item, status.status);
        continue;
      }
      const field = lines.find((e): e is AtEventOf<'local'> => e.type === 'local');
      if (!field) throw new Error('missing +LOCAL response');
      if (field.field !== item) continue;
      storeItem(localConfig.value, item, field.value);
    }
  }

  // ---- scan ----

  function requireMaster(): void {
    if (!initialized.value || !isMaster()) throw new Error('private protocol master is not ready');
  }

  async function runScan(at: Epoch): Promise<void> {
    scanning.value = true;
    try {
      slaves.value = slaves.value.map((old) => ({
        ...freshNode(old.node),
        lastDataHex: old.lastDataHex,
        lastDataBytes: old.lastDataBytes,
        lastRequestId: old.lastRequestId,
        lastSeenAt: old.lastSeenAt,
      }));
      const info = await remoteRequest('GET', 'FFFF', buildRemoteGet('FFFF', 'INFO'), 'INFO', at);
      const discovered = [...new Set(info.configs.filter((c) => c.status === 'OK').map((c) => c.sourceNode))].sort((a, b) => a - b);
      if (txFailed(info.txStatus)) {
        markFailures(info, 'INFO');
        log('system', `INFO scan downlink failed: ${info.txStatus}`);
      }
      for (const node of slaves.value) if (!discovered.includes(node.node) && node.state !== 'error') node.state = 'missing';
      selectedNodes.value = discovered;
      if (discovered.length) {
        const mask = nodesToMask(discovered);
        for (const item of SCAN_FOLLOW_UP_ITEMS) {
          const result = await remoteRequest('GET', mask, buildRemoteGet(mask, item), item, at);
          markFailures(result, item);
          if (txFailed(result.txStatus)) log('system', `${item} scan downlink failed: ${result.txStatus}`);
        }
      }
      lastScanAt.value = clockText();
    } finally {
      scanning.value = false;
    }
  }

  async function scanSlaves(): Promise<void> {
    requireMaster();
    const wasPolling = polling.value;
    stopPolling();
    try {
      await runScan(epoch);
    } finally {
      if (wasPolling && selectedNodes.value.length) {
        try {
          startPolling();
        } catch (e) {
          lastError.value = messageOf(e);
        }
      }
    }
  }

  // ---- collection ----

  function checkedPayload(): string {
    const payload = normalizeDataHex(String(pollPayload.value ?? '').replace(/\s+/g, ''));
    pollPayload.value = payload;
    return payload;
  }

  async function collectOnce(): Promise<RemoteResult> {
    requireMaster();
    const target = nodesToMask(selectedNodes.value);
    const payload = checkedPayload();
    pollIntervalMs.value = normalizePollInterval(pollIntervalMs.value);
    return remoteRequest('SEND', target, buildRemoteSend(target, payload), null);
  }

  function startPolling(): void {
    if (polling.value) return;
    requireMaster();
    checkedPayload();
    if (!selectedNodes.value.length) throw new Error('no slave node selected');
    pollIntervalMs.value = normalizePollInterval(pollIntervalMs.value);
    polling.value = true;
    const generation = ++pollGeneration;
    void pollOnce(generation);
  }

  async function pollOnce(generation: number): Promise<void> {
    pollTimer = null;
    const current = () => polling.value && generation === pollGeneration;
    try {
      await collectOnce();
    } catch (e) {
      if (!current()) return;
      lastError.value = messageOf(e);
      log('system', `poll failed: ${messageOf(e)}`);
      stopPolling();
      return;
    }
    if (current()) pollTimer = setTimeout(() => void pollOnce(generation), normalizePollInterval(pollIntervalMs.value));
  }

  function stopPolling(): void {
    polling.value = false;
    pollGeneration++;
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }

  // ---- selection ----

  function toggleNode(node: number): void {
    if (!Number.isInteger(node) || node < 1 || node > 16) return;
    const set = new Set(selectedNodes.value);
    if (set.has(node)) set.delete(node);
    else set.add(node);
    selectedNodes.value = [...set].sort((a, b) => a - b);
  }

  function selectDiscoveredNodes(): void {
    selectedNodes.value = discoveredSlaves.value.map((n) => n.node);
  }

  return {
    // state
    candidate,
    connectionPhase,
    connected,
    connecting,
    initializing,
    initialized,
    scanning,
    polling,
    lastError,
    identity,
    localConfig,
    slaves,
    selectedNodes,
    pollPayload,
    pollIntervalMs,
    logs,
    activeTransaction,
    lastTransaction,
    lastScanAt,
    // getters
    discoveredSlaves,
    discoveredMask,
    selectedMask,
    currentTransaction,
    // actions
    connect,
    reconnect,
    disconnect,
    dispose: disconnect,
    initialize,
    scanSlaves,
    collectOnce,
    startPolling,
    stopPolling,
    toggleNode,
    selectDiscoveredNodes,
    clearLogs,
  };
});

export type PrivateProtocolStore = ReturnType<typeof usePrivateProtocolStore>;
