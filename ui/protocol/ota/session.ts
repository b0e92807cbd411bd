// One firmware transfer over a link that is already open: takes the link from the protocol
// engine, announces the image with the meta frame, sends the data packets and waits for the
// device to write its flash, then gives the link back. A check run sends the meta frame alone.

import { build_frame } from '../frame';
import { systemClock, type EngineClock, type TimerHandle } from '../clock';
import { Command } from '../generated/recordTypes';
import { OtaFrameReceiver, type OtaChunk, type OtaMessage } from './receiver';
import { describeOtaStatus, isRetryableOtaStatus, otaHex, OtaDeviceStatus } from './status';
import {
  buildOtaDataPackets,
  buildOtaMetaFrame,
  buildOtaRestartFrame,
  estimateFlashWait,
  OTA_FLASH_WAIT_MARGIN_MS,
  type OtaDataPacket,
  type OtaTransferJob,
} from './transfer';
import type { OtaTarget } from './records';

/** The link adapter an upgrade runs over; each link kind's store gives one. */
export interface OtaBridge {
  kind: 'serial' | 'bluetooth';
  sendRaw(bytes: Uint8Array): Promise<void> | void;
  onData(callback: (chunk: OtaChunk) => void): () => void;
  onDisconnect?(callback: () => void): () => void;
  prepareExclusive?(): Promise<void> | void;
  suspendProtocol(): void;
  resumeProtocol(): void;
  wake?(): Promise<boolean> | boolean;
}

export type OtaStage = 'idle' | 'preparing' | 'sending' | 'waiting_flash' | 'success' | 'latest_version' | 'finished_without_status' | 'failed';

export interface OtaSnapshot {
  stage: OtaStage;
  busy: boolean;
  progress: number;
  currentBlock: number;
  totalBlocks: number;
  message: string;
  remoteStatus: number | null;
}

export type OtaOutcomeKind = 'success' | 'staged' | 'latest_version' | 'finished_without_status' | 'failed' | 'check_required' | 'check_unknown';

export interface OtaOutcome {
  outcome: OtaOutcomeKind;
  remoteStatus: number | null;
  message: string;
  prepared: OtaTransferJob;
}

export interface OtaRunOptions {
  checkOnly?: boolean;
  wakeBeforeStart?: boolean;
  restartOnWaitingFlash?: boolean;
  restartOnSuccess?: boolean;
  restartOnLatestVersion?: boolean;
  requireTargetConfirmation?: boolean;
}

export type OtaLogLevel = 'info' | 'success' | 'warning' | 'error';

export interface OtaSessionHooks {
  onStateChange?(snapshot: OtaSnapshot): void;
  onLog?(level: OtaLogLevel, text: string): void;
  /** The 12 fixed bytes of the transfer key; without them the session sends nothing. */
  keyPrefix: Uint8Array | null;
  clock?: EngineClock;
}

export type OtaCheckResult = 'latest' | 'required' | 'unknown';

export const OTA_KEY_PREFIX_MISSING = 'OTA 传输密钥未配置：构建时需设置 OVTOOLS_OTA_KEY_PREFIX (24 位十六进制)，升级未开始';

const META_DELAY_MS = 350;
const META_STAGE_DELAY_MS = 180;
const META_WAIT_MS = 8000;
const BLOCK_WAIT_MS = 10_000;
/** The device checks the whole image before it answers the last packet. */
const FINAL_BLOCK_WAIT_MS = 80_000;
const MAX_BLOCK_SENDS = 3;
const FLASH_PROGRESS_REFRESH_MS = 200;
const FLASH_ESTIMATE_CAP = 99;
const WAKE_TRIES = 3;
const WAKE_WAIT_MS = 5000;
const WAKE_RETRY_PAUSE_MS = 500;
const INBOX_LIMIT = 32;

const ABORTED = 'OTA 会话已中止';
const DISCONNECTED = 'OTA 蓝牙连接已断开';

const targetName = (target: OtaTarget) => (target === 'bootloader' ? 'Bootloader' : 'APP');
const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

/** Ends a run early with an outcome. */
class RunEnd {
  constructor(
    readonly outcome: OtaOutcomeKind,
    readonly message: string,
    readonly status: number | null = null,
  ) {}
}

interface PendingWait {
  predicate: (m: OtaMessage) => boolean;
  resolve: (m: OtaMessage) => void;
  reject: (e: Error) => void;
  timer: TimerHandle;
}

