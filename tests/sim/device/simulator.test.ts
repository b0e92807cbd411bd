import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Code, ReplyError } from './items';
import { dtuRecords } from './dtuRound';
import { dtuRoundProfile, f32, SIM_APP_KEY, SIM_DEV_EUI, SIM_DTU_ROUND_CAPABILITIES, sensorProfile } from './profiles';
import { DeviceSimulator } from './simulator';
import { encodeFrame, FrameScanner, toHex } from './wire';

function device(profile = sensorProfile()) {
  const out: number[][] = [];
  const sim = new DeviceSimulator(profile, (b) => out.push([...b]));
  const ask = (command: number, payload: number[]) => {
    out.length = 0;
    sim.receive(encodeFrame(command, payload));
    return toHex(out.flat());
  };
  return { sim, out, ask };
}

const read = (code: number, index = 0) => [code, index];
const batch = (...items: number[][]) => {
  const body = items.flat();
  return [body.length, ...body];
};
const hex = (command: number, payload: number[]) => toHex(encodeFrame(command, payload));
const frames = (...hexes: string[]) => hexes.join(' ');

describe('frames', () => {
  it('takes a frame whose payload holds the footer pair, in pieces, after noise', () => {
    const scanner = new FrameScanner();
    const frame = encodeFrame(Code.AppKey, SIM_APP_KEY);
    expect(scanner.push([0x00, 0xec, 0xed, ...frame.slice(0, 12)])).toEqual([]);
    expect(scanner.push(frame.slice(12))).toEqual([{ command: Code.AppKey, payload: SIM_APP_KEY }]);
  });
});

describe('answers', () => {
  it.each([
    ['the wake', Code.Read, read(0), [hex(Code.Reply, [0, 0])]],
    ['a plain read', Code.Read, read(Code.DevEui), [hex(Code.DevEui, SIM_DEV_EUI)]],
    [
      'a per-channel item, one frame per channel',
      Code.Read,
      read(Code.Bias, 1),
      [hex(Code.Bias, [1, ...f32(0.25)]), hex(Code.Bias, [1, ...f32(2)])],
    ],
    ['an item the device lacks', Code.Read, read(Code.Bluetooth), [hex(Code.Reply, [Code.Bluetooth, ReplyError.Unsupported])]],
    ['a write', Code.Sf, [10], [hex(Code.Reply, [Code.Sf, 0])]],
    [
      'a Batch of reads and a write, as one Batch',
      Code.Batch,
      batch([Code.Read, ...read(Code.Sf)], [Code.Class, 2], [Code.Read, ...read(Code.Channel)]),
      [hex(Code.Batch, batch([Code.Sf, 9], [Code.Reply, Code.Class, 0], [Code.Channel, 8, 15]))],
    ],
    [
      'a Batch whose item it cannot walk',
      Code.Batch,
      batch([Code.Read, ...read(Code.Sf)], [0x22, 1]),
      [hex(Code.Batch, batch([Code.Sf, 9], [Code.Reply, 0x22, ReplyError.ResponseFormat]))],
    ],
  ])('%s', (_name, command, payload, answer) => {
    expect(device().ask(command, payload)).toEqual(frames(...answer));
  });

  it('keeps what is written and answers reads with it', () => {
    const { sim, ask } = device();
    ask(Code.Batch, batch([Code.Sf, 11], [Code.AppKey, ...new Array(16).fill(7)]));
    expect(ask(Code.Read, read(Code.Sf))).toEqual(hex(Code.Sf, [11]));
    expect(sim.item(Code.AppKey)).toEqual(new Array(16).fill(7));
    expect(sim.writes.map((w) => w.code)).toEqual([Code.Sf, Code.AppKey]);
  });

  it('answers reads and writes of an item with the error code it is given, and leaves the item alone', () => {
    const { sim, ask } = device();
    sim.faults.errorReplies.set(Code.Class, ReplyError.InvalidParameter);
    expect(ask(Code.Class, [2])).toEqual(hex(Code.Reply, [Code.Class, 14]));
    expect(ask(Code.Read, read(Code.Class))).toEqual(hex(Code.Reply, [Code.Class, 14]));
    expect(sim.item(Code.Class)).toEqual([0]);
  });
});

