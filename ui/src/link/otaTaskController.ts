// The resumable firmware upgrade of a Bluetooth device. The device restarts after each image and
// the link drops with it, so the task lives in local storage, bound to the device's identity: after
// the user reconnects, the controller verifies what the device runs now, sends what is left and
// restores the configuration. The controller knows the link only through its adapter.
import {
  checkOtaImages,
  OTA_INVALID_PACKAGE,
  OTA_KEY_PREFIX_MISSING,
  OTA_PACKAGE_MAX_BYTES,
  OtaDeviceStatus,
  OtaTransferSession,
  prepareOtaJob,
  readOtaPackage,
  type OtaBridge,
  type OtaCheckState,
  type OtaPackage,
  type OtaTarget,
} from '../../protocol/ota';
import type { EngineClock } from '../../protocol/clock';

export const OTA_TASK_STORAGE_KEY = 'mobile-ota-task-v1';
export const OTA_RECONNECT_WINDOW_MS = 30_000;

export type OtaTaskPhase = 'idle' | 'ready' | 'transferring' | 'reconnect' | 'unconfirmed' | 'failed' | 'restore_config' | 'done';
const STORED_PHASES: ReadonlySet<string> = new Set(['ready', 'transferring', 'reconnect', 'unconfirmed', 'failed', 'restore_config', 'done']);

export interface OtaDeviceIdentity {
  id: string;
  eui: string;
  model: string;
  type: number;
  software: string;
}

export interface OtaTask {
  format: 1;
  fileName: string;
  bytes: Uint8Array;
  identity: OtaDeviceIdentity;
  index: number;
  checks: Partial<Record<OtaTarget, OtaCheckState>>;
  phase: OtaTaskPhase;
  restoreConfig: boolean;
  started?: boolean;
  verificationPending?: boolean;
  configuration?: unknown;
}

export interface OtaTaskState {
  phase: OtaTaskPhase;
  busy: boolean;
  fileName: string;
  index: number;
  total: number;
  target: OtaTarget | '';
  progress: number;
  message: string;
  detail: string;
  deviceId: string;
  restoreConfig: boolean;
  checks: Partial<Record<OtaTarget, OtaCheckState>>;
  awaitingVerification: boolean;
}

export interface OtaTaskStorage {
  get(): string | null;
  set(text: string): void;
  remove(): void;
}

export interface OtaTaskAdapter {
  /** Parses a package; without it the page's own reader is used. */
  loadPackage?(bytes: Uint8Array, fileName: string): Promise<OtaPackage>;
  connected(): boolean;
  bridge(): OtaBridge;
  readIdentity(allowCached: boolean): Promise<OtaDeviceIdentity>;
  captureConfiguration?(): unknown;
  restoreConfiguration?(saved: unknown): Promise<void>;
  randomKey(): number | undefined;
  storage: OtaTaskStorage;
  logReconnect(text: string): void;
  /** The fixed part of the transfer key; without it every transfer refuses to start. */
  keyPrefix: Uint8Array | null;
  clock?: EngineClock;
}

export const initialOtaTaskState = (): OtaTaskState => ({
  phase: 'idle',
  busy: false,
  fileName: '',
  index: 0,
  total: 0,
  target: '',
  progress: 0,
  message: 'ota.mobile.select_hint',
  detail: '',
  deviceId: '',
  restoreConfig: false,
  checks: {},
  awaitingVerification: false,
});

/** A storage failure: the task could not be kept, so the step that needed it stops. */
export const OTA_STORAGE_FAILED = 'ota.mobile.storage_failed';
const FOREGROUND = 'ota.mobile.foreground_hint';

const textOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');
const fail = (key: string): never => {
  throw new Error(key);
};

