import { describe, expect, it } from 'vitest';
import { build_frame } from '../frame';
import { growthRatio } from '../testing/growth';
import { OtaFrameReceiver, type OtaMessage } from './receiver';

const PARTS = 16;

function receiver(messages: OtaMessage[] = []): OtaFrameReceiver {
  return new OtaFrameReceiver((m) => messages.push(m), () => undefined);
}

function pushAll(r: OtaFrameReceiver, bytes: Uint8Array, chunk: number): void {
  for (let at = 0; at < bytes.length; at += chunk) r.push(bytes.subarray(at, at + chunk));
}

// Headers that never meet a footer, and bytes streaming behind one stray header, cost the
// receiver in proportion to their length: giving up one header at a time once copied the whole
// rest, and a growing buffer was searched again on every chunk.
describe('OtaFrameReceiver under a flood', () => {
  const headers = (length: number) => Uint8Array.from({ length }, (_, i) => (i % 2 ? 0xde : 0xce));
  const behindHeader = (length: number) => Uint8Array.from({ length }, (_, i) => (i < 2 ? [0xce, 0xde][i] : i & 0x7f));

  // Pieces large enough that each input takes milliseconds: the process's processor time also
  // counts the engine's own threads, whose slices drown a run of a few hundred microseconds.
  it.each<[string, (length: number) => Uint8Array, number, number]>([
    ['headers without a footer, in one chunk', headers, 8192, 1 << 30],
    ['headers without a footer, in small chunks', headers, 4096, 64],
    ['bytes behind a stray header, in small chunks', behindHeader, 8192, 64],
  ])('%s', (_name, make, piece, chunk) => {
    const whole = make(piece * PARTS);
    const part = make(piece);
    const ratio = growthRatio(
      () => pushAll(receiver(), whole, chunk),
      () => {
        for (let i = 0; i < PARTS; i++) pushAll(receiver(), part, chunk);
      },
    );
    expect(ratio).toBeLessThan(4);

    // And the receiver still reads the frame that comes after the flood.
    const messages: OtaMessage[] = [];
    const r = receiver(messages);
    pushAll(r, whole, chunk);
    r.push(build_frame(0x91, [5]));
    expect(messages).toEqual([{ type: 'ota_state', status: 5 }]);
  });
});
