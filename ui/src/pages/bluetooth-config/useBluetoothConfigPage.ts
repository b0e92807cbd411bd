// The Bluetooth configuration page: the shared configuration page over the Bluetooth link. The
// Bluetooth adapter brings the hand-over from the home page with its one automatic read, the return
// home when the link drops, the read with its resumption of an unfinished upgrade, reboot, factory
// reset and restart-and-disconnect as the Bluetooth store runs them, and the device chooser and
// communication log among its dialogs. The link and every device operation are the store's.
import { ref, watch } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import type { DeviceTask } from '../config-page/pageRules';
import { errorText, type ConfigDialog, type ConfigLinkStore, type ConfigPageCommon } from '../config-page/pageTypes';
import { useConfigPage, type LinkAdapter, type LinkFlows, type SharedParts } from '../config-page/useConfigPage';
import type { PageState } from '../config-page/usePageState';
import { textOr } from '../config-page/pageRules';

/** What the page uses of the Bluetooth store (its state as Pinia unwraps it, and its actions). */
export interface BluetoothConfigStore {
  isConnected: boolean;
  isInitializing: boolean;
  activeTask: DeviceTask;
  taskProgress: number | null;
  initProgress: number | null;
  initStage: 'wake' | 'read';
  protocolParam: unknown;
  devices: unknown[];
  initRuntime(): void;
  consumePendingAutoRead(): boolean;
  wakeAndRead(): Promise<boolean>;
  writeConfig(config: never): Promise<{ changed: boolean; count: number }>;
  buildWriteCommands(config: never): Promise<string[]>;
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  disconnect(): Promise<void>;
  cancelReadOperation(): void;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  isTaskCanceledError(error: unknown): boolean;
  resetLinkTestState(): void;
  lorawanLinkTest(): Promise<boolean>;
  scriptLinkTest(): Promise<unknown>;
  rtuRelayControl(index: number, action: number): Promise<boolean>;
}

export interface BluetoothConfigPageOptions extends ConfigPageCommon {
  store: BluetoothConfigStore;
  /** Runs a function on a later turn of the event loop. */
  later(fn: () => void): void;
  /** Whether the firmware upgrade took over to finish an upgrade it left unfinished. */
  resumeUnfinishedUpgrade?(): boolean;
}

export const BLUETOOTH_DIALOGS: readonly ConfigDialog[] = ['terminal', 'logs', 'commandPreview', 'linkTest', 'transfer', 'confirmReset', 'firmware'];
/** The overlays that close when the page is left; the others close themselves. */
const CLOSED_ON_LEAVE = ['terminal', 'logs', 'commandPreview', 'transfer'] as const;

/** The Bluetooth store under the names the shared flows use; read at each use, so it stays live. */
function linkStore(store: BluetoothConfigStore): ConfigLinkStore {
  return {
    get connected() {
      return store.isConnected;
    },
    // A connect attempt is the device chooser's, not the page's.
    connecting: false,
    get isInitializing() {
      return store.isInitializing;
    },
    get activeTask() {
      return store.activeTask;
    },
    get taskProgress() {
      return store.taskProgress;
    },
    get initProgress() {
      return store.initProgress;
    },
    get initStage() {
      return store.initStage;
    },
    get protocolParam() {
      return store.protocolParam;
    },
    wakeAndRead: () => store.wakeAndRead(),
    writeConfig: (config) => store.writeConfig(config),
    buildWriteCommands: (config) => store.buildWriteCommands(config),
    reboot: () => store.reboot(),
    factoryReset: () => store.factoryReset(),
    isTaskCanceledError: (error) => store.isTaskCanceledError(error),
    clearProtocolSnapshot: () => store.clearProtocolSnapshot(),
    runPostReadStartupSequence: () => store.runPostReadStartupSequence(),
    resetLinkTestState: () => store.resetLinkTestState(),
    lorawanLinkTest: () => store.lorawanLinkTest(),
    scriptLinkTest: () => store.scriptLinkTest(),
    rtuRelayControl: (index, action) => store.rtuRelayControl(index, action),
  };
}

