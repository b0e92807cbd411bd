import { describe, expect, it } from 'vitest';

import { build_frame } from '../frame';
import { random, seeds, splitAt, type Random } from '../testing/random';
import { OtaFrameReceiver, type OtaMessage } from './receiver';

// The upgrade's receiver gives the same messages and warnings whatever the chunking of the link.

function receive(chunks: number[][]) {
  const events: (OtaMessage | string)[] = [];
  const receiver = new OtaFrameReceiver(
    (m) => events.push(m),
    (w) => events.push(w),
  );
  for (const c of chunks) receiver.push(c);
  return events;
}

/** The four answers the upgrade reads, their payload bytes drawn from `byte`. */
function answer(r: Random, byte: () => number): number[] {
  const bytes = (n: number) => Array.from({ length: n }, byte);
  switch (r.int(4)) {
    case 0:
      return build_frame(0x01, [0x90, r.int(4)]);
    case 1:
      return build_frame(0x91, bytes(r.pick([1, 3])));
    case 2:
      return build_frame(0x92, bytes(2));
    default:
      return build_frame(0x90, [r.int(2), ...bytes(14), r.int(2), 0, 0, 0, 0, 0]);
  }
}

function stream(r: Random, byte: () => number): number[] {
  const out: number[] = [];
  for (let n = 1 + r.int(4); n > 0; n--) out.push(...answer(r, byte));
  return out;
}

describe('OtaFrameReceiver, whole or in pieces', () => {
  it.each(seeds(150))('seed %i', (seed) => {
    const r = random(seed);
    // Payload bytes without the marker bytes: each answer then ends at its one footer.
    const bytes = stream(r, () => r.pick([0x00, 0x01, 0x22, 0x7f, 0x80, 0xde, 0xed, 0xff]));
    const whole = receive([bytes]);
    expect(whole.filter((e) => typeof e === 'string')).toEqual([]);
    for (let t = 0; t < 6; t++) expect(receive(splitAt(bytes, r.cuts(bytes.length, 5)))).toEqual(whole);
    for (let at = 1; at < bytes.length; at += 3) expect(receive([bytes.slice(0, at), bytes.slice(at)])).toEqual(whole);
  });
});

describe('OtaFrameReceiver, with header pairs inside the payloads', () => {
  it.each(seeds(150))('seed %i', (seed) => {
    const r = random(seed);
    // CE DE inside a state or progress payload must not cut the frame short, however it is split.
    const bytes = stream(r, () => r.pick([0x00, 0x05, 0x91, 0xce, 0xde, 0xce, 0xde]));
    const whole = receive([bytes]);
    for (let t = 0; t < 6; t++) expect(receive(splitAt(bytes, r.cuts(bytes.length, 5)))).toEqual(whole);
    for (let at = 1; at < bytes.length; at += 2) expect(receive([bytes.slice(0, at), bytes.slice(at)])).toEqual(whole);
  });
});
