import { describe, expect, it, vi } from 'vitest';
import { defaultLogFileName } from '../serialStore';
import { serialStoreBench, shown, t } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { freshStore, connectedStore } = bench;

describe('sendData', () => {
  // The terminal's own warning, not the send panel's.
  const INVALID_HEX = 't:desktop.serialAssistantPage.invalidHex';
  // text, hex mode, line end, what is sent (none: nothing), warning shown
  const cases: Array<[string, boolean, boolean, Record<string, unknown> | null, string | null]> = [
    ['aa bb cc', true, false, { data: 'AABBCC', sendHex: true, source: 0 }, null],
    ['aa bb cc', true, true, { data: 'AABBCC0D0A', sendHex: true, source: 0 }, null],
    ['abc', true, false, null, INVALID_HEX],
    ['aa bb-cc', true, false, null, INVALID_HEX],
    ['0x01', true, false, null, INVALID_HEX],
    ['AT', false, true, { data: 'AT\r\n', sendHex: false, source: 0 }, null],
    [' AT ', false, false, { data: 'AT', sendHex: false, source: 0 }, null],
    ['   ', true, false, null, null],
  ];

  it.each(cases)('%j (hex %s, line end %s)', async (text, isHex, addCrlf, expected, warning) => {
    const store = await connectedStore();
    store.inputValue = text;
    store.txSendHex = isHex;
    store.txAddCrlf = addCrlf;
    expect(await store.sendData(t)).toBe(expected !== null);
    expect(bench.sent()).toEqual(expected ? [expected] : []);
    if (warning) expect(toasts.warning).toHaveBeenCalledWith(warning);
    else expect(toasts.warning).not.toHaveBeenCalled();
  });

  it('takes the options over the store settings, and adds nothing to the log itself', async () => {
    const store = await connectedStore();
    store.inputValue = 'ignored';
    expect(await store.sendData(t, { data: '01 02', isHex: true, addCrlf: false })).toBe(true);
    expect(bench.sent()).toEqual([{ data: '0102', sendHex: true, source: 0 }]);
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]']);
  });

  it('warns when not connected and toasts a failed send', async () => {
    const store = freshStore();
    store.inputValue = '01';
    expect(await store.sendData(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.notConnected');
    const open = await connectedStore();
    bench.shell.on('transport_send', () => Promise.reject('发送错误: write failed'));
    open.inputValue = '01';
    expect(await open.sendData(t)).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.sendFailed: 发送错误: write failed');
    expect(open.sending).toBe(false);
  });
});

describe('terminal log', () => {
  it('saves under the chosen name with ".log" added when missing, in the log line format', async () => {
    const written: Array<{ path: unknown; data: unknown }> = [];
    let chosen: string | null = '/home/u/capture';
    bench.shell.on('plugin:dialog|save', ({ options }) => {
      expect(options).toEqual({ filters: [{ name: 'Log Files', extensions: ['log'] }], defaultPath: '2026_01_02_03_04_05.006.log' });
      return chosen;
    });
    bench.shell.on('plugin:fs|write_text_file', ({ path, data }) => void written.push({ path, data }));
    const store = freshStore();
    store.addLog('rx', '4F4B', '2026-01-02 03:04:05.100');
    expect(await store.saveLogs(t)).toBe(true);
    chosen = '/home/u/CAPTURE.LOG';
    store.rxShowHex = true;
    expect(await store.saveLogs(t)).toBe(true);
    chosen = null;
    expect(await store.saveLogs(t)).toBe(false);
    expect(written).toEqual([
      { path: '/home/u/capture.log', data: '[2026-01-02 03:04:05.100] [RX] OK\n' },
      { path: '/home/u/CAPTURE.LOG', data: '[2026-01-02 03:04:05.100] [RX] OK\tHEX: 4F 4B\n' },
    ]);
    expect(toasts.success).toHaveBeenCalledTimes(2);
  });

  it('says when there is nothing to save, and toasts a failed write', async () => {
    bench.shell.on('plugin:dialog|save', () => '/x/a.log');
    bench.shell.on('plugin:fs|write_text_file', () => Promise.reject('Path not allowed: /x/a.log'));
    const store = freshStore();
    expect(await store.saveLogs(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.noDataToSave');
    store.addLog('tx', '01');
    expect(await store.saveLogs(t)).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.saveFailed: Path not allowed: /x/a.log');
  });

  it('names the default file after the local time', () => {
    expect(defaultLogFileName(new Date(2026, 10, 3, 14, 5, 6, 7))).toBe('2026_11_03_14_05_06.007.log');
  });

  it('clears the shown log and what is waiting', async () => {
    const store = freshStore();
    store.addLog('rx', '01');
    await vi.advanceTimersByTimeAsync(16);
    store.addLog('rx', '02');
    store.clearLogs();
    await vi.advanceTimersByTimeAsync(16);
    expect(store.logs).toEqual([]);
  });
});
