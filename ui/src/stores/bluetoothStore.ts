// The Bluetooth store: the front end's single owner of the Bluetooth LE link. It keeps the scan's
// device list, the link and attempt flags, the running task with its progress and the engine's
// snapshots, and runs every device operation through one link session. Its parts live in
// ./bluetooth/ (state, link flows, device tasks); this file composes them into the store.
import { defineStore } from 'pinia';
import { computed } from 'vue';
import { defineRuntimeStore } from '@/platform/browser/runtimeStore';
import { createBluetoothLink } from './bluetooth/link';
import { BLUETOOTH_REMOTE_ACTIONS, BLUETOOTH_REMOTE_WRITABLE, isTaskCanceledError } from './bluetooth/model';
import { createBluetoothState } from './bluetooth/state';
import { createBluetoothTasks } from './bluetooth/tasks';

export * from './bluetooth/model';
export type { BluetoothDeviceDto } from '@/link';

// In a browser page the same id gives the remote store that mirrors the desktop's (runtimeStore).
export const useBluetoothStore = defineRuntimeStore(
  'bluetoothStore',
  defineStore('bluetoothStore', () => {
    const s = createBluetoothState();
    const link = createBluetoothLink(s);
    const tasks = createBluetoothTasks(s, link);
    link.releaseOrphanedLink();

    return {
      // state
      connectionState: s.connectionState,
      isConnected: s.isConnected,
      devices: s.devices,
      isScanning: s.isScanning,
      currentConfig: s.currentConfig,
      currentDeviceName: s.currentDeviceName,
      savedConfigs: s.savedConfigs,
      lastDeviceId: s.lastDeviceId,
      lastDeviceName: s.lastDeviceName,
      deviceState: s.deviceState,
      protocolParam: s.protocolParam,
      isInitializing: s.isInitializing,
      activeTask: s.activeTask,
      taskProgress: s.taskProgress,
      initProgress: s.initProgress,
      initStage: s.initStage,
      flowState: s.flowState,
      connectAttempting: s.connectAttempting,
      scanPrepareRunning: s.scanPrepareRunning,
      connectCancelRequested: s.connectCancelRequested,
      connectEpoch: s.connectEpoch,
      connectCancelEpoch: s.connectCancelEpoch,
      readCancelRequested: s.readCancelRequested,
      taskCancelRequested: s.taskCancelRequested,
      pendingAutoRead: s.pendingAutoRead,
      heartbeatIntervalSec: s.heartbeatIntervalSec,
      reconnectCooldownUntil: s.reconnectCooldownUntil,
      // getters
      getDevices: computed(() => s.devices.value),
      getConnectionState: computed(() => s.connectionState.value),
      isDeviceConnected: computed(() => s.isConnected.value),
      getCurrentConfig: computed(() => s.currentConfig.value),
      getCurrentDeviceName: computed(() => s.currentDeviceName.value),
      getSavedConfig: computed(() => (id: string) => s.savedConfigs.value[id] ?? null),
      getSavedConfigs: computed(() => s.savedConfigs.value),
      getLastDevice: computed(() => ({ id: s.lastDeviceId.value, name: s.lastDeviceName.value })),
      getDeviceState: computed(() => s.deviceState.value),
      getProtocolParam: computed(() => s.protocolParam.value),
      getDeviceType: computed(() => Number(s.protocolParam.value?.info?.dev_type ?? 0) || 0),
      isInitLoading: computed(() => s.isInitializing.value),
      getActiveTask: computed(() => s.activeTask.value),
      getTaskProgress: computed(() => s.taskProgress.value),
      getInitStage: computed(() => s.initStage.value),
      getInitProgress: computed(() => s.initProgress.value),
      getFlowState: computed(() => s.flowState.value),
      getHeartbeatIntervalSec: computed(() => s.heartbeatIntervalSec.value),
      getPendingAutoRead: computed(() => s.pendingAutoRead.value),
      // actions
      initRuntime: link.initRuntime,
      setHeartbeatInterval: link.setHeartbeatInterval,
      startScan: link.startScan,
      stopScan: link.stopScan,
      connect: link.connect,
      wakeAndRead: tasks.wakeAndRead,
      connectAndInit: tasks.connectAndInit,
      consumePendingAutoRead: tasks.consumePendingAutoRead,
      disconnect: link.disconnect,
      cancelConnectionAttempt: link.cancelConnectionAttempt,
      cancelReadOperation: tasks.cancelReadOperation,
      readAll: tasks.readAll,
      writeConfig: tasks.writeConfig,
      buildWriteCommands: tasks.buildWriteCommands,
      rtuRelayControl: tasks.rtuRelayControl,
      calibrateSensor: tasks.calibrateSensor,
      factoryReset: tasks.factoryReset,
      reboot: tasks.reboot,
      lorawanLinkTest: tasks.lorawanLinkTest,
      runPostReadStartupSequence: tasks.runPostReadStartupSequence,
      dtuRoundTest: tasks.dtuRoundTest,
      scriptLinkTest: tasks.scriptLinkTest,
      lifecycleStatistics: tasks.lifecycleStatistics,
      resetLinkTestState: tasks.resetLinkTestState,
      clearProtocolSnapshot: tasks.clearProtocolSnapshot,
      isTaskCanceledError,
      sendRaw: tasks.sendRaw,
      getOtaBridge: tasks.getOtaBridge,
      /** Milliseconds the next connect still waits after the last disconnect. */
      getReconnectCooldownRemainingMs: () => Math.max(0, s.reconnectCooldownUntil.value - Date.now()),
    };
  }),
  { actions: BLUETOOTH_REMOTE_ACTIONS, writable: BLUETOOTH_REMOTE_WRITABLE },
);

export type BluetoothStore = ReturnType<typeof useBluetoothStore>;
