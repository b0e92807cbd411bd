// The device frame: header CE DE, command byte, payload, XOR check byte, footer EC ED. There is no
// length field and no escaping: the footer ends a frame, except for the fixed-length DTU-round codes.
// Batch frames (command 0xFF) carry [N, items...] where N counts item bytes.

import { bytesToHex, xor } from './bytes';
import {
  Command,
  DEVICE_INFO,
  formatCommandLabel,
  getCommandFixedReplyDataLength,
  getCommandMeta,
  isDtuRoundCode,
  isRtuCommandCode,
} from './commands';
import { CommandData } from './generated/recordTypes';

export { bytesToHex, xor };

export const FRAME_HEADER: readonly number[] = [0xce, 0xde];
export const FRAME_FOOTER: readonly number[] = [0xec, 0xed];
export const FRAME_OVERHEAD = 6;
/** Budget of one Batch frame, for its request bytes and for its estimated reply bytes. */
export const MAX_PKG_LEN = 200;
export const BUFFER_MAX_SIZE = 4096;
/** N of a Batch frame is one byte. */
export const BATCH_MAX_ITEM_BYTES = 255;
/** No frame is longer than a full Batch frame. */
export const MAX_FRAME_LENGTH = FRAME_OVERHEAD + 1 + BATCH_MAX_ITEM_BYTES;
/** The 6 frame bytes plus the Batch length byte. */
const BATCH_BASE_COST = 7;

export interface ProtocolLog {
  info(message: string): void;
  warn(message: string): void;
  error?(message: string): void;
}

export interface BuiltFrame {
  buff: number[];
  commands: CommandData[];
}

function checkedByte(value: number, what: string): number {
  if (!Number.isInteger(value) || value < 0 || value > 0xff) throw new Error(`${what} is not a byte: ${value}`);
  return value;
}

/** Header, command, payload, the XOR of command and payload, footer. */
export function build_frame(command: number, payload: ArrayLike<number> = []): number[] {
  const frame = new Array<number>(payload.length + FRAME_OVERHEAD);
  frame[0] = 0xce;
  frame[1] = 0xde;
  frame[2] = checkedByte(command, 'Frame command');
  let check = command;
  for (let i = 0; i < payload.length; i++) {
    frame[3 + i] = checkedByte(payload[i], `Payload byte ${i}`);
    check ^= payload[i];
  }
  frame[3 + payload.length] = check;
  frame[4 + payload.length] = 0xec;
  frame[5 + payload.length] = 0xed;
  return frame;
}

/** The item a request addresses: the item code of a read, else the command itself. */
export function getEffectiveCommand(command: Pick<CommandData, 'instr' | 'data'>): number {
  if (command.instr === Command.WakeOrGetConfig && command.data.length > 0) return command.data[0];
  return command.instr;
}

/**
 * Packs requests into Batch frames of at most 200 request bytes and 200 estimated reply bytes each
 * (an entry too big for that still goes out, alone in its frame). A list of one is a plain frame.
 */
export function build_batch_frame(commands: readonly CommandData[]): BuiltFrame[] {
  if (commands.length === 1) return [{ buff: build_frame(commands[0].instr, commands[0].data), commands: [commands[0]] }];
  const out: BuiltFrame[] = [];
  let items: number[] = [];
  let packed: CommandData[] = [];
  let requestBudget = BATCH_BASE_COST;
  let replyBudget = BATCH_BASE_COST;
  const close = () => {
    if (items.length === 0) return;
    out.push({ buff: build_frame(Command.Batch, [items.length, ...items]), commands: packed });
    items = [];
    packed = [];
    requestBudget = BATCH_BASE_COST;
    replyBudget = BATCH_BASE_COST;
  };
  for (const command of commands) {
    const requestCost = 1 + command.data.length;
    if (requestCost > BATCH_MAX_ITEM_BYTES) {
      // N would wrap: refuse rather than send a frame the device reads wrongly.
      throw new Error(`${formatCommandLabel(command.instr)} payload of ${command.data.length} bytes does not fit a batch frame`);
    }
    const replyCost = command.is_set ? requestCost : 1 + getCommandFixedReplyDataLength(getEffectiveCommand(command));
    if (requestBudget + requestCost > MAX_PKG_LEN || replyBudget + replyCost > MAX_PKG_LEN) close();
    items.push(command.instr, ...command.data);
    packed.push(command);
    requestBudget += requestCost;
    replyBudget += replyCost;
  }
  close();
  return out;
}

