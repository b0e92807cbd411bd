// The serial configuration page's state and flows: the two copies of the device's configuration,
// the operation record the outside harness reads, and connect, read, save, command preview,
// restart, factory reset, the entry from the home page and the return home when the link drops.
// Everything goes through the serial store; the page has no link logic of its own. The
// collaborators come in as arguments, so the flows run under a fake store and fake timers.

import { computed, reactive, ref, shallowRef, watch, type Ref } from 'vue';
import { configsDiffer, pendingChangesState } from '@/config/comparableConfig';
import { ImportRefusedError, applyCheckedImport, applyImport, describeImportProblem } from '@/config/configTransfer';
import {
  CONFIG_WRITE_FAILED,
  OPERATION_CANCELLED,
  OperationRecord,
  SERIAL_CONFIG_READ_FAILED,
  SERIAL_CONNECT_FAILED,
  SERIAL_RESTART_FAILED,
  configDisconnectOperation,
  configReadOperation,
  newOperationId,
  type OperationOutcome,
  type Timers,
} from '@/config/operations';
import { storageKeys } from '@/utils/storage-keys';
import { plainCopy } from '@/utils/merge-three-way';
import { getByPath } from '@/utils/data-path';
import { safeBoundEntryOperation, takeHomeEntryResult, takeSafeBoundEntryResult } from '@/pages/serialConfigHomeEntry';
import {
  adoptSnapshot,
  applyEdit,
  dangerousActionsAllowed,
  deviceModelText,
  deviceOnlineWindowMs,
  deviceTypeOf,
  followSnapshot,
  hasEnabledScript,
  hasSnapshot as snapshotExists,
  headerSummary,
  lorawanTestStatus,
  mergeInto,
  operationReady as canOperate,
  progressPercent,
  progressTitle,
  scriptTestStatus,
  signalInfo,
  supportsScriptTest,
  textOr,
  type ConfigCopy,
  type DeviceTask,
  type Lookup,
} from './pageRules';

