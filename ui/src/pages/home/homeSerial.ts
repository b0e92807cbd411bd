// The home page's serial side as one controller: the safe-startup gate, the quiet automatic search
// with its delayed scans, the candidate selection, and the flows that open a device in the
// configuration page or the serial assistant. It drives the serial store and the safe-serial
// commands; the page component renders its state and forwards its lifecycle.
import { computed, effectScope, reactive, ref, shallowRef, watch, type UnwrapNestedRefs } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import { PRIVATE_PROTOCOL_ROUTE, isPrivateProtocolCandidate, toPrivateProtocolQuery } from '../../../protocol/privateProtocolEntry';
import { startHomeEntry } from '../serialConfigHomeEntry';
import { applyCandidate, candidateKey, candidateSignature, cardList, connectedRecord, referenceCandidate, serialPanelState, type HomeCandidate } from './homeCandidates';
import { createSafeSerialGate } from './homeSafeSerialGate';
import { createSafeBoundActions } from './homeSafeBound';
import { createScanSchedule } from './homeScanSchedule';
import {
  messageOf,
  SCAN_DELAY,
  SERIAL_ASSISTANT_PATH,
  SERIAL_CONFIG_PATH,
  type HomeModule,
  type HomeOperation,
  type HomeSerialDeps,
  type ManualForm,
} from './homeSerialTypes';

// The panels and the page import the records and routes from here.
export * from './homeSerialTypes';

const PENDING_ROUTE_CLEAR_MS = 100;

export function createHomeSerial(deps: HomeSerialDeps) {
  const { serial, api, storage, notify, t } = deps;
  const scope = effectScope(true);

  const selectedModule = ref<HomeModule>('serialConfig');
  const active = ref(true);
  const homeReady = ref(false);
  let knownPorts: string[] = [];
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
  let entryRun = 0;
  let formFilled = false;
  let disposed = false;

  // ---- gate and search ----

  const { status, gateSettled, mode, safeBound, production, awaitGate } = createSafeSerialGate(serial, api);

  /** Awaits the gate; true when serial actions may run (production mode only). */
  async function serialAllowed(): Promise<boolean> {
    await awaitGate();
    return production.value && !disposed;
  }

  const { scanScheduled, scheduleScan, cancelScheduledScan, freshPortList, waitForDetectionStop } = createScanSchedule({
    serial,
    browserMode: deps.browserMode,
    homeReady,
    production,
    serialAllowed,
  });

  // ---- derived ----

  const serialReleased = computed(
    () => homeReady.value && !serial.connected && !serial.connecting && !serial.autoDetecting && !serial.autoDetectCanceling,
  );
  const scanPending = computed(() => serial.autoDetecting || serial.autoDetectCanceling);
  const candidates = computed(() => serial.autoDetectCandidates);
  const selectedCandidate = computed(() => candidates.value.find((c) => candidateKey(c) === selectedKey.value) ?? null);

  const connected = computed<HomeCandidate | null>(() => {
    if (!serial.effectiveConnected) return null;
    const cfg = serial.serialCfg;
    const reference = referenceCandidate(cfg.port, selectedCandidate.value, lastConnected.value);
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
          // The list was dropped while the link was up: search again rather than show nothing.
          if (candidates.value.length === 0 && active.value && homeReady.value) scheduleScan({ delay: SCAN_DELAY.entry });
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
    if (serial.connected) {
      // A search would close the open link: say so rather than do nothing.
      notify.warning(t('desktop.serialConnectPanel.scanWhileConnected'));
      return;
    }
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

  const { openBoundConfig, disconnectBound } = createSafeBoundActions({ deps, safeBound, safeEntryRunning, busy, safeDisconnect, disconnectIfConnected });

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
