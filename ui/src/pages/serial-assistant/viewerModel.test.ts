import { describe, expect, it } from 'vitest';
import { ViewerModel } from './viewerModel';
import type { LogRecord } from './viewerLayout';

const rec = (id: number, ascii = `line ${id}`): LogRecord => ({ id, time: '2026-01-02 03:04:05.006', direction: id % 2 ? 'rx' : 'tx', hex: '', ascii, time_diff: '' });
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => rec(from + i));
const ids = (list: readonly LogRecord[]) => list.map((r) => r.id);

function model(width = 800) {
  const m = new ViewerModel();
  m.setLayout({ width, mode: 'bubble', showTime: true, showYear: false, showHex: false });
  return m;
}

describe('canvas viewer state', () => {
  it('freezes the shown records while paused, counts what arrives, and returns to the live log', () => {
    const m = model();
    const live = range(1, 3);
    m.setLive(live);
    m.pause();
    live.push(...range(4, 6));
    expect(m.setLive(live).appended).toBe(3);
    expect(ids(m.view)).toEqual([1, 2, 3]);
    expect(m.newCount).toBe(3);
    expect(m.offsets.count).toBe(3);

    m.resume();
    expect(m.paused).toBe(false);
    expect(ids(m.view)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(m.offsets.count).toBe(6);
    expect([m.following, m.newCount]).toEqual([true, 0]);
  });

  it('leaves an empty frozen view when the log is cleared while paused', () => {
    const m = model();
    m.setLive(range(1, 4));
    m.pause();
    m.setLive([]);
    expect(m.view).toEqual([]);
    expect(m.offsets.count).toBe(0);
    expect(m.paused).toBe(true);
    // New records after the clear are counted, not shown, until resumed.
    m.setLive(range(5, 6));
    expect([m.view.length, m.newCount]).toEqual([0, 2]);
  });

  it('counts records since following stopped and forgets them on return', () => {
    const m = model();
    const live = range(1, 2);
    m.setLive(live);
    live.push(rec(3));
    m.setLive(live);
    expect(m.newCount).toBe(0);
    m.stopFollowing();
    live.push(...range(4, 8));
    m.setLive(live);
    expect(m.newCount).toBe(5);
    m.follow();
    expect(m.newCount).toBe(0);
  });

  it('keeps the selection by record id when the log loses its head', () => {
    const m = model();
    const live = range(1, 10);
    m.setLive(live);
    m.select(2, false);
    m.select(5, true);
    expect(ids(m.selectedRecords())).toEqual([3, 4, 5, 6]);
    const cut = [...live.slice(4), rec(11)];
    m.setLive(cut);
    expect(ids(m.selectedRecords())).toEqual([5, 6]);
    expect(m.selectedRange()).toEqual([0, 1]);
    m.selectAll();
    expect(ids(m.selectedRecords())).toEqual([5, 6, 7, 8, 9, 10, 11]);
    expect(m.clearSelection()).toBe(true);
    expect(m.selectedRecords()).toEqual([]);
  });

  it('lays rows out again when the geometry changes, not when it stays', () => {
    const m = model(800);
    m.setLive([rec(1, 'x'.repeat(200))]);
    const tall = m.offsets.total;
    expect(m.setLayout({ width: 800, mode: 'bubble', showTime: true, showYear: false, showHex: false })).toBe(false);
    expect(m.setLayout({ width: 400, mode: 'bubble', showTime: true, showYear: false, showHex: false })).toBe(true);
    expect(m.offsets.total).toBeGreaterThan(tall);
    m.setLayout({ width: 400, mode: 'classic', showTime: false, showYear: false, showHex: false });
    expect(m.layout.timeColumn).toBe(48);
  });
});
