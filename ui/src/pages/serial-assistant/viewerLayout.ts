// Geometry of the canvas log viewer: column positions, how many lines a record takes, row heights,
// the running row offsets and the scroll mapping. Pure, so that the same numbers drive drawing,
// hit testing and the tests.
import type { StyledSegment } from './segmentStyle';

// What the viewers read of a terminal log entry.
export interface LogRecord {
  id: number;
  time: string;
  direction: string;
  hex: string;
  ascii: string;
  time_diff: string;
  segments?: readonly StyledSegment[] | null;
}

export type ViewerMode = 'bubble' | 'classic';

export const FONT_FAMILY = "'SF Mono', Menlo, Monaco, Consolas, monospace";
export const DATA_FONT = `13px ${FONT_FAMILY}`;
export const TIME_FONT = `500 10px ${FONT_FAMILY}`;
export const DIFF_FONT = `9px ${FONT_FAMILY}`;
export const TAG_FONT = `10px ${FONT_FAMILY}`;
export const CHAR_WIDTH = 7.85;
export const TAG_WIDTH = 30;
export const TAG_HEIGHT = 16;
export const TIME_OFFSET = 37;
export const HEX_GAP = 12;
export const SCROLL_TAIL = 24;
export const DRAW_MARGIN = 120;

export const TIME_SAMPLE_WITH_YEAR = '0000-00-00 00:00:00.000';
export const TIME_SAMPLE = '00-00 00:00:00.000';
export const DIFF_SAMPLE = '+9999.999';
export const FALLBACK_WIDTHS = { timeWithYear: 158, time: 122, diff: 54 } as const;

export interface MeasuredWidths {
  timeWithYear?: number;
  time?: number;
  diff?: number;
  // one character of the data font: the lines are painted at this width, so they are cut to it
  char?: number;
}

export interface LayoutOptions {
  width: number;
  mode: ViewerMode;
  showTime: boolean;
  showYear: boolean;
  showHex: boolean;
  measured?: MeasuredWidths;
}

export interface ViewerLayout {
  mode: ViewerMode;
  width: number;
  contentStart: number;
  rightPad: number;
  timeStart: number;
  timeWidth: number;
  diffWidth: number;
  timeColumn: number;
  dataStart: number;
  dataArea: number;
  columnWidth: number;
  // x of the hex column, null when hex is off
  hexStart: number | null;
  charsPerLine: number;
  lineHeight: number;
  // space above the first line inside a row
  padTop: number;
}

const usable = (v: number | undefined, fallback: number) => (v !== undefined && Number.isFinite(v) && v > 0 ? v : fallback);

export function computeLayout(o: LayoutOptions): ViewerLayout {
  const bubble = o.mode === 'bubble';
  const contentStart = bubble ? 10 : 6;
  const rightPad = bubble ? 10 : 6;
  const timeWidth = o.showYear ? usable(o.measured?.timeWithYear, FALLBACK_WIDTHS.timeWithYear) : usable(o.measured?.time, FALLBACK_WIDTHS.time);
  const diffWidth = usable(o.measured?.diff, FALLBACK_WIDTHS.diff);
  const timeColumn = o.showTime ? Math.ceil(TIME_OFFSET + timeWidth + 6 + diffWidth + 8) : 48;
  const dataStart = contentStart + timeColumn;
  const dataArea = Math.max(80, o.width - dataStart - rightPad);
  const columnWidth = o.showHex ? Math.max(40, (dataArea - HEX_GAP) / 2) : dataArea;
  return {
    mode: o.mode,
    width: o.width,
    contentStart,
    rightPad,
    timeStart: contentStart + TIME_OFFSET,
    timeWidth,
    diffWidth,
    timeColumn,
    dataStart,
    dataArea,
    columnWidth,
    hexStart: o.showHex ? dataStart + columnWidth + HEX_GAP : null,
    charsPerLine: Math.max(4, Math.floor(columnWidth / usable(o.measured?.char, CHAR_WIDTH))),
    lineHeight: bubble ? 18 : 17,
    padTop: bubble ? 7 : 3,
  };
}

// ---- record texts ----

// A piece of a record's display text drawn in one style; `seg` is null for unstyled text.
export interface TextRun {
  start: number;
  end: number;
  seg: StyledSegment | null;
}

