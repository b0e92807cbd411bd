import { describe, expect, it, vi } from 'vitest';
import { PORT, serialStoreBench, shown, t } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { freshStore } = bench;

describe('auto-detect', () => {
  const candidate = (sessionId: number, port: string, devEui: string) => ({
    sessionId,
    port,
    baud: 9600,
    dataBits: 8,
    stopBits: 1,
    parityBits: 0,
    devEui,
    deviceType: 33,
    deviceModel: 'RT-200',
  });

  it('keeps what arrives before the session id is known, and ignores other sessions', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', (args) => {
      expect(args).toEqual({ config: { port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, preferredPorts: [PORT], preferredBauds: null, maxConcurrency: 4 });
      bench.shell.emit('serial_auto_detect_ports', { sessionId: 7, ports: [PORT, '/dev/ttyUSB1'] });
      bench.shell.emit('serial_auto_detect_candidate', candidate(7, PORT, 'FIRST'));
      bench.shell.emit('serial_auto_detect_candidate', candidate(6, '/dev/ttyUSB1', 'OLD'));
      return 7;
    });
    const store = freshStore();
    const run = store.startAutoDetect({ ports: [PORT] });
    await vi.advanceTimersByTimeAsync(100);
    expect([store.autoDetecting, store.effectiveConnected, store.ports]).toEqual([true, false, [PORT, '/dev/ttyUSB1']]);
    expect(store.autoDetectCandidates.map((c) => c.devEui)).toEqual(['FIRST']);
    bench.shell.emit('serial_auto_detect_candidate', candidate(7, PORT, 'LATER'));
    bench.shell.emit('serial_auto_detect_candidate', candidate(8, '/dev/ttyUSB1', 'NEWER'));
    bench.shell.emit('serial_auto_detect_complete', { sessionId: 6, canceled: true });
    expect(store.autoDetecting).toBe(true);
    bench.shell.emit('serial_auto_detect_complete', { sessionId: 7, canceled: false });
    await run;
    expect(store.autoDetectCandidates).toEqual([
      { port: PORT, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'LATER', deviceType: 33, deviceModel: 'RT-200' },
    ]);
    expect([store.autoDetecting, toasts.warning.mock.calls.length]).toEqual([false, 0]);
    expect(['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete'].map((e) => bench.shell.listeners(e))).toEqual([0, 0, 0]);
    expect(bench.shell.calls.slice(0, 3).map((c) => c.name)).toContain('cancel_serial_auto_detect');
  });

  it('keeps a device type and model the back end left out absent', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => {
      const { deviceType: _type, deviceModel: _model, ...bare } = candidate(4, PORT, 'BARE');
      bench.shell.emit('serial_auto_detect_candidate', bare);
      bench.shell.emit('serial_auto_detect_complete', { sessionId: 4, canceled: false });
      return 4;
    });
    const store = freshStore();
    const run = store.startAutoDetect({ ports: [PORT] });
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(store.autoDetectCandidates[0]).toEqual({ port: PORT, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'BARE' });
  });

  it('ends at once on a completion that came before the id, and says when nothing was found', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => {
      bench.shell.emit('serial_auto_detect_complete', { sessionId: 3, canceled: true });
      return 3;
    });
    const store = freshStore();
    const run = store.startAutoDetect();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(store.autoDetecting).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('No device detected. Click refresh to scan again or use manual connection.');
  });

  it('toasts a failed start unless silent', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => Promise.reject('busy'));
    const store = freshStore();
    const run = store.startAutoDetect();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(toasts.error).toHaveBeenCalledWith('Serial connection failed: busy');
    expect(store.autoDetecting).toBe(false);
  });

  it('ignores status events while detecting', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => 1);
    const store = freshStore();
    await store.bindTransportListeners();
    const run = store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(100);
    bench.shell.emit('transport_status', { connected: true, source: 0 });
    bench.shell.emit('transport_status', { connected: false, source: 0 });
    await vi.advanceTimersByTimeAsync(16);
    expect([store.connected, shown(store)]).toEqual([false, []]);
    await store.cancelAutoDetect();
    expect(store.autoDetectCanceling).toBe(true);
    bench.shell.emit('serial_auto_detect_complete', { sessionId: 1, canceled: true });
    await run;
    expect([store.autoDetecting, store.autoDetectCanceling]).toEqual([false, false]);
  });

  it('starts no session after a cancel during its clearing pause', async () => {
    const store = freshStore();
    const run = store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(50);
    await store.cancelAutoDetect();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(store.autoDetecting).toBe(false);
    expect(bench.shell.calls.some((c) => c.name === 'scan_serial_auto_detect_stream')).toBe(false);
  });

  it('ends a session whose start was under way when the cancel came', async () => {
    let started: (id: number) => void = () => {};
    bench.shell.on('scan_serial_auto_detect_stream', () => new Promise<number>((resolve) => (started = resolve)));
    bench.shell.on('cancel_serial_auto_detect', () => {
      bench.shell.emit('serial_auto_detect_complete', { sessionId: 5, canceled: true });
      return null;
    });
    const store = freshStore();
    const run = store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(100);
    await store.cancelAutoDetect();
    const cancels = () => bench.shell.calls.filter((c) => c.name === 'cancel_serial_auto_detect').length;
    const before = cancels();
    started(5);
    await run;
    expect(cancels()).toBe(before + 1);
    expect(store.autoDetecting).toBe(false);
  });

  it('refuses a connect while the back end does not end the detection within 3 s', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => 1);
    const store = freshStore();
    store.serialCfg.port = PORT;
    void store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(100);
    const connecting = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await connecting).toBe(false);
    expect(toasts.warning).toHaveBeenCalledWith('t:desktop.serialConnectPanel.scanning');
    expect(bench.shell.calls.some((c) => c.name === 'transport_connect')).toBe(false);
  });

  it('stops a detection that ends in time and then connects', async () => {
    bench.shell.on('scan_serial_auto_detect_stream', () => 1);
    bench.shell.on('cancel_serial_auto_detect', () => {
      setTimeout(() => bench.shell.emit('serial_auto_detect_complete', { sessionId: 1, canceled: true }), 200);
      return null;
    });
    const store = freshStore();
    store.serialCfg.port = PORT;
    void store.startAutoDetect({ silent: true });
    await vi.advanceTimersByTimeAsync(400);
    const connecting = store.connectSerial(t);
    await vi.advanceTimersByTimeAsync(400);
    expect(await connecting).toBe(true);
  });
});
