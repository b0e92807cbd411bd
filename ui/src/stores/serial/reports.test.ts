import { describe, expect, it, vi } from 'vitest';
import { ProtocolManager } from '../../../protocol/ProtocolManager';
import type { ChannelScanReport, LorawanTxNotify } from '../../../protocol/reports';
import { serialStoreBench } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { connectedStore } = bench;

describe('channel scan and transmit indicator', () => {
  it('batches results every 80 ms, keeps a mean per key and the last 96, and lights the indicator for 500 ms', async () => {
    let report: (r: ChannelScanReport) => void = () => {};
    let notice: (r: LorawanTxNotify) => void = () => {};
    vi.spyOn(ProtocolManager.prototype, 'on_channel_scan_report').mockImplementation((l) => ((report = l), () => true));
    vi.spyOn(ProtocolManager.prototype, 'on_lorawan_tx_notify').mockImplementation((l) => ((notice = l), () => true));
    const store = await connectedStore();
    const result = (channel: number, rssiAvg: number): ChannelScanReport => ({ raw: [], frameType: 'result', round: 1, channel, sf: 7, rssiAvg });
    report(result(0, -80));
    report(result(0, -91));
    expect([store.channelScanRunning, store.channelScanResults.length]).toEqual([true, 0]);
    await vi.advanceTimersByTimeAsync(80);
    expect(store.channelScanLatest['0-7'].rssiAvg).toBe(-91);
    expect(store.channelScanHistory['0-7'].rssiAvg).toBe(-85);
    for (let i = 0; i < 100; i++) report(result(1, -70));
    await vi.advanceTimersByTimeAsync(80);
    expect(store.channelScanResults.length).toBe(96);
    report({ raw: [], frameType: 'error', error: 2 });
    expect([store.channelScanError, store.channelScanRunning]).toEqual([2, false]);

    notice({ port: 2, length: 3, ack: false, nextHeartbeatStatus: 'unknown', nextHeartbeatMs: null, nextHeartbeatAt: null, receivedAt: 0, raw: [] });
    expect(store.lorawanTxNotifyActive).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect([store.lorawanTxNotifyActive, store.lorawanTxNotifyLast?.port]).toEqual([false, 2]);

    store.resetChannelScanData();
    expect([store.channelScanResults, store.channelScanLatest, store.channelScanHistory, store.channelScanError]).toEqual([[], {}, {}, null]);
  });
});
