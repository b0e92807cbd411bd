// What goes to the device in an upgrade: the prepared job of one image, the transfer key, the
// meta frame that announces the image, the data packets that carry it, and the restart.

import { build_frame } from '../frame';
import { Command } from '../generated/recordTypes';
import { inspectOtaImage } from './inspect';
import { aes128InverseBlocks } from './aes128';
import { otaMaxFileSize, type OtaTarget } from './records';

export const OTA_SECTOR_BYTES = 2048;
export const OTA_BLOCK_BYTES = 128;
/** The device keeps the sector and packet numbers of a header in 6 bits each. */
const HEADER_INDEX_MASK = 0x3f;
const DATA_PACKET_MARK = 0xd8;

export interface OtaMetaParam {
  len: number;
  crc: number;
  key: number;
  clear: boolean;
  target: OtaTarget;
}

export interface OtaTransferJob {
  fileName: string;
  /** The image cut to its transfer length. */
  firmware: Uint8Array;
  /** Image length without the trailing CRC word. */
  fileSize: number;
  maxFileSize: number;
  sectors: number;
  totalBlocks: number;
  crc: number;
  /** Session key, unsigned 32-bit; part of the transfer key, so never logged. */
  key: number;
  target: OtaTarget;
  param: OtaMetaParam;
}

/** A random unsigned 32-bit value, or none when the platform has no cryptographic source. */
export type OtaRandomKey = () => number | undefined;

export const platformRandomKey: OtaRandomKey = () => {
  const source = (globalThis as { crypto?: { getRandomValues?(a: Uint32Array): Uint32Array } }).crypto;
  if (typeof source?.getRandomValues !== 'function') return undefined;
  return source.getRandomValues(new Uint32Array(1))[0];
};

export function prepareOtaJob(
  bytes: ArrayLike<number>,
  fileName: string,
  clear: boolean,
  target: OtaTarget = 'app',
  key?: number,
  randomKey: OtaRandomKey = platformRandomKey,
): OtaTransferJob {
  if (!bytes || bytes.length === 0) throw new Error('固件文件为空');
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const inspection = inspectOtaImage(data, target);
  if (!inspection.valid) throw new Error(inspection.errorMessage || '固件镜像校验失败');
  const { imageSize, transferSize, imageCrc } = inspection;
  if (imageSize === null || transferSize === null || imageCrc === null) throw new Error('固件镜像校验失败');
  const sessionKey = key ?? randomKey();
  if (sessionKey === undefined) throw new Error('OTA requires a random key from the platform adapter');
  const firmware = data.slice(0, transferSize);
  return {
    fileName,
    firmware,
    fileSize: imageSize,
    maxFileSize: otaMaxFileSize(target),
    sectors: Math.max(1, Math.ceil(transferSize / OTA_SECTOR_BYTES)),
    totalBlocks: Math.max(1, Math.ceil(transferSize / OTA_BLOCK_BYTES)),
    crc: imageCrc >>> 0,
    key: sessionKey >>> 0,
    target,
    param: { len: imageSize, crc: imageCrc >>> 0, key: sessionKey >>> 0, clear, target },
  };
}

// ---- the transfer key ----

export const OTA_KEY_PREFIX_BYTES = 12;

/**
 * The 12 fixed bytes of the transfer key from their setting (24 hex digits), or null when the
 * setting is empty or malformed: the upgrade then refuses to start.
 */
export function parseOtaKeyPrefix(hex: string | null | undefined): Uint8Array | null {
  const text = (hex ?? '').trim();
  if (!/^[0-9a-fA-F]{24}$/.test(text)) return null;
  return Uint8Array.from({ length: OTA_KEY_PREFIX_BYTES }, (_, i) => parseInt(text.slice(2 * i, 2 * i + 2), 16));
}

/** The fixed bytes, then the session key little-endian. */
export function buildOtaTransferKey(prefix: Uint8Array, sessionKey: number): Uint8Array {
  if (prefix.length !== OTA_KEY_PREFIX_BYTES) throw new Error('OTA key prefix must be 12 bytes');
  const key = new Uint8Array(16);
  key.set(prefix);
  new DataView(key.buffer).setUint32(12, sessionKey >>> 0, true);
  return key;
}

