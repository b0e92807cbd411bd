import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setSystemTimeScale } from '../../../../protocol/clock';
import { createDelayedScan, homeScanSeconds, panelWantsAutoScan, SCAN_DELAY_MS, type BluetoothScanSource } from './bluetoothScan';

const idle = (over: Partial<BluetoothScanSource> = {}): BluetoothScanSource => ({
  isConnected: false,
  isScanning: false,
  scanPrepareRunning: false,
  connectAttempting: false,
  devices: [],
  startScan: vi.fn(async () => {}),
  ...over,
});
const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the panel scans by itself', () => {
  it.each([
    ['an empty, idle store', {}, true],
    ['devices in the store (even foreign ones)', { devices: [{ name: 'Speaker' }] }, false],
    ['a link', { isConnected: true }, false],
    ['a running scan', { isScanning: true }, false],
    ['the pre-scan teardown', { scanPrepareRunning: true }, false],
    ['a connect attempt', { connectAttempting: true }, false],
  ])('with %s: %s', (_n, over, wanted) => expect(panelWantsAutoScan(idle(over))).toBe(wanted));
});

describe('the home scan', () => {
  afterEach(() => setSystemTimeScale(1));

  it.each([
    [1, 10],
    [0.5, 5],
    [0.01, 1],
  ])('at time scale %s lasts %i s', (scale, seconds) => {
    setSystemTimeScale(scale);
    expect(homeScanSeconds()).toBe(seconds);
  });
});

describe('the manual dialog card scans after its delay', () => {
  it.each(Object.entries(SCAN_DELAY_MS))('%s: %i ms, a 10-second scan', async (_cause, delay) => {
    const store = idle();
    createDelayedScan(store, () => true, timers).schedule(delay);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(store.startScan).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(store.startScan).toHaveBeenCalledWith(10);
  });

  it('a new schedule replaces the pending one, and cancel (closing the dialog) drops it', async () => {
    const store = idle();
    const scan = createDelayedScan(store, () => true, timers);
    scan.schedule(SCAN_DELAY_MS.connectFailed);
    scan.schedule(SCAN_DELAY_MS.disconnected);
    await vi.advanceTimersByTimeAsync(400);
    expect(store.startScan).not.toHaveBeenCalled();
    scan.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.startScan).not.toHaveBeenCalled();
  });

  it.each([
    ['it turned invisible', { visible: false }],
    ['a link came up', { connect: true }],
  ])('checks again when the delay ends: nothing when %s', async (_n, change) => {
    const store = idle();
    let visible = true;
    createDelayedScan(store, () => visible, timers).schedule(80);
    if ('visible' in change) visible = false;
    if ('connect' in change) store.isConnected = true;
    await vi.advanceTimersByTimeAsync(100);
    expect(store.startScan).not.toHaveBeenCalled();
  });
});
