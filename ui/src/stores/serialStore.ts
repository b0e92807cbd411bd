// The serial store: the front end's single owner of the serial link. It keeps the serial settings,
// the port list, the connection flags, the terminal log, the running device task with its progress,
// the engine's snapshots, the auto-detect candidates, the channel-scan results and the LoRaWAN
// transmit indicator, and runs every device operation through one link session. Its parts live in
// ./serial/ (one per concern); this file composes them into the store.
import { defineStore } from 'pinia';
import { defineRuntimeStore } from '@/platform/browser/runtimeStore';
import { onPageLeft } from '@/utils/pageLeft';
import { createAutoDetect } from './serial/autoDetect';
import { createDeviceTasks } from './serial/deviceTasks';
import { createExclusive } from './serial/exclusive';
import { createLink } from './serial/link';
import { isTaskCanceledError, SERIAL_REMOTE_ACTIONS, SERIAL_REMOTE_WRITABLE } from './serial/model';
import { createPorts } from './serial/ports';
import { createChannelScan, createTxIndicator } from './serial/reports';
import { createSessionOwner } from './serial/session';
import { createSerialState } from './serial/state';
import { createTerminal } from './serial/terminal';

export * from '@/link';
export type { LinkTransport as ProtocolTransport } from '@/link';
export type { LifecycleStatistics } from '../../protocol/reports';
export * from './serial/model';

