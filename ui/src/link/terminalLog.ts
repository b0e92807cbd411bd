// The serial terminal's record buffer: received and sent records wait in a pending queue and reach
// the shown log in display frames of bounded work; both are bounded by their raw byte size, so
// hours of traffic at line speed never grow memory past the bound.
import type { TextSegment } from '../../protocol/generated/recordTypes';
import { formatLocalDateTime } from '@/utils/time';

export type LogDirection = 'rx' | 'tx' | 'sys';

/** One shown log line; a plain record the view does not observe field by field. */
export interface TerminalLogEntry {
  readonly id: number;
  readonly time: string;
  readonly direction: LogDirection;
  /** Upper-case byte pairs separated by single spaces. */
  readonly hex: string;
  /** Each byte 0x20..0x7E as its character, any other as ".". */
  readonly ascii: string;
  readonly time_diff: string;
  readonly segments?: readonly TextSegment[];
}

// A log keeps hundreds of thousands of entries for hours, so each holds its bytes once, as a
// string of one character per byte; the spaced hex, the characters and each segment's hex are made
// when a row is drawn, searched or saved, and dropped after. The text of a record that is one
// unstyled run of UTF-8 is made from its bytes the same way. Every string made here is built whole
// (a join, a replace, a decode), never grown a character at a time: such a string is a chain of
// pieces that costs many times its length for as long as it is kept.
const HEX_PAIRS = Array.from({ length: 256 }, (_, b) => b.toString(16).toUpperCase().padStart(2, '0'));
const HEX_DIGIT = /^[0-9A-F]*$/;
const utf8 = new TextDecoder();

function hexOfRaw(raw: string, from: number, to: number, separator: string): string {
  const pairs = new Array<string>(to - from);
  for (let i = from; i < to; i++) pairs[i - from] = HEX_PAIRS[raw.charCodeAt(i)];
  return pairs.join(separator);
}

function bytesOfRaw(raw: string): Uint8Array {
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// The characters of even upper-case hex digits, one per byte.
function rawOfDigits(digits: string): string {
  const n = digits.length >> 1;
  const codes = new Uint8Array(n);
  for (let i = 0; i < n; i++) codes[i] = (nibble(digits.charCodeAt(2 * i)) << 4) | nibble(digits.charCodeAt(2 * i + 1));
  return latin1Text(codes);
}

const latin1 = new TextDecoder('latin1');
// TextDecoder's "latin1" is windows-1252, which maps 0x80..0x9F elsewhere: those go code by code.
function latin1Text(codes: Uint8Array): string {
  for (let i = 0; i < codes.length; i++) if (codes[i] >= 0x80 && codes[i] <= 0x9f) return fromCodes(codes);
  return latin1.decode(codes);
}

const CODES_PER_CALL = 4096;

function fromCodes(codes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < codes.length; i += CODES_PER_CALL)
    parts.push(String.fromCharCode.apply(null, codes.subarray(i, i + CODES_PER_CALL) as unknown as number[]));
  return parts.join('');
}

// The value of an upper-case hex digit's code.
const nibble = (c: number) => (c <= 0x39 ? c - 0x30 : c - 0x37);

// What the back end's text of a lone unstyled run is: its bytes as UTF-8 (bad sequences replaced),
// without the line end.
const ASCII = /^[\x00-\x7f]*$/;
const LINE_END = /[\r\n]+$/;
const runText = (raw: string) => (ASCII.test(raw) ? raw : utf8.decode(bytesOfRaw(raw))).replace(LINE_END, '');

// Whether `text` is what runText gives for `raw`, without making it for the common ASCII line.
function isRunText(text: string, raw: string): boolean {
  if (!ASCII.test(raw)) return text === runText(raw);
  let end = raw.length;
  while (end > 0 && (raw.charCodeAt(end - 1) === 0x0d || raw.charCodeAt(end - 1) === 0x0a)) end--;
  return text.length === end && raw.startsWith(text);
}

class LogSegment implements TextSegment {
  constructor(
    readonly text: string,
    private readonly raw: string,
    private readonly from: number,
    private readonly to: number,
    readonly fg: number,
    readonly bg: number,
    readonly bold: boolean,
    readonly dim: boolean,
    readonly underline: boolean,
  ) {}
  get hex(): string {
    return hexOfRaw(this.raw, this.from, this.to, '');
  }
  get hexDigits(): number {
    return 2 * (this.to - this.from);
  }
}

// The lone unstyled run of a record, its text made only when read.
class PlainRunSegment implements TextSegment {
  readonly fg = 0;
  readonly bg = 0;
  readonly bold = false;
  readonly dim = false;
  readonly underline = false;
  constructor(private readonly raw: string) {}
  get text(): string {
    return runText(this.raw);
  }
  get hex(): string {
    return hexOfRaw(this.raw, 0, this.raw.length, '');
  }
  get hexDigits(): number {
    return 2 * this.raw.length;
  }
}

