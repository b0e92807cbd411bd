// A simulated field device speaking the frame protocol: it wakes, answers reads from its items
// (one frame per channel for the sensor items), keeps what is written, answers Batch requests with
// one Batch of answers (or one per sensor channel), and reports the reply error codes it is told to; a DTU of a profile with
// collection rounds also runs their executor. It also runs the one-off operations: the LoRaWAN link
// test, the band scan, probe calibration and output switching, as its `operations` say. Fault knobs
// make it mute, damage check bytes, add noise, split or delay its answers, or lose
// acknowledgements. It knows nothing of the link: bytes come in through `receive` and go out
// through the output callback.

import { DtuRoundExecutor } from './dtuRound';
import { Code, entryLength, itemKey, PER_CHANNEL, ReplyError, writtenIndex } from './items';
import type { DeviceProfile, ItemValue } from './profiles';
import type { OtaResponder } from './ota';
import { encodeFrame, FrameScanner } from './wire';
import type { Frame } from './wire';

export interface Faults {
  /** Answers nothing at all. */
  mute: boolean;
  /** Items (read or written) it does not answer. */
  muteCodes: Set<number>;
  /** Item code -> the reply error code it answers reads and writes of that item with. */
  errorReplies: Map<number, number>;
  /** The next n answers carry a wrong check byte. */
  badCheck: number;
  /** Bytes sent before every answer. */
  noise: number[];
  /** Answers are written in pieces of this many bytes, `chunkGapMs` apart (0: whole). */
  chunkSize: number;
  chunkGapMs: number;
  /** Time between a request and its answer. */
  delayMs: number;
  /** Item codes whose writes are kept but never acknowledged. */
  lostAcks: Set<number>;
  /**
   * Above 0: a Batch that reads per-channel items is answered with one Batch per sensor channel,
   * this many ms apart (the first carries the other answers too); 0: all in one Batch.
   */
  channelBatchGapMs: number;
  /** Called with each request before it is answered: a test changes the device here. */
  beforeAnswer: ((frame: Frame) => void) | null;
}

export const noFaults = (): Faults => ({
  mute: false,
  muteCodes: new Set(),
  errorReplies: new Map(),
  badCheck: 0,
  noise: [],
  chunkSize: 0,
  chunkGapMs: 0,
  delayMs: 0,
  lostAcks: new Set(),
  channelBatchGapMs: 0,
  beforeAnswer: null,
});

/** How the device answers the one-off operations (link test, band scan, calibration, output switching). */
export interface OperationAnswers {
  /** The LoRaWAN test's result payload, sent after the request's zero-code acknowledgement; none: the test is refused as unsupported. */
  lorawanTest: number[] | null;
  /** Between the acknowledgement and the result: the uplink and the network's answer take time. */
  lorawanTestDelayMs: number;
  /** Busy replies still to give to scan starts before one is accepted. */
  scanBusyAnswers: number;
  /** The results an accepted scan reports, one every `scanResultGapMs`, until it is stopped. */
  scanResults: Array<{ channel: number; sf: number; rssi: number }>;
  scanResultGapMs: number;
  /** The verdict a calibration step reports: 1 done, 0 failed. */
  calibrationResult: number;
  /** The state an output reports after a switch; none: the state asked for. */
  outputState: number | null;
}

export const defaultOperationAnswers = (): OperationAnswers => ({
  lorawanTest: null,
  lorawanTestDelayMs: 300,
  scanBusyAnswers: 0,
  scanResults: [],
  scanResultGapMs: 100,
  calibrationResult: 1,
  outputState: null,
});

/** The residual-chlorine probe is the one device type that calibrates. */
const CALIBRATING_TYPE = 49;

export interface WriteRecord {
  code: number;
  payload: number[];
}

type Entry = [number, number[]];

const MAX_BATCH_ITEM_BYTES = 255;

const isDtuRoundCode = (code: number) => code >= Code.DtuRoundCapabilities && code <= Code.DtuRoundResult;

/** Batch frames carrying answer entries in order; one frame holds at most 255 item bytes. */
function batchFrames(answers: readonly Entry[]): number[][] {
  const frames: number[][] = [];
  let items: number[] = [];
  for (const [code, data] of answers) {
    if (items.length + 1 + data.length > MAX_BATCH_ITEM_BYTES) {
      frames.push(encodeFrame(Code.Batch, [items.length, ...items]));
      items = [];
    }
    items.push(code, ...data);
  }
  if (items.length > 0) frames.push(encodeFrame(Code.Batch, [items.length, ...items]));
  return frames;
}

