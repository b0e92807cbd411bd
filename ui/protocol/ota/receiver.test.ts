import { describe, expect, it } from 'vitest';
import { build_frame } from '../frame';
import { OtaFrameReceiver, type OtaMessage } from './receiver';

const frame = (command: number, payload: number[]) => build_frame(command, payload);
const state = (...payload: number[]) => frame(0x91, payload);
/** A valid 18-byte state frame: 12 payload bytes. */
const longState = state(0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);

function receive(...chunks: number[][]): { messages: OtaMessage[]; warnings: number } {
  const messages: OtaMessage[] = [];
  let warnings = 0;
  const receiver = new OtaFrameReceiver(
    (m) => messages.push(m),
    () => warnings++,
  );
  for (const chunk of chunks) receiver.push(chunk);
  return { messages, warnings };
}

const metaEcho = (crcBytes: number[], flag = 1) => frame(0x90, [1, 0, 0, 0x20, 0x04, ...crcBytes, 0x11, 0x22, 0x33, 0x44, 0, flag, 0, 0, 0, 0, 0]);

describe('OtaFrameReceiver', () => {
  it.each<[string, number[][], Partial<OtaMessage>[], number]>([
    ['a reply', [frame(1, [0x90, 0])], [{ type: 'reply', command: 0x90, code: 0 }], 0],
    ['a state without indices', [state(0)], [{ type: 'ota_state', status: 0 }], 0],
    ['a state with indices', [state(4, 1, 15)], [{ type: 'ota_state', status: 4, sectionIndex: 1, packetIndex: 15 }], 0],
    ['a flash progress report', [frame(0x92, [3, 9])], [{ type: 'ota_progress', current: 3, total: 9 }], 0],
    ['a frame split over chunks', [state(0).slice(0, 3), state(0).slice(3)], [{ status: 0 }], 0],
    ['two frames in one chunk', [[...state(0), ...state(33)]], [{ status: 0 }, { status: 33 }], 0],
    ['noise before a frame', [[1, 2, 0xec, 0xed, 3, ...state(0)]], [{ status: 0 }], 0],
    ['a header split at its first byte', [[5, 0xce], state(0).slice(1)], [{ status: 0 }], 0],
    ['an unfinished frame followed by a new one', [[0xce, 0xde, 0x91, 1], state(34)], [{ status: 34 }], 0],
    ['the rest of a frame arriving with the next frame', [state(0).slice(0, 4), [...state(0).slice(4), ...state(33)]], [{ status: 0 }, { status: 33 }], 0],
    ['a footer split over chunks, the next frame behind it', [state(0).slice(0, -1), [0xed, ...state(33)]], [{ status: 0 }, { status: 33 }], 0],
    ['a damaged frame', [[0xce, 0xde, 0x91, 0, 0x55, 0xec, 0xed], state(0)], [{ status: 0 }], 1],
    ['stray bytes with a header in front of a frame', [[0xce, 0xde, 0x07, ...state(36)]], [{ status: 36 }], 0],
    ...[6, 7, 8, 9].map((at): [string, number[][], Partial<OtaMessage>[], number] => [
      `a long state frame with 3 stray bytes at ${at}, behind stray bytes`,
      [[0xce, 0xde, 0x07, ...longState.slice(0, at), 0xaa, 0xbb, 0xcc, ...longState.slice(at)]],
      [{ type: 'ota_state', status: 0x22, sectionIndex: 1, packetIndex: 2 }],
      0,
    ]),
    ['a reply too short', [frame(1, [0x90])], [], 0],
    ['a frame of another command', [frame(0x10, [1, 2])], [], 0],
    ['a meta echo of 12 payload bytes', [frame(0x90, new Array(12).fill(0))], [], 0],
    // Older firmware echoes without the target byte and the indexed-replies flag.
    ['a meta echo of 13 payload bytes', [frame(0x90, [0, 0, 0, 0x20, 0x04, 1, 2, 3, 4, 5, 6, 7, 8])], [{ type: 'ota_meta', clear: false, len: 0x2004, crc: 0x01020304, key: 0x05060708, target: 'app', indexedBlockResponses: false }], 0],
    ['a meta echo of 14 payload bytes', [frame(0x90, [...new Array(13).fill(0), 1])], [{ type: 'ota_meta', target: 'bootloader', indexedBlockResponses: false }], 0],
    ['a meta echo', [metaEcho([0xa1, 0xb2, 0xc3, 0xd4])], [{ type: 'ota_meta', clear: true, len: 0x2004, crc: 0xa1b2c3d4, key: 0x11223344, target: 'app', indexedBlockResponses: true }], 0],
    // The CRC word holds the footer bytes: the frame ends at the second footer.
    ['a meta echo whose CRC holds EC ED', [metaEcho([0x12, 0xec, 0xed, 0x34])], [{ type: 'ota_meta', crc: 0x12eced34 }], 0],
    ['a meta echo whose CRC holds EC ED, in pieces', [metaEcho([0x12, 0xec, 0xed, 0x34]).slice(0, 10), metaEcho([0x12, 0xec, 0xed, 0x34]).slice(10)], [{ type: 'ota_meta', crc: 0x12eced34 }], 0],
  ])('%s', (_name, chunks, expected, warnings) => {
    const result = receive(...chunks);
    expect(result.messages).toHaveLength(expected.length);
    expected.forEach((m, i) => expect(result.messages[i]).toMatchObject(m));
    expect(result.warnings).toBe(warnings);
  });

  it('reads chunks given as byte arrays and as byte buffers', () => {
    const messages: OtaMessage[] = [];
    const receiver = new OtaFrameReceiver((m) => messages.push(m), () => undefined);
    receiver.push(Uint8Array.from(state(4, 1, 15)));
    receiver.push(Uint8Array.from(state(33)).buffer);
    expect(messages).toMatchObject([{ status: 4, sectionIndex: 1, packetIndex: 15 }, { status: 33 }]);
  });

  // A state frame whose payload holds CE DE, then a progress report: whole or cut anywhere, the same.
  it('reads a frame whose payload holds a header the same however the chunks are cut', () => {
    const bytes = [0xce, 0xde, 0x91, 0xde, 0xce, 0xde, 0x5f, 0xec, 0xed, 0xce, 0xde, 0x92, 0x00, 0x55, 0xc7, 0xec, 0xed];
    const whole = receive(bytes);
    expect(whole.messages).toEqual([{ type: 'ota_state', status: 0xde, sectionIndex: 0xce, packetIndex: 0xde }, { type: 'ota_progress', current: 0, total: 0x55 }]);
    for (let cut = 1; cut < bytes.length; cut++) expect(receive(bytes.slice(0, cut), bytes.slice(cut)), `cut at ${cut}`).toEqual(whole);
  });

  it('drops a damaged frame at its first footer when the next frame starts behind it', () => {
    const result = receive([0xce, 0xde, 0x91, 0, 0x55, 0xec, 0xed, ...state(34)]);
    expect(result.messages).toEqual([{ type: 'ota_state', status: 34 }]);
    expect(result.warnings).toBe(1);
  });

  it('reports a damaged frame kept for a later footer once the wait for an answer ends', () => {
    const messages: OtaMessage[] = [];
    let warnings = 0;
    const receiver = new OtaFrameReceiver((m) => messages.push(m), () => warnings++);
    receiver.push([0xce, 0xde, 0x91, 0, 0x55, 0xec, 0xed, 1, 2]);
    expect([warnings, receiver.held]).toEqual([0, 9]);
    receiver.settle();
    expect([warnings, receiver.held]).toEqual([1, 0]);
    receiver.push(state(0));
    expect(messages).toEqual([{ type: 'ota_state', status: 0 }]);
    expect(warnings).toBe(1);
  });

  it('keeps an unfinished frame when the wait ends', () => {
    const messages: OtaMessage[] = [];
    const receiver = new OtaFrameReceiver((m) => messages.push(m), () => undefined);
    receiver.push(state(0).slice(0, 5));
    receiver.settle();
    receiver.push(state(0).slice(5));
    expect(messages).toEqual([{ type: 'ota_state', status: 0 }]);
  });

  it('keeps no more than the longest answer behind a header that never meets its footer', () => {
    const messages: OtaMessage[] = [];
    const receiver = new OtaFrameReceiver((m) => messages.push(m), () => undefined);
    receiver.push([0xce, 0xde, 0x91]);
    for (let i = 0; i < 64; i++) receiver.push(new Array(256).fill(0));
    expect(receiver.held).toBeLessThanOrEqual(64);
    receiver.push(state(5));
    expect(messages).toEqual([{ type: 'ota_state', status: 5 }]);
  });
});

