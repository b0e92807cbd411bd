// The package cases of tests/fixtures/ota: built at test time by the fixture script (xz, openssl, a
// ZIP writer), read through the page's reader and compared with the front-end column of cases.json.
// The same file carries the native reader's expected outcomes for its own tests; the checks at the
// end hold that table to the rule that the two readers differ exactly where a case names a
// documented difference.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkOtaPackageChoice, readOtaPackage } from './package';
import { crc32 } from './crc32';
import type { OtaPackage } from './records';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/ota');

// The expectations are plain JSON data.
type Json = any;

interface Case {
  id: string;
  fileName: string;
  about: string;
  sparse?: boolean;
  protocolCfgVersion?: number;
  frontEnd: { error?: string; package?: Json };
  native: { error?: string; errorPrefix?: string; result?: Json };
  nativeIfOutputCapped?: Case['native'];
  difference: string | null;
}

const doc = JSON.parse(readFileSync(join(FIXTURES, 'cases.json'), 'utf8')) as { differences: Record<string, string>; cases: Case[] };
const cases = doc.cases;

let out = '';
beforeAll(() => {
  out = mkdtempSync(join(tmpdir(), 'ovtools-ota-fixtures-'));
  execFileSync('/usr/bin/python3', [join(FIXTURES, 'make-fixtures.py'), out], { stdio: 'pipe' });
});
afterAll(() => rmSync(out, { recursive: true, force: true }));

const input = (id: string) => new Uint8Array(readFileSync(join(out, `${id}.bin`)));
const image = (name: string) => new Uint8Array(readFileSync(join(out, 'images', `${name}.firmware`)));

async function outcome(c: Case): Promise<{ error: string } | { package: OtaPackage }> {
  try {
    return { package: await readOtaPackage(input(c.id), c.fileName) };
  } catch (error) {
    return { error: (error as Error).message };
  }
}

describe('the page reads the package fixtures', () => {
  it.each(cases.filter((c) => !c.sparse).map((c) => [c.id, c] as const))('%s', async (_id, c) => {
    const got = await outcome(c);
    if (c.frontEnd.error !== undefined) {
      expect('error' in got, `accepted: ${c.about}`).toBe(true);
      if (c.frontEnd.error !== '*') expect((got as { error: string }).error).toBe(c.frontEnd.error);
      else expect((got as { error: string }).error).not.toBe('');
      return;
    }
    expect(got).not.toHaveProperty('error');
    const pkg = (got as { package: OtaPackage }).package;
    const expected = c.frontEnd.package;
    expect({ ...pkg, images: pkg.images.map((i) => i.target) }).toEqual({ ...expected, images: expected.images.map((i: Json) => i.target) });
    pkg.images.forEach((got, n) => {
      const want = expected.images[n];
      expect(Buffer.from(got.firmware).equals(image(want.firmware.image)), `firmware of ${got.target}`).toBe(true);
      expect({ ...got, firmware: want.firmware, inspection: { ...got.inspection, sizeFieldBytes: [...got.inspection.sizeFieldBytes] } }).toEqual(want);
    });
  });

  it('refuses a file above its limit by the size alone, before reading it', () => {
    for (const c of cases.filter((c) => c.sparse)) {
      const size = statSync(join(out, `${c.id}.bin`)).size;
      expect(() => checkOtaPackageChoice(c.fileName, size)).toThrow(c.frontEnd.error);
    }
  });
});

// --- the table ------------------------------------------------------------------------------

/** An outcome in the terms both readers share: refused, or the images as the adapter shows them. */
function common(expected: Case['frontEnd'] | Case['native']): null | Json[] {
  if ('package' in expected) {
    return expected.package.images.map((i: Json) => ({
      fileName: i.fileName,
      target: i.target,
      version: i.version,
      firmware: i.firmware.image,
      imageSize: i.inspection.imageSize,
      transferSize: i.inspection.transferSize,
      imageCrc: i.inspection.imageCrc,
      maxFileSize: i.inspection.maxFileSize,
      sizeFieldBytes: i.inspection.sizeFieldBytes,
    }));
  }
  if (!('result' in expected)) return null;
  const images = expected.result.images as Json[];
  if (images.some((i) => !i.inspection.valid)) return null;
  // The native by-bytes adapter: the name after the last "/", bootloaders behind the rest.
  return [...images.filter((i) => i.target !== 'bootloader'), ...images.filter((i) => i.target === 'bootloader')].map((i) => ({
    fileName: i.file.slice(i.file.lastIndexOf('/') + 1) || i.file,
    target: i.target,
    version: i.version,
    firmware: i.inspection.decoded_bytes.image,
    imageSize: i.inspection.image_size,
    transferSize: i.inspection.transfer_size,
    imageCrc: i.inspection.image_crc,
    maxFileSize: i.inspection.max_file_size,
    sizeFieldBytes: i.inspection.size_field_bytes,
  }));
}

describe('the front-end and native table', () => {
  it.each(cases.map((c) => [c.id, c] as const))('%s agrees unless it names a difference', (_id, c) => {
    const same = JSON.stringify(common(c.frontEnd)) === JSON.stringify(common(c.native));
    if (c.difference === null) expect(same, `${c.about}: the readers differ`).toBe(true);
    else expect(same, `${c.about}: no "${c.difference}" shows`).toBe(false);
  });

  it('shows every documented difference and no other', () => {
    const shown = new Set(cases.map((c) => c.difference).filter((d) => d !== null));
    expect([...shown].sort()).toEqual(Object.keys(doc.differences).sort());
  });

  // The native column is written by hand from the reader's rules; the built bytes keep it honest.
  it.each(cases.filter((c) => c.native.result).map((c) => [c.id, c] as const))('%s: the native expectation fits the built bytes', (_id, c) => {
    const facts = JSON.parse(readFileSync(join(out, 'facts.json'), 'utf8'))[c.id];
    for (const i of c.native.result.images as Json[]) {
      const ins = i.inspection;
      const raw = ins.raw_file_size as string;
      expect(raw === '@input' || facts.entries[raw.replace('@entry:', '')] !== undefined, raw).toBe(true);
      if (!ins.valid) continue;
      const firmware = image(ins.decoded_bytes.image);
      const view = new DataView(firmware.buffer, firmware.byteOffset);
      expect([firmware.length, ins.decoded_file_size]).toEqual([ins.transfer_size, ins.transfer_size]);
      expect(view.getUint32(ins.image_size, true)).toBe(ins.image_crc);
      expect([...firmware.subarray(8192, 8196)]).toEqual(ins.size_field_bytes);
      if (i.target === 'bootloader') expect(crc32(firmware, 0, ins.image_size)).toBe(ins.image_crc);
    }
  });
});
