// The firmware package decoder in the program's own engine: the decoder of ui/protocol/ota,
// bundled for the front end's target, run and timed inside the program's page on the home page,
// beside the same decoder in Node and the system's liblzma, alternately in rounds, on the 256 KiB
// image of bench/ota_decode.
//
//   make bench-desktop BENCH=ota
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { GOAL_MBPS, IMAGE_BYTES, RUN_MS, bundleDecoder, compressImage, firmwareImage, liblzmaRates, measureDecode } from '../ota_decode/decoder.mjs';
import { machine, median, tempDir } from './common.ts';
import { firstStart, timedStart } from './program.ts';

const ROUNDS = 3;

interface Decoder {
  readXzContainer(bytes: Uint8Array): Promise<Uint8Array>;
  decompress(bytes: Uint8Array): Promise<Uint8Array>;
}

it('firmware decoding in the program', async () => {
  const work = tempDir('ovtools-bench-ota-');
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-ota-');
  const env = { ...display.env, ...home.env };
  try {
    const node = (await import(pathToFileURL(await bundleDecoder(work.dir)).href)) as Decoder;
    const pageScript = readFileSync(await bundleDecoder(work.dir, { page: true }), 'utf8');
    const image = firmwareImage(IMAGE_BYTES);
    const { xz, lzma, xzFile, lzmaFile } = compressImage(image, work.dir);
    const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

    await firstStart(env);
    const { session } = await timedStart(env);
    // In the page: the bundle, then both cases timed with the same loop as in Node.
    const inPage = () =>
      session.executeAsync<[number, number] | string>(
        `${pageScript}
        const done = arguments[arguments.length - 1];
        const bytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        const [xz, lzma, image] = [arguments[0], arguments[1], arguments[2]].map(bytes);
        const measure = ${measureDecode.toString()};
        (async () => [await measure(() => OvtoolsOta.readXzContainer(xz), image, ${RUN_MS}), await measure(() => OvtoolsOta.decompress(lzma), image, ${RUN_MS})])()
          .then(done, (e) => done(String(e)));`,
        b64(xz),
        b64(lzma),
        b64(image),
      );
    const figures = { page: [[], []], node: [[], []], liblzma: [[], []] } as Record<string, [number[], number[]]>;
    try {
      for (let r = 0; r < ROUNDS; r++) {
        const page = await inPage();
        if (typeof page === 'string') throw new Error(`the decoder failed in the page: ${page}`);
        const inNode = [await measureDecode(() => node.readXzContainer(xz), image, RUN_MS), await measureDecode(() => node.decompress(lzma), image, RUN_MS)];
        const lib = liblzmaRates(xzFile, lzmaFile);
        for (const [name, v] of [['page', page], ['node', inNode], ['liblzma', lib]] as const)
          for (const k of [0, 1]) figures[name][k].push(v[k]);
      }
    } finally {
      await session.stop();
    }
    const m = (name: string, k: number) => median(figures[name][k]);
    const f = (v: number) => `${v.toFixed(1).padStart(6)} MB/s`;
    console.log(`firmware decoding, ${IMAGE_BYTES / 1024} KiB image (XZ ${xz.length} bytes, LZMA ${lzma.length}), medians of ${ROUNDS} rounds, ${machine()}`);
    console.log('                      program page        Node     liblzma   page/liblzma');
    for (const [k, label] of [[0, 'XZ (LZMA2, CRC-32)'], [1, 'LZMA alone']] as const)
      console.log(`  ${label.padEnd(19)} ${f(m('page', k))} ${f(m('node', k))} ${f(m('liblzma', k))}   ${(m('page', k) / m('liblzma', k)).toFixed(2)}`);
    console.log(`goal: at least ${GOAL_MBPS} MB/s in the program's engine, XZ and LZMA`);
  } finally {
    home.remove();
    await display.stop();
    work.remove();
  }
});
