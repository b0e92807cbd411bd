import { describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { isDtuRoundCode } from './commands';
import { build_frame, FrameReceiver } from './frame';
import { random, seeds, splitAt, type Random } from './testing/random';

// Whatever the link's chunking, the receiver delivers the same frames and warnings as for the
// bytes arriving whole.

function receive(chunks: number[][]) {
  const events: string[] = [];
  const receiver = new FrameReceiver(
    {
      onFrame: (c) => events.push(`frame ${c.instr} ${bytesToHex(c.data)}`),
      onBatch: (items) => events.push(`batch ${items.map((c) => `${c.instr}:${bytesToHex(c.data)}`).join(' ')}`),
    },
    { info: () => undefined, warn: (m) => events.push(`warn ${m}`) },
  );
  for (const c of chunks) receiver.push_recv_data(c);
  return { events, pending: receiver.pending };
}

/** A payload with neither marker pair in it. */
function plainPayload(r: Random, most: number): number[] {
  const out: number[] = [];
  const length = r.int(most + 1);
  while (out.length < length) {
    const b = r.int(256);
    const prev = out[out.length - 1];
    if ((prev === 0xce && b === 0xde) || (prev === 0xec && b === 0xed)) continue;
    out.push(b);
  }
  return out;
}

function command(r: Random): number {
  for (;;) {
    const c = 1 + r.int(0xfe);
    if (!isDtuRoundCode(c)) return c;
  }
}

/** Frames, with noise holding no CE before some of them; or with both markers anywhere. */
function stream(r: Random, markers = false) {
  const bytes: number[] = [];
  const frames: string[] = [];
  for (let n = 1 + r.int(4); n > 0; n--) {
    const noise = markers ? [0x00, 0xce, 0xde, 0xec, 0xed] : [0x00, 0x11, 0x7f, 0xde, 0xec, 0xed, 0xff];
    if (r.int(3) === 0) bytes.push(...Array.from({ length: 1 + r.int(6) }, () => r.pick(noise)));
    const instr = command(r);
    const payload = markers ? Array.from({ length: r.int(16) }, () => r.pick([0x01, 0xce, 0xde, 0xec, 0xed, 0x55])) : plainPayload(r, 40);
    bytes.push(...build_frame(instr, payload));
    frames.push(`frame ${instr} ${bytesToHex(payload)}`);
  }
  return { bytes, frames };
}

describe('FrameReceiver, whole or in pieces', () => {
  it.each(seeds(200))('seed %i: random pieces', (seed) => {
    const r = random(seed);
    const { bytes, frames } = stream(r);
    const whole = receive([bytes]);
    expect(whole.events.filter((e) => e.startsWith('frame'))).toEqual(frames.filter((f) => !f.startsWith('frame 255 ')));
    for (let t = 0; t < 8; t++) expect(receive(splitAt(bytes, r.cuts(bytes.length, 6)))).toEqual(whole);
  });

  it.each(seeds(40))('seed %i: every cut in two, and byte by byte', (seed) => {
    // Half of them with the marker pairs inside payloads and noise, where a frame's end is a guess.
    const { bytes } = stream(random(1000 + seed), seed % 2 === 0);
    const whole = receive([bytes]);
    for (let at = 1; at < bytes.length; at++) expect(receive([bytes.slice(0, at), bytes.slice(at)])).toEqual(whole);
    expect(receive(bytes.map((b) => [b]))).toEqual(whole);
  });
});