function bluetoothFlows(options: BluetoothConfigPageOptions, page: PageState, shared: SharedParts) {
  const { store, t, notify, logger, session } = options;
  const { dialogs, taskRunning, operation, onRoute, isCancel, adopt, forgetDevice } = page;
  const active = ref(false);
  const forceDialog = ref(false);
  /** The device chooser, which scans by itself (a missing adapter is named by the scan's failure). */
  const chooser = ref(false);

  watch(
    () => store.isConnected,
    (now, before) => {
      if (!active.value || !onRoute()) return;
      if (before && !now) {
        shared.stampDeviceOnline();
        // A read in progress closes the link itself when it fails; it reports that on its own.
        if (store.isInitializing || store.activeTask === 'read') return;
        store.devices = [];
        void options.replaceRoute(options.homeRoute);
        return;
      }
      if (now && !before && !taskRunning.value) options.later(() => void maybeAutoRead());
    },
  );

  watch(forceDialog, (on) => {
    if (on && active.value && onRoute() && !store.isConnected) store.devices = [];
  });

  // ---- entry ----
  async function maybeAutoRead(): Promise<void> {
    if (store.isConnected && !taskRunning.value && store.consumePendingAutoRead()) await read(true);
  }

  function takeEntry(): void {
    const fromHome = session.getItem(storageKeys.BLUETOOTH_CONFIG_ENTRY_FROM_HOME) === '1';
    const force = session.getItem(storageKeys.BLUETOOTH_CONFIG_FORCE_DIALOG) === '1';
    session.removeItem(storageKeys.BLUETOOTH_CONFIG_ENTRY_FROM_HOME);
    session.removeItem(storageKeys.BLUETOOTH_CONFIG_FORCE_DIALOG);
    if (!onRoute() || !fromHome) return;
    if (force) {
      forceDialog.value = true;
      return;
    }
    if (!store.isConnected && !store.isInitializing) return;
    forceDialog.value = false;
    void maybeAutoRead();
  }

  function mount(): void {
    store.initRuntime();
  }

  function activate(): void {
    active.value = true;
    page.shown.value = true;
    takeEntry();
  }

  function deactivate(): void {
    notify.dismissRestartRequired();
    for (const key of CLOSED_ON_LEAVE) dialogs[key] = false;
    active.value = false;
    page.shown.value = false;
  }

  function unmount(): void {
    operation.dispose();
    shared.stopFollowing();
  }

  // ---- read ----
  async function read(automatic = false): Promise<void> {
    if (!automatic) {
      notify.dismissRestartRequired();
      if (!store.isConnected && !store.isInitializing) {
        notify.warning(textOr(t, 'desktop.serialAssistantPage.notConnected', 'Connect a device first'));
        return;
      }
    }
    try {
      if (!(await store.wakeAndRead())) return;
      adopt(store.protocolParam);
      await options.resetForm();
      if (options.resumeUnfinishedUpgrade?.()) return;
      store.runPostReadStartupSequence().catch((e) => logger.warn('Post-read startup sequence failed', errorText(e)));
    } catch (e) {
      if (isCancel(e)) return;
      logger.error(automatic ? 'Auto read bluetooth config failed' : 'Read bluetooth config failed', errorText(e));
      notify.error(textOr(t, 'bluetooth.read_failed', 'Read failed'));
    }
  }

  // ---- restart, reset, disconnect ----
  async function factoryReset(): Promise<void> {
    notify.dismissRestartRequired();
    try {
      // The engine answers false when the frame could not go out: the device is unchanged.
      if (!(await store.factoryReset())) throw new Error('reset failed');
      forgetDevice();
      notify.success(textOr(t, 'config.reset_success', 'Factory reset completed'));
      void options.replaceRoute(options.homeRoute);
      await store.disconnect();
    } catch (e) {
      if (isCancel(e)) return;
      logger.error('Bluetooth reset failed', errorText(e));
      notify.error(textOr(t, 'config.reset_failed', 'Factory reset failed'));
    }
  }

  async function reboot(): Promise<void> {
    notify.dismissRestartRequired();
    try {
      if (!(await store.reboot())) throw new Error('restart failed');
      forgetDevice();
      notify.success(textOr(t, 'config.restart_success', 'Restart completed'));
      await store.disconnect();
    } catch (e) {
      if (isCancel(e)) return;
      logger.error('Bluetooth reboot failed', errorText(e));
      notify.error(textOr(t, 'config.restart_failed', 'Restart failed'));
    }
  }

  async function restartAndDisconnect(): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.isConnected) return;
    try {
      await store.reboot();
    } catch (e) {
      logger.warn('Reboot before disconnect failed:', errorText(e));
    }
    try {
      await store.disconnect();
    } catch (e) {
      logger.warn('Disconnect failed:', errorText(e));
    }
  }

  function cancelTask(): void {
    if (taskRunning.value) store.cancelReadOperation();
  }

  return {
    active,
    forceDialog,
    chooser,
    read: () => read(),
    connect: () => (chooser.value = true),
    disconnect: restartAndDisconnect,
    reboot,
    restartAndDisconnect,
    factoryReset,
    cancelTask,
    mount,
    activate,
    deactivate,
    unmount,
  } satisfies LinkFlows & Record<string, unknown>;
}

export function bluetoothLink(options: BluetoothConfigPageOptions): LinkAdapter<ReturnType<typeof bluetoothFlows>> {
  return {
    store: linkStore(options.store),
    dialogs: BLUETOOTH_DIALOGS,
    operationMask: false,
    // Without a snapshot the layout still needs a region and a battery level to draw its header.
    placeholder: { info: { region: 0, battery_level: 4 } },
    logs: { writeFailed: 'Write bluetooth config failed', previewFailed: 'Generate bluetooth save commands failed' },
    flows: (page, shared) => bluetoothFlows(options, page, shared),
  };
}

export function useBluetoothConfigPage(options: BluetoothConfigPageOptions) {
  return useConfigPage(options, bluetoothLink(options));
}
