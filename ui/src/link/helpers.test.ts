import { afterEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { heartbeatIntervalForDeviceType, normalizeHeartbeatSeconds } from './heartbeat';
import { copySelectedLogs, formatLogLine, formatLogTime } from './logLines';
import { beginTask, bindProgress, endTask, errorText, progressPercent, withTimeout } from './tasks';
import type { ProgressCallback } from '../../protocol/transport';

afterEach(() => vi.useRealTimers());

describe('progressPercent', () => {
  it.each([
    [5, 10, 0, 49],
    [10, 10, 0, 98],
    [1, 10, 60, 60],
    [3, 0, 7, 7],
    [3, undefined, 4, 4],
    [12, 10, 0, 98],
    [-1, 10, 0, 0],
  ])('%s of %s with floor %s gives %s', (completed, total, floor, expected) => {
    expect(progressPercent(completed, total, floor)).toBe(expected);
  });
});

describe('heartbeat', () => {
  it.each([
    ['', 5],
    ['   ', 5],
    [undefined, 5],
    [0, 1],
    [100, 40],
    [7.4, 7],
    ['12', 12],
    ['soon', 5],
    [Number.NaN, 5],
    [{}, 5],
  ])('normalizeHeartbeatSeconds(%j) is %s', (value, expected) => {
    expect(normalizeHeartbeatSeconds(value)).toBe(expected);
  });

  it.each([
    [19, 1000],
    [26, 1000],
    [12, 1000],
    [2, 2000],
    [5, 6000],
    [49, 5000],
    [99, 5000],
    [0, 5000],
    [undefined, 5000],
  ])('type %s beats every %s ms', (type, ms) => {
    expect(heartbeatIntervalForDeviceType(type)).toBe(ms);
  });

  it('uses the given fallback for other types', () => {
    expect(heartbeatIntervalForDeviceType(99, 3000)).toBe(3000);
  });
});

describe('errorText', () => {
  it.each([
    ['a text', 'port busy', '', 'port busy'],
    ['an error', new Error('wake timeout'), '', 'wake timeout'],
    ['an object with a message', { message: 'bad' }, '', 'bad'],
    ['an object without a message', { code: 3 }, '', '{"code":3}'],
    ['an object without a message, with a fallback', { code: 3 }, 'auto detect failed', 'auto detect failed'],
    ['nothing', undefined, '', 'undefined'],
  ])('of %s', (_name, value, fallback, expected) => {
    expect(errorText(value, fallback)).toBe(expected);
  });

  it('falls back to the plain text when the value has no JSON form', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(errorText(loop)).toBe('[object Object]');
  });
});

describe('withTimeout', () => {
  it('rejects with the message when the time passes first, and ignores a late result', async () => {
    vi.useFakeTimers();
    let finish: (v: number) => void = () => {};
    const slow = withTimeout(new Promise<number>((r) => (finish = r)), 500, 'wake timeout');
    const caught = slow.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(500);
    finish(1);
    expect(await caught).toBe('wake timeout');
  });

  it('settles as the work does and clears its timer', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve(7), 500, 'x')).resolves.toBe(7);
    await expect(withTimeout(Promise.reject(new Error('no')), 500, 'x')).rejects.toThrow('no');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('task cells', () => {
  it('binds the engine progress to both cells with the current value as floor, and unbinds', () => {
    let callback: ProgressCallback | null = null;
    const engine = { set_progress_callback: (cb: ProgressCallback | null) => (callback = cb) };
    const progress = ref<number | null>(30);
    const init = ref<number | null>(null);
    const unbind = bindProgress(engine, progress, init);
    callback!({ completed: 1, total: 10, description: '' });
    expect([progress.value, init.value]).toEqual([30, 30]);
    callback!({ completed: 5, total: 10, description: '' });
    expect([progress.value, init.value]).toEqual([49, 49]);
    unbind();
    expect(callback).toBeNull();
    expect(bindProgress(null, progress)).toBeTypeOf('function');
  });

  it('begins and ends a task on whichever cells exist', () => {
    const cells = { activeTask: ref('none'), taskProgress: ref<number | null>(null), isInitializing: ref(false), initStage: ref('wake'), initProgress: ref<number | null>(null) };
    beginTask(cells, { task: 'read', progress: 0, initializing: true, initStage: 'read', initProgress: 0 });
    expect([cells.activeTask.value, cells.taskProgress.value, cells.isInitializing.value, cells.initStage.value, cells.initProgress.value]).toEqual(['read', 0, true, 'read', 0]);
    endTask(cells, 'none');
    expect([cells.activeTask.value, cells.taskProgress.value, cells.isInitializing.value, cells.initStage.value, cells.initProgress.value]).toEqual(['none', null, false, 'read', null]);
    const bare = { activeTask: ref('none'), taskProgress: ref<number | null>(null) };
    beginTask(bare, { task: 'save' });
    expect([bare.activeTask.value, bare.taskProgress.value]).toEqual(['save', null]);
  });
});

describe('log lines', () => {
  it.each([
    ['2026-01-02 03:04:05.006', false, '01-02 03:04:05.006'],
    ['2026/01/02 03:04:05.006', false, '01/02 03:04:05.006'],
    ['2026-01-02 03:04:05.006', true, '2026-01-02 03:04:05.006'],
    ['03:04:05.006', false, '03:04:05.006'],
  ])('formatLogTime(%s, year %s) is %s', (time, year, expected) => {
    expect(formatLogTime(time, year)).toBe(expected);
  });

  const entry = { id: 3, time: '2026-01-02 03:04:05.006', direction: 'rx', ascii: 'OK..', hex: '4F 4B 0D 0A' };
  it.each([
    [false, '[2026-01-02 03:04:05.006] [RX] OK..\n'],
    [true, '[2026-01-02 03:04:05.006] [RX] OK..\tHEX: 4F 4B 0D 0A\n'],
  ])('formatLogLine with hex %s', (withHex, expected) => {
    expect(formatLogLine(entry, withHex)).toBe(expected);
  });

  function copyEvent() {
    const data = new Map<string, string>();
    const event = { clipboardData: { setData: (k: string, v: string) => data.set(k, v) }, preventDefault: vi.fn() };
    return { event: event as unknown as ClipboardEvent, data, prevented: event.preventDefault };
  }

  it('copies the rows the selection touches as lines with hex, and keeps the default copy otherwise', () => {
    document.body.innerHTML = [1, 2, 3].map((id) => `<div data-log-id="${id}"><span>row ${id}</span></div>`).join('');
    const rows = document.querySelectorAll('[data-log-id]');
    const entries = [1, 2, 3].map((id) => ({ ...entry, id, ascii: `row ${id}` }));
    const range = document.createRange();
    range.setStart(rows[1].firstChild!.firstChild!, 1);
    range.setEnd(rows[2].firstChild!.firstChild!, 2);
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);

    const copied = copyEvent();
    copySelectedLogs(copied.event, entries, true);
    expect(copied.data.get('text/plain')).toBe(formatLogLine(entries[1], true) + formatLogLine(entries[2], true));
    expect(copied.prevented).toHaveBeenCalled();

    const disabled = copyEvent();
    copySelectedLogs(disabled.event, entries, false);
    expect([disabled.data.size, disabled.prevented.mock.calls.length]).toEqual([0, 0]);

    selection.removeAllRanges();
    const empty = copyEvent();
    copySelectedLogs(empty.event, entries, true);
    expect([empty.data.size, empty.prevented.mock.calls.length]).toEqual([0, 0]);
  });
});