// ---- the stored form: the package bytes as Base64, a third of the size of a list of numbers ----

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  try {
    const raw = atob(text);
    return Uint8Array.from(raw, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

export function encodeOtaTask(task: OtaTask): string {
  return JSON.stringify({ ...task, bytes: toBase64(task.bytes) });
}

/** The task of a stored text, or the reason it cannot be taken back. */
export function decodeOtaTask(text: string, maxBytes: number | null): OtaTask {
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return fail(OTA_INVALID_PACKAGE);
  }
  if (!raw || typeof raw !== 'object' || raw.format !== 1) fail(OTA_INVALID_PACKAGE);
  // Tasks keep their bytes as Base64; a list of byte values is read as well.
  let bytes: Uint8Array | null = null;
  if (typeof raw.bytes === 'string') bytes = fromBase64(raw.bytes);
  else if (Array.isArray(raw.bytes) && raw.bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) bytes = Uint8Array.from(raw.bytes as number[]);
  if (!bytes || (maxBytes !== null && bytes.length > maxBytes)) fail(OTA_INVALID_PACKAGE);
  const identity = raw.identity as Partial<OtaDeviceIdentity> | undefined;
  const phase = raw.phase as string;
  if (!identity || typeof identity.id !== 'string' || identity.id === '' || typeof identity.model !== 'string') fail(OTA_INVALID_PACKAGE);
  if (!Number.isInteger(raw.index) || !STORED_PHASES.has(phase)) fail(OTA_INVALID_PACKAGE);
  if (phase === 'done' && !raw.verificationPending) fail(OTA_INVALID_PACKAGE);
  return {
    format: 1,
    fileName: String(raw.fileName ?? ''),
    bytes: bytes!,
    identity: { id: identity!.id!, eui: String(identity!.eui ?? ''), model: identity!.model!, type: Number(identity!.type) || 0, software: String(identity!.software ?? '') },
    index: raw.index as number,
    checks: (raw.checks && typeof raw.checks === 'object' ? raw.checks : {}) as OtaTask['checks'],
    phase: phase as OtaTaskPhase,
    restoreConfig: raw.restoreConfig === true,
    ...(raw.started ? { started: true } : {}),
    ...(raw.verificationPending ? { verificationPending: true } : {}),
    ...(raw.configuration !== undefined ? { configuration: raw.configuration } : {}),
  };
}

interface ReconnectWindow {
  deviceId: string;
  until: number;
  connectedAt: number | null;
}

export class OtaTaskController {
  private state: OtaTaskState = initialOtaTaskState();
  private readonly listeners = new Set<(state: OtaTaskState) => void>();
  private task: OtaTask | null = null;
  private pkg: OtaPackage | null = null;
  private session: OtaTransferSession | null = null;
  private interrupted = false;
  private window: ReconnectWindow | null = null;
  private completed: { task: OtaTask; at: number } | null = null;
  private reachedFlash = false;

  constructor(private readonly adapter: OtaTaskAdapter) {}

  getState(): OtaTaskState {
    return structuredClone(this.state);
  }

  subscribe(listener: (state: OtaTaskState) => void): () => void {
    this.listeners.add(listener);
    listener(this.getState());
    return () => this.listeners.delete(listener);
  }

  hasPendingTask(): boolean {
    const t = this.task;
    return !!t && (!!t.verificationPending || !!t.started || (t.phase !== 'ready' && t.phase !== 'done'));
  }

  // ---- start-up ----

  async restore(): Promise<void> {
    const text = this.readStored();
    if (text === null) return;
    this.show({ busy: true });
    try {
      const task = decodeOtaTask(text, this.adapter.loadPackage ? null : OTA_PACKAGE_MAX_BYTES);
      const pkg = await this.loadValid(task.bytes, task.fileName);
      if (task.index < 0 || task.index >= pkg.images.length) fail(OTA_INVALID_PACKAGE);
      // A transfer that was running when the program stopped is not known to have finished.
      if (task.phase === 'transferring') task.phase = 'unconfirmed';
      this.task = task;
      this.pkg = pkg;
      const message =
        task.phase === 'done' ? 'ota.mobile.completed_pending_verify' : task.phase === 'restore_config' ? 'ota.dialog.restore_config_read_failed' : `ota.mobile.${task.phase}`;
      this.show({ ...this.taskView(), busy: false, message, detail: '', awaitingVerification: !!task.verificationPending });
    } catch (error) {
      // The stored text stays until the user clears it.
      this.show({ phase: 'failed', busy: false, message: 'ota.mobile.restore_failed', detail: textOf(error) });
    }
  }

  // ---- choosing a package ----

  async select(bytes: Uint8Array, fileName: string): Promise<void> {
    if (this.state.busy) return;
    const remembered = this.getState();
    this.interrupted = false;
    this.show({ phase: 'idle', busy: true, fileName, message: 'ota.mobile.checking', detail: '', checks: {}, progress: 0 });
    try {
      // Nothing is checked against the device when no transfer could follow.
      if (!this.adapter.keyPrefix) fail(OTA_KEY_PREFIX_MISSING);
      const pkg = await this.loadValid(bytes, fileName);
      const identity = await this.adapter.readIdentity(true);
      if (this.interrupted) fail(FOREGROUND);
      if (!identity.id) fail('ota.mobile.identity_missing');
      const checks = await this.checkAll(pkg);
      this.pkg = pkg;
      const firstNeeded = pkg.images.findIndex((i) => checks[i.target] !== 'latest');
      if (firstNeeded < 0) {
        this.task = null;
        this.removeStored();
        this.show({ phase: 'done', busy: false, progress: 100, message: 'ota.mobile.no_update', checks, total: pkg.images.length, deviceId: identity.id });
        return;
      }
      const task: OtaTask = { format: 1, fileName, bytes: Uint8Array.from(bytes), identity, index: firstNeeded, checks, phase: 'ready', restoreConfig: this.state.restoreConfig };
      this.persist(task);
      this.task = task;
      const unknown = Object.values(checks).includes('unknown');
      this.show({ ...this.taskView(), busy: false, message: unknown ? 'ota.mobile.ready_unknown' : 'ota.mobile.ready', detail: '' });
    } catch (error) {
      if (textOf(error) === OTA_STORAGE_FAILED) this.show({ phase: 'failed', busy: false, message: OTA_STORAGE_FAILED, detail: '' });
      else this.show({ ...remembered, busy: false, detail: textOf(error) });
      throw error;
    }
  }

  // ---- transferring ----

  async run(): Promise<void> {
    const task = this.task;
    if (this.state.busy || !task || !this.pkg || (task.phase === 'done' && !task.verificationPending)) return;
    if (task.verificationPending) return this.verify(true);
    this.interrupted = false;
    this.show({ busy: true, detail: '' });
    try {
      if (!this.adapter.connected()) fail('ota.mobile.reconnect');
      await this.checkIdentity(true);
      if (task.phase === 'restore_config') {
        if (task.restoreConfig) await this.restoreConfigurationNow();
        else this.finishTask('ota.mobile.done');
        return;
      }
      if (task.restoreConfig && task.configuration === undefined) {
        const captured = this.adapter.captureConfiguration?.();
        if (captured === undefined || captured === null || !this.adapter.restoreConfiguration) fail('ota.dialog.restore_config_failed');
        task.configuration = captured;
        this.persist(task);
      }
      const image = this.pkg.images[task.index];
      const job = prepareOtaJob(image.firmware, image.fileName, true, image.target, undefined, () => this.adapter.randomKey());
      if (this.interrupted) fail(FOREGROUND);
      task.started = true;
      task.phase = 'transferring';
      this.persist(task);
      this.show({ ...this.taskView(), message: 'ota.mobile.transferring', progress: 0 });
      this.reachedFlash = false;
      const session = this.newSession(true);
      this.session = session;
      const outcome = await session.run(job, { wakeBeforeStart: true, restartOnWaitingFlash: true, restartOnSuccess: image.target === 'bootloader', restartOnLatestVersion: false });
      this.session = null;
      if (outcome.outcome === 'success' || outcome.outcome === 'latest_version') {
        if (outcome.outcome === 'success') this.completed = { task: structuredClone(task), at: this.now() };
        if ((outcome.outcome === 'success' && outcome.remoteStatus === OtaDeviceStatus.WaitingFlash) || !this.adapter.connected()) {
          task.verificationPending = true;
          this.show({ awaitingVerification: true });
        }
        await this.advance();
        return;
      }
      const phase: OtaTaskPhase = outcome.outcome === 'finished_without_status' || outcome.outcome === 'staged' || this.reachedFlash ? 'unconfirmed' : 'failed';
      task.phase = phase;
      this.persist(task);
      this.show({ ...this.taskView(), message: `ota.mobile.${phase}`, detail: outcome.message, awaitingVerification: phase === 'unconfirmed' || this.state.awaitingVerification });
    } catch (error) {
      const text = textOf(error);
      if (text === OTA_STORAGE_FAILED) {
        this.show({ phase: 'failed', message: OTA_STORAGE_FAILED, detail: '' });
      } else if (task.phase === 'transferring') {
        task.phase = 'unconfirmed';
        this.persistQuietly(task);
        this.show({ ...this.taskView(), message: 'ota.mobile.unconfirmed', detail: text });
      } else this.show({ detail: text });
      throw error;
    } finally {
      this.session?.dispose();
      this.session = null;
      this.show({ busy: false });
    }
  }

  async advance(): Promise<void> {
    const task = this.task;
    const pkg = this.pkg;
    if (!task || !pkg) return;
    const current = pkg.images[task.index];
    if (current) task.checks = { ...task.checks, [current.target]: 'completed' };
    const next = pkg.images.findIndex((image, i) => i > task.index && task.checks[image.target] !== 'latest');
    if (next >= 0) {
      task.index = next;
      task.phase = 'reconnect';
      this.persist(task);
      this.show({ ...this.taskView(), message: 'ota.mobile.reconnect', progress: 0 });
      return;
    }
    if (task.verificationPending) {
      task.phase = 'done';
      this.persist(task);
      this.show({ ...this.taskView(), message: 'ota.mobile.completed_pending_verify', progress: 100 });
      return;
    }
    if (task.restoreConfig && task.configuration !== undefined) {
      task.phase = 'restore_config';
      this.persist(task);
      this.show({ ...this.taskView(), message: 'ota.dialog.restoring_config', progress: 100 });
      if (!this.adapter.connected()) {
        this.show({ message: 'ota.dialog.restore_config_read_failed', detail: '' });
        return;
      }
      try {
        await this.restoreConfigurationNow();
      } catch (error) {
        this.show({ phase: 'restore_config', message: 'ota.dialog.restore_config_read_failed', detail: textOf(error) });
      }
      return;
    }
    this.finishTask('ota.mobile.done');
  }

  async restoreConfiguration(): Promise<void> {
    if (this.state.busy) return;
    this.show({ busy: true });
    try {
      await this.restoreConfigurationNow();
    } finally {
      this.show({ busy: false });
    }
  }

  async verify(allowCached = false): Promise<void> {
    const task = this.task;
    const pkg = this.pkg;
    if (this.state.busy || !task || !pkg) return;
    if (!this.adapter.connected()) {
      this.show({ message: 'ota.mobile.reconnect' });
      return;
    }
    this.interrupted = false;
    this.show({ busy: true, message: 'ota.mobile.verifying', detail: '' });
    try {
      await this.checkIdentity(allowCached);
      const checks = await this.checkAll(pkg);
      task.checks = { ...checks };
      task.started = true;
      const anyUnknown = Object.values(checks).includes('unknown');
      if (anyUnknown) task.verificationPending = true;
      else delete task.verificationPending;
      const unknownAt = pkg.images.findIndex((i) => checks[i.target] === 'unknown');
      const requiredAt = pkg.images.findIndex((i) => checks[i.target] === 'required');
      if (unknownAt >= 0) {
        task.index = unknownAt;
        task.phase = 'unconfirmed';
        this.persist(task);
        this.show({ ...this.taskView(), message: 'ota.mobile.unconfirmed', awaitingVerification: true });
      } else if (requiredAt >= 0) {
        task.index = requiredAt;
        task.phase = 'reconnect';
        this.persist(task);
        this.show({ ...this.taskView(), message: 'ota.mobile.verified_remaining', awaitingVerification: false });
      } else {
        this.completed = null;
        task.index = pkg.images.length - 1;
        this.show({ awaitingVerification: false });
        await this.advance();
        if (this.state.phase === 'done') this.show({ message: 'ota.mobile.verified' });
      }
    } catch (error) {
      task.verificationPending = true;
      task.phase = 'unconfirmed';
      const stored = this.persistQuietly(task);
      this.show({ ...this.taskView(), message: stored ? 'ota.mobile.unconfirmed' : OTA_STORAGE_FAILED, detail: textOf(error), awaitingVerification: true });
    } finally {
      this.show({ busy: false });
    }
  }

  setRestoreConfig(on: boolean): void {
    if (this.state.busy) return;
    if (this.task) {
      this.task.restoreConfig = on;
      this.persistQuietly(this.task);
    }
    this.show({ restoreConfig: on });
  }

  open(keepTask = false): void {
    if (this.state.busy) return;
    const finished = !this.task || (this.task.phase === 'done' && !this.task.verificationPending);
    // Opening the dialog anew keeps the switch as the user last set it.
    if (!keepTask || finished) this.clearAll(this.state.restoreConfig);
  }

  pause(): void {
    if (!this.state.busy) return;
    this.interrupted = true;
    this.session?.dispose();
  }

  clear(): void {
    if (this.state.busy) return;
    this.clearAll(false);
  }

  // ---- the reconnect window ----

  requestReconnect(now: number): boolean {
    if (!this.task) {
      this.adapter.logReconnect('未开启自动返回：没有待核验任务');
      return false;
    }
    this.task.verificationPending = true;
    this.persistQuietly(this.task);
    this.show({ awaitingVerification: true });
    this.window = { deviceId: this.task.identity.id, until: now + OTA_RECONNECT_WINDOW_MS, connectedAt: null };
    this.adapter.logReconnect('已开启自动返回：等待 30 秒内重连原设备');
    return true;
  }

  noteConnection(deviceId: string, now: number): void {
    const w = this.window;
    if (!w || w.connectedAt !== null || deviceId !== w.deviceId || now >= w.until) return;
    w.connectedAt = now;
    this.adapter.logReconnect(`已在窗口内重连原设备：用时 ${OTA_RECONNECT_WINDOW_MS - (w.until - now)}ms，等待初始化完成`);
  }

  noteDisconnection(now: number): void {
    if (this.window) this.window.connectedAt = null;
    const completed = this.completed;
    if (this.state.busy || !completed || now - completed.at >= OTA_RECONNECT_WINDOW_MS) return;
    if (this.task?.verificationPending) return;
    const task = this.task ?? structuredClone(completed.task);
    task.verificationPending = true;
    this.task = task;
    const stored = this.persistQuietly(task);
    this.show({ awaitingVerification: true, ...(this.state.phase === 'done' ? { message: stored ? 'ota.mobile.completed_pending_verify' : OTA_STORAGE_FAILED } : {}) });
  }

  handleReconnect(deviceId: string, openDialog: () => void, now: number): boolean {
    const w = this.window;
    if (!w) return false;
    if (!this.task || !this.pkg) {
      this.window = null;
      return false;
    }
    if (now >= w.until && w.connectedAt === null) {
      this.adapter.logReconnect(`未自动返回：连接原设备超时 ${now - w.until}ms，任务仍保留`);
      this.window = null;
      return false;
    }
    if (this.state.busy || !this.adapter.connected() || deviceId !== w.deviceId) return false;
    this.window = null;
    this.adapter.logReconnect('原设备初始化完成：自动打开 OTA 面板并核验');
    openDialog();
    void this.verify(true);
    return true;
  }

  // ---- helpers ----

  private now(): number {
    return (this.adapter.clock ?? { now: () => Date.now() }).now();
  }

  private load(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
    return this.adapter.loadPackage ? this.adapter.loadPackage(bytes, fileName) : readOtaPackage(bytes, fileName, this.adapter.clock ? { clock: this.adapter.clock } : {});
  }

  /** The package, refused with its first invalid image's message or when it holds none. */
  private async loadValid(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
    const pkg = await this.load(bytes, fileName);
    const invalid = pkg.images.find((i) => !i.inspection.valid);
    if (invalid) fail(invalid.inspection.errorMessage || OTA_INVALID_PACKAGE);
    if (pkg.images.length === 0) fail(OTA_INVALID_PACKAGE);
    return pkg;
  }

  private async checkIdentity(allowCached: boolean): Promise<void> {
    const identity = await this.adapter.readIdentity(allowCached);
    const bound = this.task!.identity;
    if (!identity.id || identity.id !== bound.id || (bound.eui && identity.eui !== bound.eui)) fail('ota.mobile.wrong_device');
  }

  private async checkAll(pkg: OtaPackage): Promise<Partial<Record<OtaTarget, OtaCheckState>>> {
    const jobs = pkg.images.map((i) => prepareOtaJob(i.firmware, i.fileName, false, i.target, 0));
    return checkOtaImages(
      jobs,
      () => this.newSession(false),
      (map) => this.show({ checks: map }),
      {
        cancelled: () => this.interrupted,
        sessionChanged: (s) => {
          this.session = s;
        },
      },
    );
  }

  private newSession(transfer: boolean): OtaTransferSession {
    const link = this.adapter.bridge();
    // A paused controller lets nothing more reach the device.
    const bridge: OtaBridge = {
      ...link,
      sendRaw: (bytes) => {
        if (this.interrupted) throw new Error(FOREGROUND);
        return link.sendRaw(bytes);
      },
    };
    return new OtaTransferSession(bridge, {
      keyPrefix: this.adapter.keyPrefix,
      clock: this.adapter.clock,
      onStateChange: (s) => {
        if (!transfer) return;
        if (s.stage === 'waiting_flash') this.reachedFlash = true;
        this.show({ progress: s.progress, message: s.stage === 'waiting_flash' ? 'ota.mobile.writing' : 'ota.mobile.transferring', detail: s.message });
      },
    });
  }

  private async restoreConfigurationNow(): Promise<void> {
    const task = this.task;
    if (!task || task.configuration === undefined || !this.adapter.restoreConfiguration) fail('ota.dialog.restore_config_failed');
    this.show({ message: 'ota.dialog.restoring_config' });
    await this.adapter.restoreConfiguration!(task!.configuration);
    this.finishTask('ota.dialog.restore_config_success');
  }

  private finishTask(message: string): void {
    this.removeStored();
    if (this.task) this.task.phase = 'done';
    this.show({ ...this.taskView(), phase: 'done', message, progress: 100 });
    this.task = null;
  }

  private clearAll(restoreConfig: boolean): void {
    this.removeStored();
    this.task = null;
    this.pkg = null;
    this.window = null;
    this.completed = null;
    this.state = { ...initialOtaTaskState(), restoreConfig };
    this.publish();
  }

  private taskView(): Partial<OtaTaskState> {
    const task = this.task;
    if (!task) return {};
    const image = this.pkg?.images[task.index];
    return {
      phase: task.phase,
      fileName: task.fileName,
      index: task.index,
      total: this.pkg?.images.length ?? 0,
      target: image?.target ?? '',
      deviceId: task.identity.id,
      restoreConfig: task.restoreConfig,
      checks: { ...task.checks },
    };
  }

  private readStored(): string | null {
    try {
      return this.adapter.storage.get();
    } catch {
      return null;
    }
  }

  private persist(task: OtaTask): void {
    try {
      this.adapter.storage.set(encodeOtaTask(task));
    } catch {
      fail(OTA_STORAGE_FAILED);
    }
  }

  /** Stores the task where a failure cannot stop the step; answers whether it was kept. */
  private persistQuietly(task: OtaTask): boolean {
    try {
      this.persist(task);
      return true;
    } catch {
      return false;
    }
  }

  private removeStored(): void {
    try {
      this.adapter.storage.remove();
    } catch {
      // A task left behind is verified at the next start before anything is sent again.
    }
  }

  private show(patch: Partial<OtaTaskState>): void {
    this.state = { ...this.state, ...patch };
    this.publish();
  }

  private publish(): void {
    const copy = this.getState();
    for (const listener of this.listeners) listener(copy);
  }
}
