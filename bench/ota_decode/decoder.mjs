// The parts of the firmware decoder benchmark that run.mjs (in Node) and bench/desktop/ota.run.ts
// (in the program's page) share: the image, its compressed forms, the decoder bundled for either
// engine, the timing loop and the system's liblzma beside them.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const ui = join(resolve(here, '..', '..'), 'ui');
const fromUi = createRequire(join(ui, 'package.json'));

// The largest image a package may carry (the decoder's output cap).
export const IMAGE_BYTES = 256 * 1024;
// Half of a WebAssembly-class decoder on this class of machine, 0.5 x 27 MB/s.
export const GOAL_MBPS = 13.5;
export const RUN_MS = 1500;

/** A deterministic image with the texture of MCU firmware: code, literal pools, strings, fill. */
export function firmwareImage(size) {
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

// The image compressed as packages carry it, each form also as a file for liblzma.
export function compressImage(image, dir) {
  const xz = execFileSync('xz', ['-c', '-T1', '--check=crc32'], { input: image });
  const lzma = execFileSync('xz', ['-c', '--format=lzma'], { input: image });
  const xzFile = join(dir, 'image.xz');
  const lzmaFile = join(dir, 'image.lzma');
  writeFileSync(xzFile, xz);
  writeFileSync(lzmaFile, lzma);
  return { xz, lzma, xzFile, lzmaFile };
}

// The decoder (ui/protocol/ota) bundled by the front end's Vite: an ES module for Node, or, with
// `page`, a script for the front end's target that leaves the module's exports in `OvtoolsOta`.
// Returns the file written.
export async function bundleDecoder(outDir, { page = false } = {}) {
  const { build } = await import(pathToFileURL(fromUi.resolve('vite')).href);
  const entry = join(ui, 'protocol', 'ota', 'index.ts');
  await build({
    configFile: false,
    root: ui,
    logLevel: 'warn',
    // The decoder's own dependencies go into the bundle, which lives outside the source tree.
    ssr: { noExternal: true },
    build: page
      ? {
          lib: { entry, formats: ['iife'], name: 'OvtoolsOta', fileName: () => 'ota.page.js' },
          outDir,
          emptyOutDir: false,
          target: 'es2022',
          copyPublicDir: false,
        }
      : {
          ssr: entry,
          outDir,
          emptyOutDir: false,
          target: 'node20',
          copyPublicDir: false,
          minify: false,
          rollupOptions: { output: { format: 'es', entryFileNames: 'ota.mjs' } },
        },
  });
  return join(outDir, page ? 'ota.page.js' : 'ota.mjs');
}

// MB/s of decoded output of `decode` (async, resolving with the bytes) over RUN_MS after a warm-up,
// checked against `expected`. A function of no outside names, so that the page can run its text.
export async function measureDecode(decode, expected, runMs) {
  for (let i = 0; i < 20; i++) await decode(); // let the JIT settle
  const out = await decode();
  if (out.length !== expected.length || out.some((b, i) => b !== expected[i])) throw new Error('decoded bytes differ from the image');
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < runMs) {
    await decode();
    runs++;
  }
  return (runs * expected.length) / 1e6 / ((performance.now() - start) / 1000);
}

// liblzma (through Python's lzma module) on both files, timed inside one Python process so that
// its start does not count: [XZ MB/s, LZMA MB/s].
export function liblzmaRates(xzFile, lzmaFile) {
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
  return execFileSync('/usr/bin/python3', ['-c', python, xzFile, lzmaFile], { encoding: 'utf8' }).trim().split('\n').map(Number);
}
