// The upgrade's own reading of the link while it holds it: cuts device frames out of the received
// chunks, checks them (with the repairs a damaged answer allows) and turns the four kinds the
// upgrade waits for into messages.

import { Command } from '../generated/recordTypes';
import type { OtaTarget } from './records';

export const OTA_PROGRESS_COMMAND = 0x92;

/** Received bytes as a link adapter delivers them. */
export type OtaChunk = ArrayLike<number> | ArrayBuffer;

export type OtaMessage =
  | { type: 'reply'; command: number; code: number }
  | { type: 'ota_meta'; clear: boolean; len: number; crc: number; key: number; target: OtaTarget; indexedBlockResponses: boolean }
  | { type: 'ota_state'; status: number; sectionIndex?: number; packetIndex?: number }
  | { type: 'ota_progress'; current: number; total: number };

const MIN_FRAME_BYTES = 7;
/**
 * The meta echo holds clear flag, length, CRC and key (13 bytes); the target byte (13) and the
 * indexed-replies flag (14) behind them are missing from the echo of older application firmware,
 * which then reads as an application target without indexed replies.
 */
const META_ECHO_MIN_PAYLOAD = 13;
/** A state frame that carries 3 stray bytes inside its payload, and its true length. */
const STRETCHED_STATE_FRAME_BYTES = 21;
const STATE_FRAME_BYTES = 18;
const STRAY_BYTES = 3;
const STRAY_OFFSETS = [6, 7, 8, 9];
/**
 * How far a frame whose check failed at the first footer is followed to a second one. The longest
 * answer of the upgrade (the meta echo) is 26 bytes; past this the bytes are not one answer.
 */
const FOLLOW_FOOTER_LIMIT = 64;

const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

function indexOfPair(data: Uint8Array, a: number, b: number, from = 0): number {
  for (let i = Math.max(0, from); i + 1 < data.length; i++) if (data[i] === a && data[i + 1] === b) return i;
  return -1;
}

function checkPasses(frame: Uint8Array): boolean {
  if (frame.length < MIN_FRAME_BYTES) return false;
  let check = 0;
  for (let i = 2; i < frame.length - 3; i++) check ^= frame[i];
  return check === frame[frame.length - 3];
}

/** The message of a checked frame, or null for a command the upgrade ignores or a short payload. */
export function parseOtaMessage(frame: Uint8Array): OtaMessage | null {
  const command = frame[2];
  const payload = frame.subarray(3, frame.length - 3);
  switch (command) {
    case Command.Reply:
      return payload.length >= 2 ? { type: 'reply', command: payload[0], code: payload[1] } : null;
    case Command.Ota:
      if (payload.length < META_ECHO_MIN_PAYLOAD) return null;
      return {
        type: 'ota_meta',
        clear: payload[0] !== 0,
        len: u32be(payload, 1),
        crc: u32be(payload, 5),
        key: u32be(payload, 9),
        target: payload[13] === 1 ? 'bootloader' : 'app',
        indexedBlockResponses: payload[14] === 1,
      };
    case Command.OtaState:
      if (payload.length < 1) return null;
      return payload.length >= 3 ? { type: 'ota_state', status: payload[0], sectionIndex: payload[1], packetIndex: payload[2] } : { type: 'ota_state', status: payload[0] };
    case OTA_PROGRESS_COMMAND:
      return payload.length >= 2 ? { type: 'ota_progress', current: payload[0], total: payload[1] } : null;
    default:
      return null;
  }
}

/**
 * A frame that passes its check, found whole or inside `frame` with the allowed repairs. Only
 * inner starts that leave at most an answer's length to the footer are tried: no answer is longer.
 * Header pairs in front of a frame cancel out in its check (CE ^ DE twice is zero), so a run of
 * them passes as the front of a frame of no known command: a start that gives one of the
 * upgrade's messages is taken before one that only passes the check.
 */
function repairFrame(frame: Uint8Array): Uint8Array | null {
  let passing: Uint8Array | null = null;
  const consider = (candidate: Uint8Array): boolean => {
    if (!checkPasses(candidate)) return false;
    if (parseOtaMessage(candidate)) return true;
    passing ??= candidate;
    return false;
  };
  if (consider(frame)) return frame;
  for (let at = Math.max(2, frame.length - FOLLOW_FOOTER_LIMIT); at <= frame.length - MIN_FRAME_BYTES; at++) {
    if (frame[at] !== 0xce || frame[at + 1] !== 0xde) continue;
    const inner = frame.subarray(at);
    if (consider(inner)) return inner;
    if (inner.length === STRETCHED_STATE_FRAME_BYTES && inner[2] === Command.OtaState) {
      for (const offset of STRAY_OFFSETS) {
        const shortened = new Uint8Array(STATE_FRAME_BYTES);
        shortened.set(inner.subarray(0, offset));
        shortened.set(inner.subarray(offset + STRAY_BYTES), offset);
        if (consider(shortened)) return shortened;
      }
    }
  }
  return passing;
}

