// The serial configuration page's state and flows: the two copies of the device's configuration,
// the operation record the outside harness reads, and connect, read, save, command preview,
// restart, factory reset, the entry from the home page and the return home when the link drops.
// Everything goes through the serial store; the page has no link logic of its own. The
// collaborators come in as arguments, so the flows run under a fake store and fake timers.
// Each concern is a composable beside this file; this one composes them into the page's API.
import type { SerialConfigPageOptions } from './pageTypes';
import { useDeviceFollow } from './useDeviceFollow';
import { useDeviceTests } from './useDeviceTests';
import { useEditAndSave } from './useEditAndSave';
import { usePageEntry } from './usePageEntry';
import { usePageState } from './usePageState';
import { useReadAndConnect } from './useReadAndConnect';
import { useRestartAndReset } from './useRestartAndReset';

export type { DialogName, Notifier, PageLogger, ReadOptions, SerialConfigPageOptions, SerialConfigStore, SessionStore } from './pageTypes';
export { AUTO_DETECT_STOP_POLL_MS, AUTO_DETECT_STOP_WAIT_MS, CONNECT_MIN_BUSY_MS, ENTRY_READ_LIMIT_MS, READ_SUCCESS_TOAST_MS } from './useReadAndConnect';
export { HOME_ENTRY_OPERATION_ID, PORT_LISTING_DELAY_MS, SAFE_ENTRY_OPERATION_ID } from './usePageEntry';

export function useSerialConfigPage(options: SerialConfigPageOptions) {
  const page = usePageState(options);
  const follow = useDeviceFollow(options, page);
  const reading = useReadAndConnect(options, page);
  const restarting = useRestartAndReset(options, page);
  const editing = useEditAndSave(options, page, () => restarting.restartAndDisconnect());
  const tests = useDeviceTests(options, page);
  const entry = usePageEntry(options, page, {
    entryRead: reading.entryRead,
    autoConnect: reading.autoConnect,
    runLorawanLinkTest: tests.runLorawanLinkTest,
    runScriptLinkTest: tests.runScriptLinkTest,
    stopFollowing: follow.stop,
  });
  const { edited, configOld, op, writing, shown, dialogs, linkTestMode, deviceOnline } = page;
  const { hasSnapshot, deviceType, displayDeviceType, operationReady, connected, connecting, connectionState, dangerousAllowed, hasPendingChanges, pendingState } = page;
  const { modelText, overview, liveSource, lorawanStatus, scriptStatus, signal, scriptTestSupported, enabledScript, versionInfo, lastHeartbeatTs } = page;
  const { nextHeartbeatAt, nextHeartbeatStatus, taskRunning, maskShown, maskClosable, maskTitle, maskProgress, closeDialogs } = page;
  const { read_, entryRead, connect, autoDetect } = reading;
  const { change, updateConfig, importConfig, restoreConfigurationAfterUpgrade, restore, write, previewCommands, previewSave, copyCommand } = editing;
  const { restartAndDisconnect, restartKeepingLink, reboot, askReset, factoryReset, cancelTask } = restarting;
  const { runLorawanLinkTest, runScriptLinkTest, startChannelScan, stopChannelScan, relayControl } = tests;
  const { takeEntry, mount, activate, deactivate, unmount, openDialog } = entry;

  return {
    // state
    edited,
    configOld,
    op,
    writing,
    shown,
    dialogs,
    linkTestMode,
    previewCommands,
    deviceOnline,
    // derived
    hasSnapshot,
    deviceType,
    displayDeviceType,
    operationReady,
    connected,
    connecting,
    connectionState,
    dangerousAllowed,
    hasPendingChanges,
    pendingState,
    modelText,
    overview,
    liveSource,
    lorawanStatus,
    scriptStatus,
    signal,
    scriptTestSupported,
    enabledScript,
    versionInfo,
    lastHeartbeatTs,
    nextHeartbeatAt,
    nextHeartbeatStatus,
    taskRunning,
    maskShown,
    maskClosable,
    maskTitle,
    maskProgress,
    // flows
    readConfig: read_,
    entryRead,
    connect,
    autoDetect,
    change,
    updateConfig,
    importConfig,
    restoreConfigurationAfterUpgrade,
    restore,
    write,
    previewSave,
    copyCommand,
    restartAndDisconnect,
    restartKeepingLink,
    reboot,
    askReset,
    factoryReset,
    cancelTask,
    runLorawanLinkTest,
    runScriptLinkTest,
    startChannelScan,
    stopChannelScan,
    relayControl,
    openDialog,
    closeDialogs,
    takeEntry,
    mount,
    activate,
    deactivate,
    unmount,
  };
}
