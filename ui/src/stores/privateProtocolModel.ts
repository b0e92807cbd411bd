// The point-to-point DTU session's constants, records and pure helpers, shared by the store and its parts.
import { nodesToMask, nodeToMask, type AtEventOf, type AtItem, type AtRemoteKind, type AtStatus, type AtUart } from '../../protocol/atLineCodec';
import { errorText } from '@/link';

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

export const hex4 = (value: number) => value.toString(16).toUpperCase().padStart(4, '0');
export const hex2 = (value: number) => value.toString(16).toUpperCase().padStart(2, '0');
export const maskOf = (nodes: readonly number[]) => (nodes.length ? nodesToMask(nodes) : '0000');
export const txFailed = (txStatus: string) => txStatus.startsWith('ERROR');

/** The polling period: a number rounded into 500..60000 ms; anything else the default. */
export function normalizePollInterval(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return POLL_INTERVAL_DEFAULT_MS;
  return Math.min(POLL_INTERVAL_MAX_MS, Math.max(POLL_INTERVAL_MIN_MS, Math.round(n)));
}

export function emptyLocalConfig(): LocalConfig {
  return { group: null, range: null, node: null, uart: null, responseTimeoutMs: null, gapMs: null, status: null };
}

export function freshNode(node: number): SlaveNode {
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

export function storeItem(target: Partial<LocalConfig>, item: AtItem, value: unknown): void {
  const member = ITEM_MEMBERS[item as keyof typeof ITEM_MEMBERS];
  if (member) (target as Record<string, unknown>)[member] = value;
}

export const freshNodes = () => Array.from({ length: 16 }, (_, i) => freshNode(i + 1));

export const messageOf = (e: unknown) => errorText(e).trim();