/** What the page uses of the serial store (the store's state as Pinia unwraps it, and its actions). */
export interface SerialConfigStore {
  connected: boolean;
  connecting: boolean;
  isInitializing: boolean;
  activeTask: DeviceTask;
  taskProgress: number | null;
  initProgress: number | null;
  initStage: 'wake' | 'read';
  protocolParam: unknown;
  serialCfg: { port: string; baud: number };
  autoDetecting: boolean;
  /** The program is bound to one serial port for the outside harness; the home page does not scan then. */
  rovalineSafeSerialBound?: boolean;
  autoDetectCandidates: ReadonlyArray<{ port: string; deviceModel?: string }>;
  lorawanTxNotifyLast: { nextHeartbeatAt?: number; nextHeartbeatStatus?: string } | null;
  bindTransportListeners(): Promise<void>;
  loadPorts(t?: Lookup | null): Promise<void>;
  connectSerial(t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  connectSerialCandidate(candidate: never, t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  disconnect(t?: Lookup | null): Promise<void>;
  startAutoDetect(options: { ports?: string[] | null; bauds?: number[] | null; silent?: boolean }): Promise<void>;
  cancelAutoDetect(): Promise<void>;
  clearAutoDetectCandidates(): void;
  wakeAndRead(options?: { timeoutMs?: number }): Promise<boolean>;
  readAll(options?: { timeoutMs?: number }): Promise<boolean>;
  writeConfig(config: never): Promise<{ changed: boolean; count: number }>;
  buildWriteCommands(config: never): string[];
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  cancelCurrentTask(): void;
  isTaskCanceledError(error: unknown): boolean;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  resetLinkTestState(): void;
  lorawanLinkTest(): Promise<boolean>;
  scriptLinkTest(): Promise<unknown>;
  startChannelScan(options: Record<string, number>): Promise<boolean>;
  stopChannelScan(): Promise<boolean>;
  resetChannelScanData(): void;
  rtuRelayControl(index: number, action: number): Promise<boolean>;
}

export interface Notifier {
  success(text: string, ms?: number): void;
  warning(text: string, ms?: number): void;
  error(text: string, ms?: number): void;
  errorDetail(text: string, detail: string): void;
  restartRequired(options: { onRestart: () => unknown }): void;
  dismissRestartRequired(): void;
}

export interface PageLogger {
  info(text: string, details?: unknown): void;
  warn(text: string, details?: unknown): void;
  error(text: string, details?: unknown): void;
}

export interface SessionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SerialConfigPageOptions {
  store: SerialConfigStore;
  t: Lookup;
  notify: Notifier;
  logger: PageLogger;
  session: SessionStore;
  timers: Timers;
  /** The route now shown; the page acts on entries and link loss only while it is its own. */
  currentPath: () => string;
  replaceRoute(path: string): unknown;
  /** The page's own route. */
  route: string;
  homeRoute: string;
  /** The classic view is in use (its rules differ in a few flows). */
  isClassic: Ref<boolean>;
  /** Selects the form's first section. */
  resetForm(): unknown;
  /** Copies a text to the clipboard; rejects when it cannot. */
  copyText(text: string): Promise<void>;
  /** The device's heartbeat period, for the device-connected indicator. */
  heartbeatPeriodMs(deviceType: number): number;
}

export const CONNECT_MIN_BUSY_MS = 150;
export const ENTRY_READ_LIMIT_MS = 18_000;
export const AUTO_DETECT_STOP_WAIT_MS = 1_800;
export const AUTO_DETECT_STOP_POLL_MS = 80;
export const READ_SUCCESS_TOAST_MS = 1_500;
export const PORT_LISTING_DELAY_MS = 100;
export const HOME_ENTRY_OPERATION_ID = 'serial-config-home-entry';
export const SAFE_ENTRY_OPERATION_ID = 'rovaline-safe-entry';

export interface ReadOptions {
  silent?: boolean;
  raiseCancel?: boolean;
  timeoutMs?: number;
  skipWake?: boolean;
}

export type DialogName = 'terminal' | 'commandPreview' | 'linkTest' | 'channelScan' | 'transfer' | 'decoder' | 'firmware' | 'confirmReset';

const errorText = (e: unknown, fallback = ''): string => {
  if (e instanceof Error) return e.message || fallback;
  if (typeof e === 'string') return e || fallback;
  return fallback;
};

export function useSerialConfigPage(options: SerialConfigPageOptions) {
  const { store, t, notify, logger, session, timers } = options;

  // ---- state ----
  const edited = ref<ConfigCopy>({});
  const configOld = ref<ConfigCopy>({});
  const lastDeviceType = ref(0);
  const operation = new OperationRecord(timers);
  const op = operation.state;
  const writing = ref(false);
  const shown = ref(false);
  const dialogs = reactive<Record<DialogName, boolean>>({
    terminal: false,
    commandPreview: false,
    linkTest: false,
    channelScan: false,
    transfer: false,
    decoder: false,
    firmware: false,
    confirmReset: false,
  });
  const linkTestMode = ref<'lorawan' | 'script'>('lorawan');
  const previewCommands = shallowRef<string[]>([]);
  const deviceOnline = ref(false);
  let entryGuard = false;
  let readInFlight: Promise<boolean> | null = null;
  let closingLink = false;
  let pendingEntry: { normal?: ReturnType<typeof takeHomeEntryResult>; safe?: ReturnType<typeof takeSafeBoundEntryResult>; fromHome: boolean; connectDirect: boolean } | null = null;
  let listingTimer: unknown = null;
  let onlineTimer: unknown = null;

  // ---- derived ----
  const snapshot = computed(() => store.protocolParam);
  const hasSnapshot = computed(() => snapshotExists(snapshot.value));
  const deviceType = computed(() => deviceTypeOf(snapshot.value) || lastDeviceType.value || 0);
  const displayDeviceType = computed(() => deviceTypeOf(snapshot.value));
  const taskRunning = computed(() => store.isInitializing || store.activeTask !== 'none');
  const operationReady = computed(() =>
    canOperate({ connected: store.connected, hasSnapshot: hasSnapshot.value, initializing: store.isInitializing, activeTask: store.activeTask }),
  );
  const connected = computed(() => store.connected || store.isInitializing);
  const connecting = computed(() => store.connecting || store.isInitializing);
  const connectionState = computed(() => (store.connected ? 'connected' : 'disconnected'));
  const dangerousAllowed = computed(() => dangerousActionsAllowed({ connected: store.connected, initializing: store.isInitializing }));
  const hasPendingChanges = computed(() => configsDiffer(deviceType.value, edited.value, configOld.value));
  const pendingState = computed(() =>
    pendingChangesState({
      operationReady: operationReady.value,
      connecting: connecting.value,
      writing: writing.value,
      operationBusy: op.state === 'busy' || configReadOperation.state === 'busy',
      config: edited.value,
      configOld: configOld.value,
    }),
  );
  const modelText = computed(() => deviceModelText(snapshot.value, store.autoDetectCandidates, store.serialCfg.port));
  const overview = computed(() => headerSummary(snapshot.value, edited.value, t));
  const liveSource = computed(() => (hasSnapshot.value ? (snapshot.value as ConfigCopy) : edited.value));
  const lorawanStatus = computed(() => lorawanTestStatus(snapshot.value));
  const scriptStatus = computed(() => scriptTestStatus(snapshot.value));
  const signal = computed(() => signalInfo(snapshot.value));
  const scriptTestSupported = computed(() => supportsScriptTest(deviceType.value));
  const enabledScript = computed(() => hasEnabledScript(edited.value, configOld.value));
  const versionInfo = computed(() => ((snapshot.value as ConfigCopy | null)?.info as ConfigCopy | undefined)?.version ?? null);
  const lastHeartbeatTs = computed(() => Number((snapshot.value as ConfigCopy | null)?.heartbeat_ts) || 0);
  const nextHeartbeatAt = computed(() => Number(store.lorawanTxNotifyLast?.nextHeartbeatAt) || 0);
  const nextHeartbeatStatus = computed(() => store.lorawanTxNotifyLast?.nextHeartbeatStatus ?? 'unknown');
  const maskShown = computed(() => op.state === 'busy' || taskRunning.value);
  const maskClosable = computed(() => taskRunning.value);
  const maskTitle = computed(() => progressTitle(t, store.activeTask, store.isInitializing, store.initStage));
  const maskProgress = computed(() => progressPercent(store.taskProgress, store.initProgress));

  // ---- helpers ----
  const isCancel = (e: unknown) => store.isTaskCanceledError(e);
  const sleep = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));
  const onRoute = () => options.currentPath() === options.route;

