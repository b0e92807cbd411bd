// The AT line dialect of the point-to-point DTU: building the commands the host sends and checking
// and parsing every line its master unit returns. Pure functions; the session that runs the
// transactions lives in the private-protocol store. Nothing is repaired or guessed: every
// violation throws an `AtProtocolError` naming what was wrong.

/** Longest line either side may put on the wire, CR LF not counted (the master's line buffer). */
export const AT_LINE_MAX_CHARS = 576;
export const AT_LINE_END = '\r\n';

export const AT_ITEMS = ['INFO', 'UART', 'NODE', 'GROUP', 'RANGE', 'RSPTO', 'GAP', 'STATUS'] as const;
export type AtItem = (typeof AT_ITEMS)[number];
export const AT_REMOTE_KINDS = ['SEND', 'GET', 'SET'] as const;
export type AtRemoteKind = (typeof AT_REMOTE_KINDS)[number];
export const AT_ROLES = ['MASTER', 'SLAVE'] as const;
export type AtRole = (typeof AT_ROLES)[number];
export const AT_CONFIG_STATUSES = ['OK', 'INVALID', 'UNSUPPORTED', 'BUSY', 'READONLY', 'FLASH_ERROR'] as const;
export type AtConfigStatus = (typeof AT_CONFIG_STATUSES)[number];
export const AT_TX_ERRORS = ['CHANNEL_BUSY', 'RADIO_TIMEOUT', 'RADIO_ERROR'] as const;
export type AtTxError = (typeof AT_TX_ERRORS)[number];
export const AT_ERROR_CODES = ['SYNTAX', 'TOO_LONG', 'INVALID', 'UNSUPPORTED', 'BUSY', 'READONLY', 'FLASH_ERROR', 'INTERNAL'] as const;
export type AtErrorCode = (typeof AT_ERROR_CODES)[number];
export const AT_STATUS_COUNTERS = ['REQ_DROP', 'RADIO_ERROR', 'SENSOR_TIMEOUT', 'FRAME_ERROR', 'TX_DROP', 'UART1_ERROR', 'UART2_ERROR'] as const;
export const AT_UART_BAUDS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200] as const;
/** The local fields a `+FIELD=VALUE` line may carry. */
export const AT_LOCAL_FIELDS = ['GROUP', 'RANGE', 'NODE', 'UART', 'RSPTO', 'GAP'] as const;
export type AtLocalField = (typeof AT_LOCAL_FIELDS)[number];

/** Counters and the AT version are JSON-safe integers. */
const MAX_COUNTER = Number.MAX_SAFE_INTEGER;

export type AtProtocolErrorCode =
  | 'INVALID_LINE'
  | 'INVALID_MASK'
  | 'INVALID_ITEM'
  | 'INVALID_REQUEST_ID'
  | 'INVALID_SOURCE'
  | 'INVALID_HEX'
  | 'INVALID_NODE'
  | 'MISMATCH'
  | 'UNEXPECTED_EVENT';

export class AtProtocolError extends Error {
  constructor(
    message: string,
    readonly code: AtProtocolErrorCode = 'INVALID_LINE',
    readonly line?: string,
  ) {
    super(message);
    this.name = 'AtProtocolError';
  }
}

// ---- records ----

export interface AtUart {
  baud: number;
  dataBits: number;
  parity: 'N' | 'E' | 'O';
  stopBits: number;
}

export interface AtStatus {
  config: 'OK' | 'INVALID';
  flash: 'OK' | 'ERROR';
  counters: Record<string, number>;
  rawFields: Record<string, string>;
}

export interface AtIdentity {
  role: AtRole;
  model: string;
  firmwareVersion: string;
  atVersion: number;
}

/** What a slave reports for INFO. */
export interface AtSlaveInfo {
  role: 'SLAVE';
  node: number;
  group: number;
  range: number;
}

export type AtConfigValue = AtSlaveInfo | AtUart | AtStatus | number;

interface Sourced {
  sourceMask: number;
  sourceMaskHex: string;
  sourceNode: number;
  requestId: number;
  requestIdHex: string;
}