// The segments of a record that is one unstyled run whose text its bytes give.
const PLAIN_RUN = 1;
const NO_SEGMENTS: readonly TextSegment[] = Object.freeze([]);

// The time, the time difference and the bytes share one string: three kept strings would cost two
// more string headers and allocations per entry than the short texts themselves.
class LogEntry implements TerminalLogEntry {
  id = 0;
  constructor(
    readonly direction: LogDirection,
    private readonly packed: string,
    private readonly timeEnd: number,
    private readonly rawStart: number,
    private readonly segs: readonly TextSegment[] | typeof PLAIN_RUN | undefined,
  ) {}
  get time(): string {
    return this.packed.slice(0, this.timeEnd);
  }
  get time_diff(): string {
    return this.packed.slice(this.timeEnd, this.rawStart);
  }
  private get raw(): string {
    return this.packed.slice(this.rawStart);
  }
  get hex(): string {
    return hexOfRaw(this.packed, this.rawStart, this.packed.length, ' ');
  }
  get ascii(): string {
    return this.raw.replace(/[^\x20-\x7e]/g, '.');
  }
  get segments(): readonly TextSegment[] | undefined {
    if (this.segs !== PLAIN_RUN) return this.segs;
    return [new PlainRunSegment(this.raw)];
  }
  get bytes(): number {
    return this.packed.length - this.rawStart;
  }
}

// A record whose hex is not whole byte pairs (none comes from the back end) keeps its digits.
class DigitsLogEntry implements TerminalLogEntry {
  id = 0;
  constructor(
    readonly time: string,
    readonly direction: LogDirection,
    private readonly digits: string,
    readonly time_diff: string,
    readonly segments: readonly TextSegment[] | undefined,
  ) {}
  get hex(): string {
    return this.digits.replace(/..(?=.)/g, '$& ');
  }
  get ascii(): string {
    return rawOfDigits(this.digits).replace(/[^\x20-\x7e]/g, '.');
  }
  get bytes(): number {
    return Math.ceil(this.digits.length / 2);
  }
}

type AnyEntry = LogEntry | DigitsLogEntry;

const plainSegment = (s: TextSegment) => !s.fg && !s.bg && !s.bold && !s.dim && !s.underline;

function makeEntry(direction: LogDirection, hex: string, time: string, segments: readonly TextSegment[] | null | undefined, timeDiff: string): AnyEntry {
  const text = String(hex ?? '');
  const digits = HEX_DIGIT.test(text) ? text : text.replace(/\s+/g, '').toUpperCase();
  if (digits.length % 2 !== 0 || !HEX_DIGIT.test(digits)) return new DigitsLogEntry(time, direction, digits, timeDiff, segments ?? undefined);
  const raw = rawOfDigits(digits);
  const packed = [time, timeDiff, raw].join('');
  const timeEnd = time.length;
  const rawStart = timeEnd + timeDiff.length;
  const entry = (segs: readonly TextSegment[] | typeof PLAIN_RUN | undefined) => new LogEntry(direction, packed, timeEnd, rawStart, segs);
  if (!segments) return entry(undefined);
  if (segments.length === 0) return entry(NO_SEGMENTS);
  const only = segments[0];
  if (segments.length === 1 && plainSegment(only) && only.hex === digits && isRunText(String(only.text ?? ''), raw)) return entry(PLAIN_RUN);
  return entry(compactSegments(segments, digits, packed, rawStart));
}

// The segments with their hex as a part of the record's bytes (which start at `rawStart` of
// `packed`); a segment whose hex is not found there in order (not sent by the back end) keeps its own.
function compactSegments(segments: readonly TextSegment[], digits: string, packed: string, rawStart: number): TextSegment[] {
  const out: TextSegment[] = new Array(segments.length);
  let at = 0;
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    const hex = String(s.hex ?? '');
    const text = String(s.text ?? '');
    const found = hex.length % 2 === 0 && HEX_DIGIT.test(hex) ? digits.indexOf(hex, at) : -1;
    if (found >= 0 && found % 2 === 0) {
      out[i] = new LogSegment(text, packed, rawStart + found / 2, rawStart + (found + hex.length) / 2, s.fg, s.bg, s.bold, s.dim, s.underline);
      at = found + hex.length;
    } else {
      out[i] = { text, hex, fg: s.fg, bg: s.bg, bold: s.bold, dim: s.dim, underline: s.underline };
    }
  }
  return out;
}

// The entry with every field its own, as a page in another process reads it.
export function plainLogEntry(e: TerminalLogEntry): TerminalLogEntry {
  const plain: TerminalLogEntry = { id: e.id, time: e.time, direction: e.direction, hex: e.hex, ascii: e.ascii, time_diff: e.time_diff };
  if (!e.segments) return plain;
  const segments = e.segments.map((s) => ({ text: s.text, hex: s.hex, fg: s.fg, bg: s.bg, bold: s.bold, dim: s.dim, underline: s.underline }));
  return { ...plain, segments };
}