const DAMAGED = '收到一帧校验失败的数据，已忽略';

export class OtaFrameReceiver {
  private buffer = new Uint8Array(0);
  // While cutting: where the unread bytes begin, and the first footer at or after `footerFrom`
  // (-1: none up to the end), so that no stretch of the bytes is searched twice.
  private start = 0;
  private footerFrom = 0;
  private footer = -1;

  constructor(
    private readonly onMessage: (message: OtaMessage) => void,
    private readonly onWarning: (text: string) => void,
  ) {}

  reset(): void {
    this.buffer = new Uint8Array(0);
  }

  /** Bytes kept for a frame still waiting for its footer. */
  get held(): number {
    return this.buffer.length;
  }

  push(chunk: OtaChunk): void {
    // A byte buffer (a browser page's link adapter delivers those) has no elements of its own to
    // copy: it is read through a view.
    const bytes = chunk instanceof Uint8Array ? chunk : chunk instanceof ArrayBuffer ? new Uint8Array(chunk) : Uint8Array.from(chunk);
    // An unfinished frame followed by a new one needs no rule of its own here: the cut finds the
    // new frame inside the failed one, as when the bytes come in one piece. Dropping the held bytes
    // at the chunk's first header would lose a frame whose payload holds CE DE.
    const joined = new Uint8Array(this.buffer.length + bytes.length);
    joined.set(this.buffer);
    joined.set(bytes, this.buffer.length);
    this.buffer = joined;
    this.cutFrames(false);
  }

  /**
   * The wait for an answer ended: a damaged frame kept in case a longer frame ends at a later
   * footer is given up now, with its warning.
   */
  settle(): void {
    this.cutFrames(true);
  }

  /** The first footer at or after `from`, or -1. */
  private footerAfter(from: number): number {
    if (from < this.footerFrom || (this.footer >= 0 && this.footer < from)) {
      this.footerFrom = from;
      this.footer = indexOfPair(this.buffer, 0xec, 0xed, from);
    }
    return this.footer;
  }

  private cutFrames(settling: boolean): void {
    const buffer = this.buffer;
    this.start = 0;
    this.footerFrom = 0;
    this.footer = indexOfPair(buffer, 0xec, 0xed);
    for (;;) {
      const start = indexOfPair(buffer, 0xce, 0xde, this.start);
      if (start < 0) {
        this.buffer = buffer.length > this.start && buffer[buffer.length - 1] === 0xce ? Uint8Array.of(0xce) : new Uint8Array(0);
        return;
      }
      this.start = start;
      const rest = buffer.length - start;
      const footer = this.footerAfter(start + 2);
      if (footer < 0) {
        // No answer is this long without its footer: give up this header and look for the next.
        if (rest <= FOLLOW_FOOTER_LIMIT) break;
        this.start = start + 2;
        continue;
      }
      const frame = buffer.subarray(start, footer + 2);
      this.start = footer + 2;
      if (frame.length < MIN_FRAME_BYTES) continue;
      const found = repairFrame(frame);
      if (found) {
        this.deliver(found);
        if (this.buffer !== buffer) return;  // the message ended the session
        continue;
      }
      // The check may have failed because the payload itself holds EC ED (a CRC or key word
      // does): the frame then ends at a later footer.
      // A header right behind the footer starts the next frame, so this one ended there.
      const nextFrameFollows = buffer[footer + 2] === 0xce && buffer[footer + 3] === 0xde;
      if (!nextFrameFollows) {
        const next = this.footerAfter(footer + 2);
        if (next >= 0 && next + 2 - start <= FOLLOW_FOOTER_LIMIT) {
          const longer = buffer.subarray(start, next + 2);
          if (checkPasses(longer)) {
            this.start = next + 2;
            this.deliver(longer);
            if (this.buffer !== buffer) return;
            continue;
          }
        } else if (next < 0 && rest < FOLLOW_FOOTER_LIMIT && !settling) {
          // The rest of a longer frame may still be on its way.
          this.start = start;
          break;
        }
      }
      this.onWarning(DAMAGED);
    }
    this.buffer = buffer.slice(this.start);
  }

  private deliver(frame: Uint8Array): void {
    const message = parseOtaMessage(frame);
    if (message) this.onMessage(message);
  }
}