describe('collection rounds of a protocol-7 DTU', () => {
  it('answers the records of its committed plan', () => {
    const { ask } = device(dtuRoundProfile());
    expect(ask(Code.Read, read(Code.DtuRoundCapabilities))).toEqual(hex(Code.DtuRoundCapabilities, SIM_DTU_ROUND_CAPABILITIES));
    expect(ask(Code.Read, read(Code.DtuRoundControl))).toEqual(hex(Code.DtuRoundControl, dtuRecords.control(1, 1, 1, 300, 7)));
    expect(ask(Code.Read, read(Code.DtuRoundTask, 0))).toEqual(hex(Code.DtuRoundTask, dtuRecords.task(0, { id: 1, count: 10 })));
    expect(ask(Code.Read, read(Code.DtuRoundTask, 1))).toEqual(hex(Code.Reply, [Code.DtuRoundTask, ReplyError.InvalidParameter]));
  });

  it('stages task and field writes, echoing them, until a control write commits the plan', () => {
    const { sim, ask } = device(dtuRoundProfile());
    const task = dtuRecords.task(0, { id: 4, count: 2, fn: 4 });
    expect(ask(Code.DtuRoundTask, task)).toEqual(hex(Code.DtuRoundTask, task));
    ask(Code.DtuRoundField, dtuRecords.field(0, 4, 0, 2));
    expect(ask(Code.Read, read(Code.DtuRoundTask, 0))).toEqual(hex(Code.DtuRoundTask, dtuRecords.task(0, { id: 1, count: 10 })));
    expect(ask(Code.DtuRoundControl, dtuRecords.control(1, 1, 1, 60, 8))).toEqual(hex(Code.Reply, [Code.DtuRoundControl, 0]));
    expect(ask(Code.Read, read(Code.DtuRoundTask, 0))).toEqual(hex(Code.DtuRoundTask, task));
    expect(sim.dtuRound!.revision).toBe(8);
  });

  it('runs a test round whose registers read their addresses, reported over the status and one result page', () => {
    const { sim, ask } = device(dtuRoundProfile());
    expect(ask(Code.Test, [1])).toEqual(hex(Code.Test, [1]));
    expect(ask(Code.Test, [1])).toEqual(hex(Code.Reply, [Code.Test, ReplyError.Busy]));
    ask(Code.Read, read(Code.DtuRoundStatus));
    const status = ask(Code.Read, read(Code.DtuRoundStatus)).split(' ');
    // Phase 0, the test flag, round 101, field 0 valid.
    expect([status[4], status[5], status.slice(11, 15).join(' '), status[18]]).toEqual(['00', '01', '00 00 00 65', '01']);
    const page = ask(Code.Read, read(Code.DtuRoundResult, 0)).split(' ').slice(3, -3);
    expect(page.slice(0, 2)).toEqual(['00', '14']);
    expect(page.slice(12, 32).join(' ')).toBe(toHex(Array.from({ length: 10 }, (_, a) => [0, a]).flat()));
    expect(sim.dtuRound!.round).toBe(101);
  });

  it('keeps a write whose acknowledgement it loses', () => {
    const { sim, ask } = device(dtuRoundProfile());
    sim.faults.lostAcks.add(Code.DtuRoundControl);
    expect(ask(Code.DtuRoundControl, dtuRecords.control(0, 1, 1, 300, 7))).toEqual('');
    expect(ask(Code.Read, read(Code.DtuRoundControl))).toEqual(hex(Code.DtuRoundControl, dtuRecords.control(0, 1, 1, 300, 7)));
  });
});

describe('faults', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stays silent when muted, whole or for one item', () => {
    const { sim, ask } = device();
    sim.faults.muteCodes.add(Code.Sf);
    expect(ask(Code.Read, read(Code.Sf))).toEqual('');
    expect(ask(Code.Batch, batch([Code.Read, ...read(Code.Sf)], [Code.Read, ...read(Code.Adr)]))).toEqual(hex(Code.Batch, batch([Code.Adr, 1])));
    sim.faults.mute = true;
    expect(ask(Code.Read, read(0))).toEqual('');
    expect(sim.awake).toBe(true);
  });

  it('damages the check byte of as many answers as asked, after the noise it is given', () => {
    const { sim, ask } = device();
    sim.faults.badCheck = 1;
    sim.faults.noise = [0x55, 0xce];
    const good = encodeFrame(Code.Sf, [9]);
    const bad = [...good];
    bad[4] ^= 0x5a;
    expect(ask(Code.Read, read(Code.Sf))).toEqual(toHex([0x55, 0xce, ...bad]));
    expect(ask(Code.Read, read(Code.Sf))).toEqual(toHex([0x55, 0xce, ...good]));
  });

  it('answers a Batch of per-channel reads with one Batch per channel, the other answers in the first', async () => {
    const { sim, out, ask } = device();
    const request = batch([Code.Read, ...read(Code.Bias, 1)], [Code.Read, ...read(Code.Sf)]);
    const channel = (v: number) => [Code.Bias, 1, ...f32(v)];
    expect(ask(Code.Batch, request)).toEqual(hex(Code.Batch, batch(channel(0.25), channel(2), [Code.Sf, 9])));
    sim.faults.channelBatchGapMs = 30;
    expect(ask(Code.Batch, request)).toEqual(hex(Code.Batch, batch(channel(0.25), [Code.Sf, 9])));
    await vi.advanceTimersByTimeAsync(29);
    expect(out).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(toHex(out[1])).toEqual(hex(Code.Batch, batch(channel(2))));
  });

  // Answers 100 ms after each request, in pieces of 3 bytes 10 ms apart.
  const slowDevice = () => {
    const d = device();
    Object.assign(d.sim.faults, { delayMs: 100, chunkSize: 3, chunkGapMs: 10 });
    return d;
  };

  it('delays its answer and writes it in pieces', async () => {
    const { sim, out } = slowDevice();
    sim.receive(encodeFrame(Code.Read, read(Code.DevEui)));
    await vi.advanceTimersByTimeAsync(99);
    expect(out).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(out).toEqual([[0xce, 0xde, Code.DevEui]]);
    await vi.advanceTimersByTimeAsync(40);
    expect(out.flat()).toEqual(encodeFrame(Code.DevEui, SIM_DEV_EUI));
    expect(out.map((p) => p.length)).toEqual([3, 3, 3, 3, 2]);
  });

  it('writes an answer that comes due while another is still going out after it, never between its pieces', async () => {
    const { sim, out } = slowDevice();
    sim.receive(encodeFrame(Code.Read, read(Code.DevEui)));
    await vi.advanceTimersByTimeAsync(15);
    sim.receive(encodeFrame(Code.Read, read(Code.Sf)));
    await vi.advanceTimersByTimeAsync(200);
    expect(out.flat()).toEqual([...encodeFrame(Code.DevEui, SIM_DEV_EUI), ...encodeFrame(Code.Sf, [9])]);
  });
});

