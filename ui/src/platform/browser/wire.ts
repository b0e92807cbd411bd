// The wire encoding of browser mode: plain JSON with one marker key for the values JSON cannot
// carry (functions, bytes, errors, sets). Both sides use it: the browser encodes its call
// arguments, the desktop decodes them and encodes its answers.
export const WIRE_MARKER = '__ovtools_wire';
export const INVALID_BINARY_PAYLOAD = 'Invalid binary payload';

export type Translator = (...args: never[]) => unknown;

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// A key such as "__proto__" stays an own field instead of replacing the object's prototype, so
// the checks further on see it as the data it is. Only that key needs the slow definition: the
// desktop encodes every state snapshot a browser polls.
function setOwn(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  else target[key] = value;
}

const byteList = (view: Uint8Array) => Array.from(view);

// `view` sees every object and function before it is encoded; the desktop reads its stores'
// values through it without their reactive wrappers.
export function encodeWire(value: unknown, view: (v: unknown) => unknown = (v) => v): unknown {
  // Most values of a snapshot are plain leaves, which no view changes and nothing encodes.
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return value;
  value = view(value);
  if (typeof value === 'function') return { [WIRE_MARKER]: 'translator' };
  if (value instanceof ArrayBuffer) return { [WIRE_MARKER]: 'buffer', bytes: byteList(new Uint8Array(value)) };
  // Only the view's own window of its buffer travels, not the whole buffer behind it.
  if (ArrayBuffer.isView(value)) return { [WIRE_MARKER]: 'bytes', bytes: byteList(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) };
  if (value instanceof Error) return { [WIRE_MARKER]: 'error', message: value.message };
  if (value instanceof Set) return { [WIRE_MARKER]: 'set', values: [...value].map((v) => encodeWire(v, view)) };
  if (Array.isArray(value)) return value.map((v) => encodeWire(v, view));
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value)) setOwn(out, key, encodeWire((value as Record<string, unknown>)[key], view));
    return out;
  }
  return value;
}

function decodeBytes(bytes: unknown): Uint8Array {
  if (!Array.isArray(bytes) || !bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) throw new Error(INVALID_BINARY_PAYLOAD);
  return Uint8Array.from(bytes as number[]);
}

export function decodeWire(value: unknown, translator?: Translator): unknown {
  if (Array.isArray(value)) return value.map((v) => decodeWire(v, translator));
  if (value === null || typeof value !== 'object') return value;
  const record = value as Record<string, unknown>;
  switch (record[WIRE_MARKER]) {
    case 'translator':
      return translator;
    case 'buffer':
      return decodeBytes(record.bytes).buffer;
    case 'bytes':
      return decodeBytes(record.bytes);
    case 'error':
      return new Error(String(record.message));
    case 'set':
      return new Set(Array.isArray(record.values) ? record.values.map((v) => decodeWire(v, translator)) : []);
  }
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(record)) setOwn(out, key, decodeWire(record[key], translator));
  return out;
}

// A detached plain copy, as the value would arrive on the other side.
export function wireCopy<T>(value: T): T {
  return decodeWire(JSON.parse(JSON.stringify(encodeWire(value)) ?? 'null')) as T;
}

export type { Json };