// In a browser page the same id gives the remote store that mirrors the desktop's (runtimeStore).
export const useSerialStore = defineRuntimeStore(
  'serial',
  defineStore('serial', () => {
    const state = createSerialState();
    const terminal = createTerminal(state);
    const ports = createPorts(state);
    const autoDetect = createAutoDetect(state, ports.applyPortList);
    // The session reports to parts made after it; they exist by the time it is first used.
    const owner = createSessionOwner(state, {
      onLinkLost: () => link.onLinkLost(),
      onLateLink: () => link.closeLateLink(),
      onChannelScanReport: (report) => channelScan.onChannelScanReport(report),
      onLorawanTxNotify: (report) => txIndicator.onLorawanTxNotify(report),
    });
    const channelScan = createChannelScan(state, owner);
    const txIndicator = createTxIndicator(state);
    const tasks = createDeviceTasks(state, owner);
    const link = createLink(state, {
      owner,
      resolveConnectPort: ports.resolveConnectPort,
      loadPorts: ports.loadPorts,
      stopAutoDetect: () => autoDetect.stopAutoDetect(),
      addLog: terminal.addLog,
      resetLinkTestState: tasks.resetLinkTestState,
      resetChannelScanData: channelScan.resetChannelScanData,
      clearTxIndicator: txIndicator.clearTxIndicator,
      cancelCurrentTask: tasks.cancelCurrentTask,
    });
    const exclusive = createExclusive(state, {
      owner,
      stopPortWatcher: ports.stopPortWatcher,
      stopAutoDetect: autoDetect.stopAutoDetect,
      disconnectSerial: link.disconnectSerial,
      unbindTransportListeners: link.unbindTransportListeners,
      wakeDevice: tasks.wakeDevice,
    });

    link.syncWithBackend();
    // A left document lists no more ports, takes no more records and lets its log go.
    onPageLeft(() => {
      ports.stopPortWatcher();
      link.unbindTransportListeners();
      txIndicator.clearTxIndicator();
      terminal.clearLogs();
    });

    return {
      // state
      serialCfg: state.serialCfg,
      connecting: state.connecting,
      sending: state.sending,
      connected: state.connected,
      loadingPorts: state.loadingPorts,
      rxShowHex: state.rxShowHex,
      rxShowTime: state.rxShowTime,
      rxShowYear: state.rxShowYear,
      txSendHex: state.txSendHex,
      txAddCrlf: state.txAddCrlf,
      inputValue: state.inputValue,
      classicMode: state.classicMode,
      ports: state.ports,
      logs: state.logs,
      flowState: state.flowState,
      protocolParam: state.protocolParam,
      deviceState: state.deviceState,
      isInitializing: state.isInitializing,
      activeTask: state.activeTask,
      taskProgress: state.taskProgress,
      initStage: state.initStage,
      initProgress: state.initProgress,
      autoDetecting: state.autoDetecting,
      autoDetectCanceling: state.autoDetectCanceling,
      rovalineSafeSerialBound: state.rovalineSafeSerialBound,
      exclusiveSessionActive: state.exclusiveSessionActive,
      autoDetectCandidates: state.autoDetectCandidates,
      channelScanRunning: state.channelScanRunning,
      channelScanStatus: state.channelScanStatus,
      channelScanRound: state.channelScanRound,
      channelScanError: state.channelScanError,
      channelScanResults: state.channelScanResults,
      channelScanLatest: state.channelScanLatest,
      channelScanHistory: state.channelScanHistory,
      lorawanTxNotifyActive: state.lorawanTxNotifyActive,
      lorawanTxNotifyLast: state.lorawanTxNotifyLast,
      // getters
      effectiveConnected: state.effectiveConnected,
      getDeviceType: state.getDeviceType,
      // actions
      loadPorts: ports.loadPorts,
      connectSerial: link.connectSerial,
      connectSerialCandidate: link.connectSerialCandidate,
      disconnectSerial: link.disconnectSerial,
      disconnect: link.disconnectSerial,
      toggleConnection: link.toggleConnection,
      startAutoDetect: autoDetect.startAutoDetect,
      cancelAutoDetect: autoDetect.cancelAutoDetect,
      stopAutoDetect: autoDetect.stopAutoDetect,
      clearAutoDetectCandidates: autoDetect.clearAutoDetectCandidates,
      sendData: terminal.sendData,
      clearLogs: terminal.clearLogs,
      saveLogs: terminal.saveLogs,
      wakeDevice: tasks.wakeDevice,
      wakeAndRead: tasks.wakeAndRead,
      readAll: tasks.readAll,
      writeConfig: tasks.writeConfig,
      buildWriteCommands: tasks.buildWriteCommands,
      factoryReset: tasks.factoryReset,
      reboot: tasks.reboot,
      rtuRelayControl: tasks.rtuRelayControl,
      calibrateSensor: tasks.calibrateSensor,
      refreshRealtimeDataOnce: tasks.refreshRealtimeDataOnce,
      runPostReadStartupSequence: tasks.runPostReadStartupSequence,
      lorawanLinkTest: tasks.lorawanLinkTest,
      scriptLinkTest: tasks.scriptLinkTest,
      dtuRoundTest: tasks.dtuRoundTest,
      lifecycleStatistics: tasks.lifecycleStatistics,
      startChannelScan: channelScan.startChannelScan,
      stopChannelScan: channelScan.stopChannelScan,
      queryChannelScan: channelScan.queryChannelScan,
      resetChannelScanData: channelScan.resetChannelScanData,
      resetLinkTestState: tasks.resetLinkTestState,
      clearProtocolSnapshot: tasks.clearProtocolSnapshot,
      cancelCurrentTask: tasks.cancelCurrentTask,
      acquireExclusiveSerialSession: exclusive.acquireExclusiveSerialSession,
      releaseExclusiveSerialSession: exclusive.releaseExclusiveSerialSession,
      sendRaw: tasks.sendRaw,
      addLog: terminal.addLog,
      initRuntime: () => void owner.ensureSession(),
      bindTransportListeners: link.bindTransportListeners,
      unbindTransportListeners: link.unbindTransportListeners,
      startPortWatcher: ports.startPortWatcher,
      stopPortWatcher: ports.stopPortWatcher,
      isTaskCanceledError,
      getOtaBridge: exclusive.getOtaBridge,
    };
  }),
  { actions: SERIAL_REMOTE_ACTIONS, writable: SERIAL_REMOTE_WRITABLE },
);

export type SerialStore = ReturnType<typeof useSerialStore>;
