import { createCipheriv } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  buildOtaDataPackets,
  buildOtaMetaFrame,
  buildOtaTransferKey,
  estimateFlashWait,
  otaPacketHeader,
  parseOtaKeyPrefix,
  prepareOtaJob,
} from './transfer';
import { describeOtaStatus } from './status';

const PREFIX = parseOtaKeyPrefix('00112233445566778899aabb')!;

/** An application image of `length` bytes whose length field says `length - 4`. */
function appImage(length: number, crc = 0xa1b2c3d4): Uint8Array {
  const data = Uint8Array.from({ length }, (_, i) => (i * 7 + 3) & 0xff);
  const view = new DataView(data.buffer);
  view.setUint32(8192, length - 4, true);
  view.setUint32(length - 4, crc, true);
  return data;
}

const header = (bytes: Uint8Array) => (bytes[1] << 8) | bytes[2];
/** What the device does with a packet's blocks: the forward cipher under the same key. */
function deviceOpens(key: Uint8Array, packet: Uint8Array): Uint8Array {
  const cipher = createCipheriv('aes-128-ecb', key, null).setAutoPadding(false);
  return Uint8Array.from(Buffer.concat([cipher.update(packet.subarray(3, packet.length - 1)), cipher.final()]));
}

describe('prepareOtaJob', () => {
  it('builds the job of an application image', () => {
    const job = prepareOtaJob([...appImage(8200), 9, 9, 9], 'a.bin', true, 'app', 0x11223344);
    expect(job).toMatchObject({ fileName: 'a.bin', fileSize: 8196, maxFileSize: 122876, sectors: 5, totalBlocks: 65, crc: 0xa1b2c3d4, key: 0x11223344, target: 'app' });
    expect(job.firmware.length).toBe(8200);
    expect(job.param).toEqual({ len: 8196, crc: 0xa1b2c3d4, key: 0x11223344, clear: true, target: 'app' });
  });

  it.each([
    ['empty bytes', new Uint8Array(0), '固件文件为空'],
    ['an image without its length field', new Uint8Array(100), '固件镜像缺少 OTA 1.0 长度字段'],
  ])('refuses %s', (_name, bytes, message) => {
    expect(() => prepareOtaJob(bytes, 'x', true)).toThrow(message);
  });

  it('draws the key from the random source, and refuses without one', () => {
    expect(prepareOtaJob(appImage(8200), 'a', true, 'app', undefined, () => 0xdeadbeef).key).toBe(0xdeadbeef);
    expect(() => prepareOtaJob(appImage(8200), 'a', true, 'app', undefined, () => undefined)).toThrow('OTA requires a random key from the platform adapter');
  });
});

describe('transfer key', () => {
  it('puts the session key little-endian behind the fixed bytes', () => {
    expect([...buildOtaTransferKey(PREFIX, 0x01020304)]).toEqual([0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 4, 3, 2, 1]);
  });

  it.each(['', '0011', '00112233445566778899aabbcc', 'zz112233445566778899aabb', undefined])('takes no prefix from %j', (text) => {
    expect(parseOtaKeyPrefix(text)).toBeNull();
  });
});

describe('meta frame', () => {
  it('announces clear, length, CRC, key and target big-endian in 26 bytes', () => {
    const frame = buildOtaMetaFrame({ clear: true, len: 0x00002004, crc: 0xa1b2c3d4, key: 0x11223344, target: 'bootloader' });
    const payload = '01' + '00002004' + 'a1b2c3d4' + '11223344' + '01' + '000000000000';
    const check = Buffer.from('90' + payload, 'hex').reduce((a, b) => a ^ b, 0);
    expect(Buffer.from(frame).toString('hex')).toBe(`cede90${payload}${check.toString(16).padStart(2, '0')}eced`);
    expect(frame.length).toBe(26);
  });
});

describe('data packets', () => {
  it.each([
    // 122880 bytes: 60 sectors of 16 packets.
    { length: 122880, count: 960, lastLength: 132 },
    { length: 8200, count: 65, lastLength: 20 },
  ])('an image of $length bytes gives $count packets', ({ length, count, lastLength }) => {
    const job = prepareOtaJob(appImage(length), 'a', true, 'app', 7);
    const packets = buildOtaDataPackets(job, PREFIX);
    expect(packets.length).toBe(count);
    expect(packets.slice(0, -1).every((p) => p.bytes.length === 132)).toBe(true);
    expect(packets.at(-1)!.bytes.length).toBe(lastLength);
    const flags = packets.map((p) => header(p.bytes) & 3);
    expect(flags.at(-1)).toBe(3);
    packets.slice(0, -1).forEach((p, i) => expect(flags[i]).toBe(p.packet === 15 ? 1 : 0));
    packets.forEach((p, i) => {
      expect(p.bytes[0]).toBe(0xd8);
      expect(header(p.bytes)).toBe(otaPacketHeader(Math.floor(i / 16), i % 16, flags[i]));
      expect(p.blockIndex).toBe(i + 1);
    });
  });

  it('sends a 130-byte image as a full block and a short one padded to 16 bytes', () => {
    const image = Uint8Array.from({ length: 130 }, (_, i) => i);
    const packets = buildOtaDataPackets({ firmware: image, key: 0x01020304 }, PREFIX);
    expect(packets.map((p) => p.bytes.length)).toEqual([132, 20]);
    expect(packets.map((p) => header(p.bytes))).toEqual([0x0000, 0x0013]);
    const key = buildOtaTransferKey(PREFIX, 0x01020304);
    expect(deviceOpens(key, packets[0].bytes)).toEqual(image.subarray(0, 128));
    expect([...deviceOpens(key, packets[1].bytes)]).toEqual([128, 129, ...new Array(14).fill(0)]);
  });

  it.each([
    [1, 15, 0, 0x04f0],
    [0, 15, 1, 0x00f1],
    [63, 63, 3, 0xfff3],
    [64, 64, 0, 0x0000],
  ])('header of sector %i packet %i flag %i is %s', (sector, packet, flag, expected) => {
    expect(otaPacketHeader(sector, packet, flag)).toBe(expected);
  });

  it('ends each packet with the XOR of its transformed bytes', () => {
    const [packet] = buildOtaDataPackets({ firmware: Uint8Array.from({ length: 40 }, (_, i) => i), key: 9 }, PREFIX);
    expect(packet.bytes.length).toBe(52);
    expect(packet.bytes.subarray(3, 51).reduce((a, b) => a ^ b, 0)).toBe(packet.bytes[51]);
  });
});

describe('flash wait estimate', () => {
  it.each([
    [30000, { sectors: 15, estimatedSectors: 20, waitMs: 11000, seconds: 11 }],
    [100, { sectors: 1, estimatedSectors: 6, waitMs: 3300, seconds: 4 }],
    [0, { sectors: 1, estimatedSectors: 6, waitMs: 3300, seconds: 4 }],
  ])('%i bytes', (size, expected) => {
    expect(estimateFlashWait(size)).toEqual(expected);
  });
});

describe('describeOtaStatus', () => {
  it.each([
    [0, '设备已确认当前数据块'],
    [4, 'OTA 数据校验失败'],
    [33, '设备正在写入 Flash'],
    [36, '设备已是最新版本'],
    [0x7a, '未知 OTA 状态 (0x7A)'],
  ])('status %i', (status, text) => {
    expect(describeOtaStatus(status)).toBe(text);
  });
});
