// One device link as the stores see it: a link adaptor with its protocol engine, the user's saved
// link settings, connect, wake-and-read, write and the engine's device operations.
import { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import type { RuntimeParamFields } from '../../protocol/params';
import type { PostReadStartupResult, ProtocolManager, SaveItem } from '../../protocol/ProtocolManager';
import type { LifecycleStatistics } from '../../protocol/reports';
import type { ProtocolLogger, ProtocolNotify, Translate } from '../../protocol/transport';
import { activeLink } from './activeLink';
import { loadEngine, loadedEngine } from './engineLoader';
import { ConnectionState, type LinkTransport } from './linkTransport';
import { errorText, sleep } from './tasks';

export interface DeviceScanner<Device> {
  startScan(durationSecs: number, onDevices: (devices: Device[]) => void): Promise<unknown>;
  stopScan(): Promise<unknown> | unknown;
}

export interface KeyValueStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export interface SessionStorageKeys {
  configs: string;
  lastDeviceId: string;
  lastDeviceName: string;
}

export interface SessionState {
  connectionState: ConnectionState;
  connected: boolean;
  isScanning: boolean;
  deviceId: string | undefined;
}

export interface InitResult {
  wakeOk: boolean;
  readOk: boolean;
}

export interface WriteResult {
  changed: boolean;
  count: number;
}

export type ChangeCollector = (current: ProtocolParam | Record<string, never>, next: ProtocolParam) => SaveItem[];
/** Why the items cannot be packed from `next` (naming the fields), or null when the save may go. */
export type ChangeChecker = (items: readonly SaveItem[], next: ProtocolParam, current: ProtocolParam | null, translate: Translate) => string | null;

const defaultCollectChanges: ChangeCollector = (current, next) => loadedEngine().collectChanges(current, next);
const defaultCheckChanges: ChangeChecker = (items, next, current, translate) => {
  const { describeChangeProblems, validateChanges } = loadedEngine();
  return describeChangeProblems(validateChanges(items, next as never, current as never), translate);
};

export interface DeviceSessionOptions<Device = Record<string, unknown>> {
  transport: LinkTransport;
  scanner?: DeviceScanner<Device>;
  storage?: KeyValueStorage;
  storageKeys?: SessionStorageKeys;
  logger?: ProtocolLogger;
  translate?: Translate;
  notify?: ProtocolNotify;
  protocolManager?: ProtocolManager;
  /** Called with the engine once the session has one: the one given here, or the one made when it first connects. */
  onEngine?: (engine: ProtocolManager) => void;
  resolveDeviceId?: (device: Device) => string | undefined;
  resolveDeviceName?: (device: Device) => string;
  buildConnectOptions?: (id: string, device: Device) => unknown;
  /** The save items between the current snapshot and an edited configuration. */
  collectChanges?: ChangeCollector;
  /** The field checks a save passes before anything is sent. */
  checkChanges?: ChangeChecker;
}

export const BLUETOOTH_STORAGE_KEYS: SessionStorageKeys = {
  configs: 'bluetooth_configs',
  lastDeviceId: 'bluetooth_last_device',
  lastDeviceName: 'bluetooth_last_device_name',
};

const SETTLE_BEFORE_WAKE_MS = 100;
const RUNTIME_FIELDS: ReadonlyArray<keyof RuntimeParamFields> = ['device_model', 'heartbeat_ts', 'sound_light_alarm'];

type Listener<T> = (value: T) => void;

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function defaultDeviceId(device: unknown): string | undefined {
  const d = (device ?? {}) as Record<string, unknown>;
  return text(d.id) ?? text(d.deviceId) ?? text(d.address);
}

function defaultDeviceName(device: unknown): string {
  const d = (device ?? {}) as Record<string, unknown>;
  return text(d.name) ?? text(d.localName) ?? '';
}

/** A copy the listeners own: the engine's objects never leave the session. */
export function snapshotParam(param: ProtocolParam): ProtocolParam {
  const copy = new ProtocolParam(JSON.parse(JSON.stringify(param)));
  const source = param as ProtocolParam & RuntimeParamFields;
  for (const field of RUNTIME_FIELDS) {
    if (source[field] !== undefined) (copy as ProtocolParam & Record<string, unknown>)[field] = JSON.parse(JSON.stringify(source[field]));
  }
  return copy;
}

export function snapshotDeviceState(state: DeviceState): DeviceState {
  return new DeviceState(JSON.parse(JSON.stringify(state)));
}

function notify<T>(listeners: Set<Listener<T>>, value: T): void {
  for (const listener of [...listeners]) listener(value);
}

function subscribe<T>(listeners: Set<Listener<T>>, listener: Listener<T>, current: T): () => void {
  listeners.add(listener);
  listener(current);
  return () => listeners.delete(listener);
}

interface OptionalEngineOperations {
  dtu_round_test?: (index: number) => Promise<unknown>;
  script_link_test?: () => Promise<unknown>;
}

export class DeviceSession<Device = Record<string, unknown>> {
  transport: LinkTransport;
  readonly scanner?: DeviceScanner<Device>;
  readonly storage?: KeyValueStorage;
  readonly storageKeys: SessionStorageKeys;
  readonly logger?: ProtocolLogger;
  readonly translate?: Translate;
  readonly notify?: ProtocolNotify;
  protocolManager: ProtocolManager | null;
  readonly resolveDeviceId: (device: Device) => string | undefined;
  readonly resolveDeviceName: (device: Device) => string;
  readonly buildConnectOptions: (id: string, device: Device) => unknown;
  private readonly collectChanges: ChangeCollector;
  private readonly checkChanges: ChangeChecker;
  private readonly onEngine?: (engine: ProtocolManager) => void;

  private state: SessionState;
  private devices: Device[] = [];
  private isScanning = false;
  private currentConfig: unknown = null;
  private currentDeviceName = '';
  private savedConfigs: Record<string, unknown> = {};
  private lastDeviceId = '';
  private lastDeviceName = '';
  private protocolParam: ProtocolParam | null = null;
  private deviceState: DeviceState | null = null;

  private readonly stateListeners = new Set<Listener<SessionState>>();
  private readonly devicesListeners = new Set<Listener<Device[]>>();
  private readonly paramListeners = new Set<Listener<ProtocolParam | null>>();
  private readonly deviceStateListeners = new Set<Listener<DeviceState | null>>();
  private readonly scanStateListeners = new Set<Listener<boolean>>();
  private readonly wired = new WeakSet<LinkTransport>();

  constructor(options: DeviceSessionOptions<Device>) {
    this.transport = options.transport;
    this.scanner = options.scanner;
    this.storage = options.storage;
    this.storageKeys = options.storageKeys ?? BLUETOOTH_STORAGE_KEYS;
    this.logger = options.logger;
    this.translate = options.translate;
    this.notify = options.notify;
    this.protocolManager = options.protocolManager ?? null;
    this.resolveDeviceId = options.resolveDeviceId ?? defaultDeviceId;
    this.resolveDeviceName = options.resolveDeviceName ?? defaultDeviceName;
    this.buildConnectOptions = options.buildConnectOptions ?? ((id) => ({ device_id: id }));
    this.collectChanges = options.collectChanges ?? defaultCollectChanges;
    this.checkChanges = options.checkChanges ?? defaultCheckChanges;
    this.onEngine = options.onEngine;
    this.state = this.buildState(this.transport.state);
    this.bindFatalHandler();
    activeLink.setTransport(this.transport);
    this.wire(this.transport);
    this.loadSaved();
    if (this.protocolManager) this.onEngine?.(this.protocolManager);
  }

  // ---- getters and subscriptions ----

  getState(): SessionState {
    return { ...this.state };
  }
  getDevices(): Device[] {
    return [...this.devices];
  }
  getProtocolParam(): ProtocolParam | null {
    return this.protocolParam;
  }
  getDeviceState(): DeviceState | null {
    return this.deviceState;
  }
  getCurrentConfig(): unknown {
    return this.currentConfig;
  }
  getCurrentDeviceName(): string {
    return this.currentDeviceName;
  }
  getSavedConfigs(): Record<string, unknown> {
    return { ...this.savedConfigs };
  }
  getLastDevice(): { id: string; name: string } {
    return { id: this.lastDeviceId, name: this.lastDeviceName };
  }
  getProtocolManager(): ProtocolManager {
    return this.ensureEngine();
  }
  /** The session's engine once the engine's module (with the change rules) is in: waits for the load in flight or starts it. */
  async engineReady(): Promise<ProtocolManager> {
    await loadEngine();
    return this.ensureEngine();
  }

  onStateChange(listener: Listener<SessionState>): () => void {
    return subscribe(this.stateListeners, listener, this.getState());
  }
  onDevicesChange(listener: Listener<Device[]>): () => void {
    return subscribe(this.devicesListeners, listener, this.getDevices());
  }
  onParamChange(listener: Listener<ProtocolParam | null>): () => void {
    return subscribe(this.paramListeners, listener, this.protocolParam);
  }
  onDeviceStateChange(listener: Listener<DeviceState | null>): () => void {
    return subscribe(this.deviceStateListeners, listener, this.deviceState);
  }
  onScanStateChange(listener: Listener<boolean>): () => void {
    return subscribe(this.scanStateListeners, listener, this.isScanning);
  }

  // ---- scanning ----

  async startScan(durationSecs = 3): Promise<void> {
    if (!this.scanner || this.isScanning) return;
    this.setScanning(true);
    this.devices = [];
    notify(this.devicesListeners, this.getDevices());
    try {
      await this.scanner.startScan(durationSecs, (list) => {
        this.devices = [...list];
        notify(this.devicesListeners, this.getDevices());
      });
    } finally {
      this.setScanning(false);
    }
  }

  async stopScan(): Promise<void> {
    if (!this.isScanning) return;
    if (this.scanner) await this.scanner.stopScan();
    this.setScanning(false);
  }

  // ---- link ----

  async connect(device: Device): Promise<void> {
    const id = this.resolveDeviceId(device);
    if (!id) throw new Error('Missing device id');
    const name = this.resolveDeviceName(device);
    await this.connectWithOptions(this.buildConnectOptions(id, device), id, name);
  }

  async connectWithOptions(options: unknown, id?: string, name?: string): Promise<void> {
    await this.engineReady();
    if (this.isScanning) await this.stopScan();
    this.setConnectionState(ConnectionState.CONNECTING);
    await this.transport.connect(options);
    this.currentConfig = options;
    if (name) this.currentDeviceName = name;
    if (id) this.saveSettings(id, options, name);
    if (this.transport.state === ConnectionState.CONNECTED) this.setConnectionState(ConnectionState.CONNECTED);
  }

  async connectAndInit(device: Device): Promise<InitResult> {
    await this.connect(device);
    return this.initialize();
  }

  async wakeAndRead(): Promise<InitResult> {
    const engine = await this.engineReady();
    await sleep(SETTLE_BEFORE_WAKE_MS);
    if (this.transport.state !== ConnectionState.CONNECTED) return { wakeOk: false, readOk: false };
    if (!(await engine.wake_up())) return { wakeOk: false, readOk: false };
    return { wakeOk: true, readOk: await engine.read_data() };
  }

  async disconnect(): Promise<void> {
    this.protocolManager?.terminate();
    await this.transport.disconnect();
    this.setConnectionState(ConnectionState.DISCONNECTED);
    this.cleanUpAfterDisconnect();
  }

  /**
   * Ends the session for good: its engine stops and its adaptor lets go of the host's events, so
   * that nothing the link reports later reaches it beside the session that replaces it.
   */
  dispose(): void {
    this.protocolManager?.terminate();
    this.transport.release?.();
  }

  setTransport(transport: LinkTransport): void {
    this.transport = transport;
    this.wire(transport);
    activeLink.setTransport(transport);
  }

  activateTransport(): void {
    activeLink.setTransport(this.transport);
  }

  onTransportData(listener: (chunk: ArrayLike<number>) => void): () => void {
    this.activateTransport();
    return activeLink.onData(listener);
  }

  async sendRaw(bytes: Uint8Array): Promise<void> {
    this.activateTransport();
    await activeLink.send(bytes);
  }

  // ---- engine pass-throughs ----

  async readAll(): Promise<boolean> {
    return (await this.engineReady()).read_data();
  }
  async refreshRealtimeDataOnce(): Promise<boolean> {
    return (await this.engineReady()).refresh_realtime_data_once();
  }
  async runPostReadStartupSequence(): Promise<PostReadStartupResult> {
    return (await this.engineReady()).run_post_read_startup_sequence();
  }
  async reset(): Promise<boolean> {
    return (await this.engineReady()).reset();
  }
  async reboot(): Promise<boolean> {
    return (await this.engineReady()).restart();
  }
  async rtuRelayControl(channel: number, action: number): Promise<boolean> {
    return (await this.engineReady()).rtu_relay_control(channel, action);
  }
  async lorawanLinkTest(): Promise<boolean> {
    return (await this.engineReady()).lorawan_link_test();
  }
  async dtuRoundTest(index = 0): Promise<unknown> {
    const engine = (await this.engineReady()) as ProtocolManager & OptionalEngineOperations;
    if (typeof engine.dtu_round_test !== 'function') throw new Error('DTU round test is not available');
    return engine.dtu_round_test(index);
  }
  async scriptLinkTest(): Promise<unknown> {
    const engine = (await this.engineReady()) as ProtocolManager & OptionalEngineOperations;
    if (typeof engine.script_link_test !== 'function') throw new Error('Script link test is not available');
    return engine.script_link_test();
  }
  async lifecycleStatistics(clear = false): Promise<LifecycleStatistics | null> {
    return (await this.engineReady()).lifecycle_statistics(clear);
  }
  async calibrateSensor(operation: number, value: unknown): Promise<boolean> {
    if (!this.state.connected) throw new Error('Device not connected');
    return (await this.engineReady()).calibrate_sensor(operation, value);
  }

  async writeConfig(newParam: ProtocolParam): Promise<WriteResult> {
    const engine = await this.engineReady();
    const changes = this.collectChanges(this.protocolParam ?? {}, newParam);
    if (changes.length === 0) return { changed: false, count: 0 };
    this.refuseUnpackable(changes, newParam);
    if (!(await engine.save_data(changes, newParam))) {
      throw new Error(engine.get_last_save_error_message() || 'write config failed');
    }
    return { changed: true, count: changes.length };
  }

  async buildWriteCommands(newParam: ProtocolParam): Promise<string[]> {
    const engine = await this.engineReady();
    const changes = this.collectChanges(this.protocolParam ?? {}, newParam);
    if (changes.length === 0) return [];
    this.refuseUnpackable(changes, newParam);
    return engine.build_save_data_commands(changes, newParam);
  }

  // A value the codecs cannot pack would go out as a placeholder byte: refuse the whole save, naming the fields.
  private refuseUnpackable(changes: readonly SaveItem[], newParam: ProtocolParam): void {
    const problem = this.checkChanges(changes, newParam, this.protocolParam, this.translate ?? ((key) => key));
    if (problem) throw new Error(problem);
  }

  prepareProtocolExclusive(): Promise<void> {
    return this.protocolManager ? this.protocolManager.prepareExclusiveTransfer() : Promise.resolve();
  }
  suspendProtocol(): void {
    this.protocolManager?.suspendIncomingFrames();
  }
  resumeProtocol(): void {
    this.protocolManager?.resumeIncomingFrames();
  }

  // ---- internals ----

  private ensureEngine(): ProtocolManager {
    if (!this.protocolManager) {
      this.protocolManager = new (loadedEngine().ProtocolManager)(this.transport, this.logger, this.translate, this.notify);
      this.bindFatalHandler();
      this.onEngine?.(this.protocolManager);
    }
    return this.protocolManager;
  }

  private async initialize(): Promise<InitResult> {
    const engine = await this.engineReady();
    await sleep(SETTLE_BEFORE_WAKE_MS);
    if (!(await engine.wake_up())) return { wakeOk: false, readOk: false };
    return { wakeOk: true, readOk: await engine.read_data() };
  }

  private bindFatalHandler(): void {
    this.protocolManager?.set_fatal_error_handler((message) => this.onFatalError(message));
  }

  private onFatalError(message: string): void {
    const s = this.state.connectionState;
    if (s !== ConnectionState.CONNECTED && s !== ConnectionState.CONNECTING) return;
    this.disconnect().catch((e) => {
      this.logger?.error(`协议严重错误后断开连接失败: ${message}; ${errorText(e)}`);
      this.setConnectionState(ConnectionState.DISCONNECTED);
      this.cleanUpAfterDisconnect();
    });
  }

  private wire(transport: LinkTransport): void {
    if (this.wired.has(transport)) return;
    this.wired.add(transport);
    transport.on_state_change((state) => {
      if (transport !== this.transport) return;
      this.setConnectionState(state);
      if (state === ConnectionState.DISCONNECTED) this.cleanUpAfterDisconnect();
    });
    transport.on_device_state_change((state) => {
      if (transport !== this.transport) return;
      this.deviceState = snapshotDeviceState(state);
      notify(this.deviceStateListeners, this.deviceState);
    });
    transport.on_param_change((param) => {
      if (transport !== this.transport) return;
      this.protocolParam = snapshotParam(param);
      notify(this.paramListeners, this.protocolParam);
    });
  }

  private cleanUpAfterDisconnect(): void {
    this.protocolManager?.terminate();
    this.protocolParam = null;
    this.deviceState = null;
    notify(this.paramListeners, null);
    notify(this.deviceStateListeners, null);
  }

  private buildState(connectionState: ConnectionState): SessionState {
    return {
      connectionState,
      connected: connectionState === ConnectionState.CONNECTED,
      isScanning: this.isScanning,
      deviceId: this.transport.device_id,
    };
  }

  private setConnectionState(connectionState: ConnectionState): void {
    this.state = this.buildState(connectionState);
    notify(this.stateListeners, this.getState());
  }

  private setScanning(scanning: boolean): void {
    this.isScanning = scanning;
    notify(this.scanStateListeners, scanning);
    this.setConnectionState(this.state.connectionState);
  }

  private saveSettings(id: string, options: unknown, name?: string): void {
    this.savedConfigs[id] = options;
    this.lastDeviceId = id;
    if (name) this.lastDeviceName = name;
    if (!this.storage) return;
    try {
      this.storage.set(this.storageKeys.configs, JSON.stringify(this.savedConfigs));
      if (this.lastDeviceId) this.storage.set(this.storageKeys.lastDeviceId, this.lastDeviceId);
      if (this.lastDeviceName) this.storage.set(this.storageKeys.lastDeviceName, this.lastDeviceName);
    } catch {
      // a full or missing store only loses the remembered settings
    }
  }

  private loadSaved(): void {
    if (!this.storage) return;
    try {
      const raw = this.storage.get(this.storageKeys.configs);
      const parsed: unknown = raw ? JSON.parse(raw) : {};
      this.savedConfigs = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
    } catch {
      this.savedConfigs = {};
    }
    try {
      this.lastDeviceId = this.storage.get(this.storageKeys.lastDeviceId) ?? '';
      this.lastDeviceName = this.storage.get(this.storageKeys.lastDeviceName) ?? '';
    } catch {
      // unreadable: nothing remembered
    }
  }
}

export interface SessionHandlers<Device> {
  onStateChange?: Listener<SessionState>;
  onScanStateChange?: Listener<boolean>;
  onDevicesChange?: Listener<Device[]>;
  onParamChange?: Listener<ProtocolParam | null>;
  onDeviceStateChange?: Listener<DeviceState | null>;
}

/** Subscribes every given handler; the returned function removes them all. */
export function subscribeSession<Device>(session: DeviceSession<Device>, handlers: SessionHandlers<Device>): () => void {
  const removers: Array<() => void> = [];
  if (handlers.onStateChange) removers.push(session.onStateChange(handlers.onStateChange));
  if (handlers.onScanStateChange) removers.push(session.onScanStateChange(handlers.onScanStateChange));
  if (handlers.onDevicesChange) removers.push(session.onDevicesChange(handlers.onDevicesChange));
  if (handlers.onParamChange) removers.push(session.onParamChange(handlers.onParamChange));
  if (handlers.onDeviceStateChange) removers.push(session.onDeviceStateChange(handlers.onDeviceStateChange));
  return () => {
    for (const remove of removers) {
      try {
        remove();
      } catch {
        // a failing remover must not keep the others
      }
    }
  };
}
