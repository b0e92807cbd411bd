// The serial store's state: the public cells every part reads and writes, the flow state derived
// from them, and the few plain values parts hand to each other.
import { computed, ref, shallowRef } from 'vue';
import { connectAttempts, type SerialProbeCandidate, type TaskCells, type TerminalLogEntry } from '@/link';
import type { DeviceState, ProtocolParam } from '../../../protocol/generated/recordTypes';
import type { LorawanTxNotify } from '../../../protocol/reports';
import { SerialFlowState, type ChannelScanResult, type ChannelScanRound, type ChannelScanStatus, type SerialConfig, type SerialInitStage, type SerialTask } from './model';

export function createSerialState() {
  const serialCfg = ref<SerialConfig>({ port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
  const connecting = ref(false);
  const sending = ref(false);
  const connected = ref(false);
  const loadingPorts = ref(false);
  const rxShowHex = ref(false);
  const rxShowTime = ref(true);
  const rxShowYear = ref(false);
  const txSendHex = ref(true);
  const txAddCrlf = ref(false);
  const inputValue = ref('');
  const classicMode = ref(false);
  const ports = ref<string[]>([]);
  /** Appended in place once per display frame; a new array when its head was cut. */
  const logs = shallowRef<TerminalLogEntry[]>([]);
  const flowState = ref<SerialFlowState>(SerialFlowState.Idle);
  const protocolParam = shallowRef<ProtocolParam | null>(null);
  const deviceState = shallowRef<DeviceState | null>(null);
  const isInitializing = ref(false);
  const activeTask = ref<SerialTask>('none');
  const taskProgress = ref<number | null>(null);
  const initStage = ref<SerialInitStage>('wake');
  const initProgress = ref<number | null>(null);
  const autoDetecting = ref(false);
  const autoDetectCanceling = ref(false);
  const rovalineSafeSerialBound = ref(false);
  const exclusiveSessionActive = ref(false);
  const autoDetectCandidates = ref<SerialProbeCandidate[]>([]);
  const channelScanRunning = ref(false);
  const channelScanStatus = shallowRef<ChannelScanStatus | null>(null);
  const channelScanRound = shallowRef<ChannelScanRound | null>(null);
  const channelScanError = ref<number | null>(null);
  const channelScanResults = shallowRef<ChannelScanResult[]>([]);
  const channelScanLatest = shallowRef<Record<string, ChannelScanResult>>({});
  const channelScanHistory = shallowRef<Record<string, ChannelScanResult>>({});
  const lorawanTxNotifyActive = ref(false);
  const lorawanTxNotifyLast = shallowRef<LorawanTxNotify | null>(null);

  const effectiveConnected = computed(() => (autoDetecting.value ? false : connected.value));
  const getDeviceType = computed(() => Number(protocolParam.value?.info?.dev_type ?? 0) || 0);

  const taskCells: TaskCells<SerialTask, SerialInitStage> = { activeTask, taskProgress, isInitializing, initStage, initProgress };

  /** Plain values one part sets and another reads: when the link last opened, and a task's cancel flag. */
  const shared = { lastConnectAt: 0, taskCancel: false };
  /** The connects made so far, and the last one given up: a link opening after that is closed. */
  const attempts = connectAttempts({ value: 0 }, { value: 0 });

  function recomputeFlowState(): void {
    flowState.value = isInitializing.value
      ? SerialFlowState.Initializing
      : connecting.value && connected.value
        ? SerialFlowState.Disconnecting
        : connecting.value
          ? SerialFlowState.Connecting
          : connected.value
            ? SerialFlowState.Connected
            : SerialFlowState.Idle;
  }

  function dropSnapshots(): void {
    protocolParam.value = null;
    deviceState.value = null;
  }

  return {
    serialCfg,
    connecting,
    sending,
    connected,
    loadingPorts,
    rxShowHex,
    rxShowTime,
    rxShowYear,
    txSendHex,
    txAddCrlf,
    inputValue,
    classicMode,
    ports,
    logs,
    flowState,
    protocolParam,
    deviceState,
    isInitializing,
    activeTask,
    taskProgress,
    initStage,
    initProgress,
    autoDetecting,
    autoDetectCanceling,
    rovalineSafeSerialBound,
    exclusiveSessionActive,
    autoDetectCandidates,
    channelScanRunning,
    channelScanStatus,
    channelScanRound,
    channelScanError,
    channelScanResults,
    channelScanLatest,
    channelScanHistory,
    lorawanTxNotifyActive,
    lorawanTxNotifyLast,
    effectiveConnected,
    getDeviceType,
    taskCells,
    shared,
    attempts,
    recomputeFlowState,
    dropSnapshots,
  };
}

export type SerialState = ReturnType<typeof createSerialState>;