// The record's display text: its segment texts joined (or its ascii form) without the trailing line
// end, carriage returns dropped (they would only move the pen back); with the styled runs that make
// it up, in the text's own indices.
export function recordTextRuns(r: LogRecord): { text: string; runs: TextRun[] } {
  if (!r.segments || !r.segments.length) {
    const a = r.ascii ?? '';
    const text = (a.includes('\r') ? a.replace(/\r/g, '') : a).replace(/\n+$/, '');
    return { text, runs: [{ start: 0, end: text.length, seg: null }] };
  }
  let text = '';
  const runs: TextRun[] = [];
  for (const seg of r.segments) {
    const part = seg.text.includes('\r') ? seg.text.replace(/\r/g, '') : seg.text;
    if (!part) continue;
    runs.push({ start: text.length, end: text.length + part.length, seg });
    text += part;
  }
  const trimmed = text.replace(/\n+$/, '');
  if (trimmed.length === text.length) return { text, runs };
  return { text: trimmed, runs: runs.map((run) => ({ ...run, end: Math.min(run.end, trimmed.length) })).filter((run) => run.end > run.start) };
}

export function recordText(r: LogRecord): string {
  const raw = r.segments && r.segments.length ? (r.segments.length === 1 ? r.segments[0].text : r.segments.map((seg) => seg.text).join('')) : (r.ascii ?? '');
  return (raw.includes('\r') ? raw.replace(/\r/g, '') : raw).replace(/\n+$/, '');
}

const spacePairs = (hex: string) => (hex.match(/[0-9A-Fa-f]{1,2}/g) ?? []).join(' ').toUpperCase();

// Segment hexes (each as spaced byte pairs) joined by spaces, or the entry's own hex.
export function recordHex(r: LogRecord): string {
  if (r.segments && r.segments.length) {
    return r.segments
      .map((s) => (s.hex.includes(' ') ? s.hex : spacePairs(s.hex)))
      .filter((h) => h !== '')
      .join(' ');
  }
  return r.hex ?? '';
}

// Length of `recordHex` without building it: laying out tens of thousands of rows needs only that.
export function recordHexLength(r: LogRecord): number {
  if (!(r.segments && r.segments.length)) return (r.hex ?? '').length;
  let total = 0;
  let parts = 0;
  for (const seg of r.segments) {
    // The log's own segments tell their digit count without making their hex.
    const digits = (seg as { hexDigits?: number }).hexDigits;
    const h = digits === undefined ? seg.hex : '';
    const len = digits !== undefined ? 3 * Math.ceil(digits / 2) - 1 : h.includes(' ') ? h.length : 3 * Math.ceil(h.length / 2) - 1;
    if (len <= 0) continue;
    total += len;
    parts++;
  }
  return parts ? total + parts - 1 : 0;
}

// Hex wraps at whole byte pairs: a line of k pairs is 3k - 1 characters.
export const hexCharsPerLine = (chars: number) => Math.max(1, Math.floor((chars + 1) / 3)) * 3;

export function textLineCount(text: string, chars: number): number {
  let lines = 0;
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    const len = (nl < 0 ? text.length : nl) - start;
    lines += Math.max(1, Math.ceil(len / chars));
    if (nl < 0) return lines;
    start = nl + 1;
  }
}

export function hexLineCount(hexLength: number, chars: number): number {
  return hexLength === 0 ? 0 : Math.ceil((hexLength + 1) / hexCharsPerLine(chars));
}

export function recordLines(r: LogRecord, layout: ViewerLayout, showHex: boolean): number {
  const text = textLineCount(recordText(r), layout.charsPerLine);
  const hex = showHex ? hexLineCount(recordHexLength(r), layout.charsPerLine) : 0;
  return Math.max(text, hex, 1);
}

export function rowHeightForLines(lines: number, mode: ViewerMode): number {
  return mode === 'bubble' ? Math.max(32, lines * 18 + 14) + 3 : Math.max(24, lines * 17 + 6);
}

// One visual line of a wrapped text: [start, end) in the text's own indices.
export interface LineRange {
  start: number;
  end: number;
}

