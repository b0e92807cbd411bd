// The hand-over of a point-to-point DTU found by automatic detection to its own page.

export const PRIVATE_PROTOCOL_ROUTE = '/desktop/private-protocol';
const PRIVATE_PROTOCOL_MODEL = 'CORVO-DTU';

export interface PrivateProtocolCandidate {
  port?: unknown;
  baud?: unknown;
  dataBits?: unknown;
  stopBits?: unknown;
  parityBits?: unknown;
  devEui?: unknown;
  deviceType?: unknown;
  deviceModel?: unknown;
}

export interface PrivateProtocolEntry {
  kind: 'private-protocol';
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parityBits: number;
  devEui: string;
  deviceType: number | null;
  deviceModel: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : v === undefined || v === null ? '' : String(v).trim());

function integer(v: unknown): number | null {
  if (typeof v === 'number') return Number.isInteger(v) ? v : null;
  const t = text(v);
  return /^-?\d+$/.test(t) ? parseInt(t, 10) : null;
}

export function isPrivateProtocolCandidate(candidate: PrivateProtocolCandidate | null | undefined): boolean {
  return text(candidate?.deviceModel).toUpperCase() === PRIVATE_PROTOCOL_MODEL;
}

export function toPrivateProtocolEntry(candidate: PrivateProtocolCandidate | null | undefined): PrivateProtocolEntry | null {
  if (!candidate || !isPrivateProtocolCandidate(candidate)) return null;
  const port = text(candidate.port);
  if (!port) return null;
  const baud = integer(candidate.baud);
  const dataBits = integer(candidate.dataBits);
  const stopBits = integer(candidate.stopBits);
  const parityBits = integer(candidate.parityBits);
  return {
    kind: 'private-protocol',
    port,
    baud: baud !== null && baud > 0 ? baud : 115200,
    dataBits: dataBits !== null && dataBits >= 5 && dataBits <= 8 ? dataBits : 8,
    stopBits: stopBits === 1 || stopBits === 2 ? stopBits : 1,
    parityBits: parityBits !== null && parityBits >= 0 && parityBits <= 2 ? parityBits : 0,
    devEui: text(candidate.devEui),
    deviceType: integer(candidate.deviceType),
    deviceModel: text(candidate.deviceModel) || PRIVATE_PROTOCOL_MODEL,
  };
}

export type PrivateProtocolQuery = Record<string, string>;

export function toPrivateProtocolQuery(candidate: PrivateProtocolCandidate | null | undefined): PrivateProtocolQuery {
  const entry = toPrivateProtocolEntry(candidate);
  if (!entry) return {};
  return {
    port: entry.port,
    baud: String(entry.baud),
    dataBits: String(entry.dataBits),
    stopBits: String(entry.stopBits),
    parityBits: String(entry.parityBits),
    devEui: entry.devEui,
    deviceType: entry.deviceType === null ? '' : String(entry.deviceType),
    deviceModel: entry.deviceModel,
  };
}

/** Rebuilds the entry from route query values, each of which may be a list (its first non-empty member counts). */
export function fromPrivateProtocolQuery(query: Record<string, unknown> | null | undefined): PrivateProtocolEntry | null {
  const pick = (v: unknown): unknown => (Array.isArray(v) ? v.find((x) => text(x) !== '') : v);
  const q = query ?? {};
  return toPrivateProtocolEntry({
    port: pick(q.port),
    baud: pick(q.baud),
    dataBits: pick(q.dataBits),
    stopBits: pick(q.stopBits),
    parityBits: pick(q.parityBits),
    devEui: pick(q.devEui),
    deviceType: pick(q.deviceType),
    deviceModel: pick(q.deviceModel) ?? PRIVATE_PROTOCOL_MODEL,
  });
}