/** Codes that always travel alone: the RTU commands, the DTU-round commands and the device model item. */
function travelsAlone(command: CommandData): boolean {
  const code = getEffectiveCommand(command);
  return isRtuCommandCode(code) || isDtuRoundCode(code) || code === DEVICE_INFO;
}

/** The frames the engine queues for a request list, in input order. */
export function build_mixed_frames(commands: readonly CommandData[]): BuiltFrame[] {
  const out: BuiltFrame[] = [];
  let pending: CommandData[] = [];
  const flush = () => {
    if (pending.length) out.push(...build_batch_frame(pending));
    pending = [];
  };
  for (const command of commands) {
    if (travelsAlone(command)) {
      flush();
      out.push({ buff: build_frame(command.instr, command.data), commands: [command] });
    } else {
      pending.push(command);
    }
  }
  flush();
  return out;
}

/**
 * Splits a received Batch payload into reply items. A walk that meets an unknown code, a missing
 * length byte or too few bytes keeps the items before that point.
 */
export function process_batch_packet(payload: ArrayLike<number>, log: ProtocolLog): CommandData[] {
  if (payload.length === 0) {
    log.warn('Empty batch packet data');
    return [];
  }
  const total = payload[0];
  if (payload.length - 1 < total) {
    log.warn(`Batch payload incomplete. Expected: ${total}, Got: ${payload.length - 1}`);
    return [];
  }
  log.info(`<<< 解析批量指令 (TotalLen: ${total})`);
  const entries = Array.from(payload).slice(1, 1 + total);
  const items: CommandData[] = [];
  let pos = 0;
  while (pos < entries.length) {
    const code = entries[pos];
    const hex = code.toString(16);
    if (!getCommandMeta(code)) {
      log.warn(`Unknown command code in batch: 0x${hex}`);
      break;
    }
    const first = pos === 0;
    pos += 1;
    const remaining = entries.length - pos;
    let length: number;
    if (code === Command.BaseInfo) {
      length = remaining === 27 ? 27 : 6;
      if (length === 27) log.info('兼容模式: 检测到 BaseInfo(0x07) 长包 (27 bytes)');
    } else if (code === Command.ItermScript || code === Command.ExtendFreq) {
      if (remaining < 1) {
        log.warn(`Variable payload missing length byte for 0x${hex}`);
        break;
      }
      length = code === Command.ItermScript ? entries[pos] + 1 : entries[pos];
    } else if (code === Command.Test && first) {
      length = remaining;
    } else {
      length = getCommandFixedReplyDataLength(code);
    }
    if (remaining < length) {
      log.warn(`Insufficient data for command 0x${hex}. Expected: ${length}, Remaining: ${remaining}`);
      break;
    }
    items.push(new CommandData({ instr: code as Command, is_set: false, data: entries.slice(pos, pos + length) }));
    pos += length;
  }
  return items;
}

export interface FrameHandlers {
  /** A checked frame other than a Batch. */
  onFrame(reply: CommandData, frame: number[]): void;
  /** The items of a checked Batch frame (only when the walk kept at least one). */
  onBatch(items: CommandData[], frame: number[]): void;
}

/**
 * Cuts frames out of the bytes of one link and checks them. Bad frames are logged and dropped and
 * never raise; the engine's time-outs handle the missing reply.
 */
export class FrameReceiver {
  private buffer = new Uint8Array(BUFFER_MAX_SIZE);
  private length = 0;
  // Running XOR over the start of the buffer, reused for every extraction.
  private readonly prefix = new Uint8Array(MAX_FRAME_LENGTH + 1);

  /** `formatFrame` gives the log form of a dropped frame (the engine's hides key bytes). */
  constructor(
    private readonly handlers: FrameHandlers,
    private readonly log: ProtocolLog,
    private readonly formatFrame: (frame: number[]) => string = bytesToHex,
  ) {}

  /** The bytes waiting for the rest of a frame. */
  get pending(): number[] {
    return Array.from(this.buffer.subarray(0, this.length));
  }

  /** Forgets any partial frame. */
  clear_pipeline(): void {
    this.buffer = new Uint8Array(BUFFER_MAX_SIZE);
    this.length = 0;
  }

  push_recv_data(chunk: ArrayLike<number>): void {
    let offset = 0;
    while (offset < chunk.length) {
      if (this.length >= BUFFER_MAX_SIZE) {
        this.log.warn('缓冲区溢出，重置');
        this.length = 0;
      }
      const n = Math.min(BUFFER_MAX_SIZE - this.length, chunk.length - offset);
      for (let i = 0; i < n; i++) this.buffer[this.length + i] = chunk[offset + i] & 0xff;
      this.length += n;
      offset += n;
      this.process_buffer();
    }
  }

