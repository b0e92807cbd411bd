// The page's LZMA and XZ decoders on generated data: what the system's xz makes of it decodes
// back to it, and a damaged stream decodes to something within the cap or fails with one of the
// decoders' own texts, never with another error.

import { describe, expect, it } from 'vitest';
import { random, seeds, type Random } from '../testing/random';
import { decompress, LZMA_ERRORS, OTA_DECODED_OUTPUT_LIMIT } from './lzma';
import { OTA_INVALID_PACKAGE } from './records';
import { noise, xz } from './testing/streams';
import { readXzContainer } from './xz';

const KNOWN = new Set<string>([...Object.values(LZMA_ERRORS), OTA_INVALID_PACKAGE]);

/** Runs of noise, of text, of one byte, and copies from earlier on; never empty (no image is). */
function data(r: Random): Uint8Array {
  const out: number[] = [];
  for (let n = 1 + r.int(6); n > 0; n--) {
    const length = 1 + r.int(3000);
    switch (out.length ? r.int(4) : 0) {
      case 0:
        out.push(...noise(length, 1 + r.int(1000)));
        break;
      case 1:
        out.push(...new TextEncoder().encode('block '.repeat(1 + (length >> 3))));
        break;
      case 2:
        out.push(...new Array<number>(length).fill(r.int(256)));
        break;
      default: {
        const from = r.int(out.length + 1);
        out.push(...out.slice(from, from + length));
      }
    }
  }
  return Uint8Array.from(out);
}

function compress(r: Random, input: Uint8Array): { bytes: Uint8Array; decode: (b: Uint8Array) => Promise<Uint8Array> } {
  const preset = r.pick(['preset=0', 'preset=6', 'preset=6,lc=0,lp=2,pb=0', 'preset=9e,dict=8KiB']);
  if (r.int(2)) return { bytes: xz(input, '--format=lzma', `--lzma1=${preset}`), decode: (b) => decompress(b) };
  const check = r.pick(['none', 'crc32', 'crc64', 'sha256']);
  const blocks = r.int(2) ? ['--block-size=' + (1000 + r.int(8000))] : [];
  return { bytes: xz(input, '--format=xz', `--check=${check}`, `--lzma2=${preset}`, ...blocks), decode: (b) => readXzContainer(b) };
}

async function outcome(run: () => Promise<Uint8Array>): Promise<Uint8Array | string> {
  try {
    return await run();
  } catch (e) {
    expect(e).toBeInstanceOf(Error);
    return (e as Error).message;
  }
}

describe('LZMA and XZ decoders on generated streams', () => {
  it.each(seeds(30))('seed %i', async (seed) => {
    const r = random(seed);
    const input = data(r);
    const { bytes, decode } = compress(r, input);
    expect(await decode(bytes)).toEqual(input);

    for (let t = 0; t < 20; t++) {
      const damaged = bytes.slice(0, r.int(4) ? bytes.length : r.int(bytes.length));
      for (let n = 1 + r.int(3); n > 0 && damaged.length > 0; n--) damaged[r.int(damaged.length)] ^= 1 + r.int(255);
      const got = await outcome(() => decode(damaged));
      if (typeof got === 'string') expect(KNOWN, got).toContain(got);
      else expect(got.length).toBeLessThanOrEqual(OTA_DECODED_OUTPUT_LIMIT);
    }
  });
});
