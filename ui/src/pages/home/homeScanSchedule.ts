// The quiet automatic search: scans scheduled after a delay, the one retry after an empty scan, and
// waiting for a running detection to stop before a flow takes the port. Its waits run on the
// page's clock, which automation may speed up.
import { ref, type Ref } from 'vue';
import { sleep, systemClock, type TimerHandle } from '../../../protocol/clock';
import { probeOrder } from './homeCandidates';
import { SCAN_DELAY, type HomeSerialStore, type ScanRequest } from './homeSerialTypes';

const DETECT_STOP_POLL_MS = 60;
const DETECT_STOP_LIMIT_MS = 1800;

export interface ScanScheduleContext {
  serial: HomeSerialStore;
  browserMode: boolean;
  homeReady: Ref<boolean>;
  production: Ref<boolean>;
  /** Awaits the gate; true when serial actions may run. */
  serialAllowed(): Promise<boolean>;
}

export function createScanSchedule({ serial, browserMode, homeReady, production, serialAllowed }: ScanScheduleContext) {
  const scanScheduled = ref(false);
  let scanTimer: TimerHandle | null = null;
  let scanGeneration = 0;

  function cancelScheduledScan(): void {
    if (scanTimer !== null) systemClock.clearTimer(scanTimer);
    scanTimer = null;
    scanScheduled.value = false;
    scanGeneration++;
  }

  function scheduleScan(request: ScanRequest = {}): void {
    if (browserMode) return;
    cancelScheduledScan();
    const generation = scanGeneration;
    scanScheduled.value = true;
    scanTimer = systemClock.setTimer(() => {
      scanTimer = null;
      scanScheduled.value = false;
      if (generation !== scanGeneration || !homeReady.value) return;
      void runScheduledScan(request, generation);
    }, request.delay ?? SCAN_DELAY.entry);
  }

  async function runScheduledScan(request: ScanRequest, generation: number): Promise<void> {
    await quietScan(request.ports ?? serial.ports);
    if (!request.retryOnEmpty || generation !== scanGeneration) return;
    if (serial.connected || serial.autoDetecting || serial.autoDetectCandidates.length > 0) return;
    const list = await freshPortList();
    // A scan finds nothing at most twice in a row; then the page waits for the user or new ports.
    if (generation === scanGeneration && list.length > 0) scheduleScan({ ports: list, delay: SCAN_DELAY.retry });
  }

  async function quietScan(ports: readonly string[]): Promise<void> {
    if (!production.value) return;
    const list = probeOrder(ports, serial.serialCfg.port);
    if (list.length === 0 || serial.connected || serial.connecting || serial.autoDetecting) return;
    await serial.startAutoDetect({ ports: list, silent: true });
  }

  async function freshPortList(): Promise<string[]> {
    if (!(await serialAllowed())) return [];
    await serial.loadPorts(null);
    return probeOrder(serial.ports, serial.serialCfg.port);
  }

  async function waitForDetectionStop(): Promise<void> {
    if (!serial.autoDetecting) return;
    await serial.cancelAutoDetect();
    const started = systemClock.now();
    while (serial.autoDetecting && systemClock.now() - started < DETECT_STOP_LIMIT_MS) await sleep(systemClock, DETECT_STOP_POLL_MS);
  }

  return { scanScheduled, scheduleScan, cancelScheduledScan, freshPortList, waitForDetectionStop };
}