export type AtEvent = { raw: string } & (
  | { type: 'ok' }
  | { type: 'error'; error: AtErrorCode }
  | ({ type: 'info' } & AtIdentity)
  | ({ type: 'ready' } & AtIdentity)
  | { type: 'status'; status: AtStatus }
  | { type: 'local'; field: AtLocalField; value: number | AtUart }
  | { type: 'accept'; kind: AtRemoteKind; requestId: number; requestIdHex: string }
  | { type: 'tx'; status: 'OK' | 'ERROR'; error?: AtTxError; requestId: number; requestIdHex: string }
  | ({ type: 'data'; dataHex: string; byteLength: number } & Sourced)
  | ({ type: 'config'; item: AtItem; status: AtConfigStatus; value?: AtConfigValue } & Sourced)
  | { type: 'done'; requestId: number; requestIdHex: string }
);

export type AtEventOf<T extends AtEvent['type']> = Extract<AtEvent, { type: T }>;

/** The remote request a reply belongs to, as the session knows it. */
export interface AtRemoteContext {
  kind: AtRemoteKind;
  /** Null until the master accepted the request and named its id. */
  requestId: number | string | null;
  targetMask: number | string;
  item?: AtItem | null;
}

export interface AtParseContext {
  expectedAcceptKind?: AtRemoteKind | null;
  remote?: AtRemoteContext | null;
}

// ---- small helpers ----

const HEX4_ANY = /^[0-9A-Fa-f]{4}$/;
const HEX4_UPPER = /^[0-9A-F]{4}$/;
const HEX2_ANY = /^[0-9A-Fa-f]{2}$/;
const HEX2_UPPER = /^[0-9A-F]{2}$/;

const hex4 = (value: number) => value.toString(16).toUpperCase().padStart(4, '0');
const hex2 = (value: number) => value.toString(16).toUpperCase().padStart(2, '0');
const isOneOf = <T extends string>(list: readonly T[], value: string): value is T => (list as readonly string[]).includes(value);

function fail(message: string, code: AtProtocolErrorCode = 'INVALID_LINE', line?: string): never {
  throw new AtProtocolError(message, code, line);
}

/** Unsigned decimal digits within [min, max]; `name` starts the message. */
export function parseAtDecimal(text: string, name: string, min: number, max: number, line?: string): number {
  if (!/^\d+$/.test(text)) fail(`${name} must be unsigned decimal`, 'INVALID_LINE', line);
  const value = Number(text);
  if (!(value >= min && value <= max)) fail(`${name} must be between ${min} and ${max}`, 'INVALID_LINE', line);
  return value;
}

function isItem(value: string): value is AtItem {
  return isOneOf(AT_ITEMS, value);
}

function checkItem(item: string, line?: string): AtItem {
  if (!isItem(item)) fail(`Unsupported AT item: ${item}`, 'INVALID_ITEM', line);
  return item;
}

// ---- masks, nodes, ids, data ----

/** The one-bit mask of node 1..16. */
export function nodeToMask(node: number): string {
  if (!Number.isInteger(node) || node < 1 || node > 16) fail('NODE must be an integer from 1 to 16', 'INVALID_NODE');
  return hex4(1 << (node - 1));
}

export function nodesToMask(nodes: readonly number[]): string {
  if (nodes.length === 0) fail('At least one NODE must be selected', 'INVALID_MASK');
  let value = 0;
  for (const node of nodes) value |= parseInt(nodeToMask(node), 16);
  return hex4(value);
}

function maskValue(value: number | string, label: string): number {
  if (typeof value === 'number') {
    if (!Number.isInteger(value) || value < 0 || value > 0xffff) fail(`${label} must be an unsigned 16-bit value`, 'INVALID_MASK');
    return value;
  }
  if (typeof value !== 'string' || !HEX4_ANY.test(value)) fail(`${label} must be exactly four hexadecimal characters`, 'INVALID_MASK');
  return parseInt(value, 16);
}

