// When the home page's Bluetooth views start a scan by themselves: the panel only when the store
// holds nothing and nothing runs; the manual dialog's card after a delay that depends on what just
// happened, checked again when the delay ends.
import { systemTimeScale } from '../../../../protocol/clock';

export interface BluetoothScanSource {
  isConnected: boolean;
  isScanning: boolean;
  scanPrepareRunning: boolean;
  connectAttempting: boolean;
  devices: readonly unknown[];
  startScan(seconds?: number): Promise<void>;
}

export interface ScanTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const HOME_SCAN_SECONDS = 10;

/** The home scan's length, at the automation time scale (a whole second at least, as the scan takes). */
export function homeScanSeconds(): number {
  return Math.max(1, Math.round(HOME_SCAN_SECONDS * systemTimeScale()));
}

/** The card's scan delays, in milliseconds, by what caused them. */
export const SCAN_DELAY_MS = { mount: 80, shown: 100, linkDropped: 260, connectFailed: 320, disconnected: 420 } as const;

export function panelWantsAutoScan(store: BluetoothScanSource): boolean {
  return !store.isConnected && !store.isScanning && !store.scanPrepareRunning && !store.connectAttempting && store.devices.length === 0;
}

const cardMayScan = (store: BluetoothScanSource) => !store.isConnected && !store.isScanning && !store.scanPrepareRunning;

/** One pending delayed scan at a time; a new schedule replaces the old one. */
export function createDelayedScan(store: BluetoothScanSource, visible: () => boolean, timers: ScanTimers) {
  let pending: unknown = null;

  function cancel(): void {
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  }

  function schedule(delayMs: number): void {
    cancel();
    if (!visible() || !cardMayScan(store)) return;
    pending = timers.setTimeout(() => {
      pending = null;
      if (visible() && cardMayScan(store)) void store.startScan(homeScanSeconds());
    }, delayMs);
  }

  return { schedule, cancel, isPending: () => pending !== null };
}