describe('OtaFrameReceiver cost', () => {
  // One push of n bytes costs in proportion to n: a 16 times longer push may take about 16 times
  // as long, never the 256 times that searching the rest of the bytes again for every header costs.
  const patterns: [string, (n: number) => number[]][] = [
    ['headers without a footer', (n) => Array.from({ length: n }, (_, i) => (i % 2 ? 0xde : 0xce))],
    ['headers closed by one footer whose frame fails', (n) => [...Array.from({ length: n - 3 }, (_, i) => (i % 2 ? 0xde : 0xce)), 0x55, 0xec, 0xed]],
    ['a damaged frame, then headers and footers without a frame', (n) => [0xce, 0xde, 0x91, 0, 0x55, 0xec, 0xed, ...Array.from({ length: n - 7 }, (_, i) => [0xce, 0xde, 0xec, 0xed][i % 4])]],
  ];
  const once = (bytes: Uint8Array) => {
    const receiver = new OtaFrameReceiver(() => undefined, () => undefined);
    const t0 = performance.now();
    receiver.push(bytes);
    return performance.now() - t0;
  };
  it.each(patterns)('%s', (_name, make) => {
    const small = Uint8Array.from(make(4 << 10));
    const large = Uint8Array.from(make(64 << 10));
    // The fastest of many runs, so that a busy machine's pauses do not count.
    let base = Infinity;
    for (let i = 0; i < 30; i++) base = Math.min(base, once(small));
    base = Math.max(base, 0.02);
    let ratio = Infinity;
    for (let i = 0; i < 5 && ratio >= 64; i++) ratio = Math.min(ratio, once(large) / base);
    expect(ratio).toBeLessThan(64);
  });
});
