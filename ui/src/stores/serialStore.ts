// The serial store: the front end's single owner of the serial link. It keeps the serial settings,
// the port list, the connection flags, the terminal log, the running device task with its progress,
// the engine's snapshots, the auto-detect candidates, the channel-scan results and the LoRaWAN
// transmit indicator, and runs every device operation through one link session.
import { defineStore } from 'pinia';
import { defineRuntimeStore } from '@/platform/browser/runtimeStore';
import { computed, ref, shallowRef, triggerRef } from 'vue';
import { t as i18nT } from '@/i18n';
import { saveFileDialog, writeTextFile, type Unlisten } from '@/platform/native';
import { INVALID_HEX_MESSAGE_KEY, normalizeHexInput, utf8ToHex } from '@/utils/hex';
import { logger as appLogger } from '@/utils/logger';
import { notify } from '@/utils/notify';
import { formatLocalDateTime } from '@/utils/time';
import { supportsDtuRound } from '../../protocol/deviceProfiles';
import { DeviceState, LinkTest, ProtocolParam, type TextSegment, type TransportData, type ConnectionStatus } from '../../protocol/generated/recordTypes';
import type { PostReadStartupResult } from '../../protocol/ProtocolManager';
import type { ChannelScanReport, LifecycleStatistics, LorawanTxNotify } from '../../protocol/reports';
import type { ChannelScanSelection } from '../../protocol/operations';
import type { ProtocolLogger } from '../../protocol/transport';
import {
  beginTask,
  bindProgress,
  ConnectionState,
  createTransport,
  DataSource,
  DeviceLinkApi,
  DeviceSession,
  endTask,
  errorText,
  formatLogLine,
  heartbeatIntervalForDeviceType,
  NATIVE_SERIAL_TRANSPORT,
  sleep,
  subscribeSession,
  TerminalLog,
  withTimeout,
  type KeyValueStorage,
  type SerialAutoDetectCandidateEvent,
  type SerialAutoDetectCompleteEvent,
  type SerialAutoDetectPortsEvent,
  type SerialProbeCandidate,
  type SessionStorageKeys,
  type TaskCells,
  type TerminalLogEntry,
  type WriteResult,
} from '@/link';

export * from '@/link';
export type { LinkTransport as ProtocolTransport } from '@/link';
export type { LifecycleStatistics } from '../../protocol/reports';

// ---- public types ----

