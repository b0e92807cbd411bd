// The page's firmware package reader, for where the native reader is not at hand. It reads the same
// three inputs (an .otapack archive, a legacy encrypted container, a raw image) into the same
// package record, but strictly: anything it cannot vouch for is refused with one catalogue key, and
// the application image's CRC word is recomputed here.

import { aes128InverseBlocks } from './aes128';
import { crc32 } from './crc32';
import { inspectOtaImage } from './inspect';
import { decompress, LZMA_HEADER_SIZE, type DecodeOptions } from './lzma';
import { OTA_INVALID_PACKAGE, OTA_PACKAGE_MAX_BYTES, type OtaPackage, type OtaPackageImage, type OtaTarget } from './records';
import { readXzContainer } from './xz';

const CONTAINER_HEADER = new TextEncoder().encode('This is an upgrade package by quorvalendix');
const CONTAINER_KEY_END = CONTAINER_HEADER.length + 16;

const MAX_ZIP_ENTRIES = 16;
const MAX_MANIFEST_BYTES = 16384;
const ZIP_LOCAL_HEADER_SIZE = 30;
const ZIP_LOCAL_SIGNATURE = 0x04034b50;
const ZIP_FLAG_ENCRYPTED = 0x0001;
const ZIP_FLAG_DATA_DESCRIPTOR = 0x0008;
const BOOTLOADER_CRC_SEARCH = 16;

const refuse = (): never => {
  throw new Error(OTA_INVALID_PACKAGE);
};

const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
// Strict: a name or manifest that is not UTF-8 fails with the decoder's own error.
const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/** "bootloader" when the last part of the name ends with ".bl.ota" in any letter case, else "app". */
export function otaTargetFromFileName(fileName: string): OtaTarget {
  const name = fileName.replace(/\\/g, '/');
  const last = name.slice(name.lastIndexOf('/') + 1);
  return last.toLowerCase().endsWith('.bl.ota') ? 'bootloader' : 'app';
}

/**
 * The check a file picker makes on a chosen file before reading it: a name ending in .otapack, .ota
 * or .bin (any case), and no more bytes than the reader accepts.
 */
export function checkOtaPackageChoice(fileName: string, size: number): void {
  if (!/\.(otapack|ota|bin)$/i.test(fileName) || !(size <= OTA_PACKAGE_MAX_BYTES)) refuse();
}

/**
 * Decompresses a legacy container (XZ when it starts with FD 37, else LZMA alone) and deciphers its
 * ciphertext with the key it carries; the plaintext.
 */
export async function openLegacyContainer(bytes: ArrayLike<number>, options: DecodeOptions = {}): Promise<Uint8Array> {
  const input = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  let opened: Uint8Array;
  try {
    if (input.length >= 2 && input[0] === 0xfd && input[1] === 0x37) {
      opened = await readXzContainer(input, options);
    } else {
      if (input.length < LZMA_HEADER_SIZE || input[0] >= 225) refuse();
      opened = await decompress(input, options);
    }
  } catch (error) {
    throw error instanceof Error && error.message ? error : new Error(OTA_INVALID_PACKAGE);
  }
  if (opened.length < CONTAINER_KEY_END || CONTAINER_HEADER.some((x, i) => opened[i] !== x)) refuse();
  const ciphertext = opened.subarray(CONTAINER_KEY_END);
  if (ciphertext.length === 0 || ciphertext.length % 16 !== 0) refuse();
  return aes128InverseBlocks(opened.subarray(CONTAINER_HEADER.length, CONTAINER_KEY_END), ciphertext);
}

/** Finds a bootloader's trailing CRC, inspects the image, checks its CRC word; the image record. */
export function prepareOtaImage(bytes: ArrayLike<number>, fileName: string, version: string, target: OtaTarget): OtaPackageImage {
  let data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  if (target === 'bootloader') {
    // Up to 15 bytes of padding may follow the CRC word.
    for (let i = 0; i < BOOTLOADER_CRC_SEARCH; i++) {
      const n = data.length - i - 4;
      if (n > 0 && n <= 4096 && crc32(data, 0, n) === u32le(data, n)) {
        data = data.subarray(0, n + 4);
        break;
      }
    }
  }
  const inspection = inspectOtaImage(data, target);
  const { imageSize, transferSize } = inspection;
  if (!inspection.valid || imageSize === null || transferSize === null) refuse();
  if (inspection.imageCrc !== crc32(data, 0, imageSize!)) refuse();
  return { fileName, version, target, firmware: data.slice(0, transferSize!), inspection };
}

