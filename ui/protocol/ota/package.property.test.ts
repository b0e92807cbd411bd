// The page's package reader on damaged packages: the accepted fixtures of tests/fixtures/ota
// (built at test time), each with bytes changed, cut off or added, under its own file name. The
// reader gives a package it can vouch for or refuses with one of its own texts, never another
// error.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { random, seeds } from '../testing/random';
import { crc32 } from './crc32';
import { LZMA_ERRORS } from './lzma';
import { readOtaPackage } from './package';
import { OTA_INVALID_PACKAGE, OTA_PACKAGE_MAX_BYTES } from './records';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/ota');
const BASES: [id: string, fileName: string][] = [
  ['single-app-lzma', 'fw.ota'],
  ['single-app-xz-crc32', 'fw.ota'],
  ['single-app-xz-blocks', 'fw.ota'],
  ['single-bl-lzma-pad15', 'boot.bl.ota'],
  ['single-app-raw-8200', 'fw.bin'],
  ['pack-ok', 'firmware.otapack'],
];
const KNOWN = new Set<string>([OTA_INVALID_PACKAGE, ...Object.values(LZMA_ERRORS)]);

let out = '';
beforeAll(() => {
  out = mkdtempSync(join(tmpdir(), 'ovtools-ota-property-'));
  execFileSync('/usr/bin/python3', [join(FIXTURES, 'make-fixtures.py'), out], { stdio: 'pipe' });
});
afterAll(() => rmSync(out, { recursive: true, force: true }));

describe('readOtaPackage on damaged packages', () => {
  it.each(seeds(60))('seed %i', async (seed) => {
    const r = random(seed);
    const [id, fileName] = BASES[seed % BASES.length];
    const base = new Uint8Array(readFileSync(join(out, `${id}.bin`)));
    for (let t = 0; t < 10; t++) {
      let bytes = base.slice();
      switch (r.int(3)) {
        case 0:
          for (let n = 1 + r.int(4); n > 0; n--) bytes[r.int(bytes.length)] ^= 1 + r.int(255);
          break;
        case 1:
          bytes = bytes.slice(0, r.int(bytes.length));
          break;
        default:
          bytes = Uint8Array.from([...bytes, ...r.bytes(1 + r.int(64))]);
      }
      let got;
      try {
        got = await readOtaPackage(bytes, fileName);
      } catch (e) {
        expect(e).toBeInstanceOf(Error);
        expect(KNOWN, `${id}: ${(e as Error).message}`).toContain((e as Error).message);
        continue;
      }
      expect(got.images.length).toBeGreaterThan(0);
      for (const image of got.images) {
        expect(image.firmware.length).toBeLessThanOrEqual(OTA_PACKAGE_MAX_BYTES);
        // An accepted image carries the CRC-32 of its bytes in its last word.
        const n = image.firmware.length - 4;
        expect(new DataView(image.firmware.buffer, image.firmware.byteOffset).getUint32(n, true)).toBe(crc32(image.firmware, 0, n));
      }
    }
  });
});
