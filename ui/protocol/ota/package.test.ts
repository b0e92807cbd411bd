import { describe, expect, it } from 'vitest';
import { crc32 } from './crc32';
import { checkOtaPackageChoice, otaTargetFromFileName, prepareOtaImage, readOtaPackage } from './package';
import { OTA_INVALID_PACKAGE, OTA_PACKAGE_MAX_BYTES } from './records';

/** An application image of `n` bytes with its CRC word, then `padding` zero bytes. */
function appImage(n: number, padding = 0): Uint8Array {
  const data = Uint8Array.from({ length: n + 4 + padding }, (_, i) => (i * 31 + 7) & 0xff);
  const view = new DataView(data.buffer);
  view.setUint32(8192, n, true);
  view.setUint32(n, crc32(data, 0, n), true);
  data.fill(0, n + 4);
  return data;
}

/** A bootloader of `n` bytes, its CRC word, then `padding` bytes of 0xFF. */
function bootloader(n: number, padding: number): Uint8Array {
  const data = new Uint8Array(n + 4 + padding).fill(0xff);
  for (let i = 0; i < n; i++) data[i] = (i * 13) & 0xff;
  new DataView(data.buffer).setUint32(n, crc32(data, 0, n), true);
  return data;
}

describe('otaTargetFromFileName', () => {
  it.each([
    ['boot.bl.ota', 'bootloader'],
    ['C:\\firmware\\BOOT.BL.OTA', 'bootloader'],
    ['/home/u/fw.Bl.Ota', 'bootloader'],
    ['.bl.ota', 'bootloader'],
    ['app.ota', 'app'],
    ['boot.bl.ota/app.bin', 'app'],
    ['boot.bl.ota.bin', 'app'],
  ])('%s is %s', (name, target) => {
    expect(otaTargetFromFileName(name)).toBe(target);
  });
});

describe('checkOtaPackageChoice', () => {
  it.each([
    ['fw.otapack', OTA_PACKAGE_MAX_BYTES, true],
    ['FW.OTA', 100, true],
    ['fw.Bin', 1, true],
    ['fw.zip', 100, false],
    ['fw.ota.txt', 100, false],
    ['fw.bin', OTA_PACKAGE_MAX_BYTES + 1, false],
    ['huge.bin', 500 * 1024 * 1024, false],
    ['fw.bin', Number.NaN, false],
  ])('%s of %d bytes: %s', (name, size, allowed) => {
    if (allowed) expect(() => checkOtaPackageChoice(name, size)).not.toThrow();
    else expect(() => checkOtaPackageChoice(name, size)).toThrow(OTA_INVALID_PACKAGE);
  });
});

describe('prepareOtaImage', () => {
  it.each([0, 1, 15])('finds a bootloader CRC behind %i padding bytes', (padding) => {
    const image = prepareOtaImage(bootloader(3000, padding), 'b.bl.ota', '', 'bootloader');
    expect([image.firmware.length, image.inspection.imageSize, image.inspection.transferSize]).toEqual([3004, 3000, 3004]);
  });

  it('refuses a bootloader whose CRC sits 16 bytes before the end', () => {
    expect(() => prepareOtaImage(bootloader(3000, 16), 'b.bl.ota', '', 'bootloader')).toThrow(OTA_INVALID_PACKAGE);
  });

  it('cuts an application to its transfer length', () => {
    const image = prepareOtaImage(appImage(9000, 12), 'a.bin', 'v1', 'app');
    expect(image).toMatchObject({ fileName: 'a.bin', version: 'v1', target: 'app' });
    expect(image.firmware).toEqual(appImage(9000));
  });

  it('refuses an application whose CRC word is not the CRC-32 of the image', () => {
    const data = appImage(9000);
    data[100] ^= 1;
    expect(() => prepareOtaImage(data, 'a.bin', '', 'app')).toThrow(OTA_INVALID_PACKAGE);
  });
});

describe('readOtaPackage', () => {
  it('reads a raw image of exactly the largest package size', async () => {
    const data = appImage(122876, OTA_PACKAGE_MAX_BYTES - 122880);
    const pkg = await readOtaPackage(data, 'fw.bin');
    expect(pkg).toMatchObject({ packageKind: 'single', device: '', region: '', upgradeOrder: ['app'] });
    expect(pkg.images[0].firmware.length).toBe(122880);
  });

  it.each([
    ['an empty package', () => []],
    ['one byte above the limit', () => new Array<number>(OTA_PACKAGE_MAX_BYTES + 1).fill(0)],
  ])('refuses %s before reading it', async (_name, make) => {
    await expect(readOtaPackage(make(), 'fw.bin')).rejects.toThrow(OTA_INVALID_PACKAGE);
  });

  it('takes the bytes as a plain array of numbers', async () => {
    const pkg = await readOtaPackage([...appImage(9000)], 'fw.bin');
    expect(pkg.images[0].firmware).toEqual(appImage(9000));
  });
});
