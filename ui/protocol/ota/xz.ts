// The XZ container of firmware packages: one stream of 1 to 16 LZMA2 blocks with no other filter,
// checked against its index before any block is decoded, so that the index sizes bound the output.

import { crc32 } from './crc32';
import { decodeLzma2, OTA_DECODED_OUTPUT_LIMIT, type DecodeOptions } from './lzma';
import { OTA_INVALID_PACKAGE } from './records';

const MAX_BLOCKS = 16;
const STREAM_HEADER_SIZE = 12;
const STREAM_FOOTER_SIZE = 12;
const FILTER_LZMA2 = 0x21;
/** Bytes of the check behind each block, by check type: none, CRC-32, CRC-64, SHA-256. */
const CHECK_SIZES: ReadonlyMap<number, number> = new Map([
  [0, 0],
  [1, 4],
  [4, 8],
  [10, 32],
]);
const CHECK_CRC32 = 1;
// The LZMA2 dictionary every block is decoded with (262144 bytes), whatever its header says.
const DICTIONARY_BYTE = 12;

const refuse = (): never => {
  throw new Error(OTA_INVALID_PACKAGE);
};

const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const roundUp4 = (n: number) => Math.ceil(n / 4) * 4;
const allZero = (b: Uint8Array, from: number, to: number) => b.subarray(from, to).every((x) => x === 0);

/** A multibyte integer at `at`, read no further than `end`: the value and the position behind it. */
function readVarInt(b: Uint8Array, at: number, end: number): [number, number] {
  let value = 0;
  let weight = 1;
  for (let i = 0; i < 8 && at + i < end; i++) {
    const byte = b[at + i];
    value += (byte & 0x7f) * weight;
    if (!(byte & 0x80)) return Number.isSafeInteger(value) ? [value, at + i + 1] : refuse();
    weight *= 128;
  }
  return refuse();
}

interface IndexRecord {
  unpaddedSize: number;
  uncompressedSize: number;
}

function readIndex(b: Uint8Array, indexStart: number, crcAt: number): IndexRecord[] {
  if (b[indexStart] !== 0x00) refuse();
  if (crc32(b, indexStart, crcAt) !== u32le(b, crcAt)) refuse();
  let [count, at] = readVarInt(b, indexStart + 1, crcAt);
  if (count < 1 || count > MAX_BLOCKS) refuse();
  const records: IndexRecord[] = [];
  for (let i = 0; i < count; i++) {
    let unpaddedSize: number;
    let uncompressedSize: number;
    [unpaddedSize, at] = readVarInt(b, at, crcAt);
    [uncompressedSize, at] = readVarInt(b, at, crcAt);
    records.push({ unpaddedSize, uncompressedSize });
  }
  // The padding brings the index to a multiple of four bytes and is zero.
  if (crcAt - at !== roundUp4(at - indexStart) - (at - indexStart) || !allZero(b, at, crcAt)) refuse();
  return records;
}

/** Checks an XZ file and decodes its blocks; the blocks' output joined in order. */
export async function readXzContainer(bytes: ArrayLike<number>, options: DecodeOptions = {}): Promise<Uint8Array> {
  const b = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  if (b.length < STREAM_HEADER_SIZE + STREAM_FOOTER_SIZE + 8) refuse();

  // Stream header: magic, flags (a zero byte and the check type), CRC-32 of the flags.
  const magic = [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00];
  if (magic.some((x, i) => b[i] !== x) || b[6] !== 0) refuse();
  const checkType = b[7];
  const checkSize = CHECK_SIZES.get(checkType) ?? refuse();
  if (crc32(b, 6, 8) !== u32le(b, 8)) refuse();

  // Stream footer: CRC-32 of backward size and flags, backward size, flags, "YZ".
  const footer = b.length - STREAM_FOOTER_SIZE;
  if (b[b.length - 2] !== 0x59 || b[b.length - 1] !== 0x5a) refuse();
  if (b[footer + 8] !== b[6] || b[footer + 9] !== b[7]) refuse();
  if (crc32(b, footer + 4, footer + 10) !== u32le(b, footer)) refuse();
  const indexStart = footer - (u32le(b, footer + 4) + 1) * 4;
  if (indexStart < STREAM_HEADER_SIZE) refuse();
  const records = readIndex(b, indexStart, footer - 4);

  let total = 0;
  for (const record of records) {
    if (record.uncompressedSize <= 0) refuse();
    total += record.uncompressedSize;
  }
  if (total > OTA_DECODED_OUTPUT_LIMIT) refuse();

  const output = new Uint8Array(total);
  let written = 0;
  let pos = STREAM_HEADER_SIZE;
  for (const record of records) {
    if (pos >= indexStart) refuse();
    const headerSize = (b[pos] + 1) * 4;
    const blockEnd = pos + roundUp4(record.unpaddedSize);
    const compressedSize = record.unpaddedSize - headerSize - checkSize;
    if (headerSize < 8 || compressedSize <= 0 || blockEnd > indexStart) refuse();
    const headerEnd = pos + headerSize - 4;
    if (crc32(b, pos, headerEnd) !== u32le(b, headerEnd)) refuse();

    // One filter, no reserved flag bits; the sizes it carries must agree with the index.
    const flags = b[pos + 1];
    if (flags & 0x3f) refuse();
    let at = pos + 2;
    if (flags & 0x40) at = readVarInt(b, at, headerEnd)[1];
    if (flags & 0x80) {
      let uncompressed: number;
      [uncompressed, at] = readVarInt(b, at, headerEnd);
      if (uncompressed !== record.uncompressedSize) refuse();
    }
    let filter: number;
    let propertiesSize: number;
    [filter, at] = readVarInt(b, at, headerEnd);
    [propertiesSize, at] = readVarInt(b, at, headerEnd);
    if (filter !== FILTER_LZMA2 || propertiesSize !== 1 || at >= headerEnd || b[at] > 40) refuse();
    if (!allZero(b, at + 1, headerEnd)) refuse();

    const dataStart = pos + headerSize;
    const dataEnd = dataStart + compressedSize;
    const checkAt = dataStart + roundUp4(compressedSize);
    if (!allZero(b, dataEnd, checkAt)) refuse();
    const done = written;
    const data = await decodeLzma2(b, dataStart, dataEnd, DICTIONARY_BYTE, record.uncompressedSize, {
      clock: options.clock,
      onProgress: (share) => options.onProgress?.((done + share * record.uncompressedSize) / total),
    });
    if (data.length !== record.uncompressedSize) refuse();
    // CRC-64 and SHA-256 checks are skipped: the image carries its own CRC.
    if (checkType === CHECK_CRC32 && crc32(data) !== u32le(b, checkAt)) refuse();
    output.set(data, written);
    written += data.length;
    pos = blockEnd;
  }
  if (pos !== indexStart) refuse();
  return output;
}
