// LZMA-alone and LZMA2 streams made by the system's xz at test time, decoded by the page's decoder.

import { describe, expect, it } from 'vitest';
import type { EngineClock, TimerHandle } from '../clock';
import { decompress, lzma2_decompress, LZMA_ERRORS, OTA_DECODED_OUTPUT_LIMIT } from './lzma';
import { concat, noise, text, xz } from './testing/streams';

const lzma = (data: Uint8Array, options = 'preset=6') => xz(data, '--format=lzma', `--lzma1=${options}`);
const rawLzma2 = (data: Uint8Array, options = 'preset=6') => xz(data, '--format=raw', `--lzma2=${options}`);

// Literals, short and long matches, repeats far back, runs.
const SAMPLE = concat(noise(6000), text('firmware block '.repeat(300)), new Uint8Array(3000), noise(2000, 9), noise(6000).subarray(100, 4100));

/** The header's unpacked size set, as a writer that knows the size would leave it. */
function withSize(stream: Uint8Array, size: number): Uint8Array {
  const copy = stream.slice();
  new DataView(copy.buffer).setBigUint64(5, BigInt(size), true);
  return copy;
}

function lzma2Header(dictionaryByte: number, size: bigint): Uint8Array {
  const header = new Uint8Array(9);
  header[0] = dictionaryByte;
  new DataView(header.buffer).setBigUint64(1, size, true);
  return header;
}

const asLzma2 = (data: Uint8Array, raw = rawLzma2(data), size = BigInt(data.length)) => concat(lzma2Header(12, size), raw);

describe('LZMA alone', () => {
  it.each([
    ['the default preset', 'preset=6'],
    ['the fastest preset', 'preset=0'],
    ['the strongest preset', 'preset=9e'],
    ['literal context and position bits', 'preset=6,lc=0,lp=4,pb=0'],
    ['literal context bits only', 'preset=6,lc=4,lp=0,pb=4'],
    ['a 4 KiB dictionary', 'preset=6,dict=4KiB'],
  ])('decodes a stream of %s', async (_name, options) => {
    expect(await decompress(lzma(SAMPLE, options))).toEqual(SAMPLE);
  });

  it('decodes a stream whose header gives the size, and stops there', async () => {
    expect(await decompress(withSize(lzma(SAMPLE), SAMPLE.length))).toEqual(SAMPLE);
  });

  it('takes a size of zero as unknown: the end marker ends the stream', async () => {
    expect(await decompress(withSize(lzma(SAMPLE), 0))).toEqual(SAMPLE);
  });

  it('decodes up to the cap exactly, and refuses one byte more', async () => {
    const atCap = new Uint8Array(OTA_DECODED_OUTPUT_LIMIT).fill(0x5a);
    expect((await decompress(lzma(atCap))).length).toBe(OTA_DECODED_OUTPUT_LIMIT);
    await expect(decompress(lzma(concat(atCap, text('!'))))).rejects.toThrow(LZMA_ERRORS.tooLarge);
  });

  const header = (size: number) => withSize(Uint8Array.of(0x5d, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0), size);
  const damaged = (at: number, xor: number) => {
    const stream = lzma(SAMPLE);
    stream[at] ^= xor;
    return stream;
  };
  // A dictionary smaller than the distances the stream uses.
  const smallDictionary = () => {
    const stream = lzma(concat(noise(20000), noise(20000)), 'preset=6,dict=64KiB');
    new DataView(stream.buffer).setUint32(1, 4096, true);
    return stream;
  };

  it.each([
    ['fewer bytes than a header', () => Uint8Array.of(0x5d, 0, 0), LZMA_ERRORS.truncated],
    ['a properties byte of 225', () => damaged(0, 0x5d ^ 225), LZMA_ERRORS.corrupted],
    ['a stream cut short', () => lzma(SAMPLE).subarray(0, 2000), LZMA_ERRORS.truncated],
    ['a header alone', () => lzma(SAMPLE).subarray(0, 13), LZMA_ERRORS.truncated],
    ['a first range-coder byte other than 0', () => damaged(13, 0x01), LZMA_ERRORS.corrupted],
    ['an end marker before the size the header gives', () => withSize(lzma(SAMPLE), SAMPLE.length + 1), LZMA_ERRORS.corrupted],
    ['distances beyond the dictionary the header gives', smallDictionary, LZMA_ERRORS.corrupted],
    ['a 13-byte header claiming 4 GiB', () => header(0xfffffff0), LZMA_ERRORS.tooLarge],
    ['a header claiming one byte above the cap', () => header(OTA_DECODED_OUTPUT_LIMIT + 1), LZMA_ERRORS.tooLarge],
    ['a small stream of 10 MiB of zeros, size unknown', () => lzma(new Uint8Array(10 << 20)), LZMA_ERRORS.tooLarge],
  ])('refuses %s', async (_name, make, message) => {
    await expect(decompress(make())).rejects.toThrow(message);
  });
});

