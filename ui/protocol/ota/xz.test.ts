// XZ files made by the system's xz at test time. Each damaged file breaks one rule and keeps every
// CRC that would otherwise catch it, so a refusal shows that rule holds.

import { describe, expect, it } from 'vitest';
import { crc32 } from './crc32';
import { OTA_INVALID_PACKAGE } from './records';
import { readXzContainer } from './xz';
import { concat, noise, text, xz } from './testing/streams';

const SAMPLE = concat(noise(5000, 99), text('bootloader '.repeat(800)), noise(3000, 99));

const setCrc = (b: Uint8Array, from: number, to: number, at: number) => new DataView(b.buffer).setUint32(at, crc32(b, from, to), true);

/** A copy of an XZ file after `edit`, with the stream header, footer and first block header CRCs redone. */
function edited(file: Uint8Array, edit: (b: Uint8Array, blockHeaderEnd: number) => void): Uint8Array {
  const b = file.slice();
  const blockHeaderEnd = 12 + (b[12] + 1) * 4 - 4;
  edit(b, blockHeaderEnd);
  setCrc(b, 6, 8, 8);
  setCrc(b, b.length - 8, b.length - 2, b.length - 12);
  setCrc(b, 12, blockHeaderEnd, blockHeaderEnd);
  return b;
}

const withCheck = (check: string) => xz(SAMPLE, `--check=${check}`);
// The first block header of xz: size byte, flags, filter id 0x21, properties size 1, dictionary byte.
const DICTIONARY_BYTE_AT = 12 + 4;

describe('XZ container', () => {
  it.each([
    ['a CRC-32 check', withCheck('crc32')],
    ['a CRC-64 check', withCheck('crc64')],
    ['a SHA-256 check', withCheck('sha256')],
    ['no check', withCheck('none')],
    ['16 blocks', xz(SAMPLE.subarray(0, 16 * 1024), '--block-size=1024')],
    ['a block header dictionary byte of 40', edited(withCheck('crc32'), (b) => (b[DICTIONARY_BYTE_AT] = 40))],
  ])('decodes a file with %s', async (_name, file) => {
    const out = await readXzContainer(file);
    expect(Buffer.from(out).equals(Buffer.from(SAMPLE.subarray(0, out.length)))).toBe(true);
    expect(out.length).toBeGreaterThan(16000);
  });

  // Many small blocks (at most the 16 allowed) end their chunks in all sorts of range decoder states.
  const repeated = (length: number) => text('bootloader '.repeat(Math.ceil(length / 11))).subarray(0, length);
  it.each([1, 2, 17, 300, 1023, 5000, 16000])('decodes what xz makes of %i bytes in up to 16 blocks', async (length) => {
    for (const data of [new Uint8Array(length), repeated(length), noise(length), concat(noise(length >> 1), repeated(length - (length >> 1)))]) {
      const file = xz(data, '--check=crc32', `--block-size=${Math.max(64, Math.ceil(length / 16))}`);
      expect(Buffer.from(await readXzContainer(file)).equals(Buffer.from(data))).toBe(true);
    }
  });

  it('does not verify a CRC-64 check: the image carries its own CRC', async () => {
    const file = withCheck('crc64');
    file[file.length - 12 - 12 - 8] ^= 1;
    expect(await readXzContainer(file)).toEqual(SAMPLE);
  });

  const crc32File = () => withCheck('crc32');
  it.each([
    ['fewer than 32 bytes', () => crc32File().subarray(0, 31)],
    ['a damaged magic', () => edited(crc32File(), (b) => (b[1] = 0x38))],
    ['a first stream flags byte other than 0', () => edited(crc32File(), (b) => (b[6] = b[b.length - 4] = 1))],
    ['check type 2', () => edited(crc32File(), (b) => (b[7] = b[b.length - 3] = 2))],
    ['a stream header CRC that does not match', () => {
      const b = crc32File();
      b[8] ^= 1;
      return b;
    }],
    ['a footer whose flags differ from the header (CRC redone)', () => edited(crc32File(), (b) => (b[b.length - 3] = 4))],
    ['a footer without "YZ"', () => edited(crc32File(), (b) => (b[b.length - 1] = 0))],
    ['a backward size that misses the index (CRC redone)', () => edited(crc32File(), (b) => (b[b.length - 8] += 1))],
    ['a damaged index CRC', () => {
      const b = crc32File();
      b[b.length - 13] ^= 1;
      return b;
    }],
    ['a damaged block header CRC', () => {
      const b = crc32File();
      b[12 + (b[12] + 1) * 4 - 1] ^= 1;
      return b;
    }],
    ['block flags with a reserved bit (CRC redone)', () => edited(crc32File(), (b) => (b[13] |= 0x04))],
    ['block flags naming two filters (CRC redone)', () => edited(crc32File(), (b) => (b[13] |= 0x01))],
    ['a dictionary byte above 40 (CRC redone)', () => edited(crc32File(), (b) => (b[DICTIONARY_BYTE_AT] = 41))],
    ['a damaged CRC-32 check value', () => {
      const b = crc32File();
      b[b.length - 12 - 12 - 4] ^= 1;
      return b;
    }],
    ['a second stream behind the first', () => concat(crc32File(), xz(new Uint8Array(0)))],
    ['stream padding behind the footer', () => concat(crc32File(), new Uint8Array(4))],
    ['a delta filter before LZMA2', () => xz(SAMPLE, '--check=crc32', '--delta=dist=1', '--lzma2=preset=6')],
    ['17 blocks', () => xz(SAMPLE.subarray(0, 17 * 1024), '--block-size=1024')],
    ['index sizes above 262144 bytes', () => xz(new Uint8Array(300 * 1024))],
    ['one byte missing', () => crc32File().subarray(0, -1)],
  ])('refuses %s', async (_name, make) => {
    await expect(readXzContainer(make())).rejects.toThrow(OTA_INVALID_PACKAGE);
  });
});
