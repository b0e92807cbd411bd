// State of the canvas log viewer apart from the canvas: which records are shown (the live log or a
// frozen copy), their row offsets for the current layout, following the tail, the count of records
// that arrived unseen, and the selection. The component only feeds it sizes and input events and
// draws what it says.
import {
  RowOffsets,
  computeLayout,
  countAfterId,
  recordLines,
  rowHeightForLines,
  type LayoutOptions,
  type LogRecord,
  type ViewerLayout,
} from './viewerLayout';

const sameLayout = (a: LayoutOptions, b: LayoutOptions) =>
  a.width === b.width &&
  a.mode === b.mode &&
  a.showTime === b.showTime &&
  a.showYear === b.showYear &&
  a.showHex === b.showHex &&
  a.measured?.time === b.measured?.time &&
  a.measured?.timeWithYear === b.measured?.timeWithYear &&
  a.measured?.diff === b.measured?.diff &&
  a.measured?.char === b.measured?.char;

// First index whose id is at least `id`.
function lowerBound(entries: readonly LogRecord[], id: number): number {
  let lo = 0;
  let hi = entries.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface LiveUpdate {
  // live records that arrived since the last update
  appended: number;
  // the shown rows were laid out from scratch
  rebuilt: boolean;
}

export class ViewerModel {
  live: readonly LogRecord[] = [];
  private frozen: LogRecord[] | null = null;
  private lastLiveId: number | null = null;
  readonly offsets = new RowOffsets();
  private options: LayoutOptions = { width: 0, mode: 'bubble', showTime: true, showYear: false, showHex: false };
  layout: ViewerLayout = computeLayout(this.options);
  following = true;
  newCount = 0;
  anchorId: number | null = null;
  focusId: number | null = null;

  get paused(): boolean {
    return this.frozen !== null;
  }

  // The records on screen: the frozen copy while paused, else the live log.
  get view(): readonly LogRecord[] {
    return this.frozen ?? this.live;
  }

  private heightOf = (r: LogRecord) => rowHeightForLines(recordLines(r, this.layout, this.options.showHex), this.options.mode);

  // New geometry; true when the rows had to be laid out again.
  setLayout(options: LayoutOptions): boolean {
    if (sameLayout(options, this.options)) return false;
    this.options = { ...options, measured: options.measured ? { ...options.measured } : undefined };
    this.layout = computeLayout(this.options);
    this.offsets.rebuild(this.view, this.heightOf);
    return true;
  }

  setLive(entries: readonly LogRecord[]): LiveUpdate {
    const appended = entries.length === 0 ? 0 : this.lastLiveId === null ? entries.length : countAfterId(entries, this.lastLiveId);
    this.live = entries;
    if (entries.length) this.lastLiveId = entries[entries.length - 1].id;
    if (entries.length === 0) {
      // A cleared log empties the frozen copy too: clearing is what the user asked for.
      if (this.frozen) this.frozen = [];
      this.newCount = 0;
      this.clearSelection();
    } else if (this.paused || !this.following) {
      this.newCount += appended;
    }
    const result = this.offsets.sync(this.view, this.heightOf);
    return { appended, rebuilt: result === 'rebuild' };
  }

  pause(): void {
    if (this.frozen) return;
    this.frozen = this.live.slice();
    this.newCount = 0;
  }

  resume(): void {
    if (!this.frozen) return;
    this.frozen = null;
    this.offsets.rebuild(this.live, this.heightOf);
    this.follow();
  }

  follow(): void {
    this.following = true;
    this.newCount = 0;
  }

  stopFollowing(): void {
    if (!this.following) return;
    this.following = false;
    this.newCount = 0;
  }

  // ---- selection, kept by record id so that it survives the log losing its head ----

  select(index: number, extend: boolean): void {
    const v = this.view;
    if (index < 0 || index >= v.length) return;
    const id = v[index].id;
    if (!extend || this.anchorId === null) this.anchorId = id;
    this.focusId = id;
  }

  selectAll(): void {
    const v = this.view;
    if (!v.length) return;
    this.anchorId = v[0].id;
    this.focusId = v[v.length - 1].id;
  }

  clearSelection(): boolean {
    const had = this.anchorId !== null;
    this.anchorId = this.focusId = null;
    return had;
  }

  // [first, last] indices of the selected rows in the view, or null.
  selectedRange(): [number, number] | null {
    if (this.anchorId === null || this.focusId === null) return null;
    const v = this.view;
    const lo = Math.min(this.anchorId, this.focusId);
    const hi = Math.max(this.anchorId, this.focusId);
    const first = lowerBound(v, lo);
    const last = lowerBound(v, hi + 1) - 1;
    return first <= last ? [first, last] : null;
  }

  selectedRecords(): LogRecord[] {
    const r = this.selectedRange();
    return r ? this.view.slice(r[0], r[1] + 1) : [];
  }

  isSelected(index: number): boolean {
    const r = this.selectedRange();
    return r !== null && index >= r[0] && index <= r[1];
  }
}
