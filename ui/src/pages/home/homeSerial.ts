// The home page's serial side as one controller: the safe-startup gate, the quiet automatic search
// with its delayed scans, the candidate selection, and the flows that open a device in the
// configuration page or the serial assistant. It drives the serial store and the safe-serial
// commands; the page component renders its state and forwards its lifecycle.
import { computed, effectScope, reactive, ref, shallowRef, watch, type UnwrapNestedRefs } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import { newOperationId } from '@/observations/operationId';
import { PRIVATE_PROTOCOL_ROUTE, isPrivateProtocolCandidate, toPrivateProtocolQuery } from '../../../protocol/privateProtocolEntry';
import { startHomeEntry, startSafeBoundEntry, type EntryStorage, type SafeSerialBinding } from '../serialConfigHomeEntry';
import {
  applyCandidate,
  candidateKey,
  candidateSignature,
  cardList,
  connectedRecord,
  probeOrder,
  serialPanelState,
  type HomeCandidate,
  type SerialLine,
} from './homeCandidates';

export const SERIAL_CONFIG_PATH = '/desktop/serial-config';
export const SERIAL_ASSISTANT_PATH = '/desktop/serial-assistant';

// Delays of the automatic search, in ms.
export const SCAN_DELAY = {
  entry: 350, // a normal entry: let the page settle before probing
  afterReset: 1000, // the device reboots after a factory reset or a dropped link
  newPorts: 800, // a freshly plugged adapter needs a moment before it answers
  retry: 1500, // the one retry after a scan that found nothing
} as const;
const DETECT_STOP_POLL_MS = 60;
const DETECT_STOP_LIMIT_MS = 1800;
const PENDING_ROUTE_CLEAR_MS = 100;

export type HomeModule = 'serialAssistant' | 'serialConfig' | 'bluetoothConfig' | 'toolbox';
export type SafeSerialMode = 'production' | 'safe-bound' | 'invalid';

export interface RovalineSafeSerialStatus {
  apiVersion: string;
  mode: SafeSerialMode;
  autoDetect: string;
  connection: string;
  scanAllowed: boolean;
  serialIoAllowed: boolean;
  bindingDigest: string | null;
  baud: number | null;
  dataBits: number | null;
  stopBits: number | null;
  parity: string | null;
  flowControl: string | null;
}

const API_VERSION = 'rovaline-safe-serial-v1';
const BLOCKED = { mode: 'invalid', autoDetect: 'blocked', connection: 'blocked', scanAllowed: false, serialIoAllowed: false } as const;
const UNANSWERED: RovalineSafeSerialStatus = {
  apiVersion: API_VERSION,
  ...BLOCKED,
  bindingDigest: null,
  baud: null,
  dataBits: null,
  stopBits: null,
  parity: null,
  flowControl: null,
};

export type Lookup = (key: string, params?: Record<string, unknown>) => string;