describe('operations', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** The answer to one request, once the device's queued answers have gone out. */
  async function askLater(sim: DeviceSimulator, out: number[][], command: number, payload: number[], ms = 0) {
    out.length = 0;
    sim.receive(encodeFrame(command, payload));
    await vi.advanceTimersByTimeAsync(ms);
    return toHex(out.flat());
  }

  it('acknowledges a LoRaWAN test and reports the signal later; without a result it refuses the test', async () => {
    const { sim, out, ask } = device();
    expect(ask(Code.Test, [0])).toEqual(hex(Code.Reply, [Code.Test, ReplyError.Unsupported]));
    sim.operations.lorawanTest = [0, 0xb5, 0xff, 0xf9, 7];
    expect(await askLater(sim, out, Code.Test, [0])).toEqual(hex(Code.Reply, [Code.Test, 0]));
    await vi.advanceTimersByTimeAsync(300);
    expect(toHex(out.flat())).toEqual(frames(hex(Code.Reply, [Code.Test, 0]), hex(Code.Test, [0, 0xb5, 0xff, 0xf9, 7])));
  });

  it('answers busy scan starts as told, then reports its results until stopped', async () => {
    const { sim, out } = device();
    sim.operations.scanBusyAnswers = 1;
    sim.operations.scanResults = [
      { channel: 1, sf: 7, rssi: -100 },
      { channel: 2, sf: 7, rssi: -90 },
    ];
    expect(await askLater(sim, out, Code.ChannelScan, [1, 0, 2, 7, 12])).toEqual(hex(Code.Reply, [Code.ChannelScan, ReplyError.Busy]));
    expect(await askLater(sim, out, Code.ChannelScan, [1, 0, 2, 7, 12], 150)).toEqual(
      frames(hex(Code.ChannelScan, [0, 1, 0, 7, 1, 0]), hex(Code.ChannelScan, [1, 1, 0, 1, 7, 0, 0, 0x9c])),
    );
    expect(await askLater(sim, out, Code.ChannelScan, [2], 500)).toEqual(hex(Code.ChannelScan, [0, 0, 0, 0, 1, 0]));
  });

  it.each([
    ['a calibration step', Code.SensorCalibration, [49, 2, 0x3f, 0xc0, 0, 0], [hex(Code.Reply, [0x55, 0]), hex(0x55, [49, 2, 0, 0, 0, 1])]],
    ['a calibration of another device type', Code.SensorCalibration, [1, 1, 0, 0, 0, 0], [hex(Code.Reply, [0x55, ReplyError.InvalidParameter])]],
    ['an output switch', Code.RtuRelayCtrl, [1, 1, 0, 0], [hex(Code.RtuRelayCtrl, [1, 0, 1, 0])]],
  ])('answers %s', (_name, command, payload, answer) => {
    expect(device().ask(command, payload)).toEqual(frames(...answer));
  });

  it('reports the output state it is told to, and reads it back', () => {
    const { sim, ask } = device();
    sim.operations.outputState = 0;
    expect(ask(Code.RtuRelayCtrl, [1, 1, 0, 0])).toEqual(hex(Code.RtuRelayCtrl, [1, 0, 0, 0]));
    expect(ask(Code.Read, read(Code.RtuRelayCtrl, 1))).toEqual(hex(Code.RtuRelayCtrl, [1, 0, 0, 0]));
  });
});