export class DeviceSimulator {
  readonly faults: Faults = noFaults();
  readonly operations: OperationAnswers = defaultOperationAnswers();
  /** Output states by output index. */
  readonly outputs = new Map<number, number>();
  /** Every request frame received, in order, and when (milliseconds on the process's clock). */
  readonly requests: Frame[] = [];
  readonly requestTimes: number[] = [];
  readonly writes: WriteRecord[] = [];
  awake = false;
  /** The firmware upgrade side, when a test gives the device one. */
  ota: OtaResponder | null = null;
  /** The collection-round executor of a DTU whose profile has one. */
  readonly dtuRound: DtuRoundExecutor | null;
  private readonly items = new Map<string, ItemValue>();
  private readonly scanner = new FrameScanner();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly unsent: Uint8Array[] = [];
  private readonly scanTimers = new Set<ReturnType<typeof setTimeout>>();
  private scanRound = 0;
  private closed = false;

  constructor(
    readonly profile: DeviceProfile,
    private readonly output: (bytes: Uint8Array) => void,
  ) {
    for (const [key, value] of Object.entries(profile.items)) this.items.set(key, structuredClone(value));
    this.dtuRound = profile.dtuRound ? new DtuRoundExecutor(profile.dtuRound) : null;
  }

  /** The stored payload of an item (the first channel's for a per-channel item). */
  item(code: number, index?: number): number[] | undefined {
    const value = this.lookup(code, index ?? 0);
    if (!value) return undefined;
    return Array.isArray(value[0]) ? [...(value as number[][])[0]] : [...(value as number[])];
  }

  /** Drops the request and write logs, so a test counts only what came after this point. */
  forgetTraffic(): void {
    this.requests.length = 0;
    this.requestTimes.length = 0;
    this.writes.length = 0;
  }

  setItem(code: number, value: ItemValue, index?: number): void {
    this.items.set(itemKey(code, index), structuredClone(value));
  }

  receive(chunk: ArrayLike<number>): void {
    if (this.closed) return;
    // During an upgrade the data packets come unframed, between the frames.
    const frames = this.ota ? this.ota.takePackets(chunk, (answers) => !this.faults.mute && this.send(answers)) : chunk;
    for (const frame of this.scanner.push(frames)) {
      this.requests.push(frame);
      this.requestTimes.push(performance.now());
      this.faults.beforeAnswer?.(frame);
      const answers = this.answer(frame);
      if (answers.length > 0 && !this.faults.mute) this.send(answers);
    }
  }

  /** Cancels answers still waiting to go out. */
  close(): void {
    this.closed = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.unsent.length = 0;
  }

  private lookup(code: number, index: number): ItemValue | undefined {
    return this.items.get(itemKey(code, index)) ?? (index === 0 ? this.items.get(itemKey(code)) : undefined);
  }

  private answer(frame: Frame): number[][] {
    if (this.ota) {
      if (frame.command === Code.Ota) return this.ota.onMeta(frame.payload);
      // A restart after an upgrade makes the device write its flash copy and report from there;
      // it still acknowledges the restart as it always does.
      if (frame.command === Code.Reset && frame.payload[0] === 0) this.ota.onRestart((ms, frames) => this.sendAfter(ms, frames));
      if (frame.command === Code.Read && frame.payload[0] === 0) this.ota.events.push('wake');
    }
    if (frame.command === Code.Batch) return this.answerBatch(frame.payload);
    return this.entries(frame.command, frame.payload).map(([code, data]) => encodeFrame(code, data));
  }

