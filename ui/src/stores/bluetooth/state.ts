// The Bluetooth store's state cells, the flow state derived from them, and the resets its parts share.
import { ref, shallowRef, watch } from 'vue';
import { BluetoothConnectionState, type BluetoothDeviceDto, type TaskCells } from '@/link';
import type { DeviceState, ProtocolParam } from '../../../protocol/generated/recordTypes';
import { BluetoothFlowState, DEFAULT_HEARTBEAT_SECONDS, type BluetoothInitStage, type BluetoothTask } from './model';

export function createBluetoothState() {
  const connectionState = ref<BluetoothConnectionState>(BluetoothConnectionState.Disconnected);
  const isConnected = ref(false);
  const devices = ref<BluetoothDeviceDto[]>([]);
  const isScanning = ref(false);
  const currentConfig = shallowRef<{ device_id: string } | null>(null);
  const currentDeviceName = ref('');
  const savedConfigs = shallowRef<Record<string, unknown>>({});
  const lastDeviceId = ref<string | null>(null);
  const lastDeviceName = ref<string | null>(null);
  const deviceState = shallowRef<DeviceState | null>(null);
  const protocolParam = shallowRef<ProtocolParam | null>(null);
  const isInitializing = ref(false);
  const activeTask = ref<BluetoothTask>('none');
  const taskProgress = ref<number | null>(null);
  const initProgress = ref<number | null>(null);
  const initStage = ref<BluetoothInitStage>('wake');
  const flowState = ref<BluetoothFlowState>(BluetoothFlowState.Idle);
  const connectAttempting = ref(false);
  const scanPrepareRunning = ref(false);
  const connectCancelRequested = ref(false);
  const connectEpoch = ref(0);
  const connectCancelEpoch = ref(0);
  const readCancelRequested = ref(false);
  const taskCancelRequested = ref(false);
  const pendingAutoRead = ref(false);
  const heartbeatIntervalSec = ref(DEFAULT_HEARTBEAT_SECONDS);
  const reconnectCooldownUntil = ref(0);

  const taskCells: TaskCells<BluetoothTask, BluetoothInitStage> = { activeTask, taskProgress, isInitializing, initStage, initProgress };

  function recomputeFlowState(): void {
    const previous = flowState.value;
    if (connectAttempting.value) flowState.value = BluetoothFlowState.Connecting;
    else if (isInitializing.value) flowState.value = BluetoothFlowState.Initializing;
    else if (previous === BluetoothFlowState.Disconnecting && !isConnected.value)
      flowState.value = isScanning.value ? BluetoothFlowState.Scanning : BluetoothFlowState.Idle;
    else if (connectionState.value === BluetoothConnectionState.Connecting) flowState.value = BluetoothFlowState.Connecting;
    else if (connectionState.value === BluetoothConnectionState.Connected) flowState.value = BluetoothFlowState.Connected;
    else flowState.value = isScanning.value ? BluetoothFlowState.Scanning : BluetoothFlowState.Idle;
  }
  // Every change of an input recomputes at once, so no part can forget to.
  watch([connectAttempting, isInitializing, isConnected, connectionState, isScanning], recomputeFlowState, { flush: 'sync' });

  function markDisconnected(forgetConfig: boolean): void {
    connectionState.value = BluetoothConnectionState.Disconnected;
    isConnected.value = false;
    if (forgetConfig) {
      currentConfig.value = null;
      currentDeviceName.value = '';
    }
  }

  /** Link and task fields back to "nothing connected, nothing running". */
  function clearLinkAndTask(): void {
    markDisconnected(true);
    connectAttempting.value = false;
    connectCancelRequested.value = false;
    pendingAutoRead.value = false;
    isInitializing.value = false;
    activeTask.value = 'none';
    taskProgress.value = null;
    initProgress.value = null;
    protocolParam.value = null;
    deviceState.value = null;
    recomputeFlowState();
  }

  return {
    connectionState,
    isConnected,
    devices,
    isScanning,
    currentConfig,
    currentDeviceName,
    savedConfigs,
    lastDeviceId,
    lastDeviceName,
    deviceState,
    protocolParam,
    isInitializing,
    activeTask,
    taskProgress,
    initProgress,
    initStage,
    flowState,
    connectAttempting,
    scanPrepareRunning,
    connectCancelRequested,
    connectEpoch,
    connectCancelEpoch,
    readCancelRequested,
    taskCancelRequested,
    pendingAutoRead,
    heartbeatIntervalSec,
    reconnectCooldownUntil,
    taskCells,
    recomputeFlowState,
    markDisconnected,
    clearLinkAndTask,
  };
}

export type BluetoothState = ReturnType<typeof createBluetoothState>;
