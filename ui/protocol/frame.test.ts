import { describe, expect, it } from 'vitest';

import { bytesToHex, parseHexBytes } from './bytes';
import { Command, DTU_ROUND_CODES, getCommandFixedReplyDataLength } from './commands';
import {
  BUFFER_MAX_SIZE,
  build_batch_frame,
  build_frame,
  build_mixed_frames,
  FrameReceiver,
  getEffectiveCommand,
  process_batch_packet,
} from './frame';
import { CommandData } from './generated/recordTypes';
import { readRequest } from './operations';

const hex = (text: string) => parseHexBytes(text);
const write = (instr: number, data: number[]) => new CommandData({ instr: instr as Command, is_set: true, data });

function recorder() {
  const warnings: string[] = [];
  const infos: string[] = [];
  const frames: { instr: number; data: number[] }[] = [];
  const batches: { instr: number; data: number[] }[][] = [];
  const receiver = new FrameReceiver(
    {
      onFrame: (c) => frames.push({ instr: c.instr, data: c.data }),
      onBatch: (items) => batches.push(items.map((c) => ({ instr: c.instr, data: c.data }))),
    },
    { info: (m) => infos.push(m), warn: (m) => warnings.push(m) },
  );
  return { receiver, warnings, infos, frames, batches };
}

describe('build_frame', () => {
  it.each([
    ['wake', Command.WakeOrGetConfig, [0, 0], 'CE DE 02 00 00 02 EC ED'],
    ['read of DevType', Command.WakeOrGetConfig, [3, 0], 'CE DE 02 03 00 01 EC ED'],
    ['empty payload: check byte equals the command', Command.Test, [], 'CE DE 06 06 EC ED'],
  ])('%s', (_name, command, payload, frame) => {
    expect(bytesToHex(build_frame(command, payload))).toBe(frame);
  });

  it('refuses values that are no bytes instead of truncating them', () => {
    expect(() => build_frame(Command.Sf, [256])).toThrow(/not a byte/);
    expect(() => build_frame(Command.Sf, [1.5])).toThrow(/not a byte/);
  });
});

describe('build_batch_frame', () => {
  it('packs two reads into one Batch whose N counts item bytes', () => {
    const frames = build_batch_frame([readRequest(Command.DevEui), readRequest(Command.DevType)]);
    expect(frames.map((f) => bytesToHex(f.buff))).toEqual(['CE DE FF 06 02 11 00 02 03 00 EB EC ED']);
    expect(frames[0].commands).toHaveLength(2);
  });

  it('sends a single command as a plain frame and nothing for none', () => {
    expect(build_batch_frame([readRequest(Command.Sf)]).map((f) => bytesToHex(f.buff))).toEqual(['CE DE 02 1C 00 1E EC ED']);
    expect(build_batch_frame([])).toEqual([]);
  });

  it('cuts on the estimated reply size even when the requests are small', () => {
    // An ExtendFreq read counts 246 reply bytes: it closes the batch before it and stands alone.
    const reads = [readRequest(Command.DevEui), readRequest(Command.AppEui), readRequest(Command.ExtendFreq), readRequest(Command.Sf)];
    const frames = build_batch_frame(reads);
    expect(frames.map((f) => f.commands.map((c) => c.data[0]))).toEqual([[Command.DevEui, Command.AppEui], [Command.ExtendFreq], [Command.Sf]]);
    expect(bytesToHex(frames[1].buff)).toBe('CE DE FF 03 02 83 00 7D EC ED');
  });

  it('keeps both budgets at 200 bytes', () => {
    // 40 reads of 16-byte keys: requests of 3 bytes, replies of 17.
    const reads = Array.from({ length: 40 }, () => readRequest(Command.AppKey));
    const frames = build_batch_frame(reads);
    for (const f of frames) {
      expect(f.buff.length).toBeLessThanOrEqual(200);
      expect(7 + 17 * f.commands.length).toBeLessThanOrEqual(200);
    }
    expect(frames.map((f) => f.commands.length)).toEqual([11, 11, 11, 7]);
    // Writes are estimated by their own payload: 39-byte multicast writes, 40 request bytes each.
    const writes = Array.from({ length: 6 }, () => write(Command.MulticastCfg, new Array(39).fill(0)));
    expect(build_batch_frame(writes).map((f) => f.commands.length)).toEqual([4, 2]);
  });

  it('refuses an entry whose bytes would wrap the length byte', () => {
    const long = write(Command.ItermScript, new Array(255).fill(0x41));
    expect(() => build_batch_frame([long, readRequest(Command.Sf)])).toThrow(/does not fit a batch frame/);
    // Alone it is a plain frame, which has no length byte to wrap.
    expect(build_batch_frame([long])[0].buff).toHaveLength(255 + 6);
  });
});