/** What the page uses of the serial store (its setup store with refs unwrapped). */
export interface HomeSerialStore {
  connected: boolean;
  connecting: boolean;
  autoDetecting: boolean;
  autoDetectCanceling: boolean;
  effectiveConnected: boolean;
  serialCfg: SerialLine;
  ports: string[];
  autoDetectCandidates: HomeCandidate[];
  getDeviceType: number;
  protocolParam: unknown;
  taskProgress: number | null;
  initProgress: number | null;
  rovalineSafeSerialBound: boolean;
  loadPorts(t: Lookup | null): Promise<void>;
  startPortWatcher(): void;
  stopPortWatcher(): void;
  startAutoDetect(options: { ports?: string[] | null; silent?: boolean }): Promise<void>;
  cancelAutoDetect(): Promise<void>;
  stopAutoDetect(limitMs?: number): Promise<void>;
  clearAutoDetectCandidates(): void;
  connectSerial(t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  connectSerialCandidate(candidate: HomeCandidate, t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  wakeDevice(): Promise<boolean>;
  wakeAndRead(): Promise<boolean>;
  disconnect(): Promise<void>;
  toggleConnection(t: Lookup | null): Promise<void>;
  isTaskCanceledError(error: unknown): boolean;
}

export interface SafeSerialApi {
  getRovalineSafeSerialStatus(): Promise<unknown>;
  authorizeRovalineSafeSerialConnect(): Promise<unknown>;
  revokeRovalineSafeSerialConnect(): Promise<unknown>;
}

export interface HomeSerialDeps {
  serial: HomeSerialStore;
  api: SafeSerialApi;
  navigate(path: string, query?: Record<string, string>): unknown;
  storage: EntryStorage;
  notify: { warning(text: string): void; error(text: string): void };
  t: Lookup;
  browserMode: boolean;
}

export interface ScanRequest {
  ports?: string[] | null;
  delay?: number;
  retryOnEmpty?: boolean;
}

export interface ManualForm extends SerialLine {}

/** The harness's view of the safe-bound "Disconnect Device" button. */
export interface HomeOperation {
  state: 'ready' | 'busy' | 'succeeded' | 'failed';
  id: string;
  errorCode: string;
}

export const SAFE_DISCONNECT_ERRORS = {
  disconnect: 'safe-serial-disconnect-failed',
  revoke: 'safe-serial-revoke-failed',
} as const;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const isMode = (v: unknown): v is SafeSerialMode => v === 'production' || v === 'safe-bound' || v === 'invalid';
const parityCode = (parity: unknown): number => (parity === 'odd' ? 1 : parity === 'even' ? 2 : 0);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

export function createHomeSerial(deps: HomeSerialDeps) {
  const { serial, api, storage, notify, t } = deps;
  const scope = effectScope(true);

  const selectedModule = ref<HomeModule>('serialConfig');
  const status = shallowRef<RovalineSafeSerialStatus | null>(null);
  const gateSettled = ref(false);
  const active = ref(true);
  const homeReady = ref(false);
  let knownPorts: string[] = [];
  const scanScheduled = ref(false);
  let scanTimer: ReturnType<typeof setTimeout> | null = null;
  let scanGeneration = 0;
  const selectedKey = ref('');
  const lastConnected = shallowRef<HomeCandidate | null>(null);
  let pendingRoute: 'assistant' | null = null;
  let pendingRouteTimer: ReturnType<typeof setTimeout> | null = null;
  const busy = ref(false);
  const safeEntryRunning = ref(false);
  const manualShown = ref(false);
  const form = reactive<ManualForm>({ port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
  const assistantRefreshing = ref(false);
  const safeDisconnect = reactive<HomeOperation>({ state: 'ready', id: '', errorCode: '' });
  let gate: Promise<void> | null = null;
  let entryRun = 0;
  let formFilled = false;
  let disposed = false;

  // ---- derived ----

  const mode = computed(() => status.value?.mode);
  const safeBound = computed(() => mode.value === 'safe-bound');
  const production = computed(() => gateSettled.value && mode.value === 'production');
  const serialReleased = computed(
    () => homeReady.value && !serial.connected && !serial.connecting && !serial.autoDetecting && !serial.autoDetectCanceling,
  );
  const scanPending = computed(() => serial.autoDetecting || serial.autoDetectCanceling);
  const candidates = computed(() => serial.autoDetectCandidates);
  const selectedCandidate = computed(() => candidates.value.find((c) => candidateKey(c) === selectedKey.value) ?? null);

  const connected = computed<HomeCandidate | null>(() => {
    if (!serial.effectiveConnected) return null;
    const cfg = serial.serialCfg;
    const last = lastConnected.value;
    const reference = selectedCandidate.value ?? (last && last.port === cfg.port ? last : null);
    const param = serial.protocolParam as { lorawan?: { dev_eui?: unknown } } | null;
    const devEui = typeof param?.lorawan?.dev_eui === 'string' ? param.lorawan.dev_eui : '';
    return connectedRecord({ cfg, devEui, deviceType: serial.getDeviceType, reference });
  });
  const shown = computed(() => connected.value ?? selectedCandidate.value);
  const cards = computed(() => cardList(connected.value, candidates.value));
  const panelState = computed(() => serialPanelState(serial.effectiveConnected, serial.autoDetecting, candidates.value.length));

  function isCardSelected(c: HomeCandidate): boolean {
    return candidateKey(c) === selectedKey.value || (connected.value !== null && c.port === connected.value.port);
  }
  function isCardDisabled(c: HomeCandidate): boolean {
    return connected.value !== null && c.port !== connected.value.port && !isPrivateProtocolCandidate(c);
  }

  // ---- gate ----

  function awaitGate(): Promise<void> {
    gate ??= (async () => {
      try {
        const answer = await api.getRovalineSafeSerialStatus();
        const known = isObject(answer) && answer.apiVersion === API_VERSION && isMode(answer.mode);
        status.value = known ? (answer as unknown as RovalineSafeSerialStatus) : ({ ...(isObject(answer) ? answer : {}), ...BLOCKED } as RovalineSafeSerialStatus);
        if (status.value.mode === 'safe-bound') {
          const s = status.value;
          serial.rovalineSafeSerialBound = true;
          const cfg = serial.serialCfg;
          if (typeof s.baud === 'number') cfg.baud = s.baud;
          if (typeof s.dataBits === 'number') cfg.data_bits = s.dataBits;
          if (typeof s.stopBits === 'number') cfg.stop_bits = s.stopBits;
          cfg.parity_bits = parityCode(s.parity);
        }
      } catch {
        status.value = { ...UNANSWERED };
      } finally {
        gateSettled.value = true;
      }
    })();
    return gate;
  }

  /** Awaits the gate; true when serial actions may run (production mode only). */
  async function serialAllowed(): Promise<boolean> {
    await awaitGate();
    return production.value && !disposed;
  }

  // ---- delayed scans ----

  function cancelScheduledScan(): void {
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = null;
    scanScheduled.value = false;
    scanGeneration++;
  }

  function scheduleScan(request: ScanRequest = {}): void {
    if (deps.browserMode) return;
    cancelScheduledScan();
    const generation = scanGeneration;
    scanScheduled.value = true;
    scanTimer = setTimeout(() => {
      scanTimer = null;
      scanScheduled.value = false;
      if (generation !== scanGeneration || !homeReady.value) return;
      void runScheduledScan(request, generation);
    }, request.delay ?? SCAN_DELAY.entry);
  }

  async function runScheduledScan(request: ScanRequest, generation: number): Promise<void> {
    await quietScan(request.ports ?? serial.ports);
    if (!request.retryOnEmpty || generation !== scanGeneration) return;
    if (serial.connected || serial.autoDetecting || serial.autoDetectCandidates.length > 0) return;
    const list = await freshPortList();
    // A scan finds nothing at most twice in a row; then the page waits for the user or new ports.
    if (generation === scanGeneration && list.length > 0) scheduleScan({ ports: list, delay: SCAN_DELAY.retry });
  }

  async function quietScan(ports: readonly string[]): Promise<void> {
    if (!production.value) return;
    const list = probeOrder(ports, serial.serialCfg.port);
    if (list.length === 0 || serial.connected || serial.connecting || serial.autoDetecting) return;
    await serial.startAutoDetect({ ports: list, silent: true });
  }

  async function freshPortList(): Promise<string[]> {
    if (!(await serialAllowed())) return [];
    await serial.loadPorts(null);
    return probeOrder(serial.ports, serial.serialCfg.port);
  }

  async function waitForDetectionStop(): Promise<void> {
    if (!serial.autoDetecting) return;
    await serial.cancelAutoDetect();
    const started = Date.now();
    while (serial.autoDetecting && Date.now() - started < DETECT_STOP_LIMIT_MS) await sleep(DETECT_STOP_POLL_MS);
  }

  // ---- entry ----

  function takeDelayFlag(): boolean {
    try {
      const value = storage.getItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
      storage.removeItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
      return value === '1';
    } catch {
      return false;
    }
  }

  async function enter(): Promise<void> {
    const run = ++entryRun;
    await awaitGate();
    if (!active.value || run !== entryRun) return;
    const delayed = takeDelayFlag();
    cancelScheduledScan();
    homeReady.value = false;
    if (!production.value) {
      knownPorts = [];
      homeReady.value = true;
      return;
    }
    await serial.loadPorts(null);
    if (!active.value || run !== entryRun) return;
    knownPorts = [...serial.ports];
    homeReady.value = true;
    scheduleScan(delayed ? { delay: SCAN_DELAY.afterReset, retryOnEmpty: true } : { delay: SCAN_DELAY.entry });
    serial.startPortWatcher();
  }

  function fillForm(): void {
    const cfg = serial.serialCfg;
    form.port = cfg.port || serial.ports[0] || '';
    form.baud = cfg.baud || 115200;
  }

  async function activate(): Promise<void> {
    active.value = true;
    await enter();
    if (!formFilled) {
      formFilled = true;
      fillForm();
    }
  }

  function release(): void {
    active.value = false;
    homeReady.value = false;
    knownPorts = [];
    cancelScheduledScan();
    serial.stopPortWatcher();
    void serial.cancelAutoDetect();
  }

  function deactivate(): void {
    pendingRoute = null;
    release();
    if (serial.connected) serial.clearAutoDetectCandidates();
  }

  function dispose(): void {
    if (disposed) return;
    release();
    disposed = true;
    if (pendingRouteTimer !== null) clearTimeout(pendingRouteTimer);
    pendingRouteTimer = null;
    scope.stop();
  }

  // ---- selection ----

  function selectCandidate(c: HomeCandidate | null): void {
    if (!c) {
      selectedKey.value = '';
      return;
    }
    selectedKey.value = candidateKey(c);
    applyCandidate(serial.serialCfg, c);
  }

  function reselectAfter(reference: HomeCandidate | null): void {
    const list = candidates.value;
    if (list.length === 0) return selectCandidate(null);
    const key = reference ? candidateKey(reference) : null;
    selectCandidate(list.find((c) => candidateKey(c) === key) ?? list[0]);
  }

  function onCandidatesChanged(): void {
    const list = candidates.value;
    if (list.length === 1) {
      const cfg = serial.serialCfg;
      const current = connected.value ?? {
        port: cfg.port,
        baud: cfg.baud,
        dataBits: cfg.data_bits,
        stopBits: cfg.stop_bits,
        parityBits: cfg.parity_bits,
        devEui: selectedCandidate.value?.devEui ?? '',
      };
      if (candidateKey(list[0]) !== candidateKey(current)) applyCandidate(cfg, list[0]);
    }
    if (!list.some((c) => candidateKey(c) === selectedKey.value)) reselectAfter(lastConnected.value);
  }

  // ---- watchers ----

  scope.run(() => {
    // Synchronous, so that the ports listed at entry count as known before home ready is set.
    watch(
      () => serial.ports,
      (ports) => {
        const list = [...ports];
        if (!homeReady.value) {
          knownPorts = list;
          return;
        }
        const fresh = list.filter((p) => !knownPorts.includes(p));
        knownPorts = list;
        // The new ports are probed first; the retry lists them all.
        if (fresh.length > 0) scheduleScan({ ports: fresh, delay: SCAN_DELAY.newPorts, retryOnEmpty: true });
      },
      { flush: 'sync' },
    );
    watch(() => candidateSignature(serial.autoDetectCandidates), onCandidatesChanged);
    watch(
      () => serial.connected,
      (isUp) => {
        if (!isUp) {
          pendingRoute = null;
          reselectAfter(lastConnected.value);
          return;
        }
        if (serial.autoDetecting) return;
        if (pendingRoute === 'assistant') void deps.navigate(SERIAL_ASSISTANT_PATH);
        pendingRoute = null;
      },
    );
    watch(connected, (record) => {
      const last = lastConnected.value;
      if (record && (!last || candidateKey(last) !== candidateKey(record) || (last.deviceModel ?? '') !== (record.deviceModel ?? ''))) {
        lastConnected.value = record;
      }
    });
  });

  // ---- actions of the serial configuration panel ----

  // The port of the open link; read before a selection rewrites the settings.
  const linkPort = (): string | null => (serial.effectiveConnected ? serial.serialCfg.port : null);

  async function disconnectIfConnected(): Promise<void> {
    if (serial.connected) await serial.disconnect();
  }

  async function openConfig(c: HomeCandidate): Promise<void> {
    if (!(await serialAllowed())) return;
    const open = linkPort();
    lastConnected.value = c;
    selectCandidate(c);
    busy.value = true;
    try {
      if (open !== null && open !== c.port) await serial.disconnect();
      applyCandidate(serial.serialCfg, c);
      await waitForDetectionStop();
      const result = await startHomeEntry({
        connect: () => (serial.effectiveConnected ? serial.serialCfg.port === c.port : serial.connectSerialCandidate(c, t, { silent: true })),
        wake: () => serial.wakeDevice(),
        disconnect: disconnectIfConnected,
        isCancelled: (e) => serial.isTaskCanceledError(e),
        storage,
        navigate: () => deps.navigate(SERIAL_CONFIG_PATH),
      });
      if (result.state === 'failed') notify.error(t('bluetooth.connect_wake_failed'));
    } catch (e) {
      if (!serial.isTaskCanceledError(e)) notify.error(t('bluetooth.connect_wake_failed'));
    } finally {
      busy.value = false;
    }
  }

  async function openPrivateProtocol(c: HomeCandidate): Promise<void> {
    cancelScheduledScan();
    await serial.stopAutoDetect();
    try {
      await serial.disconnect();
    } catch (e) {
      // The page opens its own link and reports a port that is still held.
      console.warn('[DesktopHome] disconnect before the point-to-point page failed:', messageOf(e));
    }
    await deps.navigate(PRIVATE_PROTOCOL_ROUTE, toPrivateProtocolQuery(c));
  }

  function openCandidate(c: HomeCandidate): Promise<void> {
    return isPrivateProtocolCandidate(c) ? openPrivateProtocol(c) : openConfig(c);
  }

  async function openAssistant(c: HomeCandidate): Promise<void> {
    if (!(await serialAllowed())) return;
    const open = linkPort();
    if (open !== null && open !== c.port) return; // another port's link: the icon is disabled
    selectCandidate(c);
    if (open === c.port) {
      await deps.navigate(SERIAL_ASSISTANT_PATH);
      return;
    }
    applyCandidate(serial.serialCfg, c);
    await waitForDetectionStop();
    busy.value = true;
    try {
      if (await serial.connectSerialCandidate(c, t, { silent: true })) await deps.navigate(SERIAL_ASSISTANT_PATH);
      else notify.error(t('bluetooth.connectFailed'));
    } catch (e) {
      if (!serial.isTaskCanceledError(e)) {
        notify.error(t('desktop.serialAssistantPage.connectFailed'));
        await disconnectIfConnected().catch(() => undefined);
      }
    } finally {
      busy.value = false;
    }
  }

  async function refresh(): Promise<void> {
    if (!(await serialAllowed())) return;
    cancelScheduledScan();
    if (serial.connected) return;
    if (serial.autoDetecting) {
      await serial.stopAutoDetect();
      return;
    }
    pendingRoute = null;
    selectedKey.value = '';
    const list = await freshPortList();
    // Not silent: the store says so when nothing answers.
    await serial.startAutoDetect({ ports: list });
  }

  async function openManualDialog(): Promise<void> {
    if (!(await serialAllowed())) return;
    await serial.loadPorts(null);
    const cfg = serial.serialCfg;
    form.port = cfg.port || serial.ports[0] || '';
    form.baud = cfg.baud || 115200;
    form.data_bits = cfg.data_bits || 8;
    form.stop_bits = cfg.stop_bits || 1;
    form.parity_bits = cfg.parity_bits || 0;
    manualShown.value = true;
  }

  function copyFormToConfig(): void {
    Object.assign(serial.serialCfg, { port: form.port, baud: form.baud, data_bits: form.data_bits, stop_bits: form.stop_bits, parity_bits: form.parity_bits });
  }

  async function submitManual(): Promise<void> {
    if (!(await serialAllowed())) return;
    if (!form.port) {
      notify.warning(t('desktop.serialConnectPanel.noPortAvailable'));
      return;
    }
    manualShown.value = false;
    copyFormToConfig();
    await waitForDetectionStop();
    pendingRoute = null;
    busy.value = true;
    try {
      if (!(await serial.connectSerial(t, { silent: true }))) {
        notify.error(t('bluetooth.connectFailed'));
        return;
      }
      if (!(await serial.wakeDevice())) {
        notify.error(t('bluetooth.wake_failed'));
        await serial.disconnect();
        return;
      }
      if (selectedModule.value === 'serialAssistant') {
        await deps.navigate(SERIAL_ASSISTANT_PATH);
      } else {
        storage.setItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME, '1');
        storage.removeItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME);
        await deps.navigate(SERIAL_CONFIG_PATH);
      }
    } catch (e) {
      if (!serial.isTaskCanceledError(e)) notify.error(t('bluetooth.connect_wake_failed'));
      await disconnectIfConnected().catch(() => undefined);
    } finally {
      // A manual attempt that ends without a link leaves no safe-serial authorization behind.
      if (!serial.connected) await api.revokeRovalineSafeSerialConnect().catch(() => undefined);
      busy.value = false;
    }
  }

  // ---- serial assistant panel ----

  async function refreshAssistantPorts(): Promise<void> {
    if (!(await serialAllowed()) || assistantRefreshing.value) return;
    assistantRefreshing.value = true;
    try {
      await serial.loadPorts(null);
      if (serial.ports.length > 0 && !form.port) form.port = serial.ports[0];
    } finally {
      assistantRefreshing.value = false;
    }
  }

  async function toggleAssistantConnection(): Promise<void> {
    if (!(await serialAllowed())) return;
    if (serial.connected) {
      await serial.disconnect();
      return;
    }
    if (!form.port) {
      notify.warning(t('desktop.serialConnectPanel.noPortAvailable'));
      return;
    }
    copyFormToConfig();
    pendingRoute = 'assistant';
    await serial.toggleConnection(t);
    if (pendingRouteTimer !== null) clearTimeout(pendingRouteTimer);
    pendingRouteTimer = setTimeout(() => {
      pendingRouteTimer = null;
      if (!serial.connected) pendingRoute = null;
    }, PENDING_ROUTE_CLEAR_MS);
  }

  // ---- safe-bound buttons ----

  async function openBoundConfig(): Promise<void> {
    if (!safeBound.value || safeEntryRunning.value) return;
    safeEntryRunning.value = true;
    busy.value = true;
    try {
      const result = await startSafeBoundEntry({
        authorize: () => api.authorizeRovalineSafeSerialConnect() as Promise<SafeSerialBinding>,
        applyBinding: (b) =>
          Object.assign(serial.serialCfg, { port: b.port, baud: b.baud, data_bits: b.dataBits, stop_bits: b.stopBits, parity_bits: parityCode(b.parity) }),
        connect: () => serial.connectSerial(t, { silent: true }),
        initialize: () => serial.wakeAndRead(),
        disconnect: disconnectIfConnected,
        revoke: () => api.revokeRovalineSafeSerialConnect(),
        isCancelled: (e) => serial.isTaskCanceledError(e),
        storage,
        navigate: () => deps.navigate(SERIAL_CONFIG_PATH),
      });
      if (result.state === 'failed') notify.error(t('bluetooth.connect_wake_failed'));
    } finally {
      safeEntryRunning.value = false;
      busy.value = false;
    }
  }

  /**
   * Closes the bound link and the safe session. Both steps always run; a failure is shown, kept in
   * the operation element for the harness, and the first one is raised for the error log.
   */
  async function disconnectBound(): Promise<void> {
    const id = newOperationId();
    Object.assign(safeDisconnect, { state: 'busy', id, errorCode: '' });
    let failure: { error: unknown; code: string } | null = null;
    try {
      await disconnectIfConnected();
    } catch (error) {
      failure = { error, code: SAFE_DISCONNECT_ERRORS.disconnect };
    }
    try {
      await api.revokeRovalineSafeSerialConnect();
    } catch (error) {
      failure ??= { error, code: SAFE_DISCONNECT_ERRORS.revoke };
    }
    if (safeDisconnect.id === id) Object.assign(safeDisconnect, { state: failure ? 'failed' : 'succeeded', errorCode: failure?.code ?? '' });
    if (failure) {
      notify.error(`${t('desktop.serialAssistantPage.disconnectFailed')}: ${messageOf(failure.error)}`);
      throw failure.error;
    }
  }

  return {
    // state
    selectedModule,
    status,
    gateSettled,
    active,
    homeReady,
    scanScheduled,
    selectedKey,
    lastConnected,
    busy,
    safeEntryRunning,
    manualShown,
    form,
    assistantRefreshing,
    safeDisconnect,
    // derived
    mode,
    safeBound,
    production,
    serialReleased,
    scanPending,
    selectedCandidate,
    connected,
    shown,
    cards,
    panelState,
    isCardSelected,
    isCardDisabled,
    // lifecycle
    awaitGate,
    activate,
    deactivate,
    dispose,
    // scans
    scheduleScan,
    cancelScheduledScan,
    // actions
    selectCandidate,
    openCandidate,
    openAssistant,
    refresh,
    openManualDialog,
    submitManual,
    refreshAssistantPorts,
    toggleAssistantConnection,
    openBoundConfig,
    disconnectBound,
  };
}

export type HomeSerial = ReturnType<typeof createHomeSerial>;
/** The controller with its refs unwrapped, as the page's components read it. */
export type HomeSerialView = UnwrapNestedRefs<HomeSerial>;