export interface SerialConfig {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

export enum SerialFlowState {
  Idle = 'idle',
  Connecting = 'connecting',
  Connected = 'connected',
  Initializing = 'initializing',
  Disconnecting = 'disconnecting',
}

export type SerialTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';
export type SerialInitStage = 'wake' | 'read';

/** The page's message lookup; toasts are shown only when one is given. */
export type Lookup = (key: string, params?: Record<string, unknown>) => string;

export interface ConnectOptions {
  silent?: boolean;
}
export interface AutoDetectOptions {
  ports?: string[] | null;
  bauds?: number[] | null;
  silent?: boolean;
}
export interface SendOptions {
  data?: string;
  isHex?: boolean;
  addCrlf?: boolean;
}
export interface TaskTimeoutOptions {
  timeoutMs?: number;
}

/** A channel-scan result as kept per channel and spreading factor. */
export type ChannelScanResult = Extract<ChannelScanReport, { frameType: 'result' }>;
export type ChannelScanStatus = Extract<ChannelScanReport, { frameType: 'status' }>;
export type ChannelScanRound = Extract<ChannelScanReport, { frameType: 'round_done' }>;

/** What the firmware upgrade needs of the serial link. */
export interface OtaBridge {
  kind: 'serial';
  wake(): Promise<boolean>;
  prepareExclusive(): Promise<void>;
  suspendProtocol(): void;
  resumeProtocol(): void;
  sendRaw(bytes: Uint8Array): Promise<void>;
  onData(listener: (chunk: ArrayLike<number>) => void): () => void;
}

export type { TerminalLogEntry };

// ---- constants ----

export const TASK_CANCELED_MESSAGE = 'task canceled by user';
export const SERIAL_STORAGE_KEYS: SessionStorageKeys = {
  configs: 'serial_configs',
  lastDeviceId: 'serial_last_device',
  lastDeviceName: 'serial_last_device_name',
};

const CONNECT_LIMIT_MS = 10_000;
const DISCONNECT_LIMIT_MS = 7_000;
const WAKE_LIMIT_MS = 7_000;
const READ_LIMIT_MS = 32_000;
const WRITE_LIMIT_MS = 32_000;
const DTU_PLAN_STEP_MS = 3_000;
const RESET_LIMIT_MS = 12_000;
// The device ignores a wake that follows the port opening too closely.
const SETTLE_AFTER_CONNECT_MS = 180;
const PAUSE_AFTER_TASK_MS = 120;
const AUTO_DETECT_STOP_WAIT_MS = 3_000;
const AUTO_DETECT_STOP_POLL_MS = 60;
const AUTO_DETECT_CLEAR_PAUSE_MS = 100;
const AUTO_DETECT_CONCURRENCY = 4;
const PORT_WATCH_MS = 1_000;
const FIRST_LISTING_DELAY_MS = 100;
const CHANNEL_SCAN_RESULT_LIMIT = 96;
const CHANNEL_SCAN_BATCH_MS = 80;
const TX_NOTIFY_ON_MS = 500;
const SCANNING_FALLBACK = '串口扫描正在清理，请稍后重试。';
const NO_DEVICE_FALLBACK = '未探测到匹配设备，请检查连接或端口占用。';

/** Actions a browser may run through the browser bridge. */
export const SERIAL_REMOTE_ACTIONS = [
  'loadPorts',
  'connectSerial',
  'connectSerialCandidate',
  'disconnectSerial',
  'disconnect',
  'toggleConnection',
  'startAutoDetect',
  'cancelAutoDetect',
  'stopAutoDetect',
  'clearAutoDetectCandidates',
  'sendData',
  'clearLogs',
  'saveLogs',
  'wakeDevice',
  'wakeAndRead',
  'readAll',
  'writeConfig',
  'buildWriteCommands',
  'factoryReset',
  'reboot',
  'rtuRelayControl',
  'calibrateSensor',
  'refreshRealtimeDataOnce',
  'runPostReadStartupSequence',
  'lorawanLinkTest',
  'scriptLinkTest',
  'dtuRoundTest',
  'lifecycleStatistics',
  'startChannelScan',
  'stopChannelScan',
  'queryChannelScan',
  'resetChannelScanData',
  'resetLinkTestState',
  'clearProtocolSnapshot',
  'cancelCurrentTask',
  'acquireExclusiveSerialSession',
  'releaseExclusiveSerialSession',
  'sendRaw',
] as const;

/** State fields a browser may write through the browser bridge. */
export const SERIAL_REMOTE_WRITABLE = ['serialCfg', 'rxShowHex', 'rxShowTime', 'rxShowYear', 'txSendHex', 'txAddCrlf', 'inputValue', 'classicMode'] as const;

// ---- helpers ----

/** A port name as compared: trimmed, its COMn word when it has one, upper case. */
export function normalizePortName(name: string): string {
  const trimmed = String(name ?? '').trim();
  const com = /\bCOM\d+\b/i.exec(trimmed);
  return (com ? com[0] : trimmed).toUpperCase();
}

export function isTaskCanceledError(error: unknown): boolean {
  return errorText(error) === TASK_CANCELED_MESSAGE;
}

/** The default log file name: the local time with separators made safe, then ".log". */
export function defaultLogFileName(time?: Date | number): string {
  return `${formatLocalDateTime(time).replace(/[: /\\-]/g, '_')}.log`;
}

export function withLogExtension(path: string): string {
  return path.toLowerCase().endsWith('.log') ? path : `${path}.log`;
}

const localStorageKv: KeyValueStorage = {
  get: (key) => localStorage.getItem(key),
  set: (key, value) => localStorage.setItem(key, value),
  remove: (key) => localStorage.removeItem(key),
};

const trimmedError = (e: unknown) => errorText(e).trim();

function commandLabel(label: string): string {
  return label ? ` (${label})` : '';
}

// Protocol lines go to the application log; received and sent ones tagged with their direction.
const sessionLogger: ProtocolLogger = {
  info: (text) => appLogger.info(text),
  warn: (text) => appLogger.warn(text),
  error: (text) => appLogger.error(text),
  rx: (text, _hex, label) => appLogger.info(`[RX] ${text}${commandLabel(label)}`),
  tx: (text, _hex, label) => appLogger.info(`[TX] ${text}${commandLabel(label)}`),
};

function candidateFrom(event: SerialAutoDetectCandidateEvent): SerialProbeCandidate {
  return {
    port: String(event.port ?? ''),
    baud: Number(event.baud),
    dataBits: Number(event.dataBits),
    stopBits: Number(event.stopBits),
    parityBits: Number(event.parityBits),
    devEui: String(event.devEui ?? ''),
    deviceType: Number(event.deviceType),
    deviceModel: String(event.deviceModel ?? ''),
  };
}

interface SerialDevice {
  id: string;
  name: string;
}

// ---- the store ----

// In a browser page the same id gives the remote store that mirrors the desktop's (runtimeStore).
export const useSerialStore = defineRuntimeStore(
  'serial',
  defineStore('serial', () => {
    // public state
    const serialCfg = ref<SerialConfig>({ port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
    const connecting = ref(false);
    const sending = ref(false);
    const connected = ref(false);
    const loadingPorts = ref(false);
    const rxShowHex = ref(false);
    const rxShowTime = ref(true);
    const rxShowYear = ref(false);
    const txSendHex = ref(true);
    const txAddCrlf = ref(false);
    const inputValue = ref('');
    const classicMode = ref(false);
    const ports = ref<string[]>([]);
    /** Appended in place once per display frame; a new array when its head was cut. */
    const logs = shallowRef<TerminalLogEntry[]>([]);
    const flowState = ref<SerialFlowState>(SerialFlowState.Idle);
    const protocolParam = shallowRef<ProtocolParam | null>(null);
    const deviceState = shallowRef<DeviceState | null>(null);
    const isInitializing = ref(false);
    const activeTask = ref<SerialTask>('none');
    const taskProgress = ref<number | null>(null);
    const initStage = ref<SerialInitStage>('wake');
    const initProgress = ref<number | null>(null);
    const autoDetecting = ref(false);
    const autoDetectCanceling = ref(false);
    const rovalineSafeSerialBound = ref(false);
    const exclusiveSessionActive = ref(false);
    const autoDetectCandidates = ref<SerialProbeCandidate[]>([]);
    const channelScanRunning = ref(false);
    const channelScanStatus = shallowRef<ChannelScanStatus | null>(null);
    const channelScanRound = shallowRef<ChannelScanRound | null>(null);
    const channelScanError = ref<number | null>(null);
    const channelScanResults = shallowRef<ChannelScanResult[]>([]);
    const channelScanLatest = shallowRef<Record<string, ChannelScanResult>>({});
    const channelScanHistory = shallowRef<Record<string, ChannelScanResult>>({});
    const lorawanTxNotifyActive = ref(false);
    const lorawanTxNotifyLast = shallowRef<LorawanTxNotify | null>(null);

    const effectiveConnected = computed(() => (autoDetecting.value ? false : connected.value));
    const getDeviceType = computed(() => Number(protocolParam.value?.info?.dev_type ?? 0) || 0);

    // private state
    let session: DeviceSession<SerialDevice> | null = null;
    let lastConnectAt = 0;
    let taskCancel = false;
    let autoDetectCancel = false;
    let userClosing = false;
    let portWatcher: ReturnType<typeof setInterval> | null = null;
    let firstListing: ReturnType<typeof setTimeout> | null = null;
    let unlistenData: Unlisten | null = null;
    let unlistenStatus: Unlisten | null = null;
    let listenersBound = false;
    let channelScanTimer: ReturnType<typeof setTimeout> | null = null;
    let pendingLatest: Record<string, ChannelScanResult> = {};
    let pendingHistory: Record<string, ChannelScanResult> = {};
    let pendingResults: ChannelScanResult[] = [];
    const rssiSums = new Map<string, { sum: number; count: number }>();
    let txNotifyTimer: ReturnType<typeof setTimeout> | null = null;

    const terminalLog = new TerminalLog({
      onChange: (entries, replaced) => {
        if (replaced || logs.value !== entries) logs.value = entries;
        else triggerRef(logs);
      },
    });

    const taskCells: TaskCells<SerialTask, SerialInitStage> = { activeTask, taskProgress, isInitializing, initStage, initProgress };

    function recomputeFlowState(): void {
      flowState.value = isInitializing.value
        ? SerialFlowState.Initializing
        : connecting.value && connected.value
          ? SerialFlowState.Disconnecting
          : connecting.value
            ? SerialFlowState.Connecting
            : connected.value
              ? SerialFlowState.Connected
              : SerialFlowState.Idle;
    }

    function dropSnapshots(): void {
      protocolParam.value = null;
      deviceState.value = null;
    }

    // ---- session ----

    function ensureSession(): DeviceSession<SerialDevice> {
      if (session) return session;
      const s = new DeviceSession<SerialDevice>({
        transport: createTransport(NATIVE_SERIAL_TRANSPORT),
        logger: sessionLogger,
        translate: (key, params) => i18nT(key, params ?? {}),
        notify: { warning: (text, ms) => notify.warning(text, ms) },
        storage: localStorageKv,
        storageKeys: SERIAL_STORAGE_KEYS,
        resolveDeviceId: (d) => d.id,
        resolveDeviceName: (d) => d.name,
        buildConnectOptions: (id) => ({ ...serialCfg.value, port: id }),
      });
      session = s;
      // The first call only repeats the new session's idle state; the flags may already describe a
      // link the back end held before this page started.
      let subscribing = true;
      subscribeSession(s, {
        onStateChange: (state) => {
          if (subscribing || autoDetecting.value) return;
          const wasConnected = connected.value;
          // A link being closed is still open: the view says "disconnecting" until it is gone.
          connected.value = state.connected || (state.connectionState === ConnectionState.DISCONNECTING && wasConnected);
          connecting.value = state.connectionState === ConnectionState.CONNECTING || state.connectionState === ConnectionState.DISCONNECTING;
          if (wasConnected && state.connectionState === ConnectionState.DISCONNECTED) onLinkLost();
          recomputeFlowState();
        },
        onParamChange: (param) => {
          if (!subscribing) protocolParam.value = param;
        },
        onDeviceStateChange: (state) => {
          if (!subscribing) deviceState.value = state;
        },
      });
      subscribing = false;
      const engine = s.getProtocolManager();
      engine.on_channel_scan_report(onChannelScanReport);
      engine.on_lorawan_tx_notify(onLorawanTxNotify);
      return s;
    }

    function initRuntime(): void {
      ensureSession();
    }

    function requireConnected(): DeviceSession<SerialDevice> {
      if (!connected.value) throw new Error('Device not connected');
      return ensureSession();
    }

    // ---- ports ----

    function removeStaleCandidates(list: readonly string[]): void {
      const listed = new Set(list.map(normalizePortName));
      const kept = autoDetectCandidates.value.filter((c) => listed.has(normalizePortName(c.port)));
      if (kept.length !== autoDetectCandidates.value.length) autoDetectCandidates.value = kept;
    }

    function selectPort(list: readonly string[]): string {
      const set = serialCfg.value.port;
      if (set) {
        const wanted = normalizePortName(set);
        const match = list.find((p) => normalizePortName(p) === wanted);
        if (match !== undefined) {
          serialCfg.value.port = match;
          return match;
        }
      }
      if ((!set && list.length > 0) || list.length === 1) {
        serialCfg.value.port = list[0];
        return list[0];
      }
      if (set) serialCfg.value.port = '';
      return '';
    }

    function applyPortList(list: unknown): string[] {
      const names = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
      ports.value = names;
      removeStaleCandidates(names);
      selectPort(names);
      return names;
    }

    async function loadPorts(t: Lookup | null = null): Promise<void> {
      if (rovalineSafeSerialBound.value) return;
      loadingPorts.value = true;
      try {
        applyPortList(await DeviceLinkApi.getSerialPorts());
      } catch (e) {
        if (t) notify.error(`${t('desktop.serialAssistantPage.loadPortsFailed')}: ${trimmedError(e)}`);
        else console.error('Failed to load ports:', e);
      } finally {
        loadingPorts.value = false;
      }
    }

    async function listPortsQuietly(): Promise<string[]> {
      try {
        const list = await DeviceLinkApi.getSerialPorts();
        const names = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
        ports.value = names;
        removeStaleCandidates(names);
        return names;
      } catch {
        return [];
      }
    }

    async function resolveConnectPort(): Promise<string> {
      if (rovalineSafeSerialBound.value) return serialCfg.value.port;
      const set = serialCfg.value.port;
      if (!set) {
        const list = ports.value.length > 0 ? ports.value : await listPortsQuietly();
        return selectPort(list);
      }
      const wanted = normalizePortName(set);
      let found = ports.value.find((p) => normalizePortName(p) === wanted);
      if (found === undefined) {
        const list = await listPortsQuietly();
        found = list.find((p) => normalizePortName(p) === wanted) ?? (list.length === 1 ? list[0] : undefined);
      }
      if (found !== undefined) serialCfg.value.port = found;
      return found ?? '';
    }

    function startPortWatcher(): void {
      if (rovalineSafeSerialBound.value) return;
      stopPortWatcher();
      const tick = () => {
        DeviceLinkApi.getSerialPorts().then(applyPortList, () => undefined);
      };
      tick();
      portWatcher = setInterval(tick, PORT_WATCH_MS);
    }

    function stopPortWatcher(): void {
      if (portWatcher !== null) clearInterval(portWatcher);
      portWatcher = null;
    }

    // ---- link ----

    async function connectSerial(t: Lookup | null = null, options: ConnectOptions = {}): Promise<boolean> {
      const toast = t && !options.silent ? t : null;
      if (exclusiveSessionActive.value) {
        appLogger.warn('[SerialStore] connect skipped: serial is owned by an exclusive session');
        return false;
      }
      const port = await resolveConnectPort();
      if (!port) {
        if (toast) notify.warning(toast('desktop.serialAssistantPage.pleaseSelectPort'));
        return false;
      }
      if (autoDetecting.value) {
        await stopAutoDetect();
        if (autoDetecting.value) {
          appLogger.warn('[SerialStore] connect skipped: auto-detect backend cleanup is still pending');
          if (toast) notify.warning(toast('desktop.serialConnectPanel.scanning') || SCANNING_FALLBACK);
          return false;
        }
      }
      connecting.value = true;
      recomputeFlowState();
      try {
        await bindTransportListeners();
        const s = ensureSession();
        await withTimeout(s.connectWithOptions({ ...serialCfg.value }, port, port), CONNECT_LIMIT_MS, 'serial connect timeout');
        connected.value = true;
        lastConnectAt = Date.now();
        addLog('sys', utf8ToHex('[connected]'));
        if (toast) notify.success(toast('desktop.serialAssistantPage.connectSuccess'));
        return true;
      } catch (e) {
        connected.value = false;
        if (toast) notify.error(`${toast('desktop.serialAssistantPage.connectFailed')}: ${trimmedError(e)}`);
        return false;
      } finally {
        connecting.value = false;
        recomputeFlowState();
      }
    }

    async function connectSerialCandidate(candidate: SerialProbeCandidate, t: Lookup | null = null, options: ConnectOptions = {}): Promise<boolean> {
      const cfg = serialCfg.value;
      cfg.port = candidate.port;
      cfg.baud = candidate.baud;
      if (candidate.dataBits !== undefined && candidate.dataBits !== null) cfg.data_bits = candidate.dataBits;
      if (candidate.stopBits !== undefined && candidate.stopBits !== null) cfg.stop_bits = candidate.stopBits;
      if (candidate.parityBits !== undefined && candidate.parityBits !== null) cfg.parity_bits = candidate.parityBits;
      return connectSerial(t, options);
    }

    async function disconnectSerial(t: Lookup | null = null): Promise<void> {
      connecting.value = true;
      userClosing = true;
      recomputeFlowState();
      try {
        // A link the back end held before this page started is unknown to the adaptor: close it
        // directly, or it would stay open behind a page that shows it closed.
        const viaSession = session !== null && session.transport.state !== ConnectionState.DISCONNECTED;
        if (!viaSession) session?.protocolManager?.terminate();
        const closing = viaSession ? session!.disconnect() : DeviceLinkApi.disconnectTransport(DataSource.Serial);
        await withTimeout(closing, DISCONNECT_LIMIT_MS, 'serial disconnect timeout');
        resetLinkTestState();
        resetChannelScanData();
        clearTxIndicator();
        channelScanRunning.value = false;
        cancelCurrentTask();
        connected.value = false;
        dropSnapshots();
      } catch (e) {
        if (t) notify.error(`${t('desktop.serialAssistantPage.disconnectFailed')}: ${errorText(e)}`);
        throw e;
      } finally {
        userClosing = false;
        connecting.value = false;
        taskCancel = false;
        endTask(taskCells, 'none');
        recomputeFlowState();
      }
    }

    async function toggleConnection(t: Lookup | null = null): Promise<void> {
      if (connecting.value) return;
      if (!connected.value) {
        await connectSerial(t);
        return;
      }
      try {
        await disconnectSerial(t);
      } catch (e) {
        // the toast has told the user; the button stays usable
        appLogger.warn('[SerialStore] disconnect failed:', errorText(e));
      }
    }

    // A link that went away without the user closing it.
    function onLinkLost(): void {
      if (userClosing || exclusiveSessionActive.value) return;
      addLog('sys', utf8ToHex('[serial disconnected]'));
      resetChannelScanData();
      clearTxIndicator();
      channelScanRunning.value = false;
      void loadPorts(null);
    }

    // ---- transport listeners ----

    function onTransportData(record: TransportData): void {
      if (record?.source !== DataSource.Serial || exclusiveSessionActive.value) return;
      const direction = record.direction === 'tx' ? 'tx' : 'rx';
      if (!connected.value) return;
      if (direction === 'rx' && channelScanRunning.value) return;
      addLog(direction, record.hex, record.datatime, record.segments, record.time_diff);
    }

    function onTransportStatus(status: ConnectionStatus): void {
      if (status?.source !== DataSource.Serial || exclusiveSessionActive.value || autoDetecting.value) return;
      const wasConnected = connected.value;
      connected.value = !!status.connected;
      if (wasConnected && !connected.value) onLinkLost();
      recomputeFlowState();
    }

    async function bindTransportListeners(): Promise<void> {
      if (listenersBound) return;
      ensureSession();
      listenersBound = true;
      firstListing = setTimeout(() => {
        firstListing = null;
        void loadPorts(null);
      }, FIRST_LISTING_DELAY_MS);
      try {
        unlistenData = await DeviceLinkApi.onTransportData(onTransportData);
        unlistenStatus = await DeviceLinkApi.onTransportStatus(onTransportStatus);
      } catch (e) {
        unbindTransportListeners();
        throw e;
      }
    }

    function unbindTransportListeners(): void {
      unlistenData?.();
      unlistenStatus?.();
      unlistenData = null;
      unlistenStatus = null;
      if (firstListing !== null) clearTimeout(firstListing);
      firstListing = null;
      listenersBound = false;
    }

    // ---- terminal ----

    function addLog(direction: 'rx' | 'tx' | 'sys', hex: string, time?: string | null, segments?: TextSegment[] | null, timeDiff?: string | null): void {
      terminalLog.add(direction, hex, time, segments, timeDiff);
    }

    function clearLogs(): void {
      terminalLog.clear();
    }

    async function sendData(t: Lookup | null = null, options: SendOptions = {}): Promise<boolean> {
      if (!connected.value) {
        if (t) notify.warning(t('desktop.serialAssistantPage.notConnected'));
        return false;
      }
      if (sending.value) return false;
      const text = String(options.data ?? inputValue.value ?? '').trim();
      if (!text) return false;
      const isHex = options.isHex ?? txSendHex.value;
      const addCrlf = options.addCrlf ?? txAddCrlf.value;
      let data: string;
      if (isHex) {
        const digits = normalizeHexInput(text);
        if (digits === null) {
          if (t) notify.warning(t(INVALID_HEX_MESSAGE_KEY));
          return false;
        }
        data = addCrlf ? `${digits}0D0A` : digits;
      } else {
        data = addCrlf ? `${text}\r\n` : text;
      }
      sending.value = true;
      try {
        await DeviceLinkApi.sendTransportData(data, isHex, DataSource.Serial);
        return true;
      } catch (e) {
        if (t) notify.error(`${t('desktop.serialAssistantPage.sendFailed')}: ${errorText(e)}`);
        return false;
      } finally {
        sending.value = false;
      }
    }

    async function saveLogs(t: Lookup | null = null, entries?: readonly TerminalLogEntry[] | null): Promise<boolean> {
      terminalLog.flushAll();
      const list = entries ?? logs.value;
      if (!list || list.length === 0) {
        if (t) notify.warning(t('desktop.serialAssistantPage.noDataToSave'));
        return false;
      }
      try {
        const chosen = await saveFileDialog({ filters: [{ name: 'Log Files', extensions: ['log'] }], defaultPath: defaultLogFileName() });
        if (!chosen) return false;
        const withHex = rxShowHex.value;
        await writeTextFile(withLogExtension(chosen), list.map((e) => formatLogLine(e, withHex)).join(''));
        if (t) notify.success(t('desktop.serialAssistantPage.saveSuccess'));
        return true;
      } catch (e) {
        if (t) notify.error(`${t('desktop.serialAssistantPage.saveFailed')}: ${errorText(e)}`);
        return false;
      }
    }

    // ---- auto-detect ----

    async function startAutoDetect(options: AutoDetectOptions = {}): Promise<void> {
      if (rovalineSafeSerialBound.value || autoDetecting.value || connected.value || exclusiveSessionActive.value) return;
      autoDetecting.value = true;
      autoDetectCancel = false;
      autoDetectCandidates.value = [];
      dropSnapshots();
      recomputeFlowState();
      const removers: Unlisten[] = [];
      const removeListeners = () => removers.splice(0).forEach((remove) => remove());
      try {
        try {
          await DeviceLinkApi.cancelSerialAutoDetect();
        } catch {
          // nothing was running
        }
        if (!connected.value) {
          try {
            await DeviceLinkApi.disconnectTransport(DataSource.Serial);
          } catch {
            // nothing was open
          }
        }
        await sleep(AUTO_DETECT_CLEAR_PAUSE_MS);

        // Events can come before the command returns the session id: keep them until it is known.
        let sessionId: number | null = null;
        const early = { ports: [] as SerialAutoDetectPortsEvent[], candidates: [] as SerialAutoDetectCandidateEvent[], completed: new Set<number>() };
        let finish: () => void = () => {};
        const completed = new Promise<void>((resolve) => (finish = resolve));
        const onPorts = (e: SerialAutoDetectPortsEvent) => {
          if (autoDetectCancel) return;
          applyPortList(e.ports);
        };
        const onCandidate = (e: SerialAutoDetectCandidateEvent) => {
          if (autoDetectCancel) return;
          const candidate = candidateFrom(e);
          const list = autoDetectCandidates.value;
          autoDetectCandidates.value = list.some((c) => c.port === candidate.port)
            ? list.map((c) => (c.port === candidate.port ? candidate : c))
            : [...list, candidate];
        };
        removers.push(
          await DeviceLinkApi.onSerialAutoDetectPorts((e) => {
            if (sessionId === null) early.ports.push(e);
            else if (e?.sessionId === sessionId) onPorts(e);
          }),
        );
        removers.push(
          await DeviceLinkApi.onSerialAutoDetectCandidate((e) => {
            if (sessionId === null) early.candidates.push(e);
            else if (e?.sessionId === sessionId) onCandidate(e);
          }),
        );
        removers.push(
          await DeviceLinkApi.onSerialAutoDetectComplete((e: SerialAutoDetectCompleteEvent) => {
            if (sessionId === null) early.completed.add(e?.sessionId);
            else if (e?.sessionId === sessionId) finish();
          }),
        );
        const id = await DeviceLinkApi.scanSerialAutoDetectStream(
          { ...serialCfg.value },
          options.ports ?? null,
          options.bauds ?? null,
          AUTO_DETECT_CONCURRENCY,
        );
        sessionId = id;
        for (const e of early.ports) if (e?.sessionId === id) onPorts(e);
        for (const e of early.candidates) if (e?.sessionId === id) onCandidate(e);
        if (!early.completed.has(id)) await completed;
        removeListeners();
        if (autoDetectCandidates.value.length === 0 && !autoDetectCancel && !options.silent) {
          notify.warning(i18nT('desktop.serialConnectPanel.noDeviceDetected') || NO_DEVICE_FALLBACK);
        }
      } catch (e) {
        console.error('Auto detect failed', e);
        if (!options.silent) notify.error(`${i18nT('desktop.serialAssistantPage.connectFailed')}: ${errorText(e, 'auto detect failed')}`);
      } finally {
        removeListeners();
        autoDetecting.value = false;
        autoDetectCancel = false;
        autoDetectCanceling.value = false;
        connected.value = false;
        connecting.value = false;
        dropSnapshots();
        recomputeFlowState();
      }
    }

    async function cancelAutoDetect(): Promise<void> {
      if (!autoDetecting.value) return;
      autoDetectCancel = true;
      autoDetectCanceling.value = true;
      connected.value = false;
      connecting.value = false;
      dropSnapshots();
      recomputeFlowState();
      try {
        await DeviceLinkApi.cancelSerialAutoDetect();
      } catch {
        // the session ends by itself
      }
    }

    async function stopAutoDetect(limitMs = AUTO_DETECT_STOP_WAIT_MS): Promise<void> {
      if (!autoDetecting.value) return;
      const started = Date.now();
      await cancelAutoDetect();
      while (autoDetecting.value && Date.now() - started < limitMs) await sleep(AUTO_DETECT_STOP_POLL_MS);
      if (autoDetecting.value) appLogger.warn('[SerialStore] stop auto-detect timed out; waiting for backend cleanup');
    }

    function clearAutoDetectCandidates(): void {
      autoDetectCandidates.value = [];
    }

    // ---- device tasks ----

    function checkCanceled(): void {
      if (taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
    }

    async function step<T>(work: Promise<T>): Promise<T> {
      const value = await work;
      checkCanceled();
      return value;
    }

    function finishTask(unbind: () => void): void {
      unbind();
      taskCancel = false;
      endTask(taskCells, 'none');
      recomputeFlowState();
    }

    function applyHeartbeatInterval(): void {
      session?.protocolManager?.set_heartbeat_interval(heartbeatIntervalForDeviceType(protocolParam.value?.info?.dev_type));
    }

    async function settleAfterConnect(limit: (stageMs: number) => number): Promise<void> {
      const since = Date.now() - lastConnectAt;
      if (since < SETTLE_AFTER_CONNECT_MS) await step(sleep(Math.min(SETTLE_AFTER_CONNECT_MS - since, limit(SETTLE_AFTER_CONNECT_MS))));
    }

    async function wakeAndRead(options: TaskTimeoutOptions = {}): Promise<boolean> {
      const s = requireConnected();
      const engine = s.protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      taskCancel = false;
      const timeoutMs = options.timeoutMs;
      const deadline = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Date.now() + Math.max(1, timeoutMs) : null;
      const limit = (stageMs: number) => {
        if (deadline === null) return stageMs;
        const remaining = deadline - Date.now();
        if (remaining <= 0) throw new Error('serial initialization deadline exceeded');
        return Math.min(stageMs, remaining);
      };
      let unbind: () => void = () => engine.set_progress_callback(null);
      try {
        beginTask(taskCells, { task: 'wake', initializing: true, initStage: 'wake', progress: null });
        recomputeFlowState();
        engine.set_progress_callback(null);
        await settleAfterConnect(limit);
        const wakeLimit = limit(WAKE_LIMIT_MS);
        const woke = await step(withTimeout(engine.wake_up(), wakeLimit, 'wake timeout'));
        if (!woke) {
          appLogger.warn('Serial wakeAndRead returned false at wake stage');
          return false;
        }
        beginTask(taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
        unbind = bindProgress(engine, taskProgress, initProgress);
        const readLimit = limit(READ_LIMIT_MS);
        const readOk = await step(withTimeout(engine.read_data(), readLimit, 'read timeout'));
        if (!readOk) {
          appLogger.warn('Serial wakeAndRead returned false at read stage');
          return false;
        }
        applyHeartbeatInterval();
        taskProgress.value = 100;
        initProgress.value = 100;
        const pause = deadline === null ? PAUSE_AFTER_TASK_MS : Math.min(PAUSE_AFTER_TASK_MS, Math.max(0, deadline - Date.now()));
        await step(sleep(pause));
        return readOk;
      } catch (e) {
        engine.terminate();
        if (taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
        appLogger.error('Serial wakeAndRead failed', errorText(e));
        throw e;
      } finally {
        finishTask(unbind);
      }
    }

    async function wakeDevice(): Promise<boolean> {
      const s = requireConnected();
      const engine = s.protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      taskCancel = false;
      try {
        beginTask(taskCells, { task: 'wake', initializing: true, initStage: 'wake', progress: null });
        recomputeFlowState();
        engine.set_progress_callback(null);
        await settleAfterConnect((ms) => ms);
        const woke = await step(withTimeout(engine.wake_up(), WAKE_LIMIT_MS, 'wake timeout'));
        if (!woke) appLogger.warn('Serial wakeDevice returned false');
        await step(sleep(PAUSE_AFTER_TASK_MS));
        return woke;
      } catch (e) {
        if (taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
        appLogger.error('Serial wakeDevice failed', errorText(e));
        throw e;
      } finally {
        finishTask(() => {});
      }
    }

    async function readAll(options: TaskTimeoutOptions = {}): Promise<boolean> {
      const s = requireConnected();
      const engine = s.protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      taskCancel = false;
      const timeoutMs = options.timeoutMs;
      const limitMs = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Math.max(1, timeoutMs) : READ_LIMIT_MS;
      let unbind: () => void = () => {};
      try {
        beginTask(taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
        recomputeFlowState();
        unbind = bindProgress(engine, taskProgress, initProgress);
        const ok = await step(withTimeout(s.readAll(), limitMs, 'read timeout'));
        applyHeartbeatInterval();
        taskProgress.value = 100;
        initProgress.value = 100;
        await step(sleep(PAUSE_AFTER_TASK_MS));
        return ok;
      } catch (e) {
        if (taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
        appLogger.error('Serial readAll failed', errorText(e));
        throw e;
      } finally {
        finishTask(unbind);
      }
    }

    function writeLimitMs(param: ProtocolParam): number {
      if (!supportsDtuRound(protocolParam.value)) return WRITE_LIMIT_MS;
      const plan = param?.dtu_round;
      const items = (plan?.tasks?.length ?? 0) + (plan?.fields?.length ?? 0);
      return WRITE_LIMIT_MS + (4 + 2 * items) * DTU_PLAN_STEP_MS;
    }

    // Save, reset and reboot: one engine step under its limit with progress, then a short pause.
    async function runSimpleTask<T>(task: SerialTask, limitMs: number, timeoutText: string, work: () => Promise<T>, after?: (value: T) => void): Promise<T> {
      const s = requireConnected();
      taskCancel = false;
      let unbind: () => void = () => {};
      try {
        beginTask(taskCells, { task, progress: 0 });
        recomputeFlowState();
        unbind = bindProgress(s.protocolManager, taskProgress);
        const value = await step(withTimeout(work(), limitMs, timeoutText));
        after?.(value);
        taskProgress.value = 100;
        await step(sleep(PAUSE_AFTER_TASK_MS));
        return value;
      } catch (e) {
        if (taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
        throw e;
      } finally {
        finishTask(unbind);
      }
    }

    function writeConfig(param: ProtocolParam): Promise<WriteResult> {
      return runSimpleTask(
        'save',
        writeLimitMs(param),
        'write timeout',
        () => requireConnected().writeConfig(param),
        (result) => {
          if (!result.changed) notify.warning(i18nT('msg.no_changes'));
        },
      );
    }

    function buildWriteCommands(param: ProtocolParam): string[] {
      return ensureSession().buildWriteCommands(param);
    }

    function factoryReset(): Promise<boolean> {
      return runSimpleTask('reset', RESET_LIMIT_MS, 'reset timeout', () => requireConnected().reset());
    }

    function reboot(): Promise<boolean> {
      return runSimpleTask('reboot', RESET_LIMIT_MS, 'reboot timeout', () => requireConnected().reboot());
    }

    function cancelCurrentTask(): void {
      if (!isInitializing.value && activeTask.value === 'none') return;
      taskCancel = true;
      const engine = session?.protocolManager;
      engine?.set_progress_callback(null);
      engine?.terminate();
      endTask(taskCells, 'none');
      recomputeFlowState();
    }

    // ---- engine pass-throughs ----

    async function rtuRelayControl(channel: number, action: number): Promise<boolean> {
      return requireConnected().rtuRelayControl(channel, action);
    }
    async function calibrateSensor(operation: number, value: unknown): Promise<boolean> {
      return ensureSession().calibrateSensor(operation, value);
    }
    async function refreshRealtimeDataOnce(): Promise<boolean> {
      return requireConnected().refreshRealtimeDataOnce();
    }
    async function runPostReadStartupSequence(): Promise<PostReadStartupResult> {
      return requireConnected().runPostReadStartupSequence();
    }
    async function lorawanLinkTest(): Promise<boolean> {
      return requireConnected().lorawanLinkTest();
    }
    async function scriptLinkTest(): Promise<unknown> {
      return requireConnected().scriptLinkTest();
    }
    async function dtuRoundTest(index = 0): Promise<unknown> {
      return requireConnected().dtuRoundTest(index);
    }
    async function lifecycleStatistics(clear = false): Promise<LifecycleStatistics | null> {
      return requireConnected().lifecycleStatistics(clear);
    }
    async function sendRaw(bytes: Uint8Array): Promise<void> {
      await ensureSession().sendRaw(bytes);
    }

    // ---- channel scan ----

    function flushChannelScan(): void {
      if (channelScanTimer !== null) clearTimeout(channelScanTimer);
      channelScanTimer = null;
      channelScanLatest.value = { ...channelScanLatest.value, ...pendingLatest };
      channelScanHistory.value = { ...channelScanHistory.value, ...pendingHistory };
      if (pendingResults.length > 0) channelScanResults.value = [...channelScanResults.value, ...pendingResults].slice(-CHANNEL_SCAN_RESULT_LIMIT);
      pendingLatest = {};
      pendingHistory = {};
      pendingResults = [];
    }

    function onChannelScanReport(report: ChannelScanReport): void {
      switch (report.frameType) {
        case 'status':
          channelScanStatus.value = report;
          channelScanRunning.value = report.state === 1;
          break;
        case 'result': {
          channelScanRunning.value = true;
          const key = `${report.channel}-${report.sf}`;
          pendingLatest[key] = report;
          const sums = rssiSums.get(key) ?? { sum: 0, count: 0 };
          sums.sum += Number(report.rssiAvg) || 0;
          sums.count += 1;
          rssiSums.set(key, sums);
          pendingHistory[key] = { ...report, rssiAvg: Math.round(sums.sum / Math.max(1, sums.count)) };
          pendingResults.push(report);
          if (channelScanTimer === null) channelScanTimer = setTimeout(flushChannelScan, CHANNEL_SCAN_BATCH_MS);
          break;
        }
        case 'round_done':
          channelScanRound.value = report;
          break;
        case 'error':
          channelScanError.value = report.error;
          channelScanRunning.value = report.error === 1;
          break;
      }
    }

    function resetChannelScanData(): void {
      if (channelScanTimer !== null) clearTimeout(channelScanTimer);
      channelScanTimer = null;
      pendingLatest = {};
      pendingHistory = {};
      pendingResults = [];
      rssiSums.clear();
      channelScanStatus.value = null;
      channelScanRound.value = null;
      channelScanError.value = null;
      channelScanResults.value = [];
      channelScanLatest.value = {};
      channelScanHistory.value = {};
    }

    async function startChannelScan(range: ChannelScanSelection = {}): Promise<boolean> {
      const s = requireConnected();
      const engine = s.protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      resetChannelScanData();
      channelScanRunning.value = false;
      const ok = await engine.channel_scan_start(range);
      if (ok) channelScanRunning.value = true;
      return ok;
    }

    async function stopChannelScan(): Promise<boolean> {
      const engine = requireConnected().protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      const ok = await engine.channel_scan_stop();
      if (ok) channelScanRunning.value = false;
      return ok;
    }

    async function queryChannelScan(): Promise<boolean> {
      const engine = requireConnected().protocolManager;
      if (!engine) throw new Error('Protocol not initialized');
      return engine.channel_scan_query();
    }

    // ---- LoRaWAN transmit indicator ----

    function onLorawanTxNotify(report: LorawanTxNotify): void {
      lorawanTxNotifyLast.value = report;
      lorawanTxNotifyActive.value = true;
      if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
      txNotifyTimer = setTimeout(() => {
        txNotifyTimer = null;
        lorawanTxNotifyActive.value = false;
      }, TX_NOTIFY_ON_MS);
    }

    function clearTxIndicator(): void {
      if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
      txNotifyTimer = null;
      lorawanTxNotifyActive.value = false;
      lorawanTxNotifyLast.value = null;
    }

    // ---- snapshots ----

    function resetLinkTestState(): void {
      const current = protocolParam.value;
      if (!current) return;
      protocolParam.value = Object.assign(new ProtocolParam(), current, { link_test: new LinkTest() });
    }

    function clearProtocolSnapshot(): void {
      dropSnapshots();
    }

    // ---- exclusive session ----

    async function acquireExclusiveSerialSession(): Promise<void> {
      if (exclusiveSessionActive.value) return;
      exclusiveSessionActive.value = true;
      stopPortWatcher();
      await stopAutoDetect();
      try {
        await disconnectSerial(null);
      } catch {
        // the back end is asked directly below
      }
      try {
        if (await DeviceLinkApi.getTransportStatus(DataSource.Serial)) await DeviceLinkApi.disconnectTransport(DataSource.Serial);
      } catch {
        // nothing more can be closed from here
      }
      unbindTransportListeners();
      connected.value = false;
      connecting.value = false;
      dropSnapshots();
      recomputeFlowState();
    }

    function releaseExclusiveSerialSession(): void {
      exclusiveSessionActive.value = false;
      connected.value = false;
      connecting.value = false;
      dropSnapshots();
      recomputeFlowState();
    }

    function getOtaBridge(): OtaBridge {
      return {
        kind: 'serial',
        wake: () => wakeDevice(),
        prepareExclusive: () => ensureSession().prepareProtocolExclusive(),
        suspendProtocol: () => {
          const s = ensureSession();
          s.suspendProtocol();
          s.protocolManager?.terminate();
        },
        resumeProtocol: () => ensureSession().resumeProtocol(),
        sendRaw: (bytes) => ensureSession().sendRaw(bytes),
        onData: (listener) => ensureSession().onTransportData(listener),
      };
    }

    // ---- start-up sync ----

    DeviceLinkApi.getSerialConnectionInfo().then(
      (info) => {
        if (!info?.connected) return;
        connected.value = true;
        if (typeof info.port === 'string' && info.port) serialCfg.value.port = info.port;
        if (typeof info.baud === 'number' && info.baud > 0) serialCfg.value.baud = info.baud;
        recomputeFlowState();
        bindTransportListeners().catch((e) => console.warn('Failed to sync with backend:', e));
      },
      (e) => console.warn('Failed to sync with backend:', e),
    );

    return {
      // state
      serialCfg,
      connecting,
      sending,
      connected,
      loadingPorts,
      rxShowHex,
      rxShowTime,
      rxShowYear,
      txSendHex,
      txAddCrlf,
      inputValue,
      classicMode,
      ports,
      logs,
      flowState,
      protocolParam,
      deviceState,
      isInitializing,
      activeTask,
      taskProgress,
      initStage,
      initProgress,
      autoDetecting,
      autoDetectCanceling,
      rovalineSafeSerialBound,
      exclusiveSessionActive,
      autoDetectCandidates,
      channelScanRunning,
      channelScanStatus,
      channelScanRound,
      channelScanError,
      channelScanResults,
      channelScanLatest,
      channelScanHistory,
      lorawanTxNotifyActive,
      lorawanTxNotifyLast,
      // getters
      effectiveConnected,
      getDeviceType,
      // actions
      loadPorts,
      connectSerial,
      connectSerialCandidate,
      disconnectSerial,
      disconnect: disconnectSerial,
      toggleConnection,
      startAutoDetect,
      cancelAutoDetect,
      stopAutoDetect,
      clearAutoDetectCandidates,
      sendData,
      clearLogs,
      saveLogs,
      wakeDevice,
      wakeAndRead,
      readAll,
      writeConfig,
      buildWriteCommands,
      factoryReset,
      reboot,
      rtuRelayControl,
      calibrateSensor,
      refreshRealtimeDataOnce,
      runPostReadStartupSequence,
      lorawanLinkTest,
      scriptLinkTest,
      dtuRoundTest,
      lifecycleStatistics,
      startChannelScan,
      stopChannelScan,
      queryChannelScan,
      resetChannelScanData,
      resetLinkTestState,
      clearProtocolSnapshot,
      cancelCurrentTask,
      acquireExclusiveSerialSession,
      releaseExclusiveSerialSession,
      sendRaw,
      addLog,
      initRuntime,
      bindTransportListeners,
      unbindTransportListeners,
      startPortWatcher,
      stopPortWatcher,
      isTaskCanceledError,
      getOtaBridge,
    };
  }),
  { actions: SERIAL_REMOTE_ACTIONS, writable: SERIAL_REMOTE_WRITABLE },
);

export type SerialStore = ReturnType<typeof useSerialStore>;
