// The point-to-point DTU session: while its page is shown the store owns the serial port (the serial
// store's exclusive session), opens it at 115200 8N1, talks AT lines to the master unit, reads its
// identity and local configuration, discovers the slave nodes over the radio and collects their data
// once or periodically. Every request runs in one chain, so at most one AT command is outstanding.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import type { Unlisten } from '@/platform/native';
import { DataSource, DeviceLinkApi, hexRecordBytes } from '@/link';
import { useSerialStore } from '@/stores/serialStore';
import {
  AtLineAssembler,
  buildRemoteGet,
  buildRemoteSend,
  nodesToMask,
  normalizeDataHex,
  type AtEventOf,
  type AtIdentity,
  type AtItem,
} from '../../protocol/atLineCodec';
import type { PrivateProtocolEntry } from '../../protocol/privateProtocolEntry';
import type { ConnectionStatus, TransportData } from '../../protocol/generated/recordTypes';
import { PrivateProtocolDisconnectedError, PrivateProtocolRestartError } from './privateProtocolErrors';
import { createSessionLog } from './privateProtocolLog';
import {
  clockText,
  DEFAULT_POLL_PAYLOAD,
  emptyLocalConfig,
  EXPECTED_MODEL,
  freshNode,
  freshNodes,
  maskOf,
  messageOf,
  normalizePollInterval,
  POLL_INTERVAL_DEFAULT_MS,
  PRIVATE_PROTOCOL_SERIAL,
  storeItem,
  txFailed,
  type LocalConfig,
  type LogEntry,
  type PrivateProtocolPhase,
  type RemoteResult,
  type SlaveNode,
  type TransactionView,
} from './privateProtocolModel';
import { createNodeUpdates } from './privateProtocolNodes';
import { createRequestChain, type Epoch } from './privateProtocolRequests';

// Callers import the session's records, constants and errors from here.
export * from './privateProtocolModel';
export * from './privateProtocolErrors';

const INITIALIZE_ATTEMPTS = 3;
/** Give the master a moment after its +READY before talking to it again. */
const REINITIALIZE_DELAY_MS = 50;
const SCAN_FOLLOW_UP_ITEMS: readonly AtItem[] = ['UART', 'RSPTO', 'GAP', 'STATUS'];

// ---- the store ----