export function wrapText(text: string, chars: number): LineRange[] {
  const out: LineRange[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    const end = nl < 0 ? text.length : nl;
    if (end === start) out.push({ start, end });
    for (let s = start; s < end; s += chars) out.push({ start: s, end: Math.min(end, s + chars) });
    if (nl < 0) return out;
    start = nl + 1;
  }
}

export function wrapHex(hex: string, chars: number): LineRange[] {
  const step = hexCharsPerLine(chars);
  const out: LineRange[] = [];
  for (let s = 0; s < hex.length; s += step) out.push({ start: s, end: Math.min(hex.length, s + step - 1) });
  return out;
}

// ---- row offsets ----

// Running tops of the rows with the id of each row, so that a log that grows at its tail and loses
// entries at its head (the store's byte bound) is followed without laying every row out again.
// Storage grows by doubling and drops its head by moving a start index, compacted now and then.
export class RowOffsets {
  private tops = new Float64Array(1024);
  private ids = new Float64Array(1024);
  private start = 0;
  private n = 0;

  get count(): number {
    return this.n;
  }
  get total(): number {
    return this.tops[this.start + this.n] - this.tops[this.start];
  }
  get scrollHeight(): number {
    return this.total + SCROLL_TAIL;
  }

  clear(): void {
    this.start = 0;
    this.n = 0;
    this.tops[0] = 0;
    if (this.tops.length > 4096) {
      this.tops = new Float64Array(1024);
      this.ids = new Float64Array(1024);
    }
  }

  push(id: number, height: number): void {
    const end = this.start + this.n;
    if (end + 2 > this.tops.length) this.grow();
    const e = this.start + this.n;
    this.ids[e] = id;
    this.tops[e + 1] = this.tops[e] + height;
    this.n++;
  }

  private grow(): void {
    // Reuse the dropped head when it is at least half the storage, else double.
    const size = this.start * 2 >= this.tops.length ? this.tops.length : this.tops.length * 2;
    const tops = new Float64Array(size);
    const ids = new Float64Array(size);
    tops.set(this.tops.subarray(this.start, this.start + this.n + 1));
    ids.set(this.ids.subarray(this.start, this.start + this.n));
    this.tops = tops;
    this.ids = ids;
    this.start = 0;
  }

  dropHead(k: number): void {
    const d = Math.min(k, this.n);
    this.start += d;
    this.n -= d;
  }

  idAt(i: number): number {
    return this.ids[this.start + i];
  }
  top(i: number): number {
    return this.tops[this.start + i] - this.tops[this.start];
  }
  height(i: number): number {
    return this.tops[this.start + i + 1] - this.tops[this.start + i];
  }