  /** The answer entries of one request (a plain frame or one Batch item). */
  private entries(command: number, payload: number[]): Entry[] {
    const reply = (ref: number, code: number): Entry[] => [[Code.Reply, [ref, code]]];
    const operation = this.answerOperation(command, payload);
    if (operation) return operation;
    if (command === Code.Read) {
      const [item, index = 0] = payload;
      if (item === 0) {
        this.awake = true;
        return reply(0, ReplyError.Ok);
      }
      if (item === Code.RtuRelayCtrl) return [[Code.RtuRelayCtrl, [index, 0, this.outputs.get(index) ?? 0, 0]]];
      if (this.faults.muteCodes.has(item)) return [];
      const error = this.faults.errorReplies.get(item);
      if (error !== undefined) return reply(item, error);
      if (this.dtuRound && isDtuRoundCode(item)) {
        const record = this.dtuRound.read(item, index);
        return record ? [[item, record]] : reply(item, ReplyError.InvalidParameter);
      }
      const value = this.lookup(item, index);
      if (!value) return reply(item, ReplyError.Unsupported);
      const payloads = Array.isArray(value[0]) ? (value as number[][]) : [value as number[]];
      return (PER_CHANNEL.has(item) ? payloads : payloads.slice(0, 1)).map((p) => [item, [...p]]);
    }
    if (this.faults.muteCodes.has(command)) return [];
    const error = this.faults.errorReplies.get(command);
    if (error !== undefined) return reply(command, error);
    if (this.dtuRound && (isDtuRoundCode(command) || command === Code.Test)) return this.dtuRoundWrite(command, payload);
    if (entryLength(command, payload) === undefined) return reply(command, ReplyError.Unsupported);
    this.writes.push({ code: command, payload: [...payload] });
    const key = itemKey(command, writtenIndex(command, payload));
    const kept = this.items.get(key);
    // A per-channel item keeps its other channels; the write replaces the first.
    if (kept && Array.isArray(kept[0])) (kept as number[][])[0] = [...payload];
    else this.items.set(key, [...payload]);
    return reply(command, ReplyError.Ok);
  }

  private dtuRoundWrite(command: number, payload: number[]): Entry[] {
    const executor = this.dtuRound!;
    if (command === Code.Test) {
      // Test [1] starts a collection round; the LoRaWAN test [0] is not this device's.
      if (payload.length !== 1 || payload[0] !== 1) return [[Code.Reply, [command, ReplyError.Unsupported]]];
      return executor.startTest() ? [[Code.Test, [1]]] : [[Code.Reply, [command, ReplyError.Busy]]];
    }
    const taken = executor.write(command, payload);
    if (!taken) return [[Code.Reply, [command, ReplyError.InvalidParameter]]];
    this.writes.push({ code: command, payload: [...payload] });
    if (this.faults.lostAcks.has(command)) return [];
    return taken === 'echo' ? [[command, [...payload]]] : [[Code.Reply, [command, ReplyError.Ok]]];
  }

  /** The answer to a one-off operation, or none when the request is no such operation. */
  private answerOperation(command: number, payload: number[]): Entry[] | null {
    const ops = this.operations;
    const reply = (ref: number, code: number): Entry[] => [[Code.Reply, [ref, code]]];
    if (![Code.Test, Code.ChannelScan, Code.SensorCalibration, Code.RtuRelayCtrl].includes(command as never)) return null;
    if (this.faults.muteCodes.has(command)) return [];
    const error = this.faults.errorReplies.get(command);
    if (error !== undefined) return reply(command, error);
    if (command === Code.Test && payload[0] === 0) {
      if (!ops.lorawanTest) return reply(Code.Test, ReplyError.Unsupported);
      // The device acknowledges at once and reports the signal once the network has answered.
      this.sendAfter(ops.lorawanTestDelayMs, [encodeFrame(Code.Test, ops.lorawanTest)]);
      return reply(Code.Test, ReplyError.Ok);
    }
    if (command === Code.ChannelScan) {
      const [kind, channelStart = 0, , sfStart = 7] = payload;
      if (kind === 1) {
        if (ops.scanBusyAnswers > 0) {
          ops.scanBusyAnswers -= 1;
          return reply(Code.ChannelScan, ReplyError.Busy);
        }
        this.scanRound += 1;
        this.stopScan();
        ops.scanResults.forEach((r, i) => {
          const timer = setTimeout(() => {
            this.scanTimers.delete(timer);
            this.timers.delete(timer);
            if (!this.closed && !this.faults.mute) this.send([encodeFrame(Code.ChannelScan, [1, this.scanRound & 0xff, this.scanRound >> 8, r.channel, r.sf, 0, 0, r.rssi & 0xff])]);
          }, ops.scanResultGapMs * (i + 1));
          this.scanTimers.add(timer);
          this.timers.add(timer);
        });
        return [[Code.ChannelScan, [0, 1, channelStart, sfStart, this.scanRound & 0xff, this.scanRound >> 8]]];
      }
      if (kind === 2) {
        this.stopScan();
        return [[Code.ChannelScan, [0, 0, 0, 0, this.scanRound & 0xff, this.scanRound >> 8]]];
      }
      if (kind === 3) return [[Code.ChannelScan, [0, this.scanTimers.size > 0 ? 1 : 0, 0, 0, this.scanRound & 0xff, this.scanRound >> 8]]];
      return null;
    }
    if (command === Code.SensorCalibration) {
      if (payload.length !== 6 || payload[0] !== CALIBRATING_TYPE || payload[1] > 4) return reply(command, ReplyError.InvalidParameter);
      return [...reply(command, ReplyError.Ok), [command, [CALIBRATING_TYPE, payload[1], 0, 0, 0, ops.calibrationResult]]];
    }
    if (command === Code.RtuRelayCtrl) {
      const [index, action] = payload;
      if (payload.length !== 4) return reply(command, ReplyError.InvalidParameter);
      const state = ops.outputState ?? (action <= 1 ? action : (this.outputs.get(index) ?? 0));
      this.outputs.set(index, state);
      return [[command, [index, 0, state, 0]]];
    }
    return null;
  }

