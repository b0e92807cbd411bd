#!/usr/bin/env node
// Decode throughput of the page's firmware package decoder (ui/protocol/ota) in Node, side by side
// with the system's liblzma (through Python's lzma module) in the same run, on a 120 KiB image
// that compresses like firmware. Figures are MB/s of decoded output and their ratio to liblzma.
// Goal: at least half of a WebAssembly-class decoder, 0.5 x 27 MB/s = 13.5 MB/s on this class of
// machine.
//
//   node bench/ota_decode/run.mjs        (make bench-ota-decode)
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '..', '..');
const ui = join(repo, 'ui');
const fromUi = createRequire(join(ui, 'package.json'));

const IMAGE_BYTES = 120 * 1024;
const GOAL_MBPS = 13.5;
const RUN_MS = 1500;

/** A deterministic image with the texture of MCU firmware: code, literal pools, strings, fill. */
function firmwareImage(size) {
  let x = 0x2545f491;
  const next = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return x >>> 0;
  };
  // A skewed vocabulary of 16-bit instructions: a few very common, a long tail.
  const vocabulary = Array.from({ length: 512 }, () => next() & 0xffff);
  const instruction = () => vocabulary[Math.floor(512 * Math.pow((next() % 10000) / 10000, 3))];
  const words = ['error', 'timeout', 'lora', 'join', 'accept', 'uplink', 'sensor', 'config', 'flash', 'battery', 'rssi', 'snr'];
  const out = new Uint8Array(size);
  let at = 0;
  const put = (byte) => {
    if (at < size) out[at++] = byte;
  };
  while (at < size) {
    const kind = next() % 100;
    if (kind < 30 && at > 4096) {
      // Code idioms recur: prologues, call sequences, register set-ups.
      const from = at - 1 - (next() % Math.min(at - 64, 32768));
      for (let n = 8 + (next() % 40), k = 0; k < n; k++) put(out[from + k]);
    } else if (kind < 75) {
      for (let n = 16 + (next() % 64); n > 0; n--) {
        const op = instruction();
        put(op & 0xff);
        put(op >> 8);
        if (next() % 6 === 0) {
          put(next() & 0xff);
          put(next() & 0x0f);
        }
      }
    } else if (kind < 84) {
      for (let n = 2 + (next() % 10); n > 0; n--) {
        const address = (next() % 3 === 0 ? 0x20000000 : 0x08000000) + ((next() % 0x20000) & ~3);
        for (let k = 0; k < 4; k++) put((address >>> (8 * k)) & 0xff);
      }
    } else if (kind < 94) {
      const text = Array.from({ length: 2 + (next() % 5) }, () => words[next() % words.length]).join(' ');
      for (const c of text) put(c.charCodeAt(0));
      put(0);
    } else {
      const fill = next() % 2 ? 0x00 : 0xff;
      for (let n = 8 + (next() % 120); n > 0; n--) put(fill);
    }
  }
  return out;
}

const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

async function measure(decode, expected) {
  for (let i = 0; i < 20; i++) await decode(); // let the JIT settle
  const out = await decode();
  if (Buffer.compare(Buffer.from(out), Buffer.from(expected)) !== 0) throw new Error('decoded bytes differ from the image');
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < RUN_MS) {
    await decode();
    runs++;
  }
  return mbps(runs * expected.length, performance.now() - start);
}

// The decoder is TypeScript: bundle it for Node with the front end's Vite.
const out = mkdtempSync(join(tmpdir(), 'ovtools-ota-bench-'));
try {
  const { build } = await import(pathToFileURL(fromUi.resolve('vite')).href);
  await build({
    configFile: false,
    root: ui,
    logLevel: 'warn',
    build: {
      ssr: join(ui, 'protocol', 'ota', 'index.ts'),
      outDir: out,
      emptyOutDir: true,
      target: 'node20',
      copyPublicDir: false,
      minify: false,
      rollupOptions: { output: { format: 'es', entryFileNames: 'ota.mjs' } },
    },
  });
  const ota = await import(pathToFileURL(join(out, 'ota.mjs')).href);

  const image = firmwareImage(IMAGE_BYTES);
  const xzFile = join(out, 'image.xz');
  const lzmaFile = join(out, 'image.lzma');
  const xzBytes = execFileSync('xz', ['-c', '-T1', '--check=crc32'], { input: image });
  const lzmaBytes = execFileSync('xz', ['-c', '--format=lzma'], { input: image });
  writeFileSync(xzFile, xzBytes);
  writeFileSync(lzmaFile, lzmaBytes);

  const feXz = await measure(() => ota.readXzContainer(xzBytes), image);
  const feLzma = await measure(() => ota.decompress(lzmaBytes), image);

  // liblzma in the same run, timed inside one Python process so that start-up does not count.
  const python = `
import lzma, sys, time
for path, fmt in ((sys.argv[1], lzma.FORMAT_XZ), (sys.argv[2], lzma.FORMAT_ALONE)):
    data = open(path, 'rb').read()
    for _ in range(20): out = lzma.decompress(data, format=fmt)
    runs, start = 0, time.perf_counter()
    while time.perf_counter() - start < ${RUN_MS / 1000}:
        lzma.decompress(data, format=fmt); runs += 1
    print(len(out) * runs / 1e6 / (time.perf_counter() - start))
`;
  const [libXz, libLzma] = execFileSync('/usr/bin/python3', ['-c', python, xzFile, lzmaFile], { encoding: 'utf8' }).trim().split('\n').map(Number);

  const f = (v) => v.toFixed(1).padStart(7);
  console.log(`ota_decode: ${IMAGE_BYTES / 1024} KiB firmware-like image, Node ${process.version}`);
  console.log(`  compressed: XZ ${xzBytes.length} bytes (${((100 * xzBytes.length) / IMAGE_BYTES).toFixed(1)} %), LZMA alone ${lzmaBytes.length} bytes`);
  console.log('                        page decoder   liblzma   ratio');
  console.log(`  XZ (LZMA2, CRC-32)   ${f(feXz)} MB/s ${f(libXz)} MB/s   ${(feXz / libXz).toFixed(2)}`);
  console.log(`  LZMA alone           ${f(feLzma)} MB/s ${f(libLzma)} MB/s   ${(feLzma / libLzma).toFixed(2)}`);
  console.log(`  goal: XZ decode at least ${GOAL_MBPS} MB/s (half of a WebAssembly-class decoder): ${feXz >= GOAL_MBPS ? 'met' : 'missed'} (${feXz.toFixed(1)} MB/s)`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
