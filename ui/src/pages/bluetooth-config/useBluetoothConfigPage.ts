// The Bluetooth configuration page's state and flows: the two copies of the device's configuration
// (edited, and as last read), the hand-over from the home page with its one automatic read, the
// return home when the link drops, read, save, command preview, restart and factory reset. The link
// and every device operation are the Bluetooth store's; the collaborators come in as arguments so the
// flows run under a fake store and fake timers. The pure rules are the serial page's (pageRules).
import { computed, reactive, ref, watch } from 'vue';
import { configsDiffer } from '@/config/comparableConfig';
import type { Timers } from '@/config/operations';
import { plainCopy } from '@/utils/merge-three-way';
import { storageKeys } from '@/utils/storage-keys';
import {
  adoptSnapshot,
  applyEdit,
  dangerousActionsAllowed,
  deviceTypeOf,
  hasSnapshot as snapshotExists,
  headerSummary,
  lorawanTestStatus,
  progressPercent,
  progressTitle,
  scriptTestStatus,
  signalInfo,
  supportsScriptTest,
  textOr,
  type ConfigCopy,
  type DeviceTask,
  type Lookup,
} from '../serial-config/pageRules';
import { errorText, type Notifier, type PageLogger, type SessionStore } from '../serial-config/pageTypes';
import { useConfigImport } from '../serial-config/useConfigImport';
import { useSavePreview } from '../serial-config/useSavePreview';
import { useSnapshotFollow } from '../serial-config/useSnapshotFollow';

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
  buildWriteCommands(config: never): string[];
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  disconnect(): Promise<void>;
  cancelReadOperation(): void;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  isTaskCanceledError(error: unknown): boolean;
}

export type BluetoothDialog = 'terminal' | 'logs' | 'commandPreview' | 'linkTest' | 'transfer' | 'confirmReset' | 'firmware';

export interface BluetoothConfigPageOptions {
  store: BluetoothConfigStore;
  t: Lookup;
  notify: Notifier;
  logger: PageLogger;
  session: SessionStore;
  /** Runs a function on a later turn of the event loop. */
  later(fn: () => void): void;
  timers: Timers;
  /** The device's heartbeat period, for the device-connected indicator. */
  heartbeatPeriodMs(deviceType: number): number;
  currentPath(): string;
  replaceRoute(path: string): unknown;
  route: string;
  homeRoute: string;
  resetForm(): unknown;
  copyText(text: string): Promise<void>;
  /** Whether the firmware upgrade took over to finish an upgrade it left unfinished. */
  resumeUnfinishedUpgrade?(): boolean;
}

