// Test data for the decoders: deterministic bytes, and streams made by the system's xz.

import { execFileSync } from 'node:child_process';

/** xorshift32 bytes: incompressible, and the same on every run. */
export function noise(length: number, seed = 7): Uint8Array {
  const out = new Uint8Array(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

export const concat = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((p) => [...p]));

export const text = (s: string) => new TextEncoder().encode(s);

/** What `xz -c` makes of `data` with the given options (one thread, so the output is stable). */
export const xz = (data: Uint8Array, ...args: string[]) => new Uint8Array(execFileSync('xz', ['-c', '-T1', ...args], { input: data, maxBuffer: 64 << 20 }));
