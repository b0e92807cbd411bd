// Search through the terminal log: every occurrence of the text in each record's text (and its hex
// when hex is shown), up to a cap, found in short time slices so that the page keeps drawing while
// tens of thousands of records are scanned.
import { recordHex, recordText, type LogRecord } from './viewerLayout';

export const SEARCH_MATCH_CAP = 10_000;
export const SEARCH_SLICE_MS = 4;
export const SEARCH_DEBOUNCE_MS = 150;
export const SEARCH_REFRESH_MS = 250;

export interface SearchQuery {
  text: string;
  matchCase: boolean;
  rx: boolean;
  tx: boolean;
  // search the hex column too (it is shown)
  hex: boolean;
}

export interface SearchMatch {
  id: number;
  field: 'text' | 'hex';
  start: number;
  length: number;
}

export interface SearchResult {
  matches: SearchMatch[];
  capped: boolean;
}

// rx and tx follow their filters; other records (the link's own notes) only when neither filter is
// narrowing the search.
export function directionSearched(direction: string, q: Pick<SearchQuery, 'rx' | 'tx'>): boolean {
  if (direction === 'rx') return q.rx;
  if (direction === 'tx') return q.tx;
  return q.rx && q.tx;
}

// Non-overlapping occurrences of needle in hay, appended to out; false once the cap is reached.
function collect(hay: string, needle: string, id: number, field: SearchMatch['field'], out: SearchMatch[], cap: number): boolean {
  let from = 0;
  for (;;) {
    const at = hay.indexOf(needle, from);
    if (at < 0) return true;
    if (out.length >= cap) return false;
    out.push({ id, field, start: at, length: needle.length });
    from = at + needle.length;
  }
}

// Matches of one record; false once the cap is reached.
export function searchRecord(r: LogRecord, q: SearchQuery, out: SearchMatch[], cap = SEARCH_MATCH_CAP): boolean {
  if (!q.text || !directionSearched(r.direction, q)) return true;
  const fold = (s: string) => (q.matchCase ? s : s.toLowerCase());
  const needle = fold(q.text);
  if (!collect(fold(recordText(r)), needle, r.id, 'text', out, cap)) return false;
  if (q.hex && !collect(fold(recordHex(r)), needle, r.id, 'hex', out, cap)) return false;
  return true;
}

export function searchAll(entries: readonly LogRecord[], q: SearchQuery, cap = SEARCH_MATCH_CAP): SearchResult {
  const matches: SearchMatch[] = [];
  for (const r of entries) {
    if (!searchRecord(r, q, matches, cap)) return { matches, capped: true };
  }
  return { matches, capped: false };
}

export interface SliceScheduler {
  now(): number;
  later(run: () => void): unknown;
  cancel(handle: unknown): void;
}

export const timerScheduler: SliceScheduler = {
  now: () => performance.now(),
  later: (run) => setTimeout(run, 0),
  cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Scans the entries in slices of at most `sliceMs`, one slice per timer turn; `onDone` gets the
// result unless the run is cancelled first. The entries are read as they stand when the run starts.
export function startSearch(
  entries: readonly LogRecord[],
  q: SearchQuery,
  onDone: (result: SearchResult) => void,
  scheduler: SliceScheduler = timerScheduler,
  sliceMs = SEARCH_SLICE_MS,
  cap = SEARCH_MATCH_CAP,
): () => void {
  const list = entries.slice();
  const matches: SearchMatch[] = [];
  let next = 0;
  let handle: unknown = null;
  let cancelled = false;
  const slice = () => {
    handle = null;
    if (cancelled) return;
    const until = scheduler.now() + sliceMs;
    while (next < list.length) {
      if (!searchRecord(list[next], q, matches, cap)) {
        onDone({ matches, capped: true });
        return;
      }
      next++;
      if (scheduler.now() >= until) {
        handle = scheduler.later(slice);
        return;
      }
    }
    onDone({ matches, capped: false });
  };
  handle = scheduler.later(slice);
  return () => {
    cancelled = true;
    if (handle !== null) scheduler.cancel(handle);
    handle = null;
  };
}

// "current/total", with "+" when the cap cut the search short; "0/0" without matches.
export function counterText(current: number, total: number, capped: boolean): string {
  if (total === 0) return '0/0';
  return `${current}/${total}${capped ? '+' : ''}`;
}

// Distinct record ids holding matches, in the order of their first match.
export function matchedIds(matches: readonly SearchMatch[]): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const m of matches) {
    if (!seen.has(m.id)) {
      seen.add(m.id);
      out.push(m.id);
    }
  }
  return out;
}

export function stepMatch(current: number, total: number, delta: 1 | -1): number {
  if (total === 0) return -1;
  if (current < 0) return delta > 0 ? 0 : total - 1;
  return (current + delta + total) % total;
}