  // The row holding content position y (clamped to the rows there are); -1 when there are none.
  indexAt(y: number): number {
    if (this.n === 0) return -1;
    const base = this.tops[this.start];
    let lo = 0;
    let hi = this.n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.tops[this.start + mid] - base <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Rows that meet [top - margin, bottom + margin]: [first, last], or null when none.
  visibleRange(top: number, height: number, margin = DRAW_MARGIN): [number, number] | null {
    if (this.n === 0) return null;
    return [this.indexAt(Math.max(0, top - margin)), this.indexAt(top + height + margin)];
  }

  // Number of leading rows whose id is below the given one.
  private rowsBefore(id: number): number {
    let lo = 0;
    let hi = this.n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.ids[this.start + mid] < id) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Brings the rows in line with the entries: drops rows the log lost at its head, lays out the
  // new tail, and lays everything out again when the two no longer line up (a cleared or
  // replaced log). Returns "rebuild", "append" or "same".
  sync(entries: readonly LogRecord[], heightOf: (r: LogRecord) => number): 'rebuild' | 'append' | 'same' {
    const m = entries.length;
    if (m === 0) {
      const had = this.n > 0;
      this.clear();
      return had ? 'rebuild' : 'same';
    }
    let kept = 0;
    if (this.n > 0) {
      const cut = this.rowsBefore(entries[0].id);
      kept = this.n - cut;
      const lines = kept > 0 && kept <= m && this.ids[this.start + cut] === entries[0].id && this.ids[this.start + this.n - 1] === entries[kept - 1].id;
      if (!lines) kept = -1;
      else if (cut > 0) this.dropHead(cut);
    }
    if (kept < 0) {
      this.clear();
      kept = 0;
    }
    const rebuilt = kept === 0 && this.n === 0 && m > 0;
    for (let i = kept; i < m; i++) this.push(entries[i].id, heightOf(entries[i]));
    if (rebuilt) return 'rebuild';
    return kept === m ? 'same' : 'append';
  }

  // Lays every row out again (width, mode or columns changed).
  rebuild(entries: readonly LogRecord[], heightOf: (r: LogRecord) => number): void {
    this.clear();
    for (const r of entries) this.push(r.id, heightOf(r));
  }
}

// What a picture of the log shows: the first and last rows that meet the view and where the first
// lies. Records are not changed once logged, so with the same key and nothing else changed (size,
// layout, selection, hover, search, theme) the picture is the same: records that arrive below a
// view scrolled away, or while it is paused, need no drawing.
export function shownRowsKey(view: readonly LogRecord[], offsets: RowOffsets, range: [number, number] | null, top: number): string {
  if (!range) return '';
  return `${view[range[0]]?.id}:${view[range[1]]?.id}:${offsets.top(range[0]) - top}`;
}

// Index of the entry with the given id in a list whose ids grow; -1 when absent.
export function indexOfId(entries: readonly LogRecord[], id: number): number {
  let lo = 0;
  let hi = entries.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const v = entries[mid].id;
    if (v === id) return mid;
    if (v < id) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

// Number of entries whose id is above the given one.
export function countAfterId(entries: readonly LogRecord[], id: number): number {
  let lo = 0;
  let hi = entries.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].id <= id) lo = mid + 1;
    else hi = mid;
  }
  return entries.length - lo;
}

// ---- scrolling ----

// Browsers stop honouring element heights somewhere above ten million pixels, so a taller log is
// scrolled through a scaled spacer.
export const MAX_SPACER_HEIGHT = 8_000_000;

export function spacerHeight(contentHeight: number): number {
  return Math.min(contentHeight, MAX_SPACER_HEIGHT);
}

export function contentTopFromScroll(scrollTop: number, contentHeight: number, viewHeight: number): number {
  const spacer = spacerHeight(contentHeight);
  if (spacer === contentHeight || spacer <= viewHeight) return scrollTop;
  return (scrollTop * (contentHeight - viewHeight)) / (spacer - viewHeight);
}

export function scrollFromContentTop(contentTop: number, contentHeight: number, viewHeight: number): number {
  const spacer = spacerHeight(contentHeight);
  if (spacer === contentHeight || spacer <= viewHeight) return contentTop;
  return (contentTop * (spacer - viewHeight)) / (contentHeight - viewHeight);
}

export const FOLLOW_DISTANCE = 48;
export const WHEEL_LINE = 28;

// Wheel delta in pixels for the three delta modes (pixel, line, page).
export function wheelPixels(delta: number, deltaMode: number, viewHeight: number): number {
  if (deltaMode === 1) return delta * WHEEL_LINE;
  if (deltaMode === 2) return delta * viewHeight;
  return delta;
}

// Pixels to scroll in one frame while a drag selection holds the pointer near an edge.
export const EDGE_ZONE = 36;
export const EDGE_MAX_STEP = 18;

export function edgeScrollStep(pointerY: number, viewHeight: number): number {
  if (pointerY < EDGE_ZONE) return -Math.ceil(((EDGE_ZONE - Math.max(pointerY, 0)) / EDGE_ZONE) * EDGE_MAX_STEP);
  if (pointerY > viewHeight - EDGE_ZONE) return Math.ceil(((Math.min(pointerY, viewHeight) - (viewHeight - EDGE_ZONE)) / EDGE_ZONE) * EDGE_MAX_STEP);
  return 0;
}

// Width of the canvas: the scroller's client width less what of a 12 px allowance its own
// scrollbar does not take already (overlay scrollbars take nothing).
export const SCROLLBAR_ALLOWANCE = 12;

export function canvasCssWidth(clientWidth: number, offsetWidth: number): number {
  const bar = Math.max(0, offsetWidth - clientWidth);
  return Math.max(0, clientWidth - Math.max(0, SCROLLBAR_ALLOWANCE - bar));
}
