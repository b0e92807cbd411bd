// The serial terminal's record buffer: received and sent records wait in a pending queue and reach
// the shown log in display frames of bounded work; both are bounded by their raw byte size, so
// hours of traffic at line speed never grow memory past the bound.
import type { TextSegment } from '../../protocol/generated/recordTypes';
import { formatLocalDateTime } from '@/utils/time';

export type LogDirection = 'rx' | 'tx' | 'sys';

/** One shown log line; a plain record the view does not observe field by field. */
export interface TerminalLogEntry {
  id: number;
  time: string;
  direction: LogDirection;
  /** Upper-case byte pairs separated by single spaces. */
  hex: string;
  /** Each byte 0x20..0x7E as its character, any other as ".". */
  ascii: string;
  time_diff: string;
  segments?: TextSegment[];
}

interface PendingRecord {
  direction: LogDirection;
  digits: string;
  time: string;
  segments?: TextSegment[];
  timeDiff: string;
  bytes: number;
}

/** 20 MiB of raw bytes, in the pending queue and on screen each. */
export const LOG_BYTE_LIMIT = 20 * 1024 * 1024;
export const FRAME_BUDGET_MS = 5;
export const FRAME_BUDGET_ENTRIES = 256;
const FRAME_DELAY_MS = 16;
// Slicing the queue costs a copy; do it only when the read part dominates.
const COMPACT_MIN_READ = 1024;

export interface TerminalLogOptions {
  byteLimit?: number;
  /** Called after each change of the shown list; `replaced` when its head was cut (a new array). */
  onChange(entries: TerminalLogEntry[], replaced: boolean): void;
  now?: () => number;
}

function spacedHex(digits: string): string {
  let out = '';
  for (let i = 0; i < digits.length; i += 2) {
    if (i > 0) out += ' ';
    out += digits.slice(i, i + 2);
  }
  return out;
}

function asciiOf(digits: string): string {
  let out = '';
  for (let i = 0; i + 1 < digits.length; i += 2) {
    const b = parseInt(digits.slice(i, i + 2), 16);
    out += b >= 0x20 && b <= 0x7e ? String.fromCharCode(b) : '.';
  }
  return out;
}

export class TerminalLog {
  entries: TerminalLogEntry[] = [];
  private shownSizes: number[] = [];
  private shownBytes = 0;
  private pending: PendingRecord[] = [];
  private readPos = 0;
  private pendingBytes = 0;
  private nextId = 1;
  private frame: ReturnType<typeof setTimeout> | null = null;
  private readonly byteLimit: number;
  private readonly onChange: TerminalLogOptions['onChange'];
  private readonly now: () => number;

  constructor(options: TerminalLogOptions) {
    this.byteLimit = options.byteLimit ?? LOG_BYTE_LIMIT;
    this.onChange = options.onChange;
    this.now = options.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
  }

  get pendingCount(): number {
    return this.pending.length - this.readPos;
  }
  get pendingByteCount(): number {
    return this.pendingBytes;
  }
  get shownByteCount(): number {
    return this.shownBytes;
  }

  add(direction: LogDirection, hex: string, time?: string | null, segments?: TextSegment[] | null, timeDiff?: string | null): void {
    const digits = String(hex ?? '').replace(/\s+/g, '').toUpperCase();
    const bytes = Math.ceil(digits.length / 2);
    this.pending.push({
      direction,
      digits,
      time: time || formatLocalDateTime(),
      segments: segments ?? undefined,
      timeDiff: timeDiff ?? '',
      bytes,
    });
    this.pendingBytes += bytes;
    while (this.pendingBytes > this.byteLimit && this.readPos < this.pending.length) {
      this.pendingBytes -= this.pending[this.readPos].bytes;
      this.pending[this.readPos] = undefined as unknown as PendingRecord;
      this.readPos++;
    }
    this.schedule();
  }

  /** Shows everything pending at once, with no frame budget. */
  flushAll(): void {
    this.cancelFrame();
    this.show(Infinity, Infinity);
  }

  clear(): void {
    this.cancelFrame();
    this.pending = [];
    this.readPos = 0;
    this.pendingBytes = 0;
    this.entries = [];
    this.shownSizes = [];
    this.shownBytes = 0;
    this.onChange(this.entries, true);
  }

  dispose(): void {
    this.cancelFrame();
  }

  private schedule(): void {
    if (this.frame !== null) return;
    this.frame = setTimeout(() => {
      this.frame = null;
      this.show(FRAME_BUDGET_ENTRIES, FRAME_BUDGET_MS);
    }, FRAME_DELAY_MS);
  }

  private cancelFrame(): void {
    if (this.frame !== null) clearTimeout(this.frame);
    this.frame = null;
  }

  private show(maxEntries: number, budgetMs: number): void {
    const started = this.now();
    const made: TerminalLogEntry[] = [];
    const sizes: number[] = [];
    while (this.readPos < this.pending.length && made.length < maxEntries) {
      const r = this.pending[this.readPos];
      this.pending[this.readPos] = undefined as unknown as PendingRecord;
      this.readPos++;
      this.pendingBytes -= r.bytes;
      made.push({
        id: this.nextId++,
        time: r.time,
        direction: r.direction,
        hex: spacedHex(r.digits),
        ascii: asciiOf(r.digits),
        time_diff: r.timeDiff,
        segments: r.segments,
      });
      sizes.push(r.bytes);
      if (this.now() - started >= budgetMs) break;
    }
    if (made.length > 0) {
      for (let i = 0; i < made.length; i++) {
        this.entries.push(made[i]);
        this.shownSizes.push(sizes[i]);
        this.shownBytes += sizes[i];
      }
      let cut = 0;
      while (this.shownBytes > this.byteLimit && cut < this.entries.length) this.shownBytes -= this.shownSizes[cut++];
      if (cut > 0) {
        this.entries = this.entries.slice(cut);
        this.shownSizes = this.shownSizes.slice(cut);
      }
      this.onChange(this.entries, cut > 0);
    }
    if (this.readPos >= this.pending.length) {
      this.pending = [];
      this.readPos = 0;
    } else if (this.readPos >= COMPACT_MIN_READ && this.readPos >= this.pending.length / 2) {
      this.pending = this.pending.slice(this.readPos);
      this.readPos = 0;
    }
    if (this.pendingCount > 0 && budgetMs !== Infinity) this.schedule();
  }
}