export class OtaTransferSession {
  private readonly clock: EngineClock;
  private readonly receiver: OtaFrameReceiver;
  private readonly inbox: OtaMessage[] = [];
  private pending: PendingWait | null = null;
  private readonly timers = new Set<TimerHandle>();
  private readonly sleepers = new Set<(e: Error) => void>();
  private unsubscribers: Array<() => void> = [];
  private disposed = false;
  private disconnected = false;
  private restartSent = false;
  private snapshot: OtaSnapshot = { stage: 'idle', busy: false, progress: 0, currentBlock: 0, totalBlocks: 0, message: '', remoteStatus: null };
  private flashTimer: TimerHandle | null = null;

  constructor(
    private readonly bridge: OtaBridge,
    private readonly hooks: OtaSessionHooks,
  ) {
    this.clock = hooks.clock ?? systemClock;
    this.receiver = new OtaFrameReceiver(
      (message) => this.onMessage(message),
      (text) => this.log('warning', text),
    );
  }

  getSnapshot(): OtaSnapshot {
    return { ...this.snapshot };
  }

  /** Feeds received bytes to the session (the link subscription does this while it runs). */
  pushData(chunk: OtaChunk): void {
    if (!this.disposed) this.receiver.push(chunk);
  }

  async check(job: OtaTransferJob): Promise<OtaCheckResult> {
    const result = await this.run({ ...job, param: { ...job.param, clear: false } }, { checkOnly: true });
    return result.outcome === 'latest_version' ? 'latest' : result.outcome === 'check_required' ? 'required' : 'unknown';
  }

  async run(job: OtaTransferJob, options: OtaRunOptions = {}): Promise<OtaOutcome> {
    try {
      if (!this.hooks.keyPrefix) throw new RunEnd('failed', OTA_KEY_PREFIX_MISSING);
      if (this.disposed) throw new RunEnd('failed', ABORTED);
      await this.bridgeWake(options);
      await this.takeLink();
      try {
        await this.transfer(job, options);
        throw new RunEnd('failed', 'OTA 会话提前结束，未收到完成状态');
      } catch (error) {
        if (error instanceof RunEnd) throw error;
        if (this.restartSent && this.bridge.kind === 'bluetooth' && this.disconnected) throw new RunEnd('success', '设备已接收完整固件并重启，本阶段升级完成');
        // Whatever failed first once the link was gone (a send with no link to go on, say), the
        // reason is the dropped link.
        if (this.disconnected && !this.disposed) throw new RunEnd('failed', DISCONNECTED);
        throw new RunEnd('failed', errorText(error) || 'OTA 会话异常');
      }
    } catch (error) {
      const end = error instanceof RunEnd ? error : new RunEnd('failed', errorText(error) || 'OTA 会话异常');
      return this.finish(job, end);
    } finally {
      this.dispose();
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const timer of this.timers) this.clock.clearTimer(timer);
    this.timers.clear();
    this.stopFlashProgress();
    for (const unsubscribe of this.unsubscribers) unsubscribe();
    this.unsubscribers = [];
    this.bridge.resumeProtocol();
    this.rejectPending(new Error(ABORTED));
    for (const wake of this.sleepers) wake(new Error(ABORTED));
    this.sleepers.clear();
    this.receiver.reset();
    this.inbox.length = 0;
  }

  // ---- steps ----

