import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOG_BYTE_LIMIT, TerminalLog, type TerminalLogEntry } from './terminalLog';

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
    expect(rx).toEqual({ id: 1, time: '2026-03-01 10:00:00.000', direction: 'rx', hex: '41 0D 0A 7E 7F', ascii: 'A..~.', time_diff: '+0.100', segments: [] });
    expect([sys.id, sys.time, sys.ascii, sys.time_diff]).toEqual([2, '2026-01-02 03:04:05.006', '[connected]', '']);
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
      await vi.advanceTimersByTimeAsync(16);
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