describe('build_mixed_frames', () => {
  it('sends RTU, DTU-round and device-model requests alone and keeps the order', () => {
    const a = readRequest(Command.DevEui);
    const rtu = write(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0]);
    const b = readRequest(Command.AppEui);
    const c = readRequest(Command.Sf);
    const model = readRequest(9);
    const round = readRequest(Command.DtuRoundStatus);
    const frames = build_mixed_frames([a, rtu, b, c, model, round]);
    expect(frames.map((f) => f.commands)).toEqual([[a], [rtu], [b, c], [model], [round]]);
    expect(frames[2].buff[2]).toBe(Command.Batch);
  });

  it('names the item a read addresses', () => {
    expect(getEffectiveCommand(readRequest(Command.RtuAnalog, 2))).toBe(Command.RtuAnalog);
    expect(getEffectiveCommand(new CommandData({ instr: Command.WakeOrGetConfig, data: [] }))).toBe(Command.WakeOrGetConfig);
    expect(getEffectiveCommand(write(Command.Sf, [7]))).toBe(Command.Sf);
  });
});

describe('FrameReceiver delimiting', () => {
  it.each([
    ['noise before the header is dropped', ['00 11 CE DE 03 10 13 EC ED'], [[3, [16]]], ''],
    ['a lone trailing CE completes the next header', ['55 CE', 'DE 03 10 13 EC ED'], [[3, [16]]], ''],
    ['a frame split over three chunks', ['CE DE 11 01 02', '03 04 05 06 07', '08 19 EC ED'], [[17, [1, 2, 3, 4, 5, 6, 7, 8]]], ''],
    ['two frames in one chunk', ['CE DE 03 10 13 EC EDCE DE 06 06 EC ED'], [[3, [16]], [6, []]], ''],
    ['a waiting partial frame stays buffered', ['CE DE 03 10'], [], 'CE DE 03 10'],
  ])('%s', (_name, chunks, expected, pending) => {
    const r = recorder();
    for (const c of chunks) r.receiver.push_recv_data(hex(c));
    expect(r.frames.map((f) => [f.instr, f.data])).toEqual(expected);
    expect(bytesToHex(r.receiver.pending)).toBe(pending);
    expect(r.warnings).toEqual([]);
  });

  it('empties a buffer without a header unless it ends in CE', () => {
    const r = recorder();
    r.receiver.push_recv_data(hex('01 02 03'));
    expect(r.receiver.pending).toEqual([]);
    r.receiver.push_recv_data(hex('01 02 CE'));
    expect(r.receiver.pending).toEqual([0xce]);
  });

  it('drops a frame whose check byte fails, with the warning', () => {
    const r = recorder();
    r.receiver.push_recv_data(hex('CE DE 03 10 14 EC ED CE DE 06 06 EC ED'));
    expect(r.warnings).toEqual(['Checksum failed. Calc: 19, Recv: 20, Frame: [CE DE 03 10 14 EC ED]']);
    expect(r.frames.map((f) => f.instr)).toEqual([6]);
  });

  it('drops a too-short cut silently once the next frame has begun', () => {
    const r = recorder();
    r.receiver.push_recv_data(hex('CE DE EC ED'));
    expect(r.frames).toEqual([]);
    r.receiver.push_recv_data(hex('CE DE 03 10 13 EC ED'));
    expect(r.frames.map((f) => [f.instr, f.data])).toEqual([[3, [16]]]);
    expect(r.warnings).toEqual([]);
  });

  it('frames the DTU-round codes by length, EC ED inside the payload included', () => {
    const payload = new Array(26).fill(0);
    payload[4] = 0xec;
    payload[5] = 0xed;
    const frame = build_frame(Command.DtuRoundStatus, payload);
    const r = recorder();
    r.receiver.push_recv_data(frame.slice(0, 12));
    expect(r.frames).toEqual([]);
    r.receiver.push_recv_data(frame.slice(12));
    expect(r.frames).toEqual([{ instr: Command.DtuRoundStatus, data: payload }]);
  });

  it.each([
    // A stray header of a fixed-length code, then a complete reply and enough bytes to reach that length.
    ['a stray DTU-round header', [0xce, 0xde, Command.DtuRoundTask]],
    ['a DTU-round frame whose footer is wrong', (() => {
      const frame = build_frame(Command.DtuRoundStatus, new Array(26).fill(1));
      frame[frame.length - 1] = 0x00;
      return frame;
    })()],
  ])('delivers the reply buffered behind %s in the same push', (_name, stray) => {
    const good = build_frame(Command.DevType, [16]);
    const r = recorder();
    r.receiver.push_recv_data([...stray, ...good, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(r.frames).toEqual([{ instr: Command.DevType, data: [16] }]);
    expect(r.receiver.pending).toEqual([]);
  });

  it('empties a full buffer with one warning and keeps the end of the chunk', () => {
    const r = recorder();
    r.receiver.push_recv_data([0xce, 0xde, 0x03, ...new Array(2997).fill(0x11)]);
    const chunk = [...new Array(2493).fill(0x22), ...build_frame(Command.DevType, [16])];
    r.receiver.push_recv_data(chunk);
    expect(r.warnings).toEqual(['缓冲区溢出，重置']);
    expect(chunk.length + 3000).toBeGreaterThan(BUFFER_MAX_SIZE);
    expect(r.frames).toEqual([{ instr: Command.DevType, data: [16] }]);
  });
});

describe('FrameReceiver with EC ED inside a payload', () => {
  // A DevEUI whose bytes contain the footer pair.
  const eui = hex('AA EC ED 01 02 03 04 05');
  const frame = build_frame(Command.DevEui, eui);

  it('reads the frame whole when it arrives in one piece', () => {
    const r = recorder();
    r.receiver.push_recv_data(frame);
    expect(r.frames).toEqual([{ instr: Command.DevEui, data: eui }]);
    expect(r.warnings).toEqual([]);
  });

  it('waits for the rest when the first footer pair arrives early', () => {
    const r = recorder();
    r.receiver.push_recv_data(frame.slice(0, 8));
    expect(r.frames).toEqual([]);
    r.receiver.push_recv_data(frame.slice(8));
    expect(r.frames).toEqual([{ instr: Command.DevEui, data: eui }]);
    expect(r.warnings).toEqual([]);
  });

  it.each([
    // A header pair after the footer pair inside the key.
    ['a key with EC ED, then CE DE', Command.AppKey, 'EC ED 00 CE DE 11 22 33 44 55 66 77 88 99 AA BB', 8],
    // The last payload byte and the check byte read CE DE.
    ['an EUI whose last byte and check byte read CE DE', Command.DevEui, 'AA EC ED AF 02 03 04 CE', 12],
  ])('reads %s when the bytes stop after that header pair', (_name, code, payload, cut) => {
    const data = hex(payload);
    const frame = build_frame(code, data);
    expect(bytesToHex(frame.slice(cut - 2, cut))).toBe('CE DE');
    const r = recorder();
    r.receiver.push_recv_data(frame.slice(0, cut));
    r.receiver.push_recv_data(frame.slice(cut));
    expect(r.frames).toEqual([{ instr: code, data }]);
    expect(r.warnings).toEqual([]);
  });

  it('reads a key whose first bytes are the footer pair', () => {
    const key = hex('EC ED 00 11 22 33 44 55 66 77 88 99 AA BB CC DD');
    const r = recorder();
    r.receiver.push_recv_data(build_frame(Command.AppKey, key));
    expect(r.frames).toEqual([{ instr: Command.AppKey, data: key }]);
  });

  it('still drops a damaged frame once the next frame arrives', () => {
    const damaged = [...frame];
    damaged[damaged.length - 3] ^= 0xff;
    const r = recorder();
    r.receiver.push_recv_data(damaged);
    expect(r.frames).toEqual([]);
    r.receiver.push_recv_data(build_frame(Command.DevType, [16]));
    expect(r.warnings).toHaveLength(1);
    expect(r.warnings[0]).toMatch(/^Checksum failed/);
    expect(r.frames).toEqual([{ instr: Command.DevType, data: [16] }]);
    expect(r.receiver.pending).toEqual([]);
  });

  it('does not join a stray header to the complete frame behind it', () => {
    const r = recorder();
    r.receiver.push_recv_data([0xce, 0xde, 0x55, ...build_frame(Command.DevType, [16])]);
    expect(r.frames).toEqual([{ instr: Command.DevType, data: [16] }]);
    expect(r.receiver.pending).toEqual([]);
  });

  it('gives up the first cut when no longer frame is possible', () => {
    const r = recorder();
    r.receiver.push_recv_data([...hex('CE DE 11 AA EC ED'), ...new Array(300).fill(0x33)]);
    expect(r.warnings).toHaveLength(1);
    expect(r.receiver.pending).toEqual([]);
  });
});

describe('FrameReceiver over any split of the bytes', () => {
  // A small deterministic generator, so that a failing stream can be replayed from its seed.
  function random(seed: number) {
    let a = seed >>> 0;
    const next = () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const int = (n: number) => Math.floor(next() * n);
    return { int, pick: <T>(list: readonly T[]) => list[int(list.length)] };
  }

  // Bytes a link carries: replies (some with the frame bytes inside their payload), DTU-round
  // replies, stray and damaged frames, noise rich in the frame bytes, and runs of zeros.
  function stream(seed: number): number[] {
    const rnd = random(seed);
    const byte = () => (rnd.int(3) === 0 ? rnd.pick([0xce, 0xde, 0xec, 0xed]) : rnd.int(256));
    const bytes = (n: number) => Array.from({ length: n }, byte);
    const out: number[] = [];
    while (out.length < 600) {
      switch (rnd.int(6)) {
        case 0:
          out.push(...build_frame(rnd.pick([Command.DevType, Command.DevEui, Command.AppKey, Command.Test]), bytes(rnd.int(20))));
          break;
        case 1: {
          const code = rnd.pick(DTU_ROUND_CODES);
          out.push(...build_frame(code, bytes(getCommandFixedReplyDataLength(code))));
          break;
        }
        case 2:
          out.push(0xce, 0xde, rnd.pick([...DTU_ROUND_CODES, Command.DevType, 0x55]));
          break;
        case 3: {
          const frame = build_frame(rnd.pick([Command.DevType, rnd.pick(DTU_ROUND_CODES)]), bytes(rnd.int(16)));
          frame[rnd.int(frame.length)] ^= 1 << rnd.int(8);
          out.push(...frame);
          break;
        }
        case 4:
          out.push(...bytes(rnd.int(8)));
          break;
        default:
          out.push(...new Array(rnd.int(8)).fill(0));
      }
    }
    return out;
  }

  const seen = (r: ReturnType<typeof recorder>) => [...r.frames.map((f) => bytesToHex([f.instr, ...f.data])), ...r.warnings];

  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('stream %i delivers at every push what the bytes so far deliver whole', (seed) => {
    const bytes = stream(seed);
    const rnd = random(seed * 7919);
    const split = recorder();
    let at = 0;
    while (at < bytes.length) {
      const end = Math.min(bytes.length, at + 1 + rnd.int(rnd.int(4) === 0 ? 1 : 40));
      split.receiver.push_recv_data(bytes.slice(at, end));
      at = end;
      const whole = recorder();
      whole.receiver.push_recv_data(bytes.slice(0, at));
      expect(seen(split), `seed ${seed}, after byte ${at}`).toEqual(seen(whole));
    }
  });
});

describe('process_batch_packet', () => {
  const walk = (payload: number[]) => {
    const warnings: string[] = [];
    const infos: string[] = [];
    const items = process_batch_packet(payload, { info: (m) => infos.push(m), warn: (m) => warnings.push(m) });
    return { items: items.map((c) => [c.instr, c.data]), warnings, infos };
  };

  it.each([
    ['a Reply item', [3, 1, 17, 0], [[1, [17, 0]]], []],
    ['a first Test item takes every remaining byte', [5, 6, 1, 2, 3, 4], [[6, [1, 2, 3, 4]]], []],
    ['a later Test item takes its catalogue length', [4, 3, 16, 6, 9], [[3, [16]], [6, [9]]], []],
    ['ItermScript takes its length byte + 1', [5, 48, 3, 1, 0x41, 0x42], [[48, [3, 1, 0x41, 0x42]]], []],
    ['ExtendFreq takes its length byte', [5, 131, 4, 0x10, 0x27, 0x00], [[131, [4, 0x10, 0x27, 0x00]]], []],
    ['an unknown code stops the walk, keeping what came before', [5, 0x17, 0x02, 0x22, 0x01, 0x00], [[23, [2]]], ['Unknown command code in batch: 0x22']],
    ['code 133 has no row and stops the walk', [3, 0x85, 0, 0], [], ['Unknown command code in batch: 0x85']],
    ['a variable item without its length byte', [3, 3, 16, 131], [[3, [16]]], ['Variable payload missing length byte for 0x83']],
    ['too few bytes for an item', [4, 3, 16, 17, 1], [[3, [16]]], ['Insufficient data for command 0x11. Expected: 8, Remaining: 1']],
    ['an empty payload', [], [], ['Empty batch packet data']],
    ['a payload shorter than its N', [5, 3, 16], [], ['Batch payload incomplete. Expected: 5, Got: 2']],
  ])('%s', (_name, payload, items, warnings) => {
    const r = walk(payload);
    expect(r.items).toEqual(items);
    expect(r.warnings).toEqual(warnings);
  });

  it('reads BaseInfo long only when exactly 27 bytes follow it', () => {
    const long = walk([28, 7, ...new Array(27).fill(1)]);
    expect(long.items).toEqual([[7, new Array(27).fill(1)]]);
    expect(long.infos).toContain('兼容模式: 检测到 BaseInfo(0x07) 长包 (27 bytes)');
    // Followed by 28 bytes: six for BaseInfo, then eleven DevType items.
    const tail = Array.from({ length: 11 }, () => [3, 16]).flat();
    const short = walk([29, 7, 1, 2, 3, 4, 5, 6, ...tail]);
    expect(short.items).toEqual([[7, [1, 2, 3, 4, 5, 6]], ...Array.from({ length: 11 }, () => [3, [16]])]);
    expect(short.warnings).toEqual([]);
  });

  it('dispatches the items of a received Batch frame', () => {
    const r = recorder();
    r.receiver.push_recv_data(build_frame(Command.Batch, [5, 3, 16, 1, 17, 0]));
    expect(r.batches).toEqual([
      [
        { instr: 3, data: [16] },
        { instr: 1, data: [17, 0] },
      ],
    ]);
    expect(r.infos).toContain('<<< 解析批量指令 (TotalLen: 5)');
  });
});
