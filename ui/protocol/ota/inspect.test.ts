import { describe, expect, it } from 'vitest';
import { inspectOtaImage } from './inspect';

/** `length` bytes whose length field (at 8192) says `field`; the CRC word at `field` is 0xA1B2C3D4. */
function app(length: number, field: number): Uint8Array {
  const data = new Uint8Array(length);
  const view = new DataView(data.buffer);
  if (length >= 8196) view.setUint32(8192, field, true);
  if (field >= 8196 && field + 4 <= length) view.setUint32(field, 0xa1b2c3d4, true);
  return data;
}

describe('inspectOtaImage', () => {
  it.each([
    ['an empty image', new Uint8Array(0), { valid: false, errorMessage: '固件文件为空', imageSize: null }],
    ['8195 bytes', app(8195, 0), { valid: false, errorMessage: '固件镜像缺少 OTA 1.0 长度字段', imageSize: null }],
    ['a length field of 8195', app(9000, 8195), { valid: false, errorMessage: '固件镜像长度字段无效', imageSize: 8195, transferSize: null }],
    ['a length field of 122877', app(9000, 122877), { valid: false, errorMessage: '镜像声明长度超过 1.0 协议支持上限 (122876 字节)', imageSize: 122877, transferSize: null }],
    ['8199 bytes for a field of 8196', app(8199, 8196), { valid: false, errorMessage: '固件镜像缺少尾部 CRC 信息', imageSize: 8196, transferSize: 8200, imageCrc: null }],
    ['8200 bytes for a field of 8196', app(8200, 8196), { valid: true, errorMessage: '', imageSize: 8196, transferSize: 8200, imageCrc: 0xa1b2c3d4 }],
    ['the largest image, with padding', app(122900, 122876), { valid: true, imageSize: 122876, transferSize: 122880, imageCrc: 0xa1b2c3d4, decodedFileSize: 122900 }],
  ])('application: %s', (_name, data, expected) => {
    expect(inspectOtaImage(data, 'app')).toMatchObject({ inputKind: 'raw_image', maxFileSize: 122876, sizeFieldOffset: 8192, ...expected });
  });

  it('reports the length field bytes once the data reaches them', () => {
    expect([...inspectOtaImage(app(9000, 0x01020304)).sizeFieldBytes]).toEqual([4, 3, 2, 1]);
    expect(inspectOtaImage(app(8195, 0)).sizeFieldBytes.length).toBe(0);
  });

  const bootloader = (length: number) => Uint8Array.from({ length }, (_, i) => i & 0xff);
  it.each([
    ['4 bytes', 4, { valid: false, errorMessage: 'Bootloader 镜像缺少尾部 CRC 信息', imageSize: null }],
    ['5 bytes', 5, { valid: true, imageSize: 1, transferSize: 5, imageCrc: 0x04030201 }],
    ['4100 bytes', 4100, { valid: true, imageSize: 4096, transferSize: 4100 }],
    ['4101 bytes', 4101, { valid: false, errorMessage: 'Bootloader 镜像长度超过 1.0 协议支持上限 (4096 字节)', imageSize: 4097, transferSize: null }],
  ])('bootloader: %s, the word behind the image taken as it is', (_name, length, expected) => {
    expect(inspectOtaImage(bootloader(length), 'bootloader')).toMatchObject({ target: 'bootloader', maxFileSize: 4096, ...expected });
  });
});
