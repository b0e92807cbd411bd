// Byte helpers shared by the frame codec and the payload codecs. Numbers inside device payloads are
// big-endian unless a codec says otherwise.

export type Bytes = ArrayLike<number>;

export function xor(bytes: Bytes): number {
  let x = 0;
  for (let i = 0; i < bytes.length; i++) x ^= bytes[i] & 0xff;
  return x;
}

/** Upper-case two-digit hex bytes separated by single spaces: the form frames take in logs. */
export function bytesToHex(bytes: Bytes): string {
  const out: string[] = [];
  for (let i = 0; i < bytes.length; i++) out.push((bytes[i] & 0xff).toString(16).toUpperCase().padStart(2, '0'));
  return out.join(' ');
}

/** Two hex digits per byte without separators, lower case unless `upper`. */
export function toHexText(bytes: Bytes, upper = false): string {
  let s = '';
  for (let i = 0; i < bytes.length; i++) s += (bytes[i] & 0xff).toString(16).padStart(2, '0');
  return upper ? s.toUpperCase() : s;
}

/** Parses hex text, ignoring white space; throws on an odd digit count or a non-hex pair. */
export function parseHexBytes(text: string): number[] {
  const clean = String(text ?? '').replace(/\s+/g, '');
  if (clean.length % 2 !== 0) throw new Error('Hex string length must be even');
  const out: number[] = [];
  for (let i = 0; i < clean.length; i += 2) {
    const pair = clean.slice(i, i + 2);
    if (!/^[0-9a-fA-F]{2}$/.test(pair)) throw new Error(`Invalid hex character: ${pair}`);
    out.push(parseInt(pair, 16));
  }
  return out;
}

/** The hex bytes of `text`, or null when it does not parse. */
export function tryParseHexBytes(text: string): number[] | null {
  try {
    return parseHexBytes(text);
  } catch {
    return null;
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: false });

export function utf8Encode(text: string): number[] {
  return Array.from(encoder.encode(String(text ?? '')));
}

/** Decodes without validation: malformed sequences become replacement characters. */
export function utf8Decode(bytes: Bytes): string {
  return decoder.decode(Uint8Array.from(Array.from(bytes, (b) => b & 0xff)));
}

/** A number for codec purposes: numbers as they are, non-blank numeric texts parsed, else NaN. */
export function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** Fallback when not a finite number; otherwise rounded to the nearest integer, then limited. */
export function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  const n = toNumber(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

// ---- readers (big-endian) ----

const at = (d: Bytes, o: number) => (d[o] ?? 0) & 0xff;

export const readU8 = at;
export const readI8 = (d: Bytes, o: number): number => (at(d, o) << 24) >> 24;
export const readU16 = (d: Bytes, o: number): number => (at(d, o) << 8) | at(d, o + 1);
export const readI16 = (d: Bytes, o: number): number => (readU16(d, o) << 16) >> 16;
export const readU24 = (d: Bytes, o: number): number => (at(d, o) << 16) | (at(d, o + 1) << 8) | at(d, o + 2);
export const readU32 = (d: Bytes, o: number): number => readI32(d, o) >>> 0;
export const readI32 = (d: Bytes, o: number): number =>
  (at(d, o) << 24) | (at(d, o + 1) << 16) | (at(d, o + 2) << 8) | at(d, o + 3);
/** Low byte first. */
export const readI16LE = (d: Bytes, o: number): number => ((at(d, o) | (at(d, o + 1) << 8)) << 16) >> 16;
export const readU16LE = (d: Bytes, o: number): number => at(d, o) | (at(d, o + 1) << 8);
export const readU24LE = (d: Bytes, o: number): number => at(d, o) | (at(d, o + 1) << 8) | (at(d, o + 2) << 16);

/** IEEE 754 single precision, big-endian; 0 when fewer than 4 bytes remain. */
export function readF32(d: Bytes, o: number): number {
  if (o < 0 || d.length - o < 4) return 0;
  const view = new DataView(new ArrayBuffer(4));
  for (let i = 0; i < 4; i++) view.setUint8(i, at(d, o + i));
  return view.getFloat32(0, false);
}

// ---- writers (big-endian) ----

const unsigned = (value: unknown): number => {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
};

export const u8 = (value: unknown): number[] => [unsigned(value) & 0xff];
export const u16 = (value: unknown): number[] => {
  const v = unsigned(value) % 0x10000;
  return [(v >>> 8) & 0xff, v & 0xff];
};
export const u24 = (value: unknown): number[] => {
  const v = unsigned(value) % 0x1000000;
  return [(v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
};
export const u32 = (value: unknown): number[] => {
  const v = unsigned(value) % 0x100000000;
  return [Math.floor(v / 0x1000000) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
};
/** Truncated toward zero and taken as two's complement. */
export const i32 = (value: unknown): number[] => {
  const n = toNumber(value);
  const v = Number.isFinite(n) ? Math.trunc(n) | 0 : 0;
  return [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
};
/** A non-numeric value writes 0. */
export function f32(value: unknown): number[] {
  const n = toNumber(value);
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, Number.isNaN(n) ? 0 : n, false);
  return [view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3)];
}

export const flag = (value: unknown): number => (value ? 1 : 0);

export function bytesEqual(a: Bytes | undefined | null, b: Bytes | undefined | null): boolean {
  if (!a || !b) return a === b;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if ((a[i] & 0xff) !== (b[i] & 0xff)) return false;
  return true;
}
