import { describe, expect, it, vi } from 'vitest';
import {
  AUTO_CHECK_DELAY_MS,
  AUTO_CHECK_IDLE_MAX_MS,
  AUTO_CHECK_INTERVAL_MS,
  FUTURE_SLACK_MS,
  LAST_CHECKED_KEY,
  applyDownloadEvent,
  formatBytes,
  isAutoCheckDue,
  scheduleAutoCheck,
  sizeText,
  type AutoCheckEnv,
  type DownloadEvent,
  type DownloadProgress,
} from './updaterRules';

const NOW = 1_800_000_000_000;

describe('isAutoCheckDue', () => {
  it.each([
    ['never checked', null, true],
    ['zero', '0', true],
    ['not a number', 'yesterday', true],
    ['a minute ago', String(NOW - 60_000), false],
    ['just under a day ago', String(NOW - AUTO_CHECK_INTERVAL_MS + 1), false],
    ['a day ago', String(NOW - AUTO_CHECK_INTERVAL_MS), true],
    ['a little ahead of this clock', String(NOW + FUTURE_SLACK_MS), false],
    // A clock that once ran far ahead must not switch the checks off for that long.
    ['years ahead', String(NOW + 3 * 365 * AUTO_CHECK_INTERVAL_MS), true],
    ['infinite', 'Infinity', true],
  ])('%s', (_name, stored, due) => {
    expect(isAutoCheckDue(stored, NOW)).toBe(due);
  });
});

function fakeEnv(stored: string | null, idle: boolean) {
  vi.useFakeTimers({ now: NOW });
  const items = new Map<string, string>(stored === null ? [] : [[LAST_CHECKED_KEY, stored]]);
  const idleCalls: Array<{ fn: () => void; timeout: number; cancelled: boolean }> = [];
  const env: AutoCheckEnv = {
    now: () => Date.now(),
    storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    ...(idle
      ? {
          requestIdleCallback: (fn: () => void, o: { timeout: number }) => idleCalls.push({ fn, timeout: o.timeout, cancelled: false }) - 1,
          cancelIdleCallback: (id: unknown) => void (idleCalls[id as number]!.cancelled = true),
        }
      : {}),
  };
  return { env, items, idleCalls };
}

describe('scheduleAutoCheck', () => {
  it('checks 10 s after mounting, storing the start time, and not again within a day', () => {
    const { env, items } = fakeEnv(null, false);
    const run = vi.fn();
    scheduleAutoCheck(run, env);
    vi.advanceTimersByTime(AUTO_CHECK_DELAY_MS - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(items.get(LAST_CHECKED_KEY)).toBe(String(NOW + AUTO_CHECK_DELAY_MS));

    // The next start, an hour later: nothing is scheduled.
    vi.advanceTimersByTime(3_600_000);
    scheduleAutoCheck(run, env);
    vi.advanceTimersByTime(AUTO_CHECK_DELAY_MS * 10);
    expect(run).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it('waits for the page to be idle, 5 s at most, when the view offers idle callbacks', () => {
    const { env, idleCalls } = fakeEnv('garbage', true);
    const run = vi.fn();
    scheduleAutoCheck(run, env);
    vi.advanceTimersByTime(AUTO_CHECK_DELAY_MS);
    expect(run).not.toHaveBeenCalled();
    expect(idleCalls).toHaveLength(1);
    expect(idleCalls[0]!.timeout).toBe(AUTO_CHECK_IDLE_MAX_MS);
    idleCalls[0]!.fn();
    expect(run).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it.each([
    ['before the timer', 0, false],
    ['while waiting for idle', AUTO_CHECK_DELAY_MS, true],
  ])('unmounting %s cancels the check', (_name, wait, idleRequested) => {
    const { env, items, idleCalls } = fakeEnv(null, true);
    const run = vi.fn();
    const cancel = scheduleAutoCheck(run, env);
    vi.advanceTimersByTime(wait);
    cancel();
    vi.advanceTimersByTime(AUTO_CHECK_DELAY_MS);
    idleCalls.forEach((c) => c.fn());
    expect(run).not.toHaveBeenCalled();
    expect(items.has(LAST_CHECKED_KEY)).toBe(false);
    expect(idleCalls.length === 1 && idleCalls[0]!.cancelled).toBe(idleRequested);
    vi.useRealTimers();
  });
});

describe('download progress', () => {
  const run = (events: DownloadEvent[]) => {
    const steps: DownloadProgress[] = [];
    let p: DownloadProgress = { percent: 0, received: 0, total: 0 };
    for (const e of events) steps.push((p = applyDownloadEvent(p, e)));
    return steps;
  };

  it('counts towards the announced size, stays at 99 until the end, then 100', () => {
    const steps = run([
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 333 } },
      { event: 'Progress', data: { chunkLength: 662 } },
      { event: 'Progress', data: { chunkLength: 100 } }, // more than announced
      { event: 'Finished', data: null },
    ]);
    expect(steps.map((s) => s.percent)).toEqual([0, 33, 99, 99, 100]);
    expect(steps.map((s) => s.received)).toEqual([0, 333, 995, 1095, 1095]);
    expect(sizeText(steps[3]!)).toBe('1000B / 1000B');
  });

  it('without a size shows only what arrived', () => {
    const steps = run([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 5000 } },
      { event: 'Finished', data: null },
    ]);
    expect(steps.map((s) => [s.percent, s.received, s.total])).toEqual([
      [0, 0, 0],
      [0, 5000, 0],
      [100, 5000, 0],
    ]);
    expect(sizeText(steps[1]!)).toBe('4.9KB');
  });

  it.each([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1.0KB'],
    [1_048_575, '1024.0KB'],
    [1_048_576, '1.0MB'],
    [52_428_800, '50.0MB'],
  ])('%i bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});
