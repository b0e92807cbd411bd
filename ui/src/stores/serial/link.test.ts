import { describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { ProtocolParam } from '../../../protocol/generated/recordTypes';
import { SerialFlowState } from '../serialStore';
import { PORT, serialStoreBench, shown, t } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { freshStore, connectedStore } = bench;

describe('connect and disconnect', () => {
  // A connect whose port has not opened when its 10 s limit ends; `open` opens it late.
  async function connectThatTimesOut() {
    let open!: () => void;
    bench.shell.on('transport_connect', () => new Promise<void>((r) => (open = r)));
    const store = freshStore();
    store.serialCfg.port = PORT;
    const result = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toBe(false);
    return { store, open };
  }

  it('connects with the serial setting, logs "[connected]" and saves the setting under the port', async () => {
    const store = freshStore();
    store.serialCfg = { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 };
    expect(await store.connectSerial(t)).toBe(true);
    expect(bench.shell.calls.find((c) => c.name === 'transport_connect')?.args).toEqual({
      config: { source: 0, serial: { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 }, bluetooth: null },
    });
    await vi.advanceTimersByTimeAsync(16);
    expect([store.connected, store.connecting, store.flowState, shown(store)]).toEqual([true, false, SerialFlowState.Connected, ['sys [connected]']]);
    expect(toasts.success).toHaveBeenCalledWith('t:desktop.serialAssistantPage.connectSuccess');
    expect(JSON.parse(localStorage.getItem('serial_configs')!)).toEqual({ [PORT]: { port: PORT, baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 } });
    expect([localStorage.getItem('serial_last_device'), localStorage.getItem('serial_last_device_name')]).toEqual([PORT, PORT]);
  });

  it.each([
    ['a refused connect', () => Promise.reject('连接错误: Permission denied'), 0, 't:desktop.serialAssistantPage.connectFailed: 连接错误: Permission denied'],
    ['a connect that never answers', () => new Promise(() => {}), 10_000, 't:desktop.serialAssistantPage.connectFailed: serial connect timeout'],
  ])('returns false after %s, with the toast', async (_name, answer, waitMs, toast) => {
    bench.shell.on('transport_connect', answer);
    const store = freshStore();
    store.serialCfg.port = PORT;
    const result = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(waitMs);
    expect(await result).toBe(false);
    expect([store.connected, store.connecting, store.flowState]).toEqual([false, false, SerialFlowState.Idle]);
    expect(toasts.error).toHaveBeenCalledWith(toast);
  });

  it.each([
    ['its reply comes first', ['reply', 'status']],
    ['the status report comes first', ['status', 'reply']],
  ])('a connect whose port opens after its time-out (%s) is closed again at once, never shown connected', async (_name, order) => {
    const { store, open } = await connectThatTimesOut();
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.connectFailed: serial connect timeout');
    const flags: Array<[boolean, boolean]> = [];
    watch(() => [store.connected, store.connecting] as [boolean, boolean], (v) => flags.push(v), { flush: 'sync' });
    for (const step of order) {
      if (step === 'reply') open();
      else bench.shell.emit('transport_status', { source: 0, connected: true });
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(100);
    // Closed (a second report of the same opening may close it once more), the adaptor let go of
    // the link's events: only the store's own listeners are left.
    const closes = bench.shell.calls.filter((c) => c.name === 'transport_disconnect');
    expect(closes.length).toBeGreaterThan(0);
    expect(closes.every((c) => c.args.source === 0)).toBe(true);
    expect([bench.shell.listeners('transport_data'), bench.shell.listeners('transport_status')]).toEqual([1, 1]);
    expect([store.connected, store.connecting, store.flowState, flags]).toEqual([false, false, SerialFlowState.Idle, []]);
    expect(shown(store)).toEqual([]);

    // The next connect is the user's again.
    bench.shell.on('transport_connect', () => null);
    expect(await store.connectSerial(t)).toBe(true);
    bench.shell.emit('transport_status', { source: 0, connected: true });
    expect([store.connected, store.flowState]).toEqual([true, SerialFlowState.Connected]);
    expect(bench.shell.calls.filter((c) => c.name === 'transport_disconnect')).toHaveLength(closes.length);
  });

  it('a connect made while a late link is being closed gets its own link, which that close leaves open', async () => {
    const { store, open } = await connectThatTimesOut();
    let closed!: () => void;
    bench.shell.on('transport_disconnect', () => new Promise<void>((r) => (closed = r)));
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(bench.shell.calls.filter((c) => c.name === 'transport_disconnect')).toHaveLength(1);

    bench.shell.on('transport_connect', () => null);
    bench.shell.on('transport_disconnect', () => null);
    const again = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(0);
    closed();
    await vi.advanceTimersByTimeAsync(100);
    expect(await again).toBe(true);
    bench.shell.emit('transport_status', { source: 0, connected: true });
    expect([store.connected, store.flowState]).toEqual([true, SerialFlowState.Connected]);
    // The adaptor still hears the link beside the store.
    expect([bench.shell.listeners('transport_data'), bench.shell.listeners('transport_status')]).toEqual([2, 2]);
  });

  it('stays quiet when silent or without a lookup', async () => {
    bench.shell.on('transport_connect', () => Promise.reject('x'));
    const store = freshStore();
    store.serialCfg.port = PORT;
    expect(await store.connectSerial(t, { silent: true })).toBe(false);
    expect(await store.connectSerial(null)).toBe(false);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it('asks for a port when none can be found', async () => {
    bench.portList = [];
    const store = freshStore();
    expect(await store.connectSerial(t)).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialAssistantPage.pleaseSelectPort');
    expect(bench.shell.calls.some((c) => c.name === 'transport_connect')).toBe(false);
  });

  it('copies a candidate into the setting before connecting', async () => {
    const store = freshStore();
    await store.connectSerialCandidate({ port: PORT, baud: 4800, dataBits: 8, stopBits: 2, parityBits: 2, devEui: '', deviceType: 1, deviceModel: '' }, t);
    expect(store.serialCfg).toEqual({ port: PORT, baud: 4800, data_bits: 8, stop_bits: 2, parity_bits: 2 });
    expect(store.connected).toBe(true);
  });

  it('closes the link and resets the flags, the snapshots and the channel scan', async () => {
    const store = await connectedStore();
    store.channelScanRunning = true;
    store.protocolParam = new ProtocolParam();
    await store.disconnectSerial(t);
    expect(bench.shell.calls.filter((c) => c.name === 'transport_disconnect').map((c) => c.args)).toEqual([{ source: 0 }]);
    expect([store.connected, store.connecting, store.channelScanRunning, store.protocolParam, store.flowState]).toEqual([false, false, false, null, SerialFlowState.Idle]);
    expect([bench.shell.listeners('transport_data'), bench.shell.listeners('transport_status')]).toEqual([1, 1]);
    store.unbindTransportListeners();
    expect([bench.shell.listeners('transport_data'), bench.shell.listeners('transport_status')]).toEqual([0, 0]);
  });

  it('shows "disconnecting" while closing and throws a failed close after its toast', async () => {
    const store = await connectedStore();
    let fail: (e: unknown) => void = () => {};
    bench.shell.on('transport_disconnect', () => new Promise((_, reject) => (fail = reject)));
    const closing = store.disconnectSerial(t);
    await Promise.resolve();
    expect(store.flowState).toBe(SerialFlowState.Disconnecting);
    fail('其他错误: busy');
    await expect(closing).rejects.toBe('其他错误: busy');
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.disconnectFailed: 其他错误: busy');
    expect([store.connecting, store.activeTask]).toEqual([false, 'none']);
  });

  it('toggles: connects when closed, closes when open, nothing while connecting', async () => {
    const store = freshStore();
    store.serialCfg.port = PORT;
    await store.toggleConnection(t);
    expect(store.connected).toBe(true);
    store.connecting = true;
    await store.toggleConnection(t);
    expect(store.connected).toBe(true);
    store.connecting = false;
    await store.toggleConnection(t);
    expect(store.connected).toBe(false);
  });

  it('adds "[serial disconnected]" and lists the ports again when the device hangs up', async () => {
    const store = await connectedStore();
    store.channelScanRunning = true;
    const listings = bench.shell.calls.filter((c) => c.name === 'get_serial_ports').length;
    bench.shell.emit('transport_status', { connected: false, source: 0 });
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]', 'sys [serial disconnected]']);
    expect([store.connected, store.channelScanRunning, store.flowState]).toEqual([false, false, SerialFlowState.Idle]);
    expect(bench.shell.calls.filter((c) => c.name === 'get_serial_ports').length).toBe(listings + 1);
  });

  it('syncs a serial link the back end already holds at start-up', async () => {
    bench.shell.on('get_serial_connection_info', () => ({ connected: true, port: null, baud: null }));
    const store = freshStore();
    await vi.advanceTimersByTimeAsync(0);
    // The store's listener and the link adaptor's: the device's replies on the held link reach the engine.
    expect([store.connected, store.flowState, bench.shell.listeners('transport_data')]).toEqual([true, SerialFlowState.Connected, 2]);
    const received: number[][] = [];
    store.getOtaBridge().onData((chunk) => received.push(Array.from(chunk)));
    bench.shell.emit('transport_data', { source: 0, direction: 'rx', hex: 'A5 01', datatime: '', time_diff: '', segments: [] });
    expect(received).toEqual([[0xa5, 0x01]]);
    await store.disconnectSerial(t);
    expect(bench.shell.calls.filter((c) => c.name === 'transport_disconnect').map((c) => c.args)).toEqual([{ source: 0 }]);
    expect(store.connected).toBe(false);
  });
});

describe('received records', () => {
  it('logs serial records with their direction while connected, but no received ones during a channel scan', async () => {
    const store = await connectedStore();
    const record = (direction: string, text: string, source = 0) => ({
      source,
      direction,
      hex: [...text].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('').toUpperCase(),
      datatime: '2026-01-02 03:04:05.100',
      time_diff: '+0.1',
      segments: [],
    });
    bench.shell.emit('transport_data', record('rx', 'hello'));
    bench.shell.emit('transport_data', record('tx', 'AT'));
    bench.shell.emit('transport_data', record('rx', 'bt', 1));
    store.channelScanRunning = true;
    bench.shell.emit('transport_data', record('rx', 'scan'));
    bench.shell.emit('transport_data', record('tx', 'AT+2'));
    bench.shell.emit('transport_data', record('', 'plain'));
    await vi.advanceTimersByTimeAsync(16);
    expect(shown(store)).toEqual(['sys [connected]', 'rx hello', 'tx AT', 'tx AT+2']);
    expect(store.logs[1]).toMatchObject({ time: '2026-01-02 03:04:05.100', time_diff: '+0.1', hex: '68 65 6C 6C 6F' });
  });
});