  process_buffer(): void {
    for (let frame = this.extract_packet(); frame; frame = this.extract_packet()) this.process_packet(frame);
  }

  /** The next complete frame, or null when more bytes are needed. */
  extract_packet(): number[] | null {
    for (;;) {
      const buf = this.buffer;
      let header = -1;
      for (let i = 0; i + 1 < this.length; i++) {
        if (buf[i] === 0xce && buf[i + 1] === 0xde) {
          header = i;
          break;
        }
      }
      if (header < 0) {
        // A trailing CE may be the first byte of the next header.
        const keep = this.length > 0 && buf[this.length - 1] === 0xce;
        this.length = keep ? 1 : 0;
        if (keep) buf[0] = 0xce;
        return null;
      }
      this.discard(header);
      if (this.length < 3) return null;

      const command = buf[2];
      if (isDtuRoundCode(command)) {
        const size = getCommandFixedReplyDataLength(command) + FRAME_OVERHEAD;
        if (this.length < size) return null;
        if (buf[size - 2] === 0xec && buf[size - 1] === 0xed) return this.take(size);
        // Not a frame: give up its header and look again at once, as a frame may follow in what
        // is already buffered.
        this.discard(2);
        continue;
      }

      const result = this.findFooterFramed();
      if (result === 'again') continue;
      return result;
    }
  }

  /**
   * The frame ends at the first EC ED from offset 2 on when its check byte holds. A payload may itself
   * contain EC ED (a key, an EUI): then a later EC ED that closes a valid frame is taken instead,
   * waiting for more bytes while such a footer may still arrive. The first cut is given up (and fails
   * its check) once a frame that began after it is complete or no longer frame is possible: a header
   * pair alone after it may be payload bytes of that longer frame.
   */
  private findFooterFramed(): number[] | null | 'again' {
    const buf = this.buffer;
    const len = this.length;
    const scanEnd = Math.min(len, MAX_FRAME_LENGTH);
    // prefix[i] = XOR of buf[0 .. i)
    const prefix = this.prefix;
    prefix[0] = 0;
    for (let i = 0; i < scanEnd; i++) prefix[i + 1] = prefix[i] ^ buf[i];
    // A frame from `start` whose footer begins at `footer` holds when the check byte matches.
    const valid = (start: number, footer: number) =>
      footer >= start + 4 && (prefix[footer - 1] ^ prefix[start + 2]) === buf[footer - 1];

    const headers: number[] = [];
    let first = -1;
    for (let k = 2; k + 1 < len; k++) {
      if (k + 2 > MAX_FRAME_LENGTH && first >= 0) break;
      if (buf[k] === 0xce && buf[k + 1] === 0xde) headers.push(k);
      if (buf[k] !== 0xec || buf[k + 1] !== 0xed) continue;
      if (first < 0) {
        first = k;
        if (k + 2 > MAX_FRAME_LENGTH) return this.take(k + 2);
      }
      if (valid(0, k)) return this.take(k + 2);
      // A complete frame that began after the first cut: the frame before it was damaged.
      if (headers.some((h) => h >= first + 2 && valid(h, k))) return this.take(first + 2);
      // A complete frame that began inside the first cut: what came before it was noise.
      const inner = headers.find((h) => h < first && valid(h, k));
      if (inner !== undefined) {
        this.discard(inner);
        return 'again';
      }
    }
    if (first >= 0 && len >= MAX_FRAME_LENGTH) return this.take(first + 2);
    return null;
  }

  process_packet(frame: number[]): void {
    if (frame.length < FRAME_OVERHEAD) return;
    const command = frame[2];
    const payload = frame.slice(3, frame.length - 3);
    const received = frame[frame.length - 3];
    const calculated = command ^ xor(payload);
    if (calculated !== received) {
      this.log.warn(`Checksum failed. Calc: ${calculated}, Recv: ${received}, Frame: [${this.formatFrame(frame)}]`);
      return;
    }
    if (command === Command.Batch) {
      const items = process_batch_packet(payload, this.log);
      if (items.length) this.handlers.onBatch(items, frame);
      return;
    }
    this.handlers.onFrame(new CommandData({ instr: command as Command, is_set: false, data: payload }), frame);
  }

  private take(size: number): number[] {
    const frame = Array.from(this.buffer.subarray(0, size));
    this.discard(size);
    return frame;
  }

  private discard(count: number): void {
    if (count <= 0) return;
    this.buffer.copyWithin(0, count, this.length);
    this.length -= count;
  }
}