/** The nodes of a mask, ascending; 0000 gives none. */
export function maskToNodes(mask: number | string): number[] {
  const value = maskValue(mask, 'MASK');
  const nodes: number[] = [];
  for (let bit = 0; bit < 16; bit++) if (value & (1 << bit)) nodes.push(bit + 1);
  return nodes;
}

/** A target mask from a number 0..65535 or four hex digits of either case, in upper case; never 0000. */
export function normalizeTargetMask(value: number | string, label = 'TARGET_MASK'): string {
  const mask = maskValue(value, label);
  if (mask === 0) fail(`${label} must not be 0000`, 'INVALID_MASK');
  return hex4(mask);
}

/** Outgoing data: hex digits of either case, whole bytes, 1 to 256 of them; returned in upper case. */
export function normalizeDataHex(text: string): string {
  if (typeof text !== 'string' || !/^[0-9A-Fa-f]*$/.test(text)) fail('DATA_HEX must contain hexadecimal characters only', 'INVALID_HEX');
  checkDataLength(text);
  return text.toUpperCase();
}

function checkDataLength(text: string, line?: string): void {
  if (text.length % 2 !== 0) fail('DATA_HEX must contain an even number of characters', 'INVALID_HEX', line);
  const bytes = text.length / 2;
  if (bytes < 1 || bytes > 256) fail('DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX', line);
}

/** A request id from a number 0..255 or two hex digits of either case, as two upper-case digits. */
export function normalizeRequestId(value: number | string): string {
  if (typeof value === 'number') {
    if (!Number.isInteger(value) || value < 0 || value > 0xff) fail('request_id must be an unsigned 8-bit value', 'INVALID_REQUEST_ID');
    return hex2(value);
  }
  if (typeof value !== 'string' || !HEX2_ANY.test(value)) fail('request_id must be exactly two hexadecimal characters', 'INVALID_REQUEST_ID');
  return value.toUpperCase();
}

// ---- command building ----

/** Checks one command and appends CR LF. */
export function buildAtCommand(command: string): string {
  if (command.length > AT_LINE_MAX_CHARS) fail('AT command exceeds 576 ASCII characters');
  if (/[\r\n\t ]/.test(command)) fail('AT command contains whitespace');
  for (let i = 0; i < command.length; i++) if (command.charCodeAt(i) > 0x7e) fail('AT command contains a non-ASCII byte');
  return command + AT_LINE_END;
}

export const buildProbeCommand = () => buildAtCommand('AT');
export const buildInfoQuery = () => buildAtCommand('AT+INFO?');
export const buildLocalQuery = (item: AtItem) => buildAtCommand(`AT+${checkItem(item)}?`);
export const buildRemoteGet = (mask: number | string, item: AtItem) =>
  buildAtCommand(`AT+GET=${normalizeTargetMask(mask)},${checkItem(item)}`);
export const buildRemoteSend = (mask: number | string, dataHex: string) =>
  buildAtCommand(`AT+SEND=${normalizeTargetMask(mask)},${normalizeDataHex(dataHex)}`);

// ---- line parsing ----

/** The received line without its CR LF, checked against the line rules. */
export function checkAtLine(input: unknown): string {
  if (typeof input !== 'string') fail('AT line must be a string');
  const line = input.endsWith(AT_LINE_END) ? input.slice(0, -AT_LINE_END.length) : input;
  if (line.length === 0) fail('AT line must not be empty');
  if (line.length > AT_LINE_MAX_CHARS) fail('AT line exceeds 576 ASCII characters', 'INVALID_LINE', line);
  if (/[\r\n]/.test(line)) fail('AT line contains an embedded CR or LF', 'INVALID_LINE', line);
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) fail('AT line contains a non-ASCII byte', 'INVALID_LINE', line);
  }
  return line;
}

