// Auto-detect: the back end probes the ports and baud rates for a device and streams what it finds;
// the store keeps the candidates of its own detection session.
import { t as i18nT } from '@/i18n';
import type { Unlisten } from '@/platform/native';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import {
  DataSource,
  DeviceLinkApi,
  errorText,
  sleep,
  type SerialAutoDetectCandidateEvent,
  type SerialAutoDetectCompleteEvent,
  type SerialAutoDetectPortsEvent,
  type SerialProbeCandidate,
} from '@/link';
import type { AutoDetectOptions } from './model';
import type { SerialPorts } from './ports';
import type { SerialState } from './state';

const AUTO_DETECT_STOP_WAIT_MS = 3_000;
const AUTO_DETECT_STOP_POLL_MS = 60;
const AUTO_DETECT_CLEAR_PAUSE_MS = 100;
const AUTO_DETECT_CONCURRENCY = 4;
const NO_DEVICE_FALLBACK = '未探测到匹配设备，请检查连接或端口占用。';

// The back end leaves out the device type and model it could not read: they stay absent here
// (a card shows an absent type as type 0), never NaN or an empty model.
function candidateFrom(event: SerialAutoDetectCandidateEvent): SerialProbeCandidate {
  return {
    port: String(event.port ?? ''),
    baud: Number(event.baud),
    dataBits: Number(event.dataBits),
    stopBits: Number(event.stopBits),
    parityBits: Number(event.parityBits),
    devEui: String(event.devEui ?? ''),
    ...(typeof event.deviceType === 'number' ? { deviceType: event.deviceType } : {}),
    ...(typeof event.deviceModel === 'string' ? { deviceModel: event.deviceModel } : {}),
  };
}

export function createAutoDetect(state: SerialState, applyPortList: SerialPorts['applyPortList']) {
  const { serialCfg, connected, connecting, autoDetecting, autoDetectCanceling, autoDetectCandidates, rovalineSafeSerialBound, exclusiveSessionActive, recomputeFlowState, dropSnapshots } = state;
  let autoDetectCancel = false;

  async function startAutoDetect(options: AutoDetectOptions = {}): Promise<void> {
    if (rovalineSafeSerialBound.value || autoDetecting.value || connected.value || exclusiveSessionActive.value) return;
    autoDetecting.value = true;
    autoDetectCancel = false;
    autoDetectCandidates.value = [];
    dropSnapshots();
    recomputeFlowState();
    const removers: Unlisten[] = [];
    const removeListeners = () => removers.splice(0).forEach((remove) => remove());
    try {
      try {
        await DeviceLinkApi.cancelSerialAutoDetect();
      } catch {
        // nothing was running
      }
      if (!connected.value) {
        try {
          await DeviceLinkApi.disconnectTransport(DataSource.Serial);
        } catch {
          // nothing was open
        }
      }
      await sleep(AUTO_DETECT_CLEAR_PAUSE_MS);
      // A cancel that came during the clearing found no session to end: start none.
      if (autoDetectCancel) return;

      // Events can come before the command returns the session id: keep them until it is known.
      let sessionId: number | null = null;
      const early = { ports: [] as SerialAutoDetectPortsEvent[], candidates: [] as SerialAutoDetectCandidateEvent[], completed: new Set<number>() };
      let finish: () => void = () => {};
      const completed = new Promise<void>((resolve) => (finish = resolve));
      const onPorts = (e: SerialAutoDetectPortsEvent) => {
        if (autoDetectCancel) return;
        applyPortList(e.ports);
      };
      const onCandidate = (e: SerialAutoDetectCandidateEvent) => {
        if (autoDetectCancel) return;
        const candidate = candidateFrom(e);
        const list = autoDetectCandidates.value;
        autoDetectCandidates.value = list.some((c) => c.port === candidate.port)
          ? list.map((c) => (c.port === candidate.port ? candidate : c))
          : [...list, candidate];
      };
      removers.push(
        await DeviceLinkApi.onSerialAutoDetectPorts((e) => {
          if (sessionId === null) early.ports.push(e);
          else if (e?.sessionId === sessionId) onPorts(e);
        }),
      );
      removers.push(
        await DeviceLinkApi.onSerialAutoDetectCandidate((e) => {
          if (sessionId === null) early.candidates.push(e);
          else if (e?.sessionId === sessionId) onCandidate(e);
        }),
      );
      removers.push(
        await DeviceLinkApi.onSerialAutoDetectComplete((e: SerialAutoDetectCompleteEvent) => {
          if (sessionId === null) early.completed.add(e?.sessionId);
          else if (e?.sessionId === sessionId) finish();
        }),
      );
      const id = await DeviceLinkApi.scanSerialAutoDetectStream(
        { ...serialCfg.value },
        options.ports ?? null,
        options.bauds ?? null,
        AUTO_DETECT_CONCURRENCY,
      );
      sessionId = id;
      // A cancel that came while the session was starting reached no session: end this one now.
      if (autoDetectCancel) {
        try {
          await DeviceLinkApi.cancelSerialAutoDetect();
        } catch {
          // the session ends by itself
        }
      }
      for (const e of early.ports) if (e?.sessionId === id) onPorts(e);
      for (const e of early.candidates) if (e?.sessionId === id) onCandidate(e);
      if (!early.completed.has(id)) await completed;
      removeListeners();
      if (autoDetectCandidates.value.length === 0 && !autoDetectCancel && !options.silent) {
        notify.warning(i18nT('desktop.serialConnectPanel.noDeviceDetected') || NO_DEVICE_FALLBACK);
      }
    } catch (e) {
      console.error('Auto detect failed', e);
      if (!options.silent) notify.error(`${i18nT('desktop.serialAssistantPage.connectFailed')}: ${errorText(e, 'auto detect failed')}`);
    } finally {
      removeListeners();
      autoDetecting.value = false;
      autoDetectCancel = false;
      autoDetectCanceling.value = false;
      connected.value = false;
      connecting.value = false;
      dropSnapshots();
      recomputeFlowState();
    }
  }

  async function cancelAutoDetect(): Promise<void> {
    if (!autoDetecting.value) return;
    autoDetectCancel = true;
    autoDetectCanceling.value = true;
    connected.value = false;
    connecting.value = false;
    dropSnapshots();
    recomputeFlowState();
    try {
      await DeviceLinkApi.cancelSerialAutoDetect();
    } catch {
      // the session ends by itself
    }
  }

  async function stopAutoDetect(limitMs = AUTO_DETECT_STOP_WAIT_MS): Promise<void> {
    if (!autoDetecting.value) return;
    const started = Date.now();
    await cancelAutoDetect();
    while (autoDetecting.value && Date.now() - started < limitMs) await sleep(AUTO_DETECT_STOP_POLL_MS);
    if (autoDetecting.value) appLogger.warn('[SerialStore] stop auto-detect timed out; waiting for backend cleanup');
  }

  function clearAutoDetectCandidates(): void {
    autoDetectCandidates.value = [];
  }

  return { startAutoDetect, cancelAutoDetect, stopAutoDetect, clearAutoDetectCandidates };
}

export type SerialAutoDetect = ReturnType<typeof createAutoDetect>;