/** 20 MiB of raw bytes, in the pending queue and on screen each. */
export const LOG_BYTE_LIMIT = 20 * 1024 * 1024;
export const FRAME_BUDGET_MS = 5;
export const FRAME_BUDGET_ENTRIES = 256;
const FRAME_DELAY_MS = 16;
// While records keep coming, the shown log changes at most this often: each change makes the
// viewer lay out, draw and send the engine a new picture of its whole area, which costs far more
// than the records themselves. A record after a quiet spell still shows within a frame, and a
// backlog left by the frame budget is worked off frame by frame.
export const STREAM_INTERVAL_MS = 50;
// A show of at least this many records or bytes is a flood: every row of the view is new at each
// change, so showing it more often than this longer interval only costs pictures nobody can read.
// The interval falls back as soon as a show is smaller again.
export const FLOOD_ENTRIES = 16;
export const FLOOD_BYTES = 4096;
export const FLOOD_INTERVAL_MS = 200;
// Slicing the queue costs a copy; do it only when the read part dominates.
const COMPACT_MIN_READ = 1024;

export interface TerminalLogOptions {
  byteLimit?: number;
  /**
   * Called after each change of the shown list: `entries` is the same array grown (and, with
   * `cut`, its head cut) in place, or a new one after a clear.
   */
  onChange(entries: TerminalLogEntry[], cut: boolean): void;
  now?: () => number;
}

export class TerminalLog {
  entries: TerminalLogEntry[] = [];
  private shown: AnyEntry[] = [];
  private shownBytes = 0;
  private pending: AnyEntry[] = [];
  private readPos = 0;
  private pendingBytes = 0;
  private nextId = 1;
  private frame: ReturnType<typeof setTimeout> | null = null;
  // When the shown log last changed, by `now`; -Infinity before the first change.
  private lastShown = -Infinity;
  // Whether the last show was a flood (see FLOOD_ENTRIES).
  private flooded = false;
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

  add(direction: LogDirection, hex: string, time?: string | null, segments?: readonly TextSegment[] | null, timeDiff?: string | null): void {
    const entry = makeEntry(direction, hex, time || formatLocalDateTime(), segments, timeDiff ?? '');
    this.pending.push(entry);
    this.pendingBytes += entry.bytes;
    while (this.pendingBytes > this.byteLimit && this.readPos < this.pending.length) {
      this.pendingBytes -= this.pending[this.readPos].bytes;
      this.pending[this.readPos] = undefined as unknown as AnyEntry;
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
    this.shown = [];
    this.entries = this.shown;
    this.shownBytes = 0;
    this.onChange(this.entries, true);
  }

  dispose(): void {
    this.cancelFrame();
  }

  private schedule(backlog = false): void {
    if (this.frame !== null) return;
    const interval = this.flooded ? FLOOD_INTERVAL_MS : STREAM_INTERVAL_MS;
    const delay = backlog ? FRAME_DELAY_MS : Math.max(FRAME_DELAY_MS, this.lastShown + interval - this.now());
    this.frame = setTimeout(() => {
      this.frame = null;
      this.show(FRAME_BUDGET_ENTRIES, FRAME_BUDGET_MS);
    }, delay);
  }

  private cancelFrame(): void {
    if (this.frame !== null) clearTimeout(this.frame);
    this.frame = null;
  }

  private show(maxEntries: number, budgetMs: number): void {
    const started = this.now();
    let made = 0;
    let madeBytes = 0;
    while (this.readPos < this.pending.length && made < maxEntries) {
      const e = this.pending[this.readPos];
      this.pending[this.readPos] = undefined as unknown as AnyEntry;
      this.readPos++;
      const bytes = e.bytes;
      this.pendingBytes -= bytes;
      e.id = this.nextId++;
      this.shown.push(e);
      this.shownBytes += bytes;
      madeBytes += bytes;
      made++;
      if (this.now() - started >= budgetMs) break;
    }
    if (made > 0) {
      let cut = 0;
      while (this.shownBytes > this.byteLimit && cut < this.shown.length) this.shownBytes -= this.shown[cut++].bytes;
      // In place, moved down within the list's own storage: a full log cuts its head at every
      // frame, and a new list each time (a copy, or the engine growing the list again after a
      // shift) is garbage of the log's size many times a second.
      if (cut > 0) {
        this.shown.copyWithin(0, cut);
        this.shown.length -= cut;
      }
      this.entries = this.shown;
      this.lastShown = started;
      this.flooded = made >= FLOOD_ENTRIES || madeBytes >= FLOOD_BYTES;
      this.onChange(this.entries, cut > 0);
    }
    if (this.readPos >= this.pending.length) {
      this.pending = [];
      this.readPos = 0;
    } else if (this.readPos >= COMPACT_MIN_READ && this.readPos >= this.pending.length / 2) {
      this.pending = this.pending.slice(this.readPos);
      this.readPos = 0;
    }
    if (this.pendingCount > 0 && budgetMs !== Infinity) this.schedule(true);
  }
}