// ---- frames ----

/** The meta frame: clear flag, length, CRC and key big-endian, the target, six zero bytes. */
export function buildOtaMetaFrame(param: OtaMetaParam): Uint8Array {
  const payload = new Uint8Array(20);
  const view = new DataView(payload.buffer);
  payload[0] = param.clear ? 1 : 0;
  view.setUint32(1, param.len >>> 0);
  view.setUint32(5, param.crc >>> 0);
  view.setUint32(9, param.key >>> 0);
  payload[13] = param.target === 'bootloader' ? 1 : 0;
  return Uint8Array.from(build_frame(Command.Ota, payload));
}

export function buildOtaRestartFrame(): Uint8Array {
  return Uint8Array.from(build_frame(Command.Reset, [0]));
}

/** Bit flags of a packet header. */
export const OTA_FLAG_SECTOR_END = 1;
export const OTA_FLAG_IMAGE_END = 3;

export function otaPacketHeader(sector: number, packet: number, flag: number): number {
  return ((sector & HEADER_INDEX_MASK) << 10) | ((packet & HEADER_INDEX_MASK) << 4) | (flag & 0x3);
}

export interface OtaDataPacket {
  /** Position across the image, from 1. */
  blockIndex: number;
  sector: number;
  packet: number;
  isLast: boolean;
  bytes: Uint8Array;
}

export function buildOtaDataPackets(job: Pick<OtaTransferJob, 'firmware' | 'key'>, keyPrefix: Uint8Array): OtaDataPacket[] {
  const key = buildOtaTransferKey(keyPrefix, job.key);
  const image = job.firmware;
  const sectorCount = Math.max(1, Math.ceil(image.length / OTA_SECTOR_BYTES));
  const packets: OtaDataPacket[] = [];
  for (let sector = 0; sector < sectorCount; sector++) {
    const sectorStart = sector * OTA_SECTOR_BYTES;
    const sectorEnd = Math.min(sectorStart + OTA_SECTOR_BYTES, image.length);
    for (let packet = 0, start = sectorStart; start < sectorEnd; packet++, start += OTA_BLOCK_BYTES) {
      const end = Math.min(start + OTA_BLOCK_BYTES, sectorEnd);
      const sectorLast = end >= sectorEnd;
      const imageLast = sectorLast && sector === sectorCount - 1;
      const cipher = aes128InverseBlocks(key, image.subarray(start, end));
      const bytes = new Uint8Array(cipher.length + 4);
      const header = otaPacketHeader(sector, packet, imageLast ? OTA_FLAG_IMAGE_END : sectorLast ? OTA_FLAG_SECTOR_END : 0);
      bytes[0] = DATA_PACKET_MARK;
      bytes[1] = header >> 8;
      bytes[2] = header & 0xff;
      bytes.set(cipher, 3);
      let check = 0;
      for (const b of cipher) check ^= b;
      bytes[bytes.length - 1] = check;
      packets.push({ blockIndex: packets.length + 1, sector, packet, isLast: imageLast, bytes });
    }
  }
  return packets;
}

// ---- the flash wait ----

export const OTA_FLASH_MS_PER_SECTOR = 550;
export const OTA_FLASH_EXTRA_SECTORS = 5;
export const OTA_FLASH_WAIT_MARGIN_MS = 15_000;

export interface OtaFlashEstimate {
  sectors: number;
  estimatedSectors: number;
  waitMs: number;
  seconds: number;
}

export function estimateFlashWait(fileSize: number): OtaFlashEstimate {
  const sectors = Math.max(1, Math.ceil(fileSize / OTA_SECTOR_BYTES));
  const estimatedSectors = sectors + OTA_FLASH_EXTRA_SECTORS;
  const waitMs = Math.max(1000, estimatedSectors * OTA_FLASH_MS_PER_SECTOR);
  return { sectors, estimatedSectors, waitMs, seconds: Math.max(1, Math.ceil(waitMs / 1000)) };
}
