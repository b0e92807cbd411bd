// Only clock.ts touches the page's clock and timers: every other module of the protocol layer takes
// an `EngineClock`, so that tests step time instead of waiting and no timer escapes its engine.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setSystemTimeScale, sleep, systemClock, systemTimeScale } from './clock';

const here = dirname(fileURLToPath(import.meta.url));

const GLOBAL_TIME = /\b(?:setTimeout|setInterval|clearTimeout|clearInterval|setImmediate)\s*\(|\b(?:Date|performance)\.now\b|\bnew Date\(\s*\)/;

const withoutComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');

/** The protocol layer's own modules: no tests, no test doubles. */
function modules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : modules(path);
    return entry.name.endsWith('.ts') && !entry.name.endsWith('.test.ts') ? [path] : [];
  });
}

describe('time in the protocol layer', () => {
  it.each([
    ['a timer', 'const t = setTimeout(done, 50);', true],
    ['an interval', 'setInterval (() => tick(), ms)', true],
    ['the time', 'stamp.at = Date.now();', true],
    ['a date of now', 'const d = new Date();', true],
    ['the injected clock', 'this.clock.setTimer(done, 50); const at = clock.now();', false],
    ['a name that only contains one', 'const setTimeoutMs = 5; parse(new Date(text));', false],
    ['a comment', '// the device answers before setTimeout(...) would fire', false],
  ])('the check finds %s: %s', (_name, source, found) => {
    expect(GLOBAL_TIME.test(withoutComments(source))).toBe(found);
  });

  it('reads the time and arms timers only in clock.ts', () => {
    const offenders = modules(here)
      .filter((path) => relative(here, path) !== 'clock.ts')
      .filter((path) => GLOBAL_TIME.test(withoutComments(readFileSync(path, 'utf8'))))
      .map((path) => relative(here, path));
    expect(offenders, 'take the time from the EngineClock the engine was given (clock.ts)').toEqual([]);
  });
});

describe('the system clock under a time scale', () => {
  afterEach(() => {
    setSystemTimeScale(1);
    vi.useRealTimers();
  });

  it('fires timers after the scaled wait and advances its time as much faster', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    setSystemTimeScale(0.1);
    const start = systemClock.now();
    const fired: number[] = [];
    systemClock.setTimer(() => fired.push(systemClock.now() - start), 2000);
    const tick = systemClock.setRepeatingTimer(() => fired.push(-1), 500);
    const slept = sleep(systemClock, 1000);
    vi.advanceTimersByTime(199);
    expect(fired).toEqual([-1, -1, -1]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual([-1, -1, -1, 2000, -1]);
    systemClock.clearTimer(tick);
    await slept;
    expect(systemClock.now() - start).toBe(2000);
  });

  it.each([0, -1, 2, Number.NaN])('keeps the real time for a scale of %d', (factor) => {
    setSystemTimeScale(factor);
    expect(systemTimeScale()).toBe(1);
  });
});
