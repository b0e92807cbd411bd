// A simulated field device speaking the frame protocol: it wakes, answers reads from its items
// (one frame per channel for the sensor items), keeps what is written, answers Batch requests with
// one Batch of answers, and reports the reply error codes it is told to. Fault knobs make it mute,
// damage check bytes, add noise, split or delay its answers. It knows nothing of the link: bytes
// come in through `receive` and go out through the output callback.

import { Code, entryLength, itemKey, PER_CHANNEL, ReplyError, writtenIndex } from './items';
import type { DeviceProfile, ItemValue } from './profiles';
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
});

export interface WriteRecord {
  code: number;
  payload: number[];
}

type Entry = [number, number[]];

const MAX_BATCH_ITEM_BYTES = 255;

export class DeviceSimulator {
  readonly faults: Faults = noFaults();
  /** Every request frame received, in order, and when (milliseconds on the process's clock). */
  readonly requests: Frame[] = [];
  readonly requestTimes: number[] = [];
  readonly writes: WriteRecord[] = [];
  awake = false;
  private readonly items = new Map<string, ItemValue>();
  private readonly scanner = new FrameScanner();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private closed = false;

  constructor(
    readonly profile: DeviceProfile,
    private readonly output: (bytes: Uint8Array) => void,
  ) {
    for (const [key, value] of Object.entries(profile.items)) this.items.set(key, structuredClone(value));
  }

  /** The stored payload of an item (the first channel's for a per-channel item). */
  item(code: number, index?: number): number[] | undefined {
    const value = this.lookup(code, index ?? 0);
    if (!value) return undefined;
    return Array.isArray(value[0]) ? [...(value as number[][])[0]] : [...(value as number[])];
  }

  setItem(code: number, value: ItemValue, index?: number): void {
    this.items.set(itemKey(code, index), structuredClone(value));
  }

  receive(chunk: ArrayLike<number>): void {
    if (this.closed) return;
    for (const frame of this.scanner.push(chunk)) {
      this.requests.push(frame);
      this.requestTimes.push(performance.now());
      const answers = this.answer(frame);
      if (answers.length > 0 && !this.faults.mute) this.send(answers);
    }
  }

  /** Cancels answers still waiting to go out. */
  close(): void {
    this.closed = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  private lookup(code: number, index: number): ItemValue | undefined {
    return this.items.get(itemKey(code, index)) ?? (index === 0 ? this.items.get(itemKey(code)) : undefined);
  }

  private answer(frame: Frame): number[][] {
    if (frame.command === Code.Batch) return this.answerBatch(frame.payload);
    return this.entries(frame.command, frame.payload).map(([code, data]) => encodeFrame(code, data));
  }

  /** The answer entries of one request (a plain frame or one Batch item). */
  private entries(command: number, payload: number[]): Entry[] {
    const reply = (ref: number, code: number): Entry[] => [[Code.Reply, [ref, code]]];
    if (command === Code.Read) {
      const [item, index = 0] = payload;
      if (item === 0) {
        this.awake = true;
        return reply(0, ReplyError.Ok);
      }
      if (this.faults.muteCodes.has(item)) return [];
      const error = this.faults.errorReplies.get(item);
      if (error !== undefined) return reply(item, error);
      const value = this.lookup(item, index);
      if (!value) return reply(item, ReplyError.Unsupported);
      const payloads = Array.isArray(value[0]) ? (value as number[][]) : [value as number[]];
      return (PER_CHANNEL.has(item) ? payloads : payloads.slice(0, 1)).map((p) => [item, [...p]]);
    }
    if (this.faults.muteCodes.has(command)) return [];
    const error = this.faults.errorReplies.get(command);
    if (error !== undefined) return reply(command, error);
    if (entryLength(command, payload) === undefined) return reply(command, ReplyError.Unsupported);
    this.writes.push({ code: command, payload: [...payload] });
    const key = itemKey(command, writtenIndex(command, payload));
    const kept = this.items.get(key);
    // A per-channel item keeps its other channels; the write replaces the first.
    if (kept && Array.isArray(kept[0])) (kept as number[][])[0] = [...payload];
    else this.items.set(key, [...payload]);
    return reply(command, ReplyError.Ok);
  }

  private answerBatch(payload: number[]): number[][] {
    const total = payload[0] ?? 0;
    const body = payload.slice(1, 1 + total);
    const answers: Entry[] = [];
    let pos = 0;
    while (pos < body.length) {
      const code = body[pos];
      const length = entryLength(code, body.slice(pos + 1));
      if (length === undefined || pos + 1 + length > body.length) {
        answers.push([Code.Reply, [code, ReplyError.ResponseFormat]]);
        break;
      }
      answers.push(...this.entries(code, body.slice(pos + 1, pos + 1 + length)));
      pos += 1 + length;
    }
    // One Batch frame carries at most 255 item bytes; a longer answer takes several.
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
    pieces.forEach((piece, i) => this.later(f.delayMs + i * f.chunkGapMs, () => this.output(Uint8Array.from(piece))));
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
