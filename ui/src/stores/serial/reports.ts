// What the device reports on its own: channel-scan frames, batched into the shown tables, and the
// LoRaWAN transmit notices that light the indicator for a moment.
import type { ChannelScanReport, LorawanTxNotify } from '../../../protocol/reports';
import type { ChannelScanSelection } from '../../../protocol/operations';
import type { ChannelScanResult } from './model';
import type { SerialSessionOwner } from './session';
import type { SerialState } from './state';

const CHANNEL_SCAN_RESULT_LIMIT = 96;
const CHANNEL_SCAN_BATCH_MS = 80;
const TX_NOTIFY_ON_MS = 500;

export function createChannelScan(state: SerialState, owner: SerialSessionOwner) {
  const { channelScanRunning, channelScanStatus, channelScanRound, channelScanError, channelScanResults, channelScanLatest, channelScanHistory } = state;
  let channelScanTimer: ReturnType<typeof setTimeout> | null = null;
  let pendingLatest: Record<string, ChannelScanResult> = {};
  let pendingHistory: Record<string, ChannelScanResult> = {};
  let pendingResults: ChannelScanResult[] = [];
  const rssiSums = new Map<string, { sum: number; count: number }>();

  function flushChannelScan(): void {
    if (channelScanTimer !== null) clearTimeout(channelScanTimer);
    channelScanTimer = null;
    channelScanLatest.value = { ...channelScanLatest.value, ...pendingLatest };
    channelScanHistory.value = { ...channelScanHistory.value, ...pendingHistory };
    if (pendingResults.length > 0) channelScanResults.value = [...channelScanResults.value, ...pendingResults].slice(-CHANNEL_SCAN_RESULT_LIMIT);
    pendingLatest = {};
    pendingHistory = {};
    pendingResults = [];
  }

  function onChannelScanReport(report: ChannelScanReport): void {
    switch (report.frameType) {
      case 'status':
        channelScanStatus.value = report;
        channelScanRunning.value = report.state === 1;
        break;
      case 'result': {
        channelScanRunning.value = true;
        const key = `${report.channel}-${report.sf}`;
        pendingLatest[key] = report;
        const sums = rssiSums.get(key) ?? { sum: 0, count: 0 };
        sums.sum += Number(report.rssiAvg) || 0;
        sums.count += 1;
        rssiSums.set(key, sums);
        pendingHistory[key] = { ...report, rssiAvg: Math.round(sums.sum / Math.max(1, sums.count)) };
        pendingResults.push(report);
        if (channelScanTimer === null) channelScanTimer = setTimeout(flushChannelScan, CHANNEL_SCAN_BATCH_MS);
        break;
      }
      case 'round_done':
        channelScanRound.value = report;
        break;
      case 'error':
        channelScanError.value = report.error;
        channelScanRunning.value = report.error === 1;
        break;
    }
  }

  function resetChannelScanData(): void {
    if (channelScanTimer !== null) clearTimeout(channelScanTimer);
    channelScanTimer = null;
    pendingLatest = {};
    pendingHistory = {};
    pendingResults = [];
    rssiSums.clear();
    channelScanStatus.value = null;
    channelScanRound.value = null;
    channelScanError.value = null;
    channelScanResults.value = [];
    channelScanLatest.value = {};
    channelScanHistory.value = {};
  }

  async function startChannelScan(range: ChannelScanSelection = {}): Promise<boolean> {
    const engine = await owner.requireConnected().engineReady();
    resetChannelScanData();
    channelScanRunning.value = false;
    const ok = await engine.channel_scan_start(range);
    if (ok) channelScanRunning.value = true;
    return ok;
  }

  async function stopChannelScan(): Promise<boolean> {
    const engine = await owner.requireConnected().engineReady();
    const ok = await engine.channel_scan_stop();
    if (ok) channelScanRunning.value = false;
    return ok;
  }

  async function queryChannelScan(): Promise<boolean> {
    const engine = await owner.requireConnected().engineReady();
    return engine.channel_scan_query();
  }

  return { onChannelScanReport, resetChannelScanData, startChannelScan, stopChannelScan, queryChannelScan };
}

export function createTxIndicator(state: SerialState) {
  const { lorawanTxNotifyActive, lorawanTxNotifyLast } = state;
  let txNotifyTimer: ReturnType<typeof setTimeout> | null = null;

  function onLorawanTxNotify(report: LorawanTxNotify): void {
    lorawanTxNotifyLast.value = report;
    lorawanTxNotifyActive.value = true;
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = setTimeout(() => {
      txNotifyTimer = null;
      lorawanTxNotifyActive.value = false;
    }, TX_NOTIFY_ON_MS);
  }

  function clearTxIndicator(): void {
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = null;
    lorawanTxNotifyActive.value = false;
    lorawanTxNotifyLast.value = null;
  }

  return { onLorawanTxNotify, clearTxIndicator };
}

export type SerialChannelScan = ReturnType<typeof createChannelScan>;
export type SerialTxIndicator = ReturnType<typeof createTxIndicator>;