export function parseUartValues(values: readonly string[], line?: string): AtUart {
  if (values.length !== 4) fail('UART requires exactly four values', 'INVALID_LINE', line);
  const [baudText, bitsText, parity, stopText] = values;
  const baud = parseAtDecimal(baudText, 'UART baud', 1200, 115200, line);
  if (!(AT_UART_BAUDS as readonly number[]).includes(baud)) fail(`Unsupported UART baud: ${baud}`, 'INVALID_LINE', line);
  if (!/^\d+$/.test(bitsText)) fail('UART data bits must be unsigned decimal', 'INVALID_LINE', line);
  const dataBits = Number(bitsText);
  if (dataBits !== 7 && dataBits !== 8) fail('UART data bits must be 7 or 8', 'INVALID_LINE', line);
  if (parity !== 'N' && parity !== 'E' && parity !== 'O') fail('UART parity must be N, E, or O', 'INVALID_LINE', line);
  if (!/^\d+$/.test(stopText)) fail('UART stop bits must be unsigned decimal', 'INVALID_LINE', line);
  const stopBits = Number(stopText);
  if (stopBits !== 1 && stopBits !== 2) fail('UART stop bits must be 1 or 2', 'INVALID_LINE', line);
  return { baud, dataBits, parity, stopBits };
}

/** KEY=VALUE fields of a status report; CONFIG, FLASH and every required counter must be there. */
export function parseStatusFields(text: string, line?: string): AtStatus {
  const fields = text.split(',');
  if (text === '' || fields.some((f) => f === '')) fail('STATUS must contain KEY=VALUE fields', 'INVALID_LINE', line);
  const rawFields: Record<string, string> = {};
  const counters: Record<string, number> = {};
  let config: AtStatus['config'] | undefined;
  let flash: AtStatus['flash'] | undefined;
  for (const field of fields) {
    const eq = field.indexOf('=');
    if (eq <= 0 || eq === field.length - 1 || field.indexOf('=', eq + 1) !== -1) fail(`Invalid STATUS field: ${field}`, 'INVALID_LINE', line);
    const key = field.slice(0, eq);
    const value = field.slice(eq + 1);
    if (!/^[A-Z][A-Z0-9_]*$/.test(key)) fail(`Invalid STATUS key: ${key}`, 'INVALID_LINE', line);
    if (Object.hasOwn(rawFields, key)) fail(`Duplicate STATUS key: ${key}`, 'INVALID_LINE', line);
    rawFields[key] = value;
    if (key === 'CONFIG') {
      if (value !== 'OK' && value !== 'INVALID') fail('STATUS CONFIG must be OK or INVALID', 'INVALID_LINE', line);
      config = value;
    } else if (key === 'FLASH') {
      if (value !== 'OK' && value !== 'ERROR') fail('STATUS FLASH must be OK or ERROR', 'INVALID_LINE', line);
      flash = value;
    } else {
      counters[key] = parseAtDecimal(value, `STATUS ${key}`, 0, MAX_COUNTER, line);
    }
  }
  if (!config || !flash) fail('STATUS is missing CONFIG or FLASH', 'INVALID_LINE', line);
  for (const counter of AT_STATUS_COUNTERS) if (!Object.hasOwn(counters, counter)) fail(`STATUS is missing ${counter}`, 'INVALID_LINE', line);
  return { config, flash, counters, rawFields };
}

export function parseStatusLine(line: string): AtStatus {
  if (!line.startsWith('+STATUS=')) fail('Expected +STATUS line', 'INVALID_LINE', line);
  return parseStatusFields(line.slice('+STATUS='.length), line);
}

/** The four values of +INFO or +READY. */
export function parseIdentityLine(line: string, name: 'INFO' | 'READY'): AtIdentity {
  const prefix = `+${name}=`;
  if (!line.startsWith(prefix)) fail(`Expected ${prefix} line`, 'INVALID_LINE', line);
  const values = line.slice(prefix.length).split(',');
  if (values.length !== 4) fail(`${name} requires exactly four values`, 'INVALID_LINE', line);
  const [role, model, firmwareVersion, version] = values;
  if (!isOneOf(AT_ROLES, role)) fail(`Invalid role: ${role}`, 'INVALID_LINE', line);
  if (model === '' || firmwareVersion === '' || /\s/.test(model + firmwareVersion)) {
    fail('MODEL and FW_VERSION must not contain spaces or commas', 'INVALID_LINE', line);
  }
  const atVersion = parseAtDecimal(version, 'AT_VERSION', 0, MAX_COUNTER, line);
  return { role, model, firmwareVersion, atVersion };
}

