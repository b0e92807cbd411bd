// Dotted data paths into configuration records: "uart.cfg[2].baud".
type Container = Record<string, unknown> | unknown[];

const isContainer = (v: unknown): v is Container => typeof v === 'object' && v !== null;
const SEGMENT = /^([^[\]]+)(?:\[(\d+)\])?$/;

export function getByPath(record: unknown, path: string | null | undefined): unknown {
  if (record === null || record === undefined || !path) return undefined;
  let current: unknown = record;
  for (const segment of path.split('.')) {
    if (current === null || current === undefined || current === '') return undefined;
    const m = /^(.*)\[(\d+)\]$/.exec(segment);
    if (m) {
      const list = (current as Record<string, unknown>)[m[1]];
      if (!Array.isArray(list)) return undefined;
      current = list[Number(m[2])];
    } else {
      current = (current as Record<string, unknown>)[segment];
    }
  }
  return current;
}

/** Keys that would reach a shared prototype or replace an object's constructor when assigned. */
export const PROTOTYPE_KEYS: ReadonlySet<string> = new Set(['__proto__', 'constructor', 'prototype']);

// Creates what is missing on the way. Lists are created only by an indexed segment; a malformed
// segment stops the walk, keeping what earlier segments created. A path through a prototype name
// writes nothing at all.
export function setByPath(record: unknown, path: string | null | undefined, value: unknown): void {
  if (!isContainer(record) || !path) return;
  const segments = path.split('.');
  if (segments.some((segment) => PROTOTYPE_KEYS.has(SEGMENT.exec(segment)?.[1] ?? ''))) return;
  let current: Container = record;
  for (let i = 0; i < segments.length; i++) {
    const m = SEGMENT.exec(segments[i]);
    if (!m) return;
    const last = i === segments.length - 1;
    const name = m[1];
    const holder = current as Record<string, unknown>;
    if (m[2] !== undefined) {
      const index = Number(m[2]);
      if (!Array.isArray(holder[name])) holder[name] = [];
      const list = holder[name] as unknown[];
      if (last) {
        list[index] = value;
        return;
      }
      if (!isContainer(list[index])) list[index] = {};
      current = list[index] as Container;
    } else {
      if (last) {
        holder[name] = value;
        return;
      }
      if (!isContainer(holder[name])) holder[name] = {};
      current = holder[name] as Container;
    }
  }
}
