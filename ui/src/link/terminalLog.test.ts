import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FLOOD_BYTES, FLOOD_INTERVAL_MS, LOG_BYTE_LIMIT, STREAM_INTERVAL_MS, TerminalLog, type TerminalLogEntry } from './terminalLog';

let changes: Array<{ ids: number[]; replaced: boolean }>;
const make = (byteLimit?: number) =>
  new TerminalLog({ byteLimit, onChange: (entries, replaced) => changes.push({ ids: entries.map((e) => e.id), replaced }) });

beforeEach(() => {
  vi.useFakeTimers();
  changes = [];
});
afterEach(() => vi.useRealTimers());

describe('TerminalLog', () => {
  it('bounds both the queue and the shown log by 20 MiB of raw bytes', () => {
    expect(LOG_BYTE_LIMIT).toBe(20_971_520);
  });

  it('turns a record into an entry with spaced hex, its characters and its time', async () => {
    vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5, 6));
    const log = make();
    log.add('rx', '410d0a7e7f', '2026-03-01 10:00:00.000', [], '+0.100');
    log.add('sys', '5B636F6E6E65637465645D');
    await vi.advanceTimersByTimeAsync(16);
    const [rx, sys] = log.entries as [TerminalLogEntry, TerminalLogEntry];
    const fields = (e: TerminalLogEntry) => ({ id: e.id, time: e.time, direction: e.direction, hex: e.hex, ascii: e.ascii, time_diff: e.time_diff, segments: e.segments });
    expect(fields(rx)).toEqual({ id: 1, time: '2026-03-01 10:00:00.000', direction: 'rx', hex: '41 0D 0A 7E 7F', ascii: 'A..~.', time_diff: '+0.100', segments: [] });
    expect([sys.id, sys.time, sys.ascii, sys.time_diff]).toEqual([2, '2026-01-02 03:04:05.006', '[connected]', '']);
  });

  it('reads each segment as it arrived, its hex taken from the record where the record holds it in order', async () => {
    const log = make();
    const seg = (text: string, hex: string, fg = 0) => ({ text, hex, fg, bg: 0, bold: false, dim: false, underline: false });
    const cases = [
      // two styled runs around an escape sequence
      { hex: '1B5B33316D4F4B1B5B306D210D0A', segments: [seg('OK', '4F4B', 31), seg('!', '210D0A')] },
      // the same bytes twice: each segment takes its own place
      { hex: '4141', segments: [seg('A', '41'), seg('A', '41')] },
      // a segment hex the record does not hold, and one with spaces, stay as they came
      { hex: '4142', segments: [seg('x', '7878'), seg('B', '42 ')] },
      // lower-case or spaced record hex is read as its digits
      { hex: '4f 4b', segments: [seg('OK', '4F4B')] },
      // one unstyled run: its text comes from its bytes again, bad UTF-8 replaced, line end cut
      { hex: 'C3A9FF0D0A', segments: [seg('\u00e9\ufffd', 'C3A9FF0D0A')] },
      { hex: '4F4B0D0A', segments: [seg('OK', '4F4B0D0A')] },
      // a text that its bytes do not give stays as it came
      { hex: '4142', segments: [seg('ab', '4142')] },
      { hex: '41420D', segments: [seg('A', '41420D')] },
      // bytes 0x80..0x9F, which a Latin-1 decoder would map elsewhere
      { hex: '809F41', segments: [seg('\ufffd\ufffdA', '809F41')] },
    ];
    for (const c of cases) log.add('rx', c.hex, 't', c.segments, '');
    await vi.advanceTimersByTimeAsync(16);
    for (const [i, c] of cases.entries()) {
      const got = log.entries[i].segments!.map((s) => ({ text: s.text, hex: s.hex, fg: s.fg, bg: s.bg, bold: s.bold, dim: s.dim, underline: s.underline }));
      expect(got).toEqual(c.segments);
    }
    expect(log.entries[3].hex).toBe('4F 4B');
    expect([log.entries[8].hex, log.entries[8].ascii]).toEqual(['80 9F 41', '..A']);
  });

  it('drops the oldest waiting records once the queue holds more than its bound', async () => {
    const log = make(10);
    for (const hex of ['010203', '040506', '070809', '0A0B0C']) log.add('rx', hex);
    expect([log.pendingCount, log.pendingByteCount]).toEqual([3, 9]);
    await vi.advanceTimersByTimeAsync(16);
    expect(log.entries.map((e) => e.hex)).toEqual(['04 05 06', '07 08 09', '0A 0B 0C']);
  });

  it('cuts the head of the shown log past its bound and says so', async () => {
    const log = make(10);
    for (const hex of ['01020304', '05060708', '090A0B0C']) {
      log.add('tx', hex);
      await vi.advanceTimersByTimeAsync(STREAM_INTERVAL_MS);
    }
    expect(changes).toEqual([
      { ids: [1], replaced: false },
      { ids: [1, 2], replaced: false },
      { ids: [2, 3], replaced: true },
    ]);
    expect(log.shownByteCount).toBe(8);
  });

  it('counts half the hex digits a record arrived with, rounded up', async () => {
    const log = make();
    log.add('rx', 'ABC');
    log.add('rx', 'AB CD E');
    expect(log.pendingByteCount).toBe(2 + 3);
  });

  it('shows at most 256 entries per frame and schedules the next one', async () => {
    const log = make();
    for (let i = 0; i < 600; i++) log.add('rx', '00');
    await vi.advanceTimersByTimeAsync(16);
    expect(log.entries.length).toBe(256);
    await vi.advanceTimersByTimeAsync(16);
    expect(log.entries.length).toBe(512);
    await vi.advanceTimersByTimeAsync(16);
    expect([log.entries.length, log.pendingCount, vi.getTimerCount()]).toEqual([600, 0, 0]);
  });

  it('changes the shown log at most once per interval while records keep coming, and soon after a quiet spell', async () => {
    const t0 = Date.now();
    const shownAt: number[] = [];
    const log = new TerminalLog({ onChange: () => shownAt.push(Date.now() - t0), now: () => Date.now() });
    // A record every 5 ms for 300 ms, then one more after a pause.
    for (let i = 0; i < 60; i++) {
      log.add('rx', '00');
      await vi.advanceTimersByTimeAsync(5);
    }
    await vi.advanceTimersByTimeAsync(700);
    log.add('rx', '01');
    await vi.advanceTimersByTimeAsync(16);
    const streamed = shownAt.slice(0, -1);
    const gaps = streamed.slice(1).map((t, i) => t - streamed[i]);
    expect(streamed[0]).toBe(16);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(STREAM_INTERVAL_MS);
    expect(streamed.length).toBe(Math.ceil((300 - 16) / STREAM_INTERVAL_MS) + 1);
    expect(shownAt.at(-1)).toBe(1016);
    expect(log.entries.length).toBe(61);
  });

  it('changes the shown log less often while a flood of records comes, and returns to the short interval once it eases', async () => {
    const t0 = Date.now();
    const shownAt: number[] = [];
    const log = new TerminalLog({ onChange: () => shownAt.push(Date.now() - t0), now: () => Date.now() });
    const gapsFrom = (from: number, to: number) => {
      const at = shownAt.filter((t) => t >= from && t < to);
      return at.slice(1).map((t, i) => t - at[i]);
    };
    // 800 records a second for a second, then 40 a second for a second.
    for (let t = 0; t < 1000; t += 10) {
      for (let i = 0; i < 8; i++) log.add('rx', '00');
      await vi.advanceTimersByTimeAsync(10);
    }
    for (let t = 0; t < 1000; t += 25) {
      log.add('rx', '00');
      await vi.advanceTimersByTimeAsync(25);
    }
    await vi.advanceTimersByTimeAsync(FLOOD_INTERVAL_MS);
    expect(log.entries.length).toBe(840);
    // The first show comes a frame after the first record; from the second on the flood is seen.
    const flood = gapsFrom(100, 1000);
    expect(Math.min(...flood)).toBeGreaterThanOrEqual(FLOOD_INTERVAL_MS);
    // One show of the slow stream still carries the flood's interval; the ones after are short.
    const eased = gapsFrom(1500, 2000);
    expect(eased.length).toBeGreaterThan(5);
    expect(eased.every((g) => g >= STREAM_INTERVAL_MS && g < FLOOD_INTERVAL_MS)).toBe(true);
  });

  it('takes a show of many bytes in few records for a flood, and shows a record after a quiet spell within a frame', async () => {
    const t0 = Date.now();
    const shownAt: number[] = [];
    const log = new TerminalLog({ onChange: () => shownAt.push(Date.now() - t0), now: () => Date.now() });
    const big = '41'.repeat(FLOOD_BYTES);
    for (let i = 0; i < 10; i++) {
      log.add('rx', big);
      await vi.advanceTimersByTimeAsync(50);
    }
    await vi.advanceTimersByTimeAsync(1000);
    const before = shownAt.length;
    log.add('rx', '01');
    await vi.advanceTimersByTimeAsync(16);
    const gaps = shownAt.slice(1, before).map((t, i) => t - shownAt[i]);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(FLOOD_INTERVAL_MS);
    expect(shownAt.length).toBe(before + 1);
    expect(log.entries.length).toBe(11);
  });

  it('ends a frame after 5 ms of work', async () => {
    let now = 0;
    const log = new TerminalLog({ onChange: () => {}, now: () => (now += 2) });
    for (let i = 0; i < 10; i++) log.add('rx', '00');
    await vi.advanceTimersByTimeAsync(16);
    expect(log.entries.length).toBe(3);
  });

  it('shows everything at once on a flush and empties on a clear', () => {
    const log = make();
    for (let i = 0; i < 300; i++) log.add('rx', '00');
    log.flushAll();
    expect([log.entries.length, log.pendingCount, vi.getTimerCount()]).toEqual([300, 0, 0]);
    log.add('rx', '00');
    log.clear();
    expect([log.entries.length, log.pendingCount, log.pendingByteCount, log.shownByteCount, vi.getTimerCount()]).toEqual([0, 0, 0, 0, 0]);
    log.add('rx', '01');
    log.flushAll();
    expect(log.entries[0].id).toBe(301);
  });
});