const LOCAL_RANGES: Record<Exclude<AtLocalField, 'UART'>, [number, number]> = {
  GROUP: [0, 255],
  RANGE: [1, 6],
  NODE: [1, 16],
  RSPTO: [50, 60000],
  GAP: [0, 100],
};

/** A `+FIELD=VALUE` answer to a local query. */
export function parseLocalFieldLine(line: string): { field: AtLocalField; value: number | AtUart } {
  if (!line.startsWith('+')) fail('Expected local +FIELD line', 'INVALID_LINE', line);
  const eq = line.indexOf('=');
  if (eq < 2 || eq === line.length - 1) fail('Invalid local field line', 'INVALID_LINE', line);
  const field = line.slice(1, eq);
  const values = line.slice(eq + 1).split(',');
  if (field === 'UART') return { field, value: parseUartValues(values, line) };
  if (!isOneOf(AT_LOCAL_FIELDS, field)) fail(`Unsupported local field: ${field}`, 'INVALID_LINE', line);
  if (values.length !== 1) fail(`${field} requires one value`, 'INVALID_LINE', line);
  const [min, max] = LOCAL_RANGES[field as Exclude<AtLocalField, 'UART'>];
  return { field, value: parseAtDecimal(values[0], field, min, max, line) };
}

function receivedRequestId(text: string, expected: number | string | null | undefined, line: string): number {
  if (!HEX2_UPPER.test(text)) fail('request_id must be two uppercase hexadecimal characters', 'INVALID_REQUEST_ID', line);
  const id = parseInt(text, 16);
  if (expected !== null && expected !== undefined) {
    const want = normalizeRequestId(expected);
    if (want !== text) fail(`request_id ${text} does not match ${want}`, 'MISMATCH', line);
  }
  return id;
}

function sourceOf(text: string, remote: AtRemoteContext, line: string): Omit<Sourced, 'requestId' | 'requestIdHex'> {
  if (!HEX4_UPPER.test(text)) fail('SOURCE_MASK must be four uppercase hexadecimal characters', 'INVALID_MASK', line);
  const mask = parseInt(text, 16);
  if ((mask & (mask - 1)) !== 0 || mask === 0) fail('SOURCE_MASK must contain exactly one bit', 'INVALID_SOURCE', line);
  const target = normalizeTargetMask(remote.targetMask);
  if ((mask & parseInt(target, 16)) === 0) fail(`SOURCE_MASK ${text} is outside TARGET_MASK ${target}`, 'INVALID_SOURCE', line);
  return { sourceMask: mask, sourceMaskHex: text, sourceNode: Math.log2(mask) + 1 };
}

const SINGLE_VALUE_RANGES: Partial<Record<AtItem, [number, number]>> = LOCAL_RANGES;

function configValue(item: AtItem, values: string[], sourceNode: number, line: string): AtConfigValue {
  switch (item) {
    case 'INFO': {
      if (values.length !== 4 || values[0] !== 'SLAVE') fail('INFO CONFIG must be SLAVE,NODE,GROUP,RANGE', 'INVALID_LINE', line);
      const node = parseAtDecimal(values[1], 'NODE', 1, 16, line);
      if (node !== sourceNode) fail('INFO NODE does not match SOURCE_MASK', 'MISMATCH', line);
      return { role: 'SLAVE', node, group: parseAtDecimal(values[2], 'GROUP', 0, 255, line), range: parseAtDecimal(values[3], 'RANGE', 1, 6, line) };
    }
    case 'UART':
      return parseUartValues(values, line);
    case 'STATUS':
      if (values.length === 0) fail('STATUS CONFIG requires at least one KEY=VALUE', 'INVALID_LINE', line);
      return parseStatusFields(values.join(','), line);
    default: {
      if (values.length !== 1) fail(`${item} CONFIG requires one value`, 'INVALID_LINE', line);
      const [min, max] = SINGLE_VALUE_RANGES[item]!;
      return parseAtDecimal(values[0], item, min, max, line);
    }
  }
}

