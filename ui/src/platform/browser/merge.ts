// The three-way merge of browser mode: a value the browser has not changed follows the desktop, a
// value the browser has changed keeps the browser's version. The configuration pages use it too,
// to keep unsaved edits when a fresh device configuration arrives.
import { wireCopy } from './wire';

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (v: unknown, key: string | number) => v !== null && typeof v === 'object' && Object.prototype.hasOwnProperty.call(v, key);

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => deepEqual(v, b[i]));
  }
  if (!isObject(a) || !isObject(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => hasOwn(b, k) && deepEqual(a[k], b[k]));
}

const ABSENT = Symbol('absent');

function mergeValue(local: unknown, base: unknown, remote: unknown, inRemote: boolean): unknown {
  if (!inRemote) return deepEqual(local, base) ? ABSENT : wireCopy(local);
  if (Array.isArray(local) && Array.isArray(base) && Array.isArray(remote)) {
    const out: unknown[] = [];
    const length = Math.max(local.length, base.length, remote.length);
    for (let i = 0; i < length; i++) {
      const v = mergeValue(local[i], base[i], remote[i], i < remote.length);
      if (v !== ABSENT) out[i] = v;
    }
    return out;
  }
  if (isObject(local) && isObject(base) && isObject(remote)) {
    const out: Record<string, unknown> = {};
    const keys = new Set([...Object.keys(remote), ...Object.keys(local), ...Object.keys(base)]);
    for (const key of keys) {
      const v = mergeValue(local[key], base[key], remote[key], hasOwn(remote, key));
      if (v !== ABSENT) Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }
  return wireCopy(deepEqual(local, base) ? remote : local);
}

// The collection plan is taken whole, never field by field; its capabilities, status and result
// are the device's and always follow the desktop.
const DTU_FOLLOWS_REMOTE = ['dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'];

export function mergeThreeWay<T>(local: T, base: unknown, remote: T): { config: T; configOld: T } {
  let config = mergeValue(local, base, remote, true);
  if (config === ABSENT) config = undefined;
  if (isObject(config) && isObject(local) && isObject(base) && isObject(remote)) {
    if (hasOwn(remote, 'dtu_round')) config.dtu_round = wireCopy(deepEqual(local.dtu_round, base.dtu_round) ? remote.dtu_round : local.dtu_round);
    for (const key of DTU_FOLLOWS_REMOTE) if (hasOwn(remote, key)) config[key] = wireCopy(remote[key]);
  }
  return { config: config as T, configOld: wireCopy(remote) };
}
