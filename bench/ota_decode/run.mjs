#!/usr/bin/env node
// Decode throughput of the page's firmware package decoder (ui/protocol/ota) in Node, side by side
// with the system's liblzma in the same run, on a 256 KiB image that compresses like firmware.
// Figures are MB/s of decoded output and their ratio to liblzma. The same decoder in the program's
// own engine is bench/desktop/ota.run.ts.
//
//   node bench/ota_decode/run.mjs        (make bench-ota-decode)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { GOAL_MBPS, IMAGE_BYTES, RUN_MS, bundleDecoder, compressImage, firmwareImage, liblzmaRates, measureDecode } from './decoder.mjs';

const out = mkdtempSync(join(tmpdir(), 'ovtools-ota-bench-'));
try {
  const ota = await import(pathToFileURL(await bundleDecoder(out)).href);
  const image = firmwareImage(IMAGE_BYTES);
  const { xz, lzma, xzFile, lzmaFile } = compressImage(image, out);
  const feXz = await measureDecode(() => ota.readXzContainer(xz), image, RUN_MS);
  const feLzma = await measureDecode(() => ota.decompress(lzma), image, RUN_MS);
  const [libXz, libLzma] = liblzmaRates(xzFile, lzmaFile);

  const f = (v) => v.toFixed(1).padStart(7);
  console.log(`ota_decode: ${IMAGE_BYTES / 1024} KiB firmware-like image, Node ${process.version}`);
  console.log(`  compressed: XZ ${xz.length} bytes (${((100 * xz.length) / IMAGE_BYTES).toFixed(1)} %), LZMA alone ${lzma.length} bytes`);
  console.log('                        page decoder   liblzma   ratio');
  console.log(`  XZ (LZMA2, CRC-32)   ${f(feXz)} MB/s ${f(libXz)} MB/s   ${(feXz / libXz).toFixed(2)}`);
  console.log(`  LZMA alone           ${f(feLzma)} MB/s ${f(libLzma)} MB/s   ${(feLzma / libLzma).toFixed(2)}`);
  console.log(`  goal: XZ decode at least ${GOAL_MBPS} MB/s: ${feXz >= GOAL_MBPS ? 'met' : 'missed'} (${feXz.toFixed(1)} MB/s)`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