function needRemote(remote: AtRemoteContext | null | undefined, message: string, line: string): AtRemoteContext {
  if (!remote) fail(message, 'UNEXPECTED_EVENT', line);
  return remote;
}

/**
 * One received line as an event. The context names the remote request in progress (replies of a
 * remote transaction need one) and, before its acceptance, the kind of acceptance expected.
 */
export function parseAtLine(input: unknown, context: AtParseContext = {}): AtEvent {
  const line = checkAtLine(input);
  const raw = line;
  const remote = context.remote ?? null;

  if (line === 'OK') return { type: 'ok', raw };
  if (line.startsWith('ERROR:')) {
    const code = line.slice('ERROR:'.length);
    if (!isOneOf(AT_ERROR_CODES, code)) fail(`Unknown AT error: ${code}`, 'INVALID_LINE', line);
    return { type: 'error', error: code, raw };
  }
  if (line.startsWith('+INFO=')) return { type: 'info', ...parseIdentityLine(line, 'INFO'), raw };
  if (line.startsWith('+READY=')) return { type: 'ready', ...parseIdentityLine(line, 'READY'), raw };
  if (line.startsWith('+STATUS=')) return { type: 'status', status: parseStatusLine(line), raw };

  const accept = /^\+(SEND|GET|SET)=(.*)$/.exec(line);
  if (accept) {
    const kind = accept[1] as AtRemoteKind;
    if (!HEX2_UPPER.test(accept[2])) fail('Invalid remote accept line', 'INVALID_LINE', line);
    const expected = context.expectedAcceptKind;
    if (expected && expected !== kind) fail(`Accepted ${kind} does not match expected ${expected}`, 'MISMATCH', line);
    return { type: 'accept', kind, requestId: parseInt(accept[2], 16), requestIdHex: accept[2], raw };
  }

  if (line.startsWith('+TX=')) {
    const active = needRemote(remote, '+TX requires an active remote request', line);
    const fields = line.slice('+TX='.length).split(',');
    if (fields.length < 2) fail('Invalid +TX line', 'INVALID_LINE', line);
    const requestId = receivedRequestId(fields[0], active.requestId, line);
    const ids = { requestId, requestIdHex: fields[0] };
    if (fields.length === 2 && fields[1] === 'OK') return { type: 'tx', status: 'OK', ...ids, raw };
    if (fields.length === 3 && fields[1] === 'ERROR' && isOneOf(AT_TX_ERRORS, fields[2])) {
      return { type: 'tx', status: 'ERROR', error: fields[2], ...ids, raw };
    }
    fail('Invalid +TX status or field count', 'INVALID_LINE', line);
  }

  if (line.startsWith('+DATA=')) {
    const active = needRemote(remote, '+DATA requires an active SEND request', line);
    if (active.kind !== 'SEND') fail('+DATA is only valid for SEND', 'UNEXPECTED_EVENT', line);
    const fields = line.slice('+DATA='.length).split(',');
    if (fields.length !== 3) fail('Invalid +DATA field count', 'INVALID_LINE', line);
    const source = sourceOf(fields[0], active, line);
    const requestId = receivedRequestId(fields[1], active.requestId, line);
    const dataHex = fields[2];
    if (!/^[0-9A-F]*$/.test(dataHex)) fail('DATA_HEX must contain uppercase hexadecimal characters only', 'INVALID_HEX', line);
    checkDataLength(dataHex, line);
    return { type: 'data', ...source, requestId, requestIdHex: fields[1], dataHex, byteLength: dataHex.length / 2, raw };
  }

  if (line.startsWith('+CONFIG=')) {
    const active = needRemote(remote, '+CONFIG requires an active GET or SET request', line);
    if (active.kind !== 'GET' && active.kind !== 'SET') fail('+CONFIG is only valid for GET or SET', 'UNEXPECTED_EVENT', line);
    const fields = line.slice('+CONFIG='.length).split(',');
    if (fields.length < 4) fail('Invalid +CONFIG field count', 'INVALID_LINE', line);
    const [sourceText, idText, itemText, status, ...values] = fields;
    const source = sourceOf(sourceText, active, line);
    const requestId = receivedRequestId(idText, active.requestId, line);
    const item = checkItem(itemText, line);
    if (active.item && active.item !== item) fail(`CONFIG item ${item} does not match ${active.item}`, 'MISMATCH', line);
    if (!isOneOf(AT_CONFIG_STATUSES, status)) fail(`Invalid CONFIG status: ${status}`, 'INVALID_LINE', line);
    const base = { type: 'config' as const, ...source, requestId, requestIdHex: idText, item, status, raw };
    if (status !== 'OK') {
      if (values.length !== 0) fail('Non-OK CONFIG must not contain values', 'INVALID_LINE', line);
      return base;
    }
    return { ...base, value: configValue(item, values, source.sourceNode, line) };
  }

  if (line.startsWith('+DONE=')) {
    const active = needRemote(remote, '+DONE requires an active remote request', line);
    const idText = line.slice('+DONE='.length);
    if (!HEX2_UPPER.test(idText)) fail('Invalid +DONE line', 'INVALID_LINE', line);
    return { type: 'done', requestId: receivedRequestId(idText, active.requestId, line), requestIdHex: idText, raw };
  }

  return { type: 'local', ...parseLocalFieldLine(line), raw };
}