describe('LZMA2', () => {
  it.each([
    ['compressible data', SAMPLE],
    ['incompressible data (stored chunks)', noise(150000)],
    ['data of several chunks', concat(noise(70000), new Uint8Array(70000), noise(70000, 3))],
  ])('decodes %s', async (_name, data) => {
    expect(await lzma2_decompress(asLzma2(data))).toEqual(data);
  });

  it('decodes a stream of unknown size', async () => {
    expect(await lzma2_decompress(asLzma2(SAMPLE, undefined, 0xffffffffffffffffn))).toEqual(SAMPLE);
  });

  const raw = () => rawLzma2(SAMPLE);
  const patched = (edit: (chunks: Uint8Array) => void) => {
    const chunks = raw();
    edit(chunks);
    return asLzma2(SAMPLE, chunks);
  };
  // A one-byte stored chunk with the dictionary reset, then an LZMA chunk (with properties) of 100
  // bytes whose control byte is `control`.
  const storedThenLzma = (control: number) => {
    const stored = Uint8Array.of(0x01, 0x00, 0x00, 0x41);
    const lzmaChunk = rawLzma2(text('A'.repeat(100))).slice(0, -1);
    expect(lzmaChunk[0]).toBe(0xe0);
    lzmaChunk[0] = control;
    return concat(lzma2Header(12, 101n), stored, lzmaChunk, Uint8Array.of(0));
  };

  it.each([
    ['a header that is cut', () => lzma2Header(12, 5n).subarray(0, 8), LZMA_ERRORS.truncated],
    ['a dictionary byte above 40', () => concat(lzma2Header(41, BigInt(SAMPLE.length)), raw()), LZMA_ERRORS.lzma2Control],
    ['a size above the cap', () => asLzma2(SAMPLE, undefined, BigInt(OTA_DECODED_OUTPUT_LIMIT + 1)), LZMA_ERRORS.tooLarge],
    ['an unknown size decoding beyond the cap', () => asLzma2(new Uint8Array(OTA_DECODED_OUTPUT_LIMIT + 1), undefined, 0xffffffffffffffffn), LZMA_ERRORS.tooLarge],
    ['a control byte of 3', () => patched((c) => (c[0] = 0x03)), LZMA_ERRORS.lzma2Control],
    ['a first chunk without a dictionary reset', () => patched((c) => (c[0] = c[0] & 0x9f)), LZMA_ERRORS.lzma2Control],
    ['an LZMA chunk without properties after a stored reset', () => storedThenLzma(0x80), LZMA_ERRORS.lzma2Control],
    ['a stream without its end byte', () => asLzma2(SAMPLE).subarray(0, -1), LZMA_ERRORS.truncated],
    ['a chunk cut short', () => asLzma2(SAMPLE).subarray(0, 200), LZMA_ERRORS.truncated],
    ['a packed size one byte too long', () => patched((c) => (c[4] += 1)), LZMA_ERRORS.lzma2InputBoundary],
    ['a byte behind the end', () => concat(asLzma2(SAMPLE), Uint8Array.of(0)), LZMA_ERRORS.lzma2InputBoundary],
    ['a header size one short', () => asLzma2(SAMPLE, undefined, BigInt(SAMPLE.length - 1)), LZMA_ERRORS.lzma2OutputBoundary],
    ['a header size one long', () => asLzma2(SAMPLE, undefined, BigInt(SAMPLE.length + 1)), LZMA_ERRORS.lzma2OutputBoundary],
  ])('refuses %s', async (_name, make, message) => {
    await expect(lzma2_decompress(make())).rejects.toThrow(message);
  });

  it('takes an LZMA chunk with properties after a stored reset', async () => {
    expect(await lzma2_decompress(storedThenLzma(0xc0))).toEqual(text('A'.repeat(101)));
  });
});

describe('slicing', () => {
  /** A clock on which every look takes 300 ms, and whose timers fire at once. */
  function slowClock() {
    let time = 0;
    const yields: number[] = [];
    const clock: EngineClock = {
      now: () => (time += 300),
      setTimer: (callback) => {
        yields.push(time);
        queueMicrotask(callback);
        return {} as TimerHandle;
      },
      setRepeatingTimer: () => ({}) as TimerHandle,
      clearTimer: () => {},
    };
    return { clock, yields };
  }

  it('yields and reports the share decoded when a slice runs long', async () => {
    const { clock, yields } = slowClock();
    const progress: number[] = [];
    const data = withSize(lzma(SAMPLE), SAMPLE.length);
    expect(await decompress(data, { clock, onProgress: (p) => progress.push(p) })).toEqual(SAMPLE);
    expect(yields.length).toBeGreaterThan(2);
    expect(progress.length).toBe(yields.length);
    expect(progress.every((p, i) => p > 0 && p <= 1 && (i === 0 || p >= progress[i - 1]))).toBe(true);
  });

  it('reports nothing when the size is unknown, but still yields', async () => {
    const { clock, yields } = slowClock();
    const progress: number[] = [];
    await decompress(lzma(SAMPLE), { clock, onProgress: (p) => progress.push(p) });
    expect([yields.length > 0, progress]).toEqual([true, []]);
  });
});