  function adopt(param: unknown): void {
    edited.value = adoptSnapshot(param);
    configOld.value = adoptSnapshot(param);
  }

  function forgetDevice(): void {
    lastDeviceType.value = 0;
    store.clearProtocolSnapshot();
    edited.value = {};
    configOld.value = {};
    void options.resetForm();
  }

  function closeDialogs(): void {
    for (const key of Object.keys(dialogs) as DialogName[]) dialogs[key] = false;
  }

  function finish(id: string, outcome: OperationOutcome, code = ''): void {
    operation.finish(id, outcome, code);
  }

  // ---- following the device ----
  watch(
    () => store.protocolParam,
    (param) => {
      const type = deviceTypeOf(param);
      if (type > 0) lastDeviceType.value = type;
      const next = followSnapshot({ edited: edited.value, read: configOld.value }, param);
      edited.value = next.edited;
      configOld.value = next.read;
      stampDeviceOnline();
    },
  );

  function stampDeviceOnline(): void {
    if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
    onlineTimer = null;
    if (!store.connected || !hasSnapshot.value) {
      deviceOnline.value = false;
      return;
    }
    deviceOnline.value = true;
    const window = deviceOnlineWindowMs(options.heartbeatPeriodMs(deviceType.value));
    const expire = () => {
      onlineTimer = null;
      // A running task holds the link: the device is not silent, it is not asked.
      if (taskRunning.value && store.connected) onlineTimer = timers.setTimeout(expire, window);
      else deviceOnline.value = false;
    };
    onlineTimer = timers.setTimeout(expire, window);
  }