export const usePrivateProtocolStore = defineStore('desktop-private-protocol', () => {
  const candidate = ref<PrivateProtocolEntry | null>(null);
  const connectionPhase = ref<PrivateProtocolPhase>('disconnected');
  const connected = ref(false);
  const connecting = ref(false);
  const initializing = ref(false);
  const initialized = ref(false);
  const scanning = ref(false);
  const polling = ref(false);
  const lastError = ref('');
  const identity = ref<AtIdentity | null>(null);
  const localConfig = ref<LocalConfig>(emptyLocalConfig());
  const slaves = ref<SlaveNode[]>(freshNodes());
  const selectedNodes = ref<number[]>([]);
  const pollPayload = ref(DEFAULT_POLL_PAYLOAD);
  /** What the interval field holds; normalised into a number whenever collection starts. */
  const pollIntervalMs = ref<number | string>(POLL_INTERVAL_DEFAULT_MS);
  const logs = shallowRef<LogEntry[]>([]);
  const activeTransaction = ref<TransactionView | null>(null);
  const lastTransaction = ref<TransactionView | null>(null);
  const lastScanAt = ref('');

  const discoveredSlaves = computed(() => slaves.value.filter((n) => n.state === 'online' || n.state === 'error'));
  const discoveredMask = computed(() => maskOf(discoveredSlaves.value.map((n) => n.node)));
  const selectedMask = computed(() => maskOf(selectedNodes.value));
  const currentTransaction = computed(() => activeTransaction.value ?? lastTransaction.value);
  const isMaster = () => identity.value?.role === 'MASTER';

  // private state
  const assembler = new AtLineAssembler();
  let unlisteners: Unlisten[] = [];
  let holdingSerial = false;
  let disconnecting = false;
  let disconnectRun: Promise<void> | null = null;
  let connectSeq = 0;
  let initRun: Promise<void> | null = null;
  let reinitTimer: ReturnType<typeof setTimeout> | null = null;
  let pollGeneration = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;

  const { log, diagnostic, parseOrLog, clearLogs } = createSessionLog(logs);
  const { updateNodeConfig, updateNodeData, markFailures } = createNodeUpdates(slaves);
  const { epoch, busy, resetChain, localRequest, remoteRequest, onLine: onRequestLine } = createRequestChain({
    connected,
    lastError,
    activeTransaction,
    lastTransaction,
    log,
    diagnostic,
    parseOrLog,
    updateNodeConfig,
    updateNodeData,
  });

  // ---- incoming ----

  function onLine(line: string): void {
    log('rx', line);
    if (line.startsWith('+READY=')) {
      const event = parseOrLog(line);
      if (!event) return;
      if (event.type === 'ready') return onRestart(event);
    }
    onRequestLine(line);
  }

  function onData(record: TransportData): void {
    if (record?.source !== DataSource.Serial || record.direction === 'tx') return;
    const bytes = hexRecordBytes(record.hex);
    if (!bytes) return diagnostic('received malformed transport HEX');
    for (const piece of assembler.push(bytes)) {
      if (piece.kind === 'line') onLine(piece.line);
      else diagnostic(piece.message);
    }
  }

  function clearReinitTimer(): void {
    if (reinitTimer !== null) clearTimeout(reinitTimer);
    reinitTimer = null;
  }

  function onRestart(event: AtEventOf<'ready'>): void {
    log('system', `READY ${event.role} ${event.model} ${event.firmwareVersion} AT${event.atVersion}`);
    initialized.value = false;
    connectionPhase.value = connected.value ? 'initializing' : 'disconnected';
    stopPolling();
    resetChain(() => new PrivateProtocolRestartError());
    if (!connected.value || initRun) return;
    clearReinitTimer();
    reinitTimer = setTimeout(() => {
      reinitTimer = null;
      if (!connected.value || initRun) return;
      initialize().catch((e) => (lastError.value = messageOf(e)));
    }, REINITIALIZE_DELAY_MS);
  }

  function onStatus(status: ConnectionStatus): void {
    if (status?.source !== DataSource.Serial) return;
    if (status.connected) {
      connected.value = true;
      return;
    }
    if (disconnecting || !connected.value) return;
    connected.value = false;
    initialized.value = false;
    connectionPhase.value = 'disconnected';
    stopPolling();
    clearReinitTimer();
    resetChain(() => new PrivateProtocolDisconnectedError());
    lastError.value = 'serial disconnected';
    log('system', 'serial disconnected');
  }

  /**
   * Subscribes to the link's events for the connect `stale` belongs to. A disconnect (or a newer
   * connect) that came while a subscription was being set up has already dropped the listeners it
   * knew of: a late one is dropped at once, or it would outlive the session, or run twice beside
   * the newer connect's.
   */
  async function attachListeners(stale: () => boolean): Promise<void> {
    const subscriptions = [() => DeviceLinkApi.onTransportData(onData), () => DeviceLinkApi.onTransportStatus(onStatus)];
    for (const subscribe of subscriptions) {
      if (stale()) throw new PrivateProtocolDisconnectedError();
      const off = await subscribe();
      if (stale()) {
        off();
        throw new PrivateProtocolDisconnectedError();
      }
      unlisteners.push(off);
    }
  }

  function detachListeners(): void {
    const list = unlisteners;
    unlisteners = [];
    for (const off of list) off();
  }

  function releaseSerial(): void {
    if (!holdingSerial) return;
    holdingSerial = false;
    useSerialStore().releaseExclusiveSerialSession();
  }

  // ---- connect and disconnect ----

  function resetDeviceState(): void {
    identity.value = null;
    localConfig.value = emptyLocalConfig();
    slaves.value = freshNodes();
    selectedNodes.value = [];
    activeTransaction.value = null;
    lastTransaction.value = null;
    lastScanAt.value = '';
    lastError.value = '';
    initialized.value = false;
    assembler.reset();
  }

  async function connect(entry: PrivateProtocolEntry | null): Promise<void> {
    if (!entry) throw new Error('missing private protocol candidate');
    if (disconnectRun) await disconnectRun;
    if (connected.value || holdingSerial || unlisteners.length) await disconnect();
    const seq = ++connectSeq;
    const superseded = () => seq !== connectSeq;
    candidate.value = entry;
    resetDeviceState();
    connecting.value = true;
    connectionPhase.value = 'connecting';
    try {
      holdingSerial = true;
      await useSerialStore().acquireExclusiveSerialSession();
      if (superseded()) throw new PrivateProtocolDisconnectedError();
      try {
        await DeviceLinkApi.cancelSerialAutoDetect();
      } catch {
        // the serial store stopped its own detection already
      }
      await attachListeners(superseded);
      await DeviceLinkApi.connectTransport({
        source: DataSource.Serial,
        serial: { port: entry.port, ...PRIVATE_PROTOCOL_SERIAL },
        bluetooth: null,
      });
      if (superseded()) {
        await DeviceLinkApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
        throw new PrivateProtocolDisconnectedError();
      }
      connected.value = true;
      log('system', `connected ${entry.port} 115200 8N1`);
      await initialize();
    } catch (e) {
      if (!superseded()) {
        lastError.value = messageOf(e);
        if (connected.value) connectionPhase.value = 'error';
        else {
          connectionPhase.value = 'disconnected';
          await DeviceLinkApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
          detachListeners();
          releaseSerial();
        }
      }
      throw e;
    } finally {
      if (!superseded()) connecting.value = false;
    }
  }

  async function reconnect(): Promise<void> {
    const entry = candidate.value;
    if (!entry) throw new Error('missing private protocol candidate');
    await disconnect();
    await connect(entry);
  }

  function disconnect(): Promise<void> {
    disconnectRun ??= runDisconnect().finally(() => (disconnectRun = null));
    return disconnectRun;
  }

  async function runDisconnect(): Promise<void> {
    connectSeq++; // a connect under way stops at its next step
    if (!connected.value && !holdingSerial && !unlisteners.length && !busy()) {
      connecting.value = false;
      connectionPhase.value = 'disconnected';
      return;
    }
    disconnecting = true;
    try {
      stopPolling();
      scanning.value = false;
      clearReinitTimer();
      resetChain(() => new PrivateProtocolDisconnectedError());
      if (connected.value) {
        try {
          await DeviceLinkApi.disconnectTransport(DataSource.Serial);
        } catch (e) {
          log('system', `disconnect failed: ${messageOf(e)}`);
        }
      }
      connected.value = false;
      connecting.value = false;
      initializing.value = false;
      initialized.value = false;
      connectionPhase.value = 'disconnected';
      detachListeners();
      assembler.reset();
      releaseSerial();
      log('system', 'serial disconnected');
    } finally {
      disconnecting = false;
    }
  }

  // ---- initialisation ----

  function initialize(): Promise<void> {
    initRun ??= runInitialize().finally(() => (initRun = null));
    return initRun;
  }

  async function runInitialize(): Promise<void> {
    initializing.value = true;
    connectionPhase.value = 'initializing';
    lastError.value = '';
    try {
      let done = false;
      for (let attempt = 0; attempt < INITIALIZE_ATTEMPTS && !done; attempt++) {
        try {
          await initializeOnce();
          done = true;
        } catch (e) {
          if (!(e instanceof PrivateProtocolRestartError)) throw e;
        }
      }
      if (!done) throw new Error('device restarted repeatedly during initialization');
      initialized.value = true;
      connectionPhase.value = 'ready';
      log('system', 'private protocol initialized');
    } catch (e) {
      lastError.value = messageOf(e);
      connectionPhase.value = connected.value ? 'error' : 'disconnected';
      throw e;
    } finally {
      initializing.value = false;
    }
  }

  /** One pass; a restart of the master anywhere in it fails the pass with the restart error. */
  async function initializeOnce(): Promise<void> {
    const at = epoch();
    await synchronise(at);
    const info = (await localRequest('AT+INFO?', at)).find((e): e is AtEventOf<'info'> => e.type === 'info');
    if (!info) throw new Error('missing +INFO response');
    if (info.model.toUpperCase() !== EXPECTED_MODEL) throw new Error(`unexpected device model: ${info.model}`);
    if (info.atVersion !== 1) throw new Error(`unsupported AT version: ${info.atVersion}`);
    identity.value = { role: info.role, model: info.model, firmwareVersion: info.firmwareVersion, atVersion: info.atVersion };
    await readLocalConfig(info.role === 'SLAVE', at);
    if (info.role !== 'MASTER') return;
    try {
      await runScan(at);
    } catch (e) {
      // A restart during the scan restarts initialisation and a lost link ends it; other scan
      // failures leave the master usable.
      if (e instanceof PrivateProtocolRestartError || e instanceof PrivateProtocolDisconnectedError) throw e;
      lastError.value = messageOf(e);
      log('system', `initial slave scan failed: ${messageOf(e)}`);
    }
  }

  /**
   * The opening "AT". The unit collects a line until CR LF, so bytes left on the wire before the link
   * was opened (the port probes of auto-detect, sent at other bauds too) turn the first "AT" into a
   * garbled line it answers with an error. That CR LF has ended the garbled line: one more "AT" is read
   * as sent. A time-out is not retried: a silent unit stays silent.
   */
  async function synchronise(at: Epoch): Promise<void> {
    try {
      await localRequest('AT', at);
    } catch (e) {
      if (!(e instanceof Error) || !e.message.startsWith('ERROR:')) throw e;
      await localRequest('AT', at);
    }
  }

  async function readLocalConfig(slave: boolean, at: Epoch): Promise<void> {
    const items: AtItem[] = slave ? ['GROUP', 'RANGE', 'STATUS', 'NODE', 'UART', 'RSPTO', 'GAP'] : ['GROUP', 'RANGE', 'STATUS'];
    localConfig.value = emptyLocalConfig();
    for (const item of items) {
      const lines = await localRequest(`AT+${item}?`, at);
      if (item === 'STATUS') {
        const status = lines.find((e): e is AtEventOf<'status'> => e.type === 'status');
        if (!status) throw new Error('missing +STATUS response');
        storeItem(localConfig.value, item, status.status);
        continue;
      }
      const field = lines.find((e): e is AtEventOf<'local'> => e.type === 'local');
      if (!field) throw new Error('missing +LOCAL response');
      if (field.field !== item) continue;
      storeItem(localConfig.value, item, field.value);
    }
  }

  // ---- scan ----

  function requireMaster(): void {
    if (!initialized.value || !isMaster()) throw new Error('private protocol master is not ready');
  }

  async function runScan(at: Epoch): Promise<void> {
    scanning.value = true;
    try {
      slaves.value = slaves.value.map((old) => ({
        ...freshNode(old.node),
        lastDataHex: old.lastDataHex,
        lastDataBytes: old.lastDataBytes,
        lastRequestId: old.lastRequestId,
        lastSeenAt: old.lastSeenAt,
      }));
      const info = await remoteRequest('GET', 'FFFF', buildRemoteGet('FFFF', 'INFO'), 'INFO', at);
      const discovered = [...new Set(info.configs.filter((c) => c.status === 'OK').map((c) => c.sourceNode))].sort((a, b) => a - b);
      if (txFailed(info.txStatus)) {
        markFailures(info, 'INFO');
        log('system', `INFO scan downlink failed: ${info.txStatus}`);
      }
      for (const node of slaves.value) if (!discovered.includes(node.node) && node.state !== 'error') node.state = 'missing';
      selectedNodes.value = discovered;
      if (discovered.length) {
        const mask = nodesToMask(discovered);
        for (const item of SCAN_FOLLOW_UP_ITEMS) {
          const result = await remoteRequest('GET', mask, buildRemoteGet(mask, item), item, at);
          markFailures(result, item);
          if (txFailed(result.txStatus)) log('system', `${item} scan downlink failed: ${result.txStatus}`);
        }
      }
      lastScanAt.value = clockText();
    } finally {
      scanning.value = false;
    }
  }

  async function scanSlaves(): Promise<void> {
    requireMaster();
    const wasPolling = polling.value;
    stopPolling();
    try {
      await runScan(epoch());
    } finally {
      if (wasPolling && selectedNodes.value.length) {
        try {
          startPolling();
        } catch (e) {
          lastError.value = messageOf(e);
        }
      }
    }
  }

  // ---- collection ----

  function checkedPayload(): string {
    const payload = normalizeDataHex(String(pollPayload.value ?? '').replace(/\s+/g, ''));
    pollPayload.value = payload;
    return payload;
  }

  async function collectOnce(): Promise<RemoteResult> {
    requireMaster();
    const target = nodesToMask(selectedNodes.value);
    const payload = checkedPayload();
    pollIntervalMs.value = normalizePollInterval(pollIntervalMs.value);
    return remoteRequest('SEND', target, buildRemoteSend(target, payload), null);
  }

  function startPolling(): void {
    if (polling.value) return;
    requireMaster();
    checkedPayload();
    if (!selectedNodes.value.length) throw new Error('no slave node selected');
    pollIntervalMs.value = normalizePollInterval(pollIntervalMs.value);
    polling.value = true;
    const generation = ++pollGeneration;
    void pollOnce(generation);
  }

  async function pollOnce(generation: number): Promise<void> {
    pollTimer = null;
    const current = () => polling.value && generation === pollGeneration;
    try {
      await collectOnce();
    } catch (e) {
      if (!current()) return;
      lastError.value = messageOf(e);
      log('system', `poll failed: ${messageOf(e)}`);
      stopPolling();
      return;
    }
    if (current()) pollTimer = setTimeout(() => void pollOnce(generation), normalizePollInterval(pollIntervalMs.value));
  }

  function stopPolling(): void {
    polling.value = false;
    pollGeneration++;
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }

  // ---- selection ----

  function toggleNode(node: number): void {
    if (!Number.isInteger(node) || node < 1 || node > 16) return;
    const set = new Set(selectedNodes.value);
    if (set.has(node)) set.delete(node);
    else set.add(node);
    selectedNodes.value = [...set].sort((a, b) => a - b);
  }

  function selectDiscoveredNodes(): void {
    selectedNodes.value = discoveredSlaves.value.map((n) => n.node);
  }

  return {
    // state
    candidate,
    connectionPhase,
    connected,
    connecting,
    initializing,
    initialized,
    scanning,
    polling,
    lastError,
    identity,
    localConfig,
    slaves,
    selectedNodes,
    pollPayload,
    pollIntervalMs,
    logs,
    activeTransaction,
    lastTransaction,
    lastScanAt,
    // getters
    discoveredSlaves,
    discoveredMask,
    selectedMask,
    currentTransaction,
    // actions
    connect,
    reconnect,
    disconnect,
    dispose: disconnect,
    initialize,
    scanSlaves,
    collectOnce,
    startPolling,
    stopPolling,
    toggleNode,
    selectDiscoveredNodes,
    clearLogs,
  };
});

export type PrivateProtocolStore = ReturnType<typeof usePrivateProtocolStore>;