// ---- receive framing ----

export type AtAssembled = { kind: 'line'; line: string } | { kind: 'diagnostic'; message: string };

const CR = 0x0d;
const LF = 0x0a;

/**
 * Cuts received bytes into lines ended by CR LF. A framing fault (a CR not followed by LF, a lone
 * LF, a byte outside printable ASCII, a line longer than the limit) drops the partial line and
 * everything up to the next CR LF, so one damaged line never merges with the next.
 */
export class AtLineAssembler {
  // The line so far, as bytes: the log keeps lines for long, and a text grown a character at a
  // time is a chain of one-character pieces.
  private readonly current = new Uint8Array(AT_LINE_MAX_CHARS);
  private length = 0;
  private afterCr = false;
  private discarding = false;

  reset(): void {
    this.length = 0;
    this.afterCr = false;
    this.discarding = false;
  }

  push(bytes: ArrayLike<number>): AtAssembled[] {
    const out: AtAssembled[] = [];
    for (let i = 0; i < bytes.length; i++) {
      const byte = bytes[i] & 0xff;
      if (this.discarding) {
        if (this.afterCr && byte === LF) {
          this.discarding = false;
          this.afterCr = false;
        } else this.afterCr = byte === CR;
        continue;
      }
      if (this.afterCr) {
        this.afterCr = false;
        if (byte === LF) {
          if (this.length > 0) out.push({ kind: 'line', line: String.fromCharCode.apply(null, this.current.subarray(0, this.length) as unknown as number[]) });
          this.length = 0;
        } else {
          this.discard(out, 'CR was not followed by LF');
          this.afterCr = byte === CR;
        }
        continue;
      }
      if (byte === CR) this.afterCr = true;
      else if (byte === LF) this.discard(out, 'received LF without CR');
      else if (byte < 0x20 || byte > 0x7e) this.discard(out, `received non-ASCII byte 0x${hex2(byte)}`);
      else if (this.length >= AT_LINE_MAX_CHARS) this.discard(out, 'AT line exceeds 576 characters');
      else this.current[this.length++] = byte;
    }
    return out;
  }

  private discard(out: AtAssembled[], message: string): void {
    out.push({ kind: 'diagnostic', message });
    this.length = 0;
    this.discarding = true;
  }
}