  private stopScan(): void {
    for (const t of this.scanTimers) {
      clearTimeout(t);
      this.timers.delete(t);
    }
    this.scanTimers.clear();
  }

  private sendAfter(ms: number, frames: number[][]): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.closed && !this.faults.mute) this.send(frames);
    }, ms);
    this.timers.add(timer);
  }

  private answerBatch(payload: number[]): number[][] {
    const total = payload[0] ?? 0;
    const body = payload.slice(1, 1 + total);
    const gap = this.faults.channelBatchGapMs;
    // The answers of each Batch to send: one, or one per sensor channel.
    const answers: Entry[][] = [[]];
    let pos = 0;
    while (pos < body.length) {
      const code = body[pos];
      const length = entryLength(code, body.slice(pos + 1));
      if (length === undefined || pos + 1 + length > body.length) {
        answers[0].push([Code.Reply, [code, ReplyError.ResponseFormat]]);
        break;
      }
      const request = body.slice(pos + 1, pos + 1 + length);
      const perChannel = gap > 0 && code === Code.Read && PER_CHANNEL.has(request[0]);
      this.entries(code, request).forEach((entry, channel) => (answers[perChannel ? channel : 0] ??= []).push(entry));
      pos += 1 + length;
    }
    if (answers.length === 1) return batchFrames(answers[0]);
    // Sent here so that the first Batch goes out before the timers of the later ones exist.
    if (!this.faults.mute) this.send(batchFrames(answers[0]));
    answers.slice(1).forEach((later, i) => this.later(gap * (i + 1), () => !this.faults.mute && this.send(batchFrames(later))));
    return [];
  }

  private send(frames: number[][]): void {
    const f = this.faults;
    const out: number[] = [];
    for (const frame of frames) {
      const bytes = [...frame];
      if (f.badCheck > 0) {
        f.badCheck -= 1;
        bytes[bytes.length - 3] ^= 0x5a;
      }
      out.push(...f.noise, ...bytes);
    }
    const pieces: number[][] = [];
    const size = f.chunkSize > 0 ? f.chunkSize : out.length;
    for (let i = 0; i < out.length; i += size) pieces.push(out.slice(i, i + size));
    // A device writes its answers one after the other: whichever scheduled write comes first sends
    // the oldest piece still waiting, so the pieces of two answers (of a request and of its repeat,
    // sent while the first answer was still going out) never mix on the wire.
    for (const piece of pieces) this.unsent.push(Uint8Array.from(piece));
    pieces.forEach((_, i) => this.later(f.delayMs + i * f.chunkGapMs, () => this.output(this.unsent.shift()!)));
  }

  private later(ms: number, action: () => void): void {
    if (ms <= 0 && this.timers.size === 0) {
      action();
      return;
    }
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.closed) action();
    }, ms);
    this.timers.add(timer);
  }
}
