// The updater flow's rules that follow from values alone: when the automatic check is due, how
// download events move the progress, and how byte counts read.
import { storageKeys } from '@/utils/storage-keys';

export const AUTO_CHECK_INTERVAL_MS = 86_400_000; // at most one automatic check a day
// A stored time this far past now cannot come from this clock: treat it as unset, or a clock that
// once ran years ahead would switch automatic checks off for as long.
export const FUTURE_SLACK_MS = 5 * 60_000;

// Whether an automatic check should run, given the stored `desktop_update_last_checked_at` text.
// A missing key reads as 0 and a non-numeric one as not finite: both lead to a check.
export function isAutoCheckDue(stored: string | null, now: number): boolean {
  const last = Number(stored ?? 0);
  if (!Number.isFinite(last)) return true;
  if (last > now + FUTURE_SLACK_MS) return true;
  return now - last >= AUTO_CHECK_INTERVAL_MS;
}

export interface DownloadProgress {
  percent: number;
  received: number;
  total: number;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } | null }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: null };

// Percent never goes back, and stays at 99 at most until the download has finished.
export function applyDownloadEvent(p: DownloadProgress, e: DownloadEvent): DownloadProgress {
  switch (e.event) {
    case 'Started': {
      const length = e.data?.contentLength;
      return typeof length === 'number' && length > 0 ? { ...p, total: Math.max(p.total, length) } : p;
    }
    case 'Progress': {
      const received = p.received + e.data.chunkLength;
      const percent = p.total > 0 ? Math.max(p.percent, Math.min(99, Math.round((received / p.total) * 100))) : p.percent;
      return { ...p, received, percent };
    }
    case 'Finished':
      return { ...p, received: p.total > 0 ? Math.max(p.received, p.total) : p.received, percent: 100 };
  }
  return p;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n}B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)}KB`;
  return `${(n / 1_048_576).toFixed(1)}MB`;
}

export function sizeText(p: DownloadProgress): string {
  return p.total > 0 ? `${formatBytes(Math.min(p.received, p.total))} / ${formatBytes(p.total)}` : formatBytes(p.received);
}

export interface AutoCheckEnv {
  now(): number;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  requestIdleCallback?: (fn: () => void, options: { timeout: number }) => unknown;
  cancelIdleCallback?: (id: unknown) => void;
}

export const AUTO_CHECK_DELAY_MS = 10_000;
export const AUTO_CHECK_IDLE_MAX_MS = 5_000;
export const LAST_CHECKED_KEY = storageKeys.DESKTOP_UPDATE_LAST_CHECKED_AT;

export function browserAutoCheckEnv(): AutoCheckEnv {
  const w = window as Window & typeof globalThis;
  return {
    now: () => Date.now(),
    storage: localStorage,
    setTimeout: (fn, ms) => w.setTimeout(fn, ms),
    clearTimeout: (id) => w.clearTimeout(id as number),
    requestIdleCallback: typeof w.requestIdleCallback === 'function' ? (fn, o) => w.requestIdleCallback(fn, o) : undefined,
    cancelIdleCallback: typeof w.cancelIdleCallback === 'function' ? (id) => w.cancelIdleCallback(id as number) : undefined,
  };
}

// Schedules the automatic check: nothing when one ran in the last 24 hours; otherwise, 10 s from
// now and once the page is idle (5 s more at most), the start time is stored and run() called.
// Returns the function that cancels what is still pending.
export function scheduleAutoCheck(run: () => void, env: AutoCheckEnv = browserAutoCheckEnv()): () => void {
  if (!isAutoCheckDue(env.storage.getItem(LAST_CHECKED_KEY), env.now())) return () => undefined;
  let timer: unknown;
  let idle: unknown;
  let cancelled = false;
  const go = () => {
    idle = undefined;
    if (cancelled) return;
    env.storage.setItem(LAST_CHECKED_KEY, String(env.now()));
    run();
  };
  timer = env.setTimeout(() => {
    timer = undefined;
    if (cancelled) return;
    if (env.requestIdleCallback) idle = env.requestIdleCallback(go, { timeout: AUTO_CHECK_IDLE_MAX_MS });
    else go();
  }, AUTO_CHECK_DELAY_MS);
  return () => {
    cancelled = true;
    if (timer !== undefined) env.clearTimeout(timer);
    if (idle !== undefined) env.cancelIdleCallback?.(idle);
  };
}