  private async bridgeWake(options: OtaRunOptions): Promise<void> {
    if (!options.wakeBeforeStart || !this.bridge.wake) return;
    this.update({ stage: 'preparing', message: '正在等待新 APP 启动并唤醒设备' });
    let woke: boolean;
    try {
      woke = await this.bridge.wake();
    } catch (error) {
      throw new RunEnd('failed', `APP 升级后无法重新唤醒设备: ${errorText(error)}`, OtaDeviceStatus.UnknownError);
    }
    if (!woke) throw new RunEnd('failed', 'APP 升级后无法重新唤醒设备', OtaDeviceStatus.UnknownError);
    this.log('info', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader');
  }

  private async takeLink(): Promise<void> {
    if (this.bridge.prepareExclusive) {
      this.update({ stage: 'preparing', message: '正在等待当前设备操作结束' });
      try {
        await this.bridge.prepareExclusive();
      } catch (error) {
        this.bridge.resumeProtocol();
        throw new RunEnd('failed', `OTA 无法取得设备独占权: ${errorText(error)}`);
      }
    }
    if (this.disposed) {
      this.bridge.resumeProtocol();
      throw new RunEnd('failed', ABORTED);
    }
    this.bridge.suspendProtocol();
    this.unsubscribers.push(this.bridge.onData((chunk) => this.pushData(chunk)));
    if (this.bridge.onDisconnect) {
      this.unsubscribers.push(
        this.bridge.onDisconnect(() => {
          this.disconnected = true;
          this.rejectPending(new Error(DISCONNECTED));
        }),
      );
    }
  }

  private async ownWake(): Promise<void> {
    let lastReason = '';
    for (let n = 1; n <= WAKE_TRIES; n++) {
      this.update({ stage: 'preparing', message: `正在等待新 APP 启动并唤醒设备 (${n}/${WAKE_TRIES})` });
      this.log('info', `APP 升级后重新唤醒设备 (${n}/${WAKE_TRIES})`);
      try {
        await this.bridge.sendRaw(Uint8Array.from(build_frame(Command.WakeOrGetConfig, [0, 0])));
        const reply = await this.waitForMessage(
          (m) => m.type === 'reply' && (m.command === 0 || m.command === Command.WakeOrGetConfig),
          WAKE_WAIT_MS,
          '等待设备唤醒响应超时',
        );
        if (reply.type === 'reply' && reply.code === 0) {
          this.log('info', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader');
          return;
        }
        // A device that answers with an error code is awake; after three such answers go on.
        if (n === WAKE_TRIES) return;
      } catch (error) {
        if (this.disposed || this.disconnected) throw error;
        lastReason = errorText(error);
        if (n === WAKE_TRIES) throw new RunEnd('failed', `APP 升级后无法重新唤醒设备: ${lastReason}`, OtaDeviceStatus.UnknownError);
      }
      await this.sleep(WAKE_RETRY_PAUSE_MS);
    }
  }

  private async transfer(job: OtaTransferJob, options: OtaRunOptions): Promise<void> {
    if (options.wakeBeforeStart && !this.bridge.wake) await this.ownWake();

    this.update({ busy: true, currentBlock: 0, totalBlocks: job.totalBlocks, progress: 0, message: '', remoteStatus: null });
    let metaAnswered = false;
    this.arm(() => {
      if (!metaAnswered) this.update({ stage: 'preparing', message: '正在发送 OTA 元信息' });
    }, META_STAGE_DELAY_MS);
    this.log('info', `发送 1.0 OTA 元信息: target=${job.param.target} size=${job.fileSize} crc=0x${otaHex(job.crc).padStart(8, '0')}`);
    await this.sleep(META_DELAY_MS);
    await this.bridge.sendRaw(buildOtaMetaFrame(job.param));

    const answer = await this.waitForMessage(
      (m) => (m.type === 'reply' && m.command === Command.Ota) || m.type === 'ota_meta' || m.type === 'ota_state',
      META_WAIT_MS,
      '等待 OTA 元信息响应超时',
    );
    metaAnswered = true;
    let indexed = false;
    if (answer.type === 'reply') {
      if (options.requireTargetConfirmation) throw new RunEnd('failed', '设备未确认 OTA 升级目标，无法发送固件');
      if (answer.code !== 0) throw new RunEnd('failed', `设备拒绝 OTA 元信息，错误码 0x${otaHex(answer.code)}`, answer.code);
      this.log('info', 'OTA 元信息已写入设备');
    } else if (answer.type === 'ota_meta') {
      const sent = job.param;
      const same = answer.clear === sent.clear && answer.len === sent.len >>> 0 && answer.crc === sent.crc >>> 0 && answer.key === sent.key >>> 0 && answer.target === sent.target;
      if (!same) {
        if (sent.target === 'bootloader' && answer.target !== sent.target) {
          throw new RunEnd('failed', '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本');
        }
        throw new RunEnd('failed', '设备返回的 OTA 元信息与发送内容不一致');
      }
      this.log('info', `设备已确认 OTA 元信息 (target=${answer.target})`);
      indexed = answer.indexedBlockResponses;
    } else if (answer.type === 'ota_state') {
      this.update({ remoteStatus: answer.status });
      if (answer.status === OtaDeviceStatus.LatestVersion) {
        if (!options.checkOnly && options.restartOnLatestVersion) {
          this.log('info', 'Bootloader 无需更新，发送统一重启指令以应用已暂存的 APP');
          await this.sendRestart();
          throw new RunEnd('success', 'APP 已暂存，设备已统一重启', answer.status);
        }
        throw new RunEnd('latest_version', describeOtaStatus(answer.status), answer.status);
      }
      if (options.requireTargetConfirmation) throw new RunEnd('failed', '设备未确认 OTA 升级目标，无法发送固件', answer.status);
      if (answer.status !== OtaDeviceStatus.None) throw new RunEnd('failed', describeOtaStatus(answer.status), answer.status);
    }

    if (options.checkOnly) {
      if (answer.type === 'ota_meta') throw new RunEnd('check_required', '目标镜像需要升级', OtaDeviceStatus.None);
      throw new RunEnd('check_unknown', '设备未提供完整的镜像检查结果', OtaDeviceStatus.None);
    }

    await this.sendPackets(job, options, indexed);
  }

  private async sendPackets(job: OtaTransferJob, options: OtaRunOptions, indexed: boolean): Promise<void> {
    const packets = buildOtaDataPackets(job, this.hooks.keyPrefix!);
    const total = packets.length;
    this.update({ stage: 'sending', message: '开始发送固件数据', totalBlocks: total });
    this.log('info', '开始发送固件数据');
    for (const packet of packets) {
      const status = await this.sendPacket(packet, indexed);
      // Answers of earlier sends of this or another packet are stale now.
      for (let i = this.inbox.length - 1; i >= 0; i--) {
        const m = this.inbox[i];
        if (m.type === 'ota_state' && m.sectionIndex !== undefined) this.inbox.splice(i, 1);
      }
      this.update({ remoteStatus: status });
      if (this.bridge.kind === 'bluetooth' && !packet.isLast && (status === OtaDeviceStatus.WaitingFlash || status === OtaDeviceStatus.Success)) {
        throw new RunEnd('failed', '固件尚未发送完整，不能确认升级完成', status);
      }
      const n = packet.blockIndex;
      if (status === OtaDeviceStatus.None) {
        this.update({ currentBlock: n, totalBlocks: total, progress: Math.round((100 * n) / total), message: `已发送 ${n}/${total} 个数据块` });
        continue;
      }
      this.log('info', `设备返回 OTA 状态 0x${otaHex(status)}: ${describeOtaStatus(status)}`);
      if (status === OtaDeviceStatus.WaitingFlash) {
        if (options.restartOnWaitingFlash === false) {
          this.log('info', 'APP 已暂存，等待继续发送 Bootloader，暂不重启设备');
          throw new RunEnd('staged', 'APP 已下载，等待 Bootloader', status);
        }
        await this.waitFlash(job);
      }
      if (status === OtaDeviceStatus.Success) {
        if (options.restartOnSuccess) {
          this.log('info', '组合升级数据已全部写入，发送统一重启指令');
          await this.sendRestart();
        }
        this.log('info', `${targetName(job.target)} 已收到终端升级成功命令：OTA_STATE(0x91) / SUCCESS(0x22)，本次升级正常结束`);
        throw new RunEnd('success', describeOtaStatus(status), status);
      }
      if (status === OtaDeviceStatus.LatestVersion) throw new RunEnd('latest_version', describeOtaStatus(status), status);
      throw new RunEnd('failed', describeOtaStatus(status), status);
    }
  }

  /** Sends one packet until it is answered; the answer's status. */
  private async sendPacket(packet: OtaDataPacket, indexed: boolean): Promise<number> {
    const n = packet.blockIndex;
    const timeout = packet.isLast ? FINAL_BLOCK_WAIT_MS : BLOCK_WAIT_MS;
    const matches = (m: OtaMessage) =>
      m.type === 'ota_state' && (indexed ? m.sectionIndex === packet.sector && m.packetIndex === packet.packet : m.sectionIndex === undefined);
    for (let attempt = 1; ; attempt++) {
      try {
        await this.bridge.sendRaw(packet.bytes);
        const answer = await this.waitForMessage(matches, timeout, `等待第 ${n} 个 OTA 数据块响应超时`);
        const status = answer.type === 'ota_state' ? answer.status : OtaDeviceStatus.UnknownError;
        if (indexed && attempt < MAX_BLOCK_SENDS && isRetryableOtaStatus(status)) {
          this.log('warning', `第 ${n} 个 OTA 数据块校验失败，重传 ${attempt}/${MAX_BLOCK_SENDS - 1}`);
          continue;
        }
        return status;
      } catch (error) {
        if (!indexed || attempt >= MAX_BLOCK_SENDS || this.disposed || this.disconnected) throw error;
        this.log('warning', `第 ${n} 个 OTA 数据块失败：${errorText(error)}，重传 ${attempt}/${MAX_BLOCK_SENDS - 1}`);
      }
    }
  }

  private async waitFlash(job: OtaTransferJob): Promise<never> {
    this.restartSent = true;
    this.log('info', '设备已确认接收完成，发送重启指令以立即进入 Flash 搬运阶段');
    await this.sendRestart();
    const estimate = estimateFlashWait(job.fileSize);
    this.log('info', `设备进入写 Flash 阶段: 实际扇区=${job.sectors}, 估算扇区=${estimate.estimatedSectors}, 单页上限约=550ms, 预计=${estimate.seconds}s`);
    const started = this.clock.now();
    let reported: { current: number; total: number } | null = null;
    const flashMessage = () =>
      reported ? `设备正在写入 Flash (${reported.current}/${reported.total})，预计约 ${estimate.seconds} 秒` : `设备正在写入 Flash，预计约 ${estimate.seconds} 秒`;
    this.update({ stage: 'waiting_flash', progress: 0, message: flashMessage() });
    const refresh = () => {
      const byTime = Math.round((FLASH_ESTIMATE_CAP * (this.clock.now() - started)) / estimate.waitMs);
      const byDevice = reported ? Math.round((100 * reported.current) / reported.total) : 0;
      this.update({ progress: Math.min(100, Math.max(this.snapshot.progress, Math.min(FLASH_ESTIMATE_CAP, byTime), byDevice)), message: flashMessage() });
    };
    this.flashTimer = this.clock.setRepeatingTimer(refresh, FLASH_PROGRESS_REFRESH_MS);
    const deadline = started + estimate.waitMs + OTA_FLASH_WAIT_MARGIN_MS;
    const name = targetName(job.target);
    try {
      for (;;) {
        const left = deadline - this.clock.now();
        if (left <= 0) throw new Error('等待 OTA 最终状态超时，未收到设备升级完成包');
        const m = await this.waitForMessage(
          (x) => x.type === 'ota_progress' || (x.type === 'ota_state' && x.status !== OtaDeviceStatus.None),
          left,
          '等待 OTA 最终状态超时，未收到设备升级完成包',
        );
        if (m.type === 'ota_progress') {
          reported = { current: Math.max(0, m.current), total: Math.max(1, m.total) };
          this.log('info', `收到 Flash 搬运进度 ${reported.current}/${reported.total}`);
          this.update({ currentBlock: reported.current, totalBlocks: reported.total });
          refresh();
          continue;
        }
        if (m.type !== 'ota_state' || m.status === OtaDeviceStatus.WaitingFlash) continue;
        this.update({ remoteStatus: m.status });
        if (m.status === OtaDeviceStatus.Success) {
          this.log('info', `${name} 已收到终端升级成功命令：OTA_STATE(0x91) / SUCCESS(0x22)`);
          throw new RunEnd('success', describeOtaStatus(m.status), m.status);
        }
        if (m.status === OtaDeviceStatus.LatestVersion) throw new RunEnd('latest_version', describeOtaStatus(m.status), m.status);
        this.log('warning', `${name} 写 Flash 阶段收到 OTA 最终状态 0x${otaHex(m.status)}: ${describeOtaStatus(m.status)}`);
        throw new RunEnd('failed', describeOtaStatus(m.status), m.status);
      }
    } catch (error) {
      if (error instanceof RunEnd || this.disposed) throw error;
      if (this.bridge.kind === 'bluetooth' && this.disconnected) throw new RunEnd('success', '设备已接收完整固件并重启，本阶段升级完成');
      this.log('warning', `${name} 等待终端升级成功命令超时：未收到 OTA_STATE(0x91) / SUCCESS(0x22)。${errorText(error)}，按预计时间结束升级等待`);
      throw new RunEnd('finished_without_status', '设备升级结束');
    } finally {
      this.stopFlashProgress();
    }
  }

  private async sendRestart(): Promise<void> {
    await this.bridge.sendRaw(buildOtaRestartFrame());
  }

  // ---- the end ----

  private finish(job: OtaTransferJob, end: RunEnd): OtaOutcome {
    this.stopFlashProgress();
    const stage: OtaStage =
      end.outcome === 'success' || end.outcome === 'staged'
        ? 'success'
        : end.outcome === 'finished_without_status' || end.outcome === 'latest_version'
          ? end.outcome
          : 'failed';
    const remoteStatus = end.status ?? this.snapshot.remoteStatus;
    this.update({ stage, busy: false, progress: end.outcome === 'failed' ? this.snapshot.progress : 100, message: end.message, remoteStatus });
    this.log(end.outcome === 'failed' ? 'error' : end.outcome === 'finished_without_status' ? 'warning' : 'success', end.message);
    return { outcome: end.outcome, remoteStatus, message: end.message, prepared: job };
  }

  // ---- waiting and receiving ----

  private onMessage(message: OtaMessage): void {
    const pending = this.pending;
    if (pending && pending.predicate(message)) {
      this.pending = null;
      this.clearTimer(pending.timer);
      pending.resolve(message);
      return;
    }
    this.inbox.push(message);
    if (this.inbox.length > INBOX_LIMIT) this.inbox.shift();
  }

  private waitForMessage(predicate: (m: OtaMessage) => boolean, timeoutMs: number, timeoutText: string): Promise<OtaMessage> {
    const queued = this.inbox.findIndex(predicate);
    if (queued >= 0) return Promise.resolve(this.inbox.splice(queued, 1)[0]);
    if (this.disposed) return Promise.reject(new Error(ABORTED));
    if (this.disconnected) return Promise.reject(new Error(DISCONNECTED));
    if (this.pending) return Promise.reject(new Error('OTA 会话内部等待冲突'));
    return new Promise<OtaMessage>((resolve, reject) => {
      const timer = this.arm(() => {
        if (this.pending?.timer !== timer) return;
        // Nothing more came: a damaged frame kept for a later footer is reported now.
        this.receiver.settle();
        if (this.pending?.timer !== timer) return;
        this.pending = null;
        reject(new Error(timeoutText));
      }, timeoutMs);
      this.pending = { predicate, resolve, reject, timer };
    });
  }

  private rejectPending(error: Error): void {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    this.clearTimer(pending.timer);
    pending.reject(error);
  }

  // ---- time ----

  private arm(callback: () => void, ms: number): TimerHandle {
    const timer = this.clock.setTimer(() => {
      this.timers.delete(timer);
      callback();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  private clearTimer(timer: TimerHandle): void {
    this.clock.clearTimer(timer);
    this.timers.delete(timer);
  }

  /** A pause that a disposal ends with the abort. */
  private sleep(ms: number): Promise<void> {
    if (this.disposed) return Promise.reject(new Error(ABORTED));
    return new Promise<void>((resolve, reject) => {
      const wake = (error: Error) => reject(error);
      this.sleepers.add(wake);
      this.arm(() => {
        this.sleepers.delete(wake);
        resolve();
      }, ms);
    });
  }

  private stopFlashProgress(): void {
    if (this.flashTimer) this.clock.clearTimer(this.flashTimer);
    this.flashTimer = null;
  }

  private update(patch: Partial<OtaSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    this.hooks.onStateChange?.({ ...this.snapshot });
  }

  private log(level: OtaLogLevel, text: string): void {
    this.hooks.onLog?.(level, text);
  }
}

// ---- checks of several images ----

export interface OtaCheckControl {
  cancelled(): boolean;
  sessionChanged(session: OtaTransferSession | null): void;
}

export type OtaCheckState = 'checking' | OtaCheckResult | 'completed';
export type OtaCheckMap = Partial<Record<OtaTarget, OtaCheckState>>;

export const OTA_FOREGROUND_HINT = 'ota.mobile.foreground_hint';

/** Checks each job in turn against the device, each in a session of its own. */
export async function checkOtaImages(
  jobs: readonly OtaTransferJob[],
  makeSession: () => OtaTransferSession,
  onProgress: (map: OtaCheckMap) => void,
  control: OtaCheckControl,
): Promise<Partial<Record<OtaTarget, OtaCheckResult>>> {
  const map: OtaCheckMap = {};
  const results: Partial<Record<OtaTarget, OtaCheckResult>> = {};
  for (const job of jobs) {
    if (control.cancelled()) throw new Error(OTA_FOREGROUND_HINT);
    map[job.target] = 'checking';
    onProgress({ ...map });
    const session = makeSession();
    control.sessionChanged(session);
    let answer: OtaCheckResult;
    try {
      answer = await session.check(job);
    } catch {
      session.dispose();
      answer = 'unknown';
    } finally {
      control.sessionChanged(null);
    }
    map[job.target] = answer;
    results[job.target] = answer;
    onProgress({ ...map });
    if (control.cancelled()) throw new Error(OTA_FOREGROUND_HINT);
  }
  return results;
}
