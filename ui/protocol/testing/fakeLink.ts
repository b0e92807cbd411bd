// Test doubles of the engine's collaborators: a link adaptor that records what is sent and lets a
// test answer it, a logger that keeps its lines, a small device that answers reads, writes and
// Batch frames from a store of items, and one that answers the start-up after a read.

import { bytesToHex } from '../bytes';
import type { EngineClock } from '../clock';
import { build_frame, process_batch_packet } from '../frame';
import { Command, getCommandFixedReplyDataLength } from '../commands';
import type { DeviceState, ProtocolParam } from '../generated/recordTypes';
import { sensorChannelCount } from '../sensorChannels';
import type { ProtocolLogger, ProtocolTransport } from '../transport';

export type Responder = (frame: number[]) => number[][] | void;

export class FakeLink implements ProtocolTransport {
  transportKind = 'serial';
  currentBaudRate = 115200;
  readonly sent: number[][] = [];
  /** When each frame was sent, on the engine's clock. */
  readonly sentAt: number[] = [];
  readonly busy: boolean[] = [];
  paramUpdates = 0;
  lastParam: ProtocolParam | null = null;
  respond: Responder = () => {};
  sendError: Error | null = null;
  private data: ((chunk: ArrayLike<number>) => void) | null = null;
  private state: ((state: number) => void) | null = null;

  constructor(private readonly clock: Pick<EngineClock, 'now'>) {}

  send(bytes: Uint8Array): void {
    if (this.sendError) throw this.sendError;
    const frame = Array.from(bytes);
    this.sent.push(frame);
    this.sentAt.push(this.clock.now());
    const replies = this.respond(frame) ?? [];
    // The answer comes back after the send has returned, as on a real link.
    queueMicrotask(() => replies.forEach((r) => this.deliver(r)));
  }

  deliver(bytes: ArrayLike<number>): void {
    this.data?.(bytes);
  }

  drop(): void {
    this.state?.(0);
  }

  on_data_received(callback: (chunk: ArrayLike<number>) => void): void {
    this.data = callback;
  }

  on_state_change(callback: (state: number) => void): void {
    this.state = callback;
  }

  updata_state(state: DeviceState): void {
    this.busy.push(state.is_busy);
  }

  updata_param(param: ProtocolParam): void {
    this.paramUpdates += 1;
    this.lastParam = param;
  }
}

export interface LogLine {
  level: 'info' | 'warn' | 'error' | 'rx' | 'tx';
  text: string;
  hex?: string;
}

export function recordingLogger(): ProtocolLogger & { lines: LogLine[]; of(level: LogLine['level']): string[]; all(): string } {
  const lines: LogLine[] = [];
  return {
    lines,
    info: (text) => lines.push({ level: 'info', text }),
    warn: (text) => lines.push({ level: 'warn', text }),
    error: (text) => lines.push({ level: 'error', text }),
    rx: (text, hex) => lines.push({ level: 'rx', text, hex }),
    tx: (text, hex) => lines.push({ level: 'tx', text, hex }),
    of: (level) => lines.filter((l) => l.level === level).map((l) => l.text),
    all: () => lines.map((l) => `${l.text} ${l.hex ?? ''}`).join('\n'),
  };
}

export const reply = (ref: number, code?: number): number[] => build_frame(Command.Reply, code === undefined ? [ref] : [ref, code]);

/** Payload of an item the store lacks: zeros of the catalogue length, with a readable type byte. */
function defaultItem(code: number, devType: number): number[] {
  if (code === Command.DevType) return [devType];
  if (code === Command.BaseInfo) return [devType, 5, 1, 0, 0, 100];
  if (code === Command.ExtendFreq) return [1];
  const data = new Array<number>(getCommandFixedReplyDataLength(code)).fill(0);
  if ([Command.Period, Command.UpDown, Command.Liner, Command.Bias].includes(code)) data[0] = devType;
  return data;
}

export interface ItemDeviceOptions {
  devType: number;
  /** Item payloads by "code" or "code:index". */
  items?: Record<string, number[]>;
  /** Reply error code per written or read item code. */
  errors?: Record<number, number>;
  /** Item codes the device does not answer at all. */
  mute?: number[];
}

/**
 * A device that wakes, answers each read with the item's payload (one per channel for the sensor
 * items), acknowledges writes, and answers a Batch frame with one Batch of the items' answers.
 */
export function itemDevice(options: ItemDeviceOptions): Responder & { writes: Array<[number, number[]]> } {
  const writes: Array<[number, number[]]> = [];
  const answer = (code: number, data: number[]): number[][] | null => {
    if (options.mute?.includes(code === Command.WakeOrGetConfig ? data[0] : code)) return null;
    if (code === Command.WakeOrGetConfig) {
      const [item, index] = data;
      if (item === 0) return [[Command.Reply, 0, 0]];
      if (options.errors?.[item] !== undefined) return [[Command.Reply, item, options.errors[item]]];
      const payload = options.items?.[`${item}:${index}`] ?? options.items?.[`${item}`] ?? defaultItem(item, options.devType);
      const copies = [Command.UpDown, Command.Liner, Command.Bias, Command.SensorData].includes(item)
        ? Math.max(1, sensorChannelCount(options.devType))
        : 1;
      return Array.from({ length: copies }, () => [item, ...payload]);
    }
    writes.push([code, data]);
    return [[Command.Reply, code, options.errors?.[code] ?? 0]];
  };
  const responder = ((frame: number[]) => {
    const code = frame[2];
    const payload = frame.slice(3, -3);
    if (code !== Command.Batch) return (answer(code, payload) ?? []).map(([c, ...d]) => build_frame(c, d));
    const entries: number[] = [];
    for (const item of process_batch_packet(payload, { info() {}, warn() {} })) {
      for (const [c, ...d] of answer(item.instr, item.data) ?? []) entries.push(c, ...d);
    }
    return entries.length ? [build_frame(Command.Batch, [entries.length, ...entries])] : [];
  }) as Responder & { writes: Array<[number, number[]]> };
  responder.writes = writes;
  return responder;
}

/** A device answering the live-data poll with `push` and the LoRaWAN test with `test`, in turn (the last answer repeats). */
export function startupDevice(push: Array<number[] | null>, test: Array<number[] | null>): Responder {
  let polls = 0;
  let tests = 0;
  return (frame: number[]) => {
    const [code, data] = [frame[2], frame.slice(3, -3)];
    if (code === Command.WakeOrGetConfig && data[0] === Command.DataPush) {
      const answer = push[Math.min(polls++, push.length - 1)];
      return answer ? [build_frame(Command.DataPush, answer)] : [];
    }
    if (code === Command.Test) {
      const answer = test[Math.min(tests++, test.length - 1)];
      return answer ? [answer] : [];
    }
    return [];
  };
}

/** What the start-up exchanges: a live-data answer, a LoRaWAN test result, and the poll and test requests as hex. */
export const STARTUP = {
  PUSH: new Array<number>(8).fill(0),
  RESULT: build_frame(Command.Test, [0x00, 0xb0, 0xff, 0xf9, 0x07]),
  POLL: bytesToHex(build_frame(Command.WakeOrGetConfig, [Command.DataPush, 0])),
  TEST: bytesToHex(build_frame(Command.Test, [0])),
};