/** The stored entries of an archive by name. */
function readZipEntries(b: Uint8Array): Map<string, Uint8Array> {
  const entries = new Map<string, Uint8Array>();
  let pos = 0;
  while (b.length - pos >= ZIP_LOCAL_HEADER_SIZE && u32le(b, pos) === ZIP_LOCAL_SIGNATURE) {
    const flags = u16le(b, pos + 6);
    const method = u16le(b, pos + 8);
    const crc = u32le(b, pos + 14);
    const compressedSize = u32le(b, pos + 18);
    const uncompressedSize = u32le(b, pos + 22);
    const nameStart = pos + ZIP_LOCAL_HEADER_SIZE;
    const dataStart = nameStart + u16le(b, pos + 26) + u16le(b, pos + 28);
    const dataEnd = dataStart + compressedSize;
    if (flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DATA_DESCRIPTOR) || method !== 0 || compressedSize !== uncompressedSize) refuse();
    if (dataEnd > b.length || entries.size === MAX_ZIP_ENTRIES) refuse();
    const name = utf8.decode(b.subarray(nameStart, nameStart + u16le(b, pos + 26)));
    if (entries.has(name)) refuse();
    const data = b.subarray(dataStart, dataEnd);
    if (crc32(data) !== crc) refuse();
    entries.set(name, data);
    pos = dataEnd;
  }
  return entries;
}

const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
const lastPathPart = (file: string) => file.slice(file.lastIndexOf('/') + 1) || file;

async function readOtapack(b: Uint8Array, options: DecodeOptions): Promise<OtaPackage> {
  const entries = readZipEntries(b);
  const manifestBytes = entries.get('manifest.json') ?? refuse();
  if (manifestBytes.length > MAX_MANIFEST_BYTES) refuse();
  const manifest: unknown = JSON.parse(utf8.decode(manifestBytes));
  if (!isRecord(manifest)) refuse();
  const m = manifest as Record<string, unknown>;
  const order = m.upgrade_order;
  const images = m.images;
  if (m.format !== 'orvenna.otapack' || m.format_version !== 1 || !Array.isArray(images) || images.length !== 2) refuse();
  if (!Array.isArray(order) || order.length !== 2 || order[0] !== 'app' || order[1] !== 'bootloader') refuse();

  const prepared: OtaPackageImage[] = [];
  for (const target of ['app', 'bootloader'] as const) {
    const matching = (images as unknown[]).filter((image) => isRecord(image) && image.target === target);
    if (matching.length !== 1) refuse();
    const { file, version, crc32: crcText, size } = matching[0] as Record<string, unknown>;
    if (typeof file !== 'string' || !entries.has(file)) refuse();
    if (typeof version !== 'string' || version === '') refuse();
    if (typeof crcText !== 'string' || !/^(0x)?[0-9a-f]{1,8}$/i.test(crcText)) refuse();
    const plaintext = await openLegacyContainer(entries.get(file as string)!, options);
    const image = prepareOtaImage(plaintext, lastPathPart(file as string), version as string, target);
    if (image.inspection.imageSize !== size) refuse();
    if (image.inspection.imageCrc !== parseInt((crcText as string).replace(/^0x/i, ''), 16)) refuse();
    prepared.push(image);
  }
  return { packageKind: 'otapack', device: text(m.device), region: text(m.region), upgradeOrder: ['app', 'bootloader'], images: prepared };
}

/**
 * Reads a firmware package chosen by its name: an .otapack archive, a legacy container (.ota) or a
 * raw image (any other name). Fails with "ota.mobile.invalid_package", or with the text of the
 * decoder, the UTF-8 reader or the JSON reader.
 */
export async function readOtaPackage(bytes: ArrayLike<number>, fileName: string, options: DecodeOptions = {}): Promise<OtaPackage> {
  // Measured before anything is copied or decoded.
  if (bytes.length === 0 || bytes.length > OTA_PACKAGE_MAX_BYTES) refuse();
  const input = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const lower = fileName.toLowerCase();
  if (lower.endsWith('.otapack')) return readOtapack(input, options);

  const target = otaTargetFromFileName(fileName);
  const data = lower.endsWith('.ota') ? await openLegacyContainer(input, options) : input;
  return {
    packageKind: 'single',
    device: '',
    region: '',
    upgradeOrder: [target],
    images: [prepareOtaImage(data, fileName, '', target)],
  };
}
