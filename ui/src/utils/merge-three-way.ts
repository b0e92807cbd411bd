// The three-way merge of plain data (objects, lists, scalars): what the local side left as it was
// in the common base follows the remote side, what it changed stays. The configuration pages keep
// the user's unsaved edits with it when the device publishes a fresh configuration; browser mode
// keeps the browser's edits with it when the desktop's state arrives.

type Plain = Record<string, unknown>;

const isList = Array.isArray;
const isObject = (v: unknown): v is Plain => typeof v === 'object' && v !== null && !isList(v);
const has = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

// A key such as "__proto__" (JSON.parse makes it an own field) stays an own field of the copy
// instead of replacing the copy's prototype.
function setOwn(target: Plain, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/** Deep equality of plain data: same scalar, equal lists of one length, objects with one key set. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (isList(a) || isList(b)) {
    if (!isList(a) || !isList(b) || a.length !== b.length) return false;
    return a.every((v, i) => deepEqual(v, b[i]));
  }
  if (ArrayBuffer.isView(a) || ArrayBuffer.isView(b)) {
    if (!ArrayBuffer.isView(a) || !ArrayBuffer.isView(b)) return false;
    return deepEqual(Array.from(a as Uint8Array), Array.from(b as Uint8Array));
  }
  if (!isObject(a) || !isObject(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => has(b, k) && deepEqual(a[k], b[k]));
}

/** A deep copy of plain data that reads through reactive proxies (which `structuredClone` refuses). */
export function plainCopy<T>(value: T): T {
  if (isList(value)) return value.map((v) => plainCopy(v)) as T;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value as unknown as Uint8Array) as T;
  if (isObject(value)) {
    const out: Plain = {};
    for (const key of Object.keys(value)) setOwn(out, key, plainCopy(value[key]));
    return out as T;
  }
  return value;
}

/** How the merge copies what it takes from either side. */
export type Copy = <T>(value: T) => T;

const ABSENT = Symbol('absent');

function mergeValue(local: unknown, base: unknown, remote: unknown, inRemote: boolean, copy: Copy): unknown {
  if (!inRemote) return deepEqual(local, base) ? ABSENT : copy(local);
  if (isList(local) && isList(base) && isList(remote)) {
    const out: unknown[] = [];
    const length = Math.max(local.length, base.length, remote.length);
    for (let i = 0; i < length; i++) {
      const v = mergeValue(local[i], base[i], remote[i], i < remote.length, copy);
      if (v !== ABSENT) out[i] = v;
    }
    return out;
  }
  if (isObject(local) && isObject(base) && isObject(remote)) {
    const out: Plain = {};
    for (const key of new Set([...Object.keys(remote), ...Object.keys(local), ...Object.keys(base)])) {
      const v = mergeValue(local[key], base[key], remote[key], has(remote, key), copy);
      if (v !== ABSENT) setOwn(out, key, v);
    }
    return out;
  }
  return deepEqual(local, base) ? copy(remote) : copy(local);
}

// The collection plan is one unit (a half-merged plan is not a plan); the device's own reports
// always follow the device.
const DEVICE_REPORTS = ['dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'] as const;

export interface MergeResult<T> {
  config: T;
  configOld: T;
}

/** `copy` defaults to a plain deep copy; browser mode copies as the value would cross the wire. */
export function mergeThreeWay<T>(local: T, base: unknown, remote: T, copy: Copy = plainCopy): MergeResult<T> {
  const merged = mergeValue(local, base, remote, true, copy);
  if (isObject(merged) && isObject(local) && isObject(base) && isObject(remote)) {
    if (has(remote, 'dtu_round')) merged.dtu_round = copy(deepEqual(local.dtu_round, base.dtu_round) ? remote.dtu_round : local.dtu_round);
    for (const key of DEVICE_REPORTS) if (has(remote, key)) merged[key] = copy(remote[key]);
  }
  return { config: merged as T, configOld: copy(remote) };
}
