import { describe, expect, it } from 'vitest';
import { counterText, matchedIds, searchAll, startSearch, stepMatch, type SearchQuery, type SliceScheduler } from './logSearch';
import type { LogRecord } from './viewerLayout';

const rec = (id: number, ascii: string, direction = 'rx', hex = ''): LogRecord => ({ id, time: '', direction, hex, ascii, time_diff: '' });
const q = (text: string, extra: Partial<SearchQuery> = {}): SearchQuery => ({ text, matchCase: false, rx: true, tx: true, hex: false, ...extra });
const where = (r: ReturnType<typeof searchAll>) => r.matches.map((m) => `${m.id}:${m.field}:${m.start}`);

describe('log search', () => {
  const log = [rec(1, 'Error error ERROR'), rec(2, 'aaaa', 'tx', '61 61 61 61'), rec(3, '[connected]', 'sys'), rec(4, 'no')];

  it.each([
    ['error', {}, ['1:text:0', '1:text:6', '1:text:12']],
    ['error', { matchCase: true }, ['1:text:6']],
    ['aa', {}, ['2:text:0', '2:text:2']],
    ['61 61', { hex: true }, ['2:hex:0', '2:hex:6']],
    ['aa', { tx: false }, []],
    ['error', { rx: false }, []],
    ['connected', {}, ['3:text:1']],
    ['connected', { tx: false }, []],
    ['', {}, []],
  ])('%j with %j finds %j', (text, extra, found) => {
    expect(where(searchAll(log, q(text, extra)))).toEqual(found);
  });

  it('stops at the cap and says so', () => {
    const many = Array.from({ length: 30 }, (_, i) => rec(i + 1, 'x x x x'));
    const r = searchAll(many, q('x'), 100);
    expect(r.matches).toHaveLength(100);
    expect(r.capped).toBe(true);
    expect(counterText(1, r.matches.length, r.capped)).toBe('1/100+');
    expect(searchAll(many.slice(0, 25), q('x'), 100).capped).toBe(false);
  });

  it('scans in slices, one per timer turn, and can be cancelled', () => {
    let clock = 0;
    const turns: Array<() => void> = [];
    const scheduler: SliceScheduler = {
      now: () => (clock += 1),
      later: (run) => turns.push(run),
      cancel: () => turns.splice(0),
    };
    const log = Array.from({ length: 20 }, (_, i) => rec(i + 1, i % 2 ? 'hit' : 'miss'));
    const done: number[] = [];
    startSearch(log, q('hit'), (r) => done.push(r.matches.length), scheduler, 4);
    let slices = 0;
    while (turns.length) {
      turns.shift()!();
      slices++;
    }
    expect(done).toEqual([10]);
    expect(slices).toBeGreaterThan(3);

    const stop = startSearch(log, q('hit'), (r) => done.push(r.matches.length), scheduler, 4);
    turns.shift()!();
    stop();
    expect(turns).toEqual([]);
    expect(done).toEqual([10]);
  });

  it.each([
    [0, 0, false, '0/0'],
    [3, 12, false, '3/12'],
    [1, 10000, true, '1/10000+'],
  ])('counter %d of %d (capped %s) reads %s', (current, total, capped, text) => {
    expect(counterText(current, total, capped)).toBe(text);
  });

  it.each([
    [-1, 5, 1, 0],
    [-1, 5, -1, 4],
    [4, 5, 1, 0],
    [0, 5, -1, 4],
    [0, 0, 1, -1],
  ] as const)('from %d of %d, step %d goes to %d', (current, total, delta, next) => {
    expect(stepMatch(current, total, delta)).toBe(next);
  });

  it('lists the records holding matches in order of their first match', () => {
    expect(matchedIds(searchAll([rec(5, 'a a'), rec(6, 'b'), rec(7, 'a')], q('a')).matches)).toEqual([5, 7]);
  });
});