export function useBluetoothConfigPage(options: BluetoothConfigPageOptions) {
  const { store, t, notify, logger, session } = options;

  // ---- state ----
  const edited = ref<ConfigCopy>({});
  const configOld = ref<ConfigCopy>({});
  const lastDeviceType = ref(0);
  const writing = ref(false);
  const active = ref(false);
  const forceDialog = ref(false);
  const dialogs = reactive<Record<BluetoothDialog, boolean>>({
    terminal: false,
    logs: false,
    commandPreview: false,
    linkTest: false,
    transfer: false,
    confirmReset: false,
    firmware: false,
  });
  const deviceOnline = ref(false);

  // ---- derived ----
  const snapshot = computed(() => store.protocolParam);
  const hasSnapshot = computed(() => snapshotExists(snapshot.value));
  const deviceType = computed(() => deviceTypeOf(snapshot.value) || lastDeviceType.value || 0);
  const connected = computed(() => store.isConnected || store.isInitializing);
  const taskRunning = computed(() => store.isInitializing || store.activeTask !== 'none');
  const dangerousAllowed = computed(() => dangerousActionsAllowed({ connected: store.isConnected, initializing: store.isInitializing }));
  const hasPendingChanges = computed(() => {
    try {
      return configsDiffer(deviceType.value, edited.value, configOld.value);
    } catch {
      return false;
    }
  });
  // Without a snapshot the layout still needs a region and a battery level to draw its header.
  const layoutConfig = computed<ConfigCopy>(() => (Object.keys(edited.value).length > 0 ? edited.value : { info: { region: 0, battery_level: 4 } }));
  const overview = computed(() => headerSummary(snapshot.value, edited.value, t));
  const liveSource = computed(() => (hasSnapshot.value ? (snapshot.value as ConfigCopy) : edited.value));
  const lorawanStatus = computed(() => lorawanTestStatus(snapshot.value));
  const scriptStatus = computed(() => scriptTestStatus(snapshot.value));
  const signal = computed(() => signalInfo(snapshot.value));
  const scriptTestSupported = computed(() => supportsScriptTest(deviceType.value));
  const versionInfo = computed(() => ((snapshot.value as ConfigCopy | null)?.info as ConfigCopy | undefined)?.version ?? null);
  const lastHeartbeatTs = computed(() => Number((snapshot.value as ConfigCopy | null)?.heartbeat_ts) || 0);
  const deviceModel = computed(() => String((snapshot.value as ConfigCopy | null)?.device_model ?? ''));
  const maskTitle = computed(() => progressTitle(t, store.activeTask, store.isInitializing, store.initStage));
  const maskProgress = computed(() => progressPercent(store.taskProgress, store.initProgress));

  const onRoute = () => options.currentPath() === options.route;
  const isCancel = (e: unknown) => store.isTaskCanceledError(e);

  // ---- following the device ----
  // The store changes its snapshot in place, hence the deep watch.
  const { stampDeviceOnline, stop: stopOnline } = useSnapshotFollow({
    state: { edited, configOld, lastDeviceType, deviceOnline, hasSnapshot, deviceType, taskRunning },
    snapshot: () => store.protocolParam,
    deep: true,
    linked: () => store.isConnected,
    timers: options.timers,
    heartbeatPeriodMs: options.heartbeatPeriodMs,
  });

  const { previewCommands, previewSave, copyCommand } = useSavePreview({
    store,
    t,
    notify,
    logger,
    copyText: options.copyText,
    edited,
    show: () => (dialogs.commandPreview = true),
    failureLog: 'Generate bluetooth save commands failed',
  });
  const { importConfig } = useConfigImport({ t, notify, logger, edited, deviceType });

  watch(
    () => store.isConnected,
    (now, before) => {
      if (!active.value || !onRoute()) return;
      if (before && !now) {
        stampDeviceOnline();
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
    takeEntry();
  }

  function unmount(): void {
    stopOnline();
  }

  function deactivate(): void {
    notify.dismissRestartRequired();
    for (const key of ['terminal', 'logs', 'commandPreview', 'transfer'] as const) dialogs[key] = false;
    active.value = false;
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
      edited.value = adoptSnapshot(store.protocolParam);
      configOld.value = adoptSnapshot(store.protocolParam);
      await options.resetForm();
      if (options.resumeUnfinishedUpgrade?.()) return;
      store.runPostReadStartupSequence().catch((e) => logger.warn('Post-read startup sequence failed', errorText(e)));
    } catch (e) {
      if (isCancel(e)) return;
      logger.error(automatic ? 'Auto read bluetooth config failed' : 'Read bluetooth config failed', errorText(e));
      notify.error(textOr(t, 'bluetooth.read_failed', 'Read failed'));
    }
  }

  // ---- edit and save ----
  function change(payload: { path: string; value: unknown }): void {
    const next = plainCopy(edited.value);
    applyEdit(next, payload.path, payload.value);
    edited.value = next;
  }

  function restore(): void {
    edited.value = plainCopy(configOld.value);
  }

  async function write(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(textOr(t, 'msg.no_changes', 'No changes to save'));
      return;
    }
    writing.value = true;
    try {
      await store.writeConfig(plainCopy(edited.value) as never);
      configOld.value = plainCopy(edited.value);
      notify.restartRequired({ onRestart: () => restartAndDisconnect() });
    } catch (e) {
      if (isCancel(e)) return;
      const detail = errorText(e);
      logger.error('Write bluetooth config failed', detail);
      const title = textOr(t, 'config.save_failed', 'Save failed');
      if (detail && detail !== 'write config failed') notify.errorDetail(title, detail);
      else notify.error(title);
    } finally {
      writing.value = false;
    }
  }

  // ---- restart, reset, disconnect ----
  function forgetDevice(): void {
    store.clearProtocolSnapshot();
    void options.resetForm();
  }

  async function factoryReset(): Promise<void> {
    notify.dismissRestartRequired();
    try {
      await store.factoryReset();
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
      await store.reboot();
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
    edited,
    configOld,
    writing,
    active,
    forceDialog,
    dialogs,
    previewCommands,
    deviceOnline,
    hasSnapshot,
    deviceType,
    connected,
    taskRunning,
    dangerousAllowed,
    hasPendingChanges,
    layoutConfig,
    overview,
    liveSource,
    lorawanStatus,
    scriptStatus,
    signal,
    scriptTestSupported,
    versionInfo,
    lastHeartbeatTs,
    deviceModel,
    maskTitle,
    maskProgress,
    mount,
    unmount,
    importConfig,
    activate,
    deactivate,
    read,
    change,
    restore,
    write,
    previewSave,
    copyCommand,
    factoryReset,
    reboot,
    restartAndDisconnect,
    cancelTask,
  };
}