  watch(
    () => store.connected,
    (now, before) => {
      if (now || !before) return;
      if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
      onlineTimer = null;
      deviceOnline.value = false;
      if (closingLink || !shown.value || !onRoute()) return;
      // The link went away by itself: every dialog closes; the modern view goes home.
      closeDialogs();
      if (options.isClassic.value) return;
      session.setItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN, '1');
      void options.replaceRoute(options.homeRoute);
    },
  );

  // ---- read ----
  function read_(opts: ReadOptions = {}): Promise<boolean> {
    notify.dismissRestartRequired();
    if (readInFlight) return readInFlight;
    const running = runRead(opts);
    readInFlight = running;
    const clear = () => {
      if (readInFlight === running) readInFlight = null;
    };
    running.then(clear, clear);
    return running;
  }

  async function runRead(opts: ReadOptions): Promise<boolean> {
    const silent = opts.silent ?? false;
    Object.assign(configReadOperation, { id: newOperationId(), state: 'busy' });
    if (!store.connected && !store.isInitializing) {
      configReadOperation.state = 'failed';
      if (!silent) notify.warning(textOr(t, 'desktop.serialAssistantPage.notConnected', 'Please connect serial device first'));
      return false;
    }
    try {
      const limit = opts.timeoutMs === undefined ? {} : { timeoutMs: opts.timeoutMs };
      const ok = opts.skipWake ? await store.readAll(limit) : await store.wakeAndRead(limit);
      if (ok) {
        adopt(store.protocolParam);
        await options.resetForm();
        configReadOperation.state = hasSnapshot.value ? 'succeeded' : 'failed';
        if (!silent) notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
        store.runPostReadStartupSequence().catch((e) => logger.warn(`Post-read startup sequence failed: ${errorText(e, String(e))}`));
        return true;
      }
      configReadOperation.state = 'failed';
      if (!silent) {
        logger.warn('Read config returned false without exception');
        notify.error(textOr(t, 'msg.read_failed', 'Read failed'));
      }
      return false;
    } catch (e) {
      if (isCancel(e)) {
        configReadOperation.state = 'cancelled';
        if (opts.raiseCancel) throw e;
        return false;
      }
      configReadOperation.state = 'failed';
      logger.error('Read config failed', errorText(e));
      if (!silent) notify.error(textOr(t, 'msg.read_failed', 'Read failed'));
      return false;
    }
  }

  /** The read that follows an entry: one operation, the entry's time limit, its own toasts. */
  async function entryRead(skipWake: boolean): Promise<void> {
    const id = operation.start();
    try {
      if (!(await read_({ silent: true, raiseCancel: true, timeoutMs: ENTRY_READ_LIMIT_MS, skipWake }))) throw new Error('serial configuration read failed');
      await options.resetForm();
      finish(id, 'succeeded');
      notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      finish(id, 'failed', SERIAL_CONFIG_READ_FAILED);
      notify.error(t('msg.read_failed_connected'));
    }
  }

  // ---- connect ----
  async function connect(): Promise<void> {
    if (store.connected || store.connecting || store.isInitializing) return;
    notify.dismissRestartRequired();
    const id = operation.start();
    // The busy state shows at least this long, so a fast failure is seen as one.
    await sleep(0);
    const waited = timers.now() - operation.startedAt;
    if (waited < CONNECT_MIN_BUSY_MS) await sleep(CONNECT_MIN_BUSY_MS - waited);
    if (!operation.isCurrentBusy(id)) return;
    try {
      if (!(await store.connectSerial(t, { silent: true }))) throw new Error('serial connect failed');
      if (!(await read_({ silent: true, raiseCancel: true }))) throw new Error('serial read failed');
      finish(id, 'succeeded');
      notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
      } else if (store.connected) {
        finish(id, 'failed', SERIAL_CONFIG_READ_FAILED);
        notify.error(t('msg.read_failed_connected'));
      } else {
        finish(id, 'failed', SERIAL_CONNECT_FAILED);
        notify.error(textOr(t, 'bluetooth.connectFailed', 'Connect failed'));
      }
    }
  }

  async function stopAutoDetect(): Promise<void> {
    if (!store.autoDetecting) return;
    const started = timers.now();
    await store.cancelAutoDetect();
    while (store.autoDetecting && timers.now() - started < AUTO_DETECT_STOP_WAIT_MS) await sleep(AUTO_DETECT_STOP_POLL_MS);
  }

  /** Auto-detect on the given ports (all, current first, when none given); a single answer is connected and read. */
  async function autoDetect(ports: string[] | null, bauds: number[] | null, connectSingle: boolean): Promise<void> {
    if (store.connected || store.connecting) return;
    try {
      await stopAutoDetect();
      store.clearAutoDetectCandidates();
      let list = ports;
      if (!list) {
        await store.loadPorts(null);
        const all = [...((store as unknown as { ports?: string[] }).ports ?? [])];
        const current = store.serialCfg.port;
        list = current && all.includes(current) ? [current, ...all.filter((p) => p !== current)] : all;
      }
      await store.startAutoDetect({ ports: list, bauds, silent: true });
      const found = store.autoDetectCandidates;
      if (!connectSingle || found.length !== 1 || store.connected) return;
      if (!(await store.connectSerialCandidate(found[0] as never, t, { silent: true }))) return;
      if (!(await read_())) notify.error(textOr(t, 'bluetooth.read_failed', 'Read failed'));
    } catch (e) {
      logger.error('Auto detect serial failed', errorText(e));
      notify.error(textOr(t, 'desktop.serialAssistantPage.connectFailed', 'Auto detect failed'));
    }
  }

  async function autoConnect(connectDirect: boolean): Promise<void> {
    if (entryGuard) return;
    entryGuard = true;
    if (store.connected) {
      await entryRead(false);
      return;
    }
    if (connectDirect) {
      await stopAutoDetect();
      if (!(await store.connectSerial(t, { silent: true }))) {
        await store.disconnect(null).catch(() => undefined);
        notify.error(textOr(t, 'bluetooth.connectFailed', 'Connect failed'));
        return;
      }
      await entryRead(false);
      return;
    }
    const port = store.serialCfg.port;
    if (port) await autoDetect([port], [store.serialCfg.baud], true);
    if (!store.connected) await autoDetect(null, null, true);
  }

  // ---- edit ----
  function change(payload: { path: string; value: unknown }): void {
    const next = plainCopy(edited.value);
    applyEdit(next, payload.path, payload.value);
    edited.value = next;
  }

  function updateConfig(partial: unknown): void {
    const next = plainCopy(edited.value);
    mergeInto(next, partial);
    edited.value = next;
  }

  function restore(): void {
    edited.value = plainCopy(configOld.value);
  }

  // ---- import ----
  /**
   * Merges the groups taken from a file into the working copy. A file whose values the device
   * cannot take (a plan its capabilities refuse, a value that does not fit its field) changes
   * nothing: the notice names the first bad value and the caller saves nothing.
   */
  function importConfig(selection: unknown): boolean {
    try {
      edited.value = applyCheckedImport(edited.value, selection as ConfigCopy, deviceType.value);
      return true;
    } catch (e) {
      const title = textOr(t, 'config.transfer_import_failed', 'Failed to import configuration');
      if (e instanceof ImportRefusedError) {
        logger.warn('Import config refused', e.message);
        notify.errorDetail(title, describeImportProblem(e.problems[0], t));
      } else {
        logger.error('Import config failed', errorText(e));
        notify.errorDetail(title, errorText(e, title));
      }
      return false;
    }
  }

  /**
   * After a firmware upgrade: wake and read the device again, put the configuration saved before
   * the upgrade onto what the new firmware reports (its device type decides which paths go), write
   * it, and keep it as the new baseline.
   */
  async function restoreConfigurationAfterUpgrade(saved: unknown): Promise<void> {
    const ok = await store.wakeAndRead({});
    const fresh = store.protocolParam;
    if (!ok || !snapshotExists(fresh)) throw new Error('ota.dialog.restore_config_read_failed');
    const merged = applyImport(plainCopy(fresh as ConfigCopy), saved as ConfigCopy, deviceTypeOf(fresh));
    await store.writeConfig(plainCopy(merged) as never);
    adopt(merged);
  }

  // ---- save ----
  async function write(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(textOr(t, 'msg.no_changes', 'No changes detected'));
      return;
    }
    notify.dismissRestartRequired();
    const id = operation.start();
    writing.value = true;
    try {
      const result = await store.writeConfig(plainCopy(edited.value) as never);
      // The working copy as it is now: what the device published meanwhile has been merged into it.
      configOld.value = plainCopy(edited.value);
      finish(id, 'succeeded');
      // Nothing went out (the store has said so): there is nothing to restart for.
      if (result?.changed !== false) notify.restartRequired({ onRestart: () => restartAndDisconnect() });
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      const detail = errorText(e);
      logger.error('Write config failed:', detail);
      finish(id, 'failed', CONFIG_WRITE_FAILED);
      const title = textOr(t, 'config.save_failed', 'Save failed');
      if (detail && detail !== 'write config failed') notify.errorDetail(title, detail);
      else notify.error(title);
    } finally {
      writing.value = false;
    }
  }

  function previewSave(): void {
    try {
      const frames = store.buildWriteCommands(plainCopy(edited.value) as never);
      if (frames.length === 0) {
        notify.warning(textOr(t, 'config.no_pending_changes', 'No pending changes to generate commands'));
        return;
      }
      previewCommands.value = frames;
      dialogs.commandPreview = true;
    } catch (e) {
      const detail = errorText(e);
      logger.error('Generate save commands failed', detail);
      const title = textOr(t, 'config.generate_commands_failed', 'Generate commands failed');
      // A refused value is named, so the user knows which field to mend.
      if (detail) notify.errorDetail(title, detail);
      else notify.error(title);
    }
  }

  async function copyCommand(text: string): Promise<void> {
    const trimmed = String(text ?? '').trim();
    if (!trimmed) return;
    try {
      await options.copyText(trimmed);
      notify.success(t('common.copied'));
    } catch {
      notify.error(textOr(t, 'common.failed', 'Copy failed'));
    }
  }

  // ---- restart and reset ----

  /** Restarts the device; the engine answers false when the frame could not go out. */
  async function sendRestart(): Promise<void> {
    if (!(await store.reboot())) throw new Error('restart failed');
  }

  /** One restart operation: its steps, then its success or failure toast and record. */
  async function runRestart(id: string, steps: () => Promise<void>): Promise<void> {
    try {
      await steps();
      finish(id, 'succeeded');
      notify.success(textOr(t, 'config.restart_success', 'Restart completed'));
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      logger.warn('Restart failed:', errorText(e));
      finish(id, 'failed', SERIAL_RESTART_FAILED);
      notify.error(textOr(t, 'config.restart_failed', 'Restart failed'));
    }
  }

  async function restartAndDisconnect(observe = false): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.connected || store.connecting) return;
    const id = operation.start();
    if (observe) Object.assign(configDisconnectOperation, { id, state: 'busy' });
    await runRestart(id, async () => {
      await sendRestart();
      closingLink = true;
      try {
        await store.disconnect(null);
      } finally {
        closingLink = false;
      }
      forgetDevice();
    });
    if (observe) {
      const result = op.id === id && op.result !== 'none' ? op.result : 'failed';
      Object.assign(configDisconnectOperation, { id, state: result });
    }
  }

  /** The classic view's restart: the device restarts and the link stays open. */
  async function restartKeepingLink(): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.connected || store.connecting) return;
    const id = operation.start();
    await runRestart(id, async () => {
      forgetDevice();
      await sendRestart();
    });
  }

  function reboot(): Promise<void> {
    return options.isClassic.value ? restartKeepingLink() : restartAndDisconnect();
  }

  function askReset(): void {
    dialogs.confirmReset = true;
  }

  async function factoryReset(): Promise<void> {
    notify.dismissRestartRequired();
    const classic = options.isClassic.value;
    try {
      if (classic) forgetDevice();
      if (!(await store.factoryReset())) throw new Error('reset failed');
      forgetDevice();
      if (classic) {
        notify.success(textOr(t, 'config.reset_success', 'Factory reset completed'));
        return;
      }
      const delayScan = !store.rovalineSafeSerialBound;
      if (delayScan) session.setItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN, '1');
      closingLink = true;
      try {
        await store.disconnect(null);
      } catch (e) {
        if (delayScan) session.removeItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
        logger.warn('Disconnect after factory reset failed:', errorText(e));
      } finally {
        closingLink = false;
      }
      notify.success(textOr(t, 'config.reset_success', 'Factory reset completed'));
      void options.replaceRoute(options.homeRoute);
    } catch (e) {
      if (isCancel(e)) return;
      logger.error('Reset default failed', errorText(e));
      notify.error(textOr(t, 'config.reset_failed', 'Factory reset failed'));
    }
  }

  function cancelTask(): void {
    if (taskRunning.value) store.cancelCurrentTask();
  }

  // ---- link tests and band scan (run by their dialogs once shown) ----
  const linkTestStatusOf = (param: unknown) => String((getByPath(param, 'link_test.lorawan.status') as string | undefined) ?? '');

  /** A link test needs the link, and waits for one still running; each refusal says why. */
  function linkTestRefused(): boolean {
    if (!store.connected) {
      notify.warning(t('config.link_test_connect_first'));
      return true;
    }
    if (lorawanStatus.value === 'testing' || scriptStatus.value === 'testing') {
      notify.warning(t('config.link_test_running'));
      return true;
    }
    return false;
  }

  async function runLorawanLinkTest(): Promise<void> {
    if (linkTestRefused()) return;
    try {
      store.resetLinkTestState();
      // A test that another operation cancelled says nothing.
      if (!(await store.lorawanLinkTest()) && linkTestStatusOf(store.protocolParam) !== 'canceled') notify.warning(t('config.link_test_failed_desc'));
    } catch {
      notify.error(t('config.link_test_failed_send'));
    }
  }

  /** Combined collection runs its own round test in the dialog; the script test is then not the page's. */
  const roundPlanActive = () =>
    Number(getByPath(edited.value, 'dtu_round.mode')) === 1 || Number(getByPath(store.protocolParam, 'dtu_round.mode')) === 1;

  async function runScriptLinkTest(): Promise<void> {
    if (roundPlanActive() || linkTestRefused() || !enabledScript.value) return;
    try {
      store.resetLinkTestState();
      if (await store.scriptLinkTest()) return;
      const status = String(getByPath(store.protocolParam, 'link_test.script.status') ?? '');
      // Still testing: the results may yet come; cancelled: another operation took over.
      if (status !== 'testing' && status !== 'canceled') notify.warning(t('config.link_test_script_failed_desc'));
    } catch {
      notify.error(t('config.link_test_failed_send'));
    }
  }

  async function startChannelScan(range: Record<string, number>): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.startChannelScan(range)) notify.success(t('channel_scan.started'));
      else notify.warning(t('channel_scan.start_failed'));
    } catch {
      notify.error(t('channel_scan.start_failed'));
    }
  }

  async function stopChannelScan(): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.stopChannelScan()) notify.success(t('channel_scan.stopped'));
      else notify.warning(t('channel_scan.stop_failed'));
    } catch {
      notify.error(t('channel_scan.stop_failed'));
    }
  }

  async function relayControl(event: { relayIndex: number; action: number; done?: () => void }): Promise<void> {
    try {
      await store.rtuRelayControl(event.relayIndex, event.action);
    } catch (e) {
      const text = errorText(e, String(e));
      logger.error(`RTU relay control failed: ${text}`);
      notify.error(text);
    } finally {
      event.done?.();
    }
  }

  // ---- entry and leaving ----

  /** Reads the hand-overs of the home page (each once); a created-on-route normal entry shows at once. */
  function takeEntry(createdOnRoute: boolean): void {
    const fromHome = session.getItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME) === '1';
    session.removeItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME);
    const connectDirect = session.getItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME) === '1';
    session.removeItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME);
    const normal = takeHomeEntryResult(session);
    const safe = takeSafeBoundEntryResult(session);
    if (fromHome) entryGuard = false;
    pendingEntry = { normal, safe, fromHome, connectDirect };
    if (createdOnRoute && normal && !safe) showHomeEntry(normal);
  }

  function showHomeEntry(entry: NonNullable<ReturnType<typeof takeHomeEntryResult>>): void {
    if (entry.state === 'connected') operation.show({ state: 'busy', id: HOME_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
    else operation.show({ state: entry.state, id: HOME_ENTRY_OPERATION_ID, result: entry.state, errorCode: entry.errorCode });
  }

  async function runEntry(): Promise<void> {
    const entry = pendingEntry;
    pendingEntry = null;
    if (entry?.safe) {
      const safe = entry.safe;
      if (safe.state !== 'ready') {
        operation.show({ ...safeBoundEntryOperation(safe, operationReady.value), id: SAFE_ENTRY_OPERATION_ID });
        return;
      }
      operation.show({ state: 'busy', id: SAFE_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
      adopt(store.protocolParam);
      await options.resetForm();
      operation.show({ ...safeBoundEntryOperation(safe, operationReady.value), id: SAFE_ENTRY_OPERATION_ID });
      return;
    }
    if (entry?.normal) {
      if (entry.normal.state === 'connected') {
        // The home page has woken the device.
        operation.show({ state: 'busy', id: HOME_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
        await entryRead(true);
      } else {
        showHomeEntry(entry.normal);
      }
      return;
    }
    if (!onRoute()) return;
    if (entry?.fromHome && !store.isInitializing) {
      await autoConnect(entry.connectDirect);
      return;
    }
    if (store.connected && !hasSnapshot.value && !store.isInitializing && store.activeTask === 'none') await entryRead(false);
  }

  function mount(): void {
    store.bindTransportListeners().catch((e) => logger.warn('Binding the serial listeners failed', errorText(e)));
    listingTimer = timers.setTimeout(() => {
      listingTimer = null;
      void store.loadPorts(t);
    }, PORT_LISTING_DELAY_MS);
    if (hasSnapshot.value) adopt(store.protocolParam);
  }

  /** The page is shown (mount and every return to the kept-alive page). */
  async function activate(): Promise<void> {
    shown.value = true;
    if (!pendingEntry) takeEntry(false);
    await runEntry();
  }

  function deactivate(): void {
    notify.dismissRestartRequired();
    shown.value = false;
    entryGuard = false;
    closeDialogs();
  }

  function unmount(): void {
    operation.dispose();
    if (listingTimer !== null) timers.clearTimeout(listingTimer);
    if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
    listingTimer = null;
    onlineTimer = null;
  }

  function openDialog(name: DialogName, mode?: 'lorawan' | 'script'): void {
    if (mode) linkTestMode.value = mode;
    dialogs[name] = true;
    // A link test starts once its dialog shows, so the user sees it run.
    if (name === 'linkTest') void (linkTestMode.value === 'script' ? runScriptLinkTest() : runLorawanLinkTest());
  }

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

export type SerialConfigPage = ReturnType<typeof useSerialConfigPage>;
