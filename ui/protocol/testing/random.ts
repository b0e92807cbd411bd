// A seeded pseudo-random generator for property tests: the same cases on every run, and a failing
// case names its seed so that it can be run alone.

export interface Random {
  /** An integer in [0, n). */
  int(n: number): number;
  bytes(length: number): number[];
  pick<T>(items: readonly T[]): T;
  /** Cut points that split `length` items into random pieces (sorted, without 0 and length). */
  cuts(length: number, most: number): number[];
}

/** mulberry32 */
export function random(seed: number): Random {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  return {
    int,
    bytes: (length) => Array.from({ length }, () => int(256)),
    pick: (items) => items[int(items.length)],
    cuts: (length, most) => [...new Set(Array.from({ length: int(most + 1) }, () => 1 + int(Math.max(length - 1, 1))))].filter((c) => c < length).sort((a, b) => a - b),
  };
}

/** The pieces of `items` at the cut points. */
export function splitAt<T>(items: readonly T[], cuts: readonly number[]): T[][] {
  const out: T[][] = [];
  let from = 0;
  for (const c of [...cuts, items.length]) {
    out.push(items.slice(from, c));
    from = c;
  }
  return out;
}

/** Seeds 1..count, for it.each. */
export const seeds = (count: number) => Array.from({ length: count }, (_, i) => i + 1);
