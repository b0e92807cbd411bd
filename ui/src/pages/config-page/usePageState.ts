// A configuration page's state, whichever its link: the two copies of the device's configuration
// (the working copy and the one last read), the operation record, the dialogs, and what the view
// derives from them and the link's store.
import { computed, reactive, ref } from 'vue';
import { configsDiffer, pendingChangesState } from '@/config/comparableConfig';
import { OperationRecord, configReadOperation, type OperationOutcome } from '@/config/operations';
import {
  adoptSnapshot,
  dangerousActionsAllowed,
  deviceModelText,
  deviceTypeOf,
  hasEnabledScript,
  hasSnapshot as snapshotExists,
  headerSummary,
  lorawanTestStatus,
  operationReady as canOperate,
  progressPercent,
  progressTitle,
  scriptTestStatus,
  signalInfo,
  supportsScriptTest,
  type ConfigCopy,
} from './pageRules';
import type { ConfigDialog, ConfigLinkStore, ConfigPageCommon } from './pageTypes';

export interface PageStateLink {
  store: ConfigLinkStore;
  /** The dialogs this link's page opens. */
  dialogs: readonly ConfigDialog[];
  /** The page's own operation holds the busy mask as well as the store's tasks. */
  operationMask: boolean;
}

export function usePageState(options: ConfigPageCommon, link: PageStateLink) {
  const { t, timers } = options;
  const { store } = link;

  // ---- state ----
  const edited = ref<ConfigCopy>({});
  const configOld = ref<ConfigCopy>({});
  const lastDeviceType = ref(0);
  const operation = new OperationRecord(timers);
  const op = operation.state;
  const writing = ref(false);
  const shown = ref(false);
  const dialogs = reactive(Object.fromEntries(link.dialogs.map((name) => [name, false])) as Record<ConfigDialog, boolean>);
  const linkTestMode = ref<'lorawan' | 'script'>('lorawan');
  const deviceOnline = ref(false);
  /** Set by the flows that close the link themselves, and by an entry that has started connecting. */
  const flags = { closingLink: false, entryGuard: false };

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
  // A configuration the comparison cannot reduce counts as unchanged.
  const hasPendingChanges = computed(() => {
    try {
      return configsDiffer(deviceType.value, edited.value, configOld.value);
    } catch {
      return false;
    }
  });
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
  const modelText = computed(() => deviceModelText(snapshot.value, store.autoDetectCandidates ?? [], store.serialCfg?.port ?? ''));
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
  const maskShown = computed(() => (link.operationMask && op.state === 'busy') || taskRunning.value);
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
    for (const key of Object.keys(dialogs) as ConfigDialog[]) dialogs[key] = false;
  }

  function finish(id: string, outcome: OperationOutcome, code = ''): void {
    operation.finish(id, outcome, code);
  }

  return {
    store,
    edited,
    configOld,
    lastDeviceType,
    operation,
    op,
    writing,
    shown,
    dialogs,
    linkTestMode,
    deviceOnline,
    flags,
    snapshot,
    hasSnapshot,
    deviceType,
    displayDeviceType,
    taskRunning,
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
    maskShown,
    maskClosable,
    maskTitle,
    maskProgress,
    isCancel,
    sleep,
    onRoute,
    adopt,
    forgetDevice,
    closeDialogs,
    finish,
  };
}

export type PageState = ReturnType<typeof usePageState>;
