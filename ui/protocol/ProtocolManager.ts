// The device protocol engine of one link: it serialises device operations, sends one command at a
// time with per-attempt time-outs and retries, cuts and dispatches the received frames, decides which
// reply completes the command in flight, and runs the device sessions (wake, identity, full read,
// save) on top. Everything runs on the page's event loop without locks; three version counters make
// work that a reset, terminate, hand-over or foreground request overtook end without effect.

import { bytesToHex } from './bytes';
import {
  CHANNEL_SCAN,
  Command,
  commandFromName,
  DEVICE_INFO,
  formatCommandLabel,
  getCommandMeta,
  isDtuRoundCode,
  LORAWAN_TX_NOTIFY,
} from './commands';
import { commandHandlerRegistry, copyTimeoutOrderMemo } from './codecs';
import type { CommandHandlerRegistry, HandlerCommand, HandlerContext } from './codecs';
import { getRtuProfile } from './deviceModels';
import { protocolMajorVersion, supportsDtuRound, supportsDtuRoundProtocol } from './deviceProfiles';
import {
  DeviceType,
  deviceTypeValue,
  getDeviceTypeMeta,
  isDtuDeviceType,
  isDtuOrRtuDeviceType,
  isRtuDeviceType,
  isSensorDeviceType,
} from './deviceTypes';
import {
  BUFFER_MAX_SIZE,
  build_frame,
  build_mixed_frames,
  FRAME_FOOTER,
  FRAME_HEADER,
  FRAME_OVERHEAD,
  FrameReceiver,
  getEffectiveCommand,
  MAX_PKG_LEN,
} from './frame';
import type { BuiltFrame } from './frame';
import { CommandData, DeviceState, ProtocolParam } from './generated/recordTypes';
import type { LorawanLinkTest } from './generated/recordTypes';
import { maskedDataHex, maskedFrameHex } from './logMask';
import { OPERATION_CANCELLED, OperationQueue } from './operationQueue';
import {
  channelScanQueryRequest,
  channelScanStartRequest,
  channelScanStopRequest,
  factoryResetRequest,
  lifecycleStatisticsRequest,
  lorawanLinkTestRequest,
  outputControlRequest,
  outputStateReadRequest,
  readRequest,
  restartRequest,
  sensorCalibrationRequest,
  wakeRequest,
} from './operations';
import type { ChannelScanSelection } from './operations';
import { buildReadGroups, readFramePolicy } from './readPlan';
import { buildReplyMatcher, matchesBatchReplyMatcher, matchesReplyMatcher } from './replyMatchers';
import type { MatchContext, ReplyMatcher } from './replyMatchers';
import { describeReplyErrors, LIST_SEPARATOR, PT_STATE_BUSY, REPLY_CODE_MISSING } from './replyErrors';
import type { RecordedReplyError } from './replyErrors';
import { decodeLifecycleStatistics, parseChannelScanReport, parseLorawanTxNotify, storeDeviceModel } from './reports';
import type { ChannelScanReport, LifecycleStatistics, LorawanTxNotify } from './reports';
import { decodeSensorCalibrationReply } from './sensorCalibrationProtocol';
import { sensorChannelCount } from './sensorChannels';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs, estimateCommandReplyBytes } from './timeouts';
import type { TimeoutProfileName } from './timeouts';
import { ConnectionState, consoleProtocolLogger } from './transport';
import type { ProgressCallback, ProtocolLogger, ProtocolNotify, ProtocolTransport, Translate } from './transport';

/** One queued exchange: the frame, the codes whose reply completes it, and how it is tried. */
export interface QueuedCommand {
  buff: number[];
  sent_command: number[];
  description: string[];
  timeout_ms: number;
  max_retries: number;
  current_retry: number;
  reply_matcher: ReplyMatcher | null;
  /** Failure is logged as skipped and does not fail the queue run. */
  optional_failure: boolean;
  is_heartbeat: boolean;
  /** Replies of each multi-channel sensor code counted in the running attempt. */
  sensor_reply_index: Map<number, number>;
}

export type CommandEntry = { buff: ArrayLike<number>; sent_command: number[] } & Partial<Omit<QueuedCommand, 'buff' | 'sent_command'>>;

export interface ProcessQueueOptions {
  silent?: boolean;
  baseCompleted?: number;
  totalCommands?: number;
}

/** One configuration item to write: its code, its index and the message keys of the edited fields. */
export interface SaveItem {
  instr: number;
  index: number;
  labels?: readonly string[];
}

export interface ReadGroupFrames {
  name: string;
  frames: BuiltFrame[];
}

export type LinkTestKind = 'lorawan' | 'script';

const INDEXED_SENSOR_CODES: readonly number[] = [Command.UpDown, Command.Liner, Command.Bias, Command.SensorData];
const ASYNC_REPORT_CODES: readonly number[] = [
  Command.DataPush,
  Command.SensorData,
  Command.ItermHeart,
  Command.Test,
  Command.Ota,
  Command.OtaState,
  CHANNEL_SCAN,
  LORAWAN_TX_NOTIFY,
];
const LIFECYCLE_REPLY_LENGTH = 40;
const RECENT_CMD_LIMIT = 64;
const LINK_LOST_NOTICE_SPACING_MS = 1500;
const LINK_LOST_NOTICE_MS = 2000;
const HEARTBEAT_LOST_NOTICE_MS = 3000;
const DISCONNECT_KEY = 'common.disconnect';
const CHANNEL_SCAN_TIMEOUT_MS = 2500;
const OUTPUT_CONTROL_TIMEOUT_MS = 800;
const SENSOR_CALIBRATION_MIN_TIMEOUT_MS = 10000;
/** The sound-light alarm's lamps and buzzer, switched off (0) or on (1). */
const ALARM_OUTPUT_CHANNELS = 6;
const ALARM_OUTPUT_MAX_ACTION = 1;
const RTU_OUTPUT_MAX_ACTION = 5;
const LORAWAN_LINK_TEST_ATTEMPT_TIMEOUT_MS = 9000;

/** What the start-up after a read achieved: the first real-time poll and the LoRaWAN link test. */
export interface PostReadStartupResult {
  realtimeOk: boolean;
  lorawanOk: boolean;
  lorawanAttempts: number;
}

const hex2 = (code: number) => (code & 0xff).toString(16).toUpperCase().padStart(2, '0');
const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A deep copy that keeps class prototypes and reads through reactive proxies. */
function deepCopy<T>(value: T): T {
  if (Array.isArray(value)) return value.map((v) => deepCopy(v)) as unknown as T;
  if (value instanceof Uint8Array) return new Uint8Array(value) as unknown as T;
  if (value && typeof value === 'object') {
    const out = Object.create(Object.getPrototypeOf(value) ?? Object.prototype) as Record<string, unknown>;
    for (const key of Object.keys(value)) out[key] = deepCopy((value as Record<string, unknown>)[key]);
    return out as T;
  }
  return value;
}

/** Each distinct code once, first seen first, with " xN" when it occurs N > 1 times. */
export function formatExpectedCommands(codes: readonly number[]): string {
  const counts = new Map<number, number>();
  for (const c of codes) counts.set(c, (counts.get(c) ?? 0) + 1);
  return [...counts].map(([c, n]) => (n > 1 ? `${formatCommandLabel(c)} x${n}` : formatCommandLabel(c))).join(', ');
}

/** The log label of a received code. */
export function frameLabel(code: number): string {
  if (code === CHANNEL_SCAN || code === LORAWAN_TX_NOTIFY) return formatCommandLabel(code);
  return getCommandMeta(code)?.name ?? `Unknown(0x${hex2(code)})`;
}

export class ProtocolManager {
  readonly FRAME_HEADER = FRAME_HEADER;
  readonly FRAME_FOOTER = FRAME_FOOTER;
  readonly FRAME_OVERHEAD = FRAME_OVERHEAD;
  readonly BUFFER_MAX_SIZE = BUFFER_MAX_SIZE;
  readonly max_pkg_len = MAX_PKG_LEN;
  readonly DEFAULT_TIMEOUT_MS = 300;
  readonly RECENT_CMD_TTL_MS = 12000;
  readonly FOREGROUND_OP_DRAIN_MS = 180;
  readonly HEARTBEAT_ALLOWED_MISSES = 10;
  readonly PT_STATE_BUSY = PT_STATE_BUSY;
  readonly LINK_TEST_BUSY_RETRY_DELAY_MS = 700;
  readonly LORAWAN_LINK_TEST_TIMEOUT_MS = 12000;
  readonly LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS = 3000;
  readonly SCRIPT_LINK_TEST_ATTEMPT_LIMIT = 2;
  readonly SCRIPT_LINK_TEST_SEND_GAP_MS = 80;
  readonly SCRIPT_LINK_TEST_GUARD_MS = 3000;
  readonly SCRIPT_LINK_TEST_MIN_TIMEOUT_MS = 12000;
  readonly CHANNEL_SCAN_BUSY_RETRY_DELAY_MS = 700;
  readonly CHANNEL_SCAN_BUSY_MAX_RETRIES = 8;

  /** Shared by every engine of the page, so that links dropping together give one notice. */
  private static lastLinkLostNoticeAt = 0;
  private static instance: ProtocolManager | null = null;

  readonly transport: ProtocolTransport;
  readonly logger: ProtocolLogger;
  readonly translate?: Translate;
  readonly notify?: ProtocolNotify;
  readonly registry: CommandHandlerRegistry = commandHandlerRegistry;

  protocol_param: ProtocolParam = new ProtocolParam();
  readonly device_state: DeviceState = new DeviceState();

  readonly receiver: FrameReceiver;
  incomingSuspended = false;

  pending_queue: QueuedCommand[] = [];
  current_pending: QueuedCommand | null = null;
  is_processing = false;
  private packet_resolve: ((ok: boolean) => void) | null = null;
  pipeline_version = 0;
  private readonly idle_waiters = new Set<() => void>();
  recent_expected_cmds: Array<{ cmd: number; ts: number }> = [];

  last_reply_error: { command: number; code: number } | null = null;
  last_reply_errors: RecordedReplyError[] = [];
  last_save_command_labels = new Map<number, string>();

  readonly operations = new OperationQueue();
  heartbeat_lifecycle_version = 0;
  post_read_startup_version = 0;
  post_read_startup_active_version: number | null = null;
  heartbeat_resume_pending = false;
  exclusive_transfer_pending = false;
  protocol_terminated = false;

  heart_timer_handler: ReturnType<typeof setInterval> | null = null;
  heart_timer_interval = 20000;
  heartbeat_miss_count = 0;
  private fatal_error_handler: ((message: string) => void) | null = null;

  active_link_test: LinkTestKind | null = null;
  lorawan_link_test_timer: ReturnType<typeof setTimeout> | null = null;
  script_link_test_timer: ReturnType<typeof setTimeout> | null = null;
  lorawan_link_test_quarantine_until = 0;

  last_dtu_round_reply: number[] | null = null;
  last_sensor_calibration_result: boolean | null = null;
  last_output_state: number | null = null;
  last_lifecycle_stats: LifecycleStatistics | null = null;

  private readonly channel_scan_listeners = new Set<(report: ChannelScanReport) => void>();
  private readonly lorawan_tx_notify_listeners = new Set<(report: LorawanTxNotify) => void>();
  private progress_callback: ProgressCallback | null = null;

  private readonly matchContext: MatchContext = { scriptLinkTestFinished: () => this.isScriptLinkTestFinished() };

  constructor(transport: ProtocolTransport, logger?: ProtocolLogger, translate?: Translate, notify?: ProtocolNotify) {
    this.transport = transport;
    this.logger = logger ?? consoleProtocolLogger;
    this.translate = translate;
    this.notify = notify;
    this.receiver = new FrameReceiver(
      {
        onFrame: (reply, frame) => this.guarded(() => this.process_frame(reply, frame)),
        onBatch: (items, frame) => this.guarded(() => this.process_batch(items, frame)),
      },
      this.logger,
      maskedFrameHex,
    );
    transport.on_data_received((chunk) => {
      if (!this.incomingSuspended) this.push_recv_data(chunk);
    });
    transport.on_state_change?.((state) => {
      if (state === ConnectionState.DISCONNECTED) this.onLinkLost();
    });
  }

  static init(transport: ProtocolTransport, logger?: ProtocolLogger): ProtocolManager {
    ProtocolManager.instance ??= new ProtocolManager(transport, logger);
    return ProtocolManager.instance;
  }

  static get_instance(): ProtocolManager {
    if (!ProtocolManager.instance) throw new Error('ProtocolManager not initialized. Call init(transport) first.');
    return ProtocolManager.instance;
  }

  get protocolParam(): ProtocolParam {
    return this.protocol_param;
  }

  // ---- publishing ----

  set_progress_callback(callback: ProgressCallback | null): void {
    this.progress_callback = callback;
  }

  set_fatal_error_handler(callback: ((message: string) => void) | null): void {
    this.fatal_error_handler = callback;
  }

  emit_progress(completed: number, total: number, description = ''): void {
    if (!this.progress_callback) return;
    try {
      this.progress_callback({ completed, total, description });
    } catch (e) {
      this.logger.warn(`progress callback error: ${errorText(e)}`);
    }
  }

  notifyStateChange(patch: Partial<DeviceState>): void {
    Object.assign(this.device_state, patch);
    this.guarded(() => this.transport.updata_state(this.device_state));
  }

  notifyParamChange(): void {
    this.guarded(() => this.transport.updata_param(this.protocol_param));
  }

  on_channel_scan_report(listener: (report: ChannelScanReport) => void): () => void {
    this.channel_scan_listeners.add(listener);
    return () => this.channel_scan_listeners.delete(listener);
  }

  on_lorawan_tx_notify(listener: (report: LorawanTxNotify) => void): () => void {
    this.lorawan_tx_notify_listeners.add(listener);
    return () => this.lorawan_tx_notify_listeners.delete(listener);
  }

  // ---- helpers ----

  delay(ms: number): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  bytesToHex(bytes: ArrayLike<number>): string {
    return bytesToHex(bytes);
  }

  formatCommandLabel(code: number): string {
    return formatCommandLabel(code);
  }

  formatExpectedCommands(codes: readonly number[]): string {
    return formatExpectedCommands(codes);
  }

  getEffectiveCommand(command: Pick<CommandData, 'instr' | 'data'>): number {
    return getEffectiveCommand(command);
  }

  getCommonTimeoutMs(frame: BuiltFrame, profile: TimeoutProfileName): number {
    return getCommonTimeoutMs(frame, profile, this.transport);
  }

  estimateCommandReplyBytes(commands: readonly CommandData[]): number {
    return estimateCommandReplyBytes(commands);
  }

  getSensorRealtimeTimeoutMs(): number {
    return getSensorRealtimeTimeoutMs(this.protocol_param);
  }

  /** Errors of listeners and adaptors never reach the receive path or the queue. */
  private guarded(action: () => void): void {
    try {
      action();
    } catch (e) {
      this.logger.warn(`protocol listener error: ${errorText(e)}`);
    }
  }

  private translated(key: string, params?: Record<string, unknown>): string | null {
    const text = this.translate?.(key, params);
    return text && text !== key ? text : null;
  }

  // ---- link loss ----

  private onLinkLost(): void {
    const text = this.translated(DISCONNECT_KEY) ?? '当前设备未连接';
    const now = Date.now();
    if (now - ProtocolManager.lastLinkLostNoticeAt > LINK_LOST_NOTICE_SPACING_MS) {
      ProtocolManager.lastLinkLostNoticeAt = now;
      this.notify?.warning(text, LINK_LOST_NOTICE_MS);
    }
    this.logger.warn(text);
    this.terminate();
  }

  // ---- operations ----

  /**
   * Runs a device operation behind the ones before it. A foreground operation cancels the post-read
   * start-up sequence and a running link test; work queued before a terminate or hand-over fails.
   */
  runProtocolOperation<T>(operation: () => Promise<T>, fromStartupSequence = false, keepLinkTest = false): Promise<T> {
    const lifecycle = this.heartbeat_lifecycle_version;
    const startup = this.post_read_startup_version;
    if (!fromStartupSequence) {
      if (this.post_read_startup_active_version !== null) this.heartbeat_resume_pending = true;
      this.post_read_startup_version += 1;
      if (!keepLinkTest) this.cancelActiveLinkTest();
    }
    const checkCancelled = () => {
      if (
        lifecycle !== this.heartbeat_lifecycle_version ||
        this.exclusive_transfer_pending ||
        this.incomingSuspended ||
        (fromStartupSequence && startup !== this.post_read_startup_version)
      ) {
        throw new Error(OPERATION_CANCELLED);
      }
    };
    return this.operations.run(async () => {
      try {
        checkCancelled();
        if (!(await this.wait_for_idle(15000))) throw new Error('protocol queue busy');
        checkCancelled();
        if (keepLinkTest && this.protocol_terminated) throw new Error('protocol terminated');
        return await operation();
      } finally {
        if (this.heartbeat_resume_pending) {
          this.heartbeat_resume_pending = false;
          this.start_heartbeat();
        }
      }
    });
  }

  // ---- command queue ----

  push_command(entry: CommandEntry): void {
    const queued: QueuedCommand = {
      buff: Array.from(entry.buff),
      sent_command: [...entry.sent_command],
      description: entry.description ? [...entry.description] : [],
      timeout_ms: entry.timeout_ms ?? this.DEFAULT_TIMEOUT_MS,
      max_retries: entry.max_retries ?? 5,
      current_retry: entry.current_retry ?? 0,
      reply_matcher: entry.reply_matcher ?? null,
      optional_failure: entry.optional_failure ?? false,
      is_heartbeat: entry.is_heartbeat ?? false,
      sensor_reply_index: new Map(),
    };
    this.pending_queue.push(queued);
  }

  /** Sends the queued commands one at a time; never raises, reports through its result. */
  async process_queue(options: ProcessQueueOptions = {}): Promise<boolean> {
    if (this.exclusive_transfer_pending || this.protocol_terminated || this.incomingSuspended) {
      this.clear_pipeline();
      return false;
    }
    if (this.is_processing) {
      this.logger.warn('process_queue skipped: protocol queue is already processing');
      return false;
    }
    if (this.pending_queue.length === 0 && !this.current_pending) {
      this.logger.warn('process_queue skipped: no pending command in queue');
      return false;
    }
    this.is_processing = true;
    const version = this.pipeline_version;
    try {
      await this.delay(50);
      if (this.exclusive_transfer_pending || version !== this.pipeline_version) {
        if (version === this.pipeline_version) this.clear_pipeline();
        return false;
      }
      const silent = options.silent ?? false;
      let completed = Math.max(0, options.baseCompleted ?? 0);
      const queued = this.pending_queue.length + (this.current_pending ? 1 : 0);
      const total = Math.max(1, options.totalCommands ?? completed + queued);
      if (!silent) this.emit_progress(completed, total);

      let failed = false;
      while (version === this.pipeline_version && (this.current_pending || this.pending_queue.length > 0)) {
        const cmd = this.current_pending ?? (this.pending_queue.shift() as QueuedCommand);
        this.current_pending = cmd;
        cmd.sensor_reply_index = new Map();
        this.notifyStateChange({ is_busy: true });
        const descriptions = cmd.description.join(',');

        let ok = false;
        for (let attempt = 0; attempt <= cmd.max_retries; attempt++) {
          if (this.exclusive_transfer_pending || version !== this.pipeline_version) break;
          cmd.current_retry = attempt;
          this.last_reply_error = null;
          cmd.sensor_reply_index = new Map();
          if (attempt > 0) this.logger.warn(`正在重试 (${attempt}/${cmd.max_retries})...`);
          this.logger.tx(
            `发送数据: [${descriptions}] 期望回复: [${formatExpectedCommands(cmd.sent_command)}] 超时:${cmd.timeout_ms}ms 重试:${attempt}/${cmd.max_retries}`,
            maskedFrameHex(cmd.buff),
            descriptions,
          );
          // Armed before sending, so that a reply arriving during the send is not lost.
          const reply = this.wait_for_response(cmd.timeout_ms);
          try {
            await this.transport.send(Uint8Array.from(cmd.buff));
          } catch (e) {
            this.logger.error(`发送失败: ${errorText(e)}`);
            this.resume_response(false);
          }
          ok = await reply;
          if (version !== this.pipeline_version) return false;
          if (ok) break;
          // A device error is final: retrying sends the same refused request again.
          // Set by the receive path while the reply was awaited.
          const err = this.last_reply_error as { command: number; code: number } | null;
          if (err && err.code !== 0 && cmd.sent_command.includes(err.command)) break;
        }

        this.rememberExpectedCommands(cmd.sent_command);
        completed += 1;
        if (!silent) this.emit_progress(completed, total, descriptions);
        this.current_pending = null;
        this.packet_resolve = null;
        this.notifyStateChange({ is_busy: false });
        if (ok) {
          this.resetHeartbeatMisses(cmd.is_heartbeat ? '心跳已收到回复' : '设备已恢复响应');
        } else {
          if (cmd.is_heartbeat) this.countHeartbeatMiss();
          if (cmd.optional_failure) {
            this.logger.warn(`命令超时或失败: ${descriptions}，已按兼容项跳过`);
          } else {
            this.logger.error(`命令超时或失败: ${descriptions}`);
            failed = true;
          }
        }
        await this.delay(10);
      }
      return !failed && version === this.pipeline_version;
    } finally {
      this.finishProcessing();
    }
  }

  wait_for_response(ms: number): Promise<boolean> {
    this.resume_response(false);
    return new Promise<boolean>((resolve) => {
      const waiter = (ok: boolean) => {
        clearTimeout(timer);
        resolve(ok);
      };
      const timer = setTimeout(() => {
        if (this.packet_resolve === waiter) this.packet_resolve = null;
        resolve(false);
      }, ms);
      this.packet_resolve = waiter;
    });
  }

  resume_response(ok: boolean): void {
    const waiter = this.packet_resolve;
    if (!waiter) return;
    this.packet_resolve = null;
    waiter(ok);
  }

  /** Makes every queued and in-flight exchange stale and forgets partial frames and reply errors. */
  clear_pipeline(): void {
    this.pipeline_version += 1;
    this.pending_queue = [];
    this.current_pending = null;
    this.receiver.clear_pipeline();
    this.last_reply_error = null;
    this.last_reply_errors = [];
    this.last_save_command_labels = new Map();
    this.resume_response(false);
  }

  private finishProcessing(): void {
    this.is_processing = false;
    this.notifyStateChange({ is_busy: false });
    const waiters = [...this.idle_waiters];
    this.idle_waiters.clear();
    for (const w of waiters) w();
  }

  wait_for_idle(ms = 800): Promise<boolean> {
    if (!this.is_processing) return Promise.resolve(true);
    return new Promise<boolean>((resolve) => {
      const waiter = () => {
        clearTimeout(timer);
        resolve(true);
      };
      const timer = setTimeout(() => {
        this.idle_waiters.delete(waiter);
        resolve(false);
      }, ms);
      this.idle_waiters.add(waiter);
    });
  }

  /** Stops the heartbeat and lets the queue drain; true when the caller should restart it afterwards. */
  async suspendHeartbeatForForegroundOp(ms = 2400): Promise<boolean> {
    const wasRunning = this.heart_timer_handler !== null || this.post_read_startup_active_version !== null;
    this.stop_heartbeat();
    if (!(await this.wait_for_idle(ms))) {
      // The caller gives up; a heartbeat it stopped must not stay stopped with it.
      if (wasRunning) this.start_heartbeat();
      throw new Error('protocol queue busy');
    }
    await this.delay(this.FOREGROUND_OP_DRAIN_MS);
    return wasRunning;
  }

  async prepareLinkTestQueue(label: string): Promise<void> {
    this.clear_pipeline();
    if (!(await this.wait_for_idle(2400))) throw new Error(`${label}等待旧队列结束超时`);
    await this.delay(30);
  }

  // ---- heartbeat ----

  set_heartbeat_interval(ms: number): void {
    if (!Number.isFinite(ms) || ms <= 0 || ms === this.heart_timer_interval) return;
    this.heart_timer_interval = ms;
    if (this.heart_timer_handler) {
      this.stop_heartbeat();
      this.start_heartbeat();
    }
  }

  start_heartbeat(): void {
    if (this.protocol_terminated || this.incomingSuspended || this.exclusive_transfer_pending || this.heart_timer_handler) return;
    this.logger.info(`启动心跳定时器，间隔: ${this.heart_timer_interval}ms`);
    this.heart_timer_handler = setInterval(() => void this.send_heartbeat(), this.heart_timer_interval);
  }

  stop_heartbeat(): void {
    if (!this.heart_timer_handler) return;
    clearInterval(this.heart_timer_handler);
    this.heart_timer_handler = null;
    this.logger.info('停止心跳定时器');
  }

  supportsDataPushHeartbeat(type: unknown): boolean {
    const t = deviceTypeValue(type);
    if (isRtuDeviceType(t) || t === DeviceType.SoundLightAlarm) return true;
    return t === DeviceType.Sos && protocolMajorVersion(this.protocol_param.info.version.protocol) >= 5;
  }

  /** The poll of a device type; none for a type the catalogue does not know. */
  getHeartbeatCommand(type: unknown): number | null {
    const t = deviceTypeValue(type);
    if (this.supportsDataPushHeartbeat(t)) return Command.DataPush;
    if (t === DeviceType.InfraredRect || t === DeviceType.InfraredCircle || t === DeviceType.Q117) return Command.SensorData;
    const name = getDeviceTypeMeta(t)?.heartbeat_cmd;
    return (name !== undefined ? commandFromName(name) : undefined) ?? null;
  }

  /** One poll, only while nothing else uses the link. */
  async send_heartbeat(): Promise<void> {
    if (
      this.incomingSuspended ||
      this.exclusive_transfer_pending ||
      this.operations.pending ||
      this.protocol_terminated ||
      this.is_processing ||
      this.current_pending ||
      this.pending_queue.length > 0 ||
      this.device_state.is_busy
    ) {
      return;
    }
    const type = this.protocol_param.info.dev_type;
    const poll = this.getHeartbeatCommand(type);
    if (poll === null) return;
    if (isSensorDeviceType(type) && !isDtuOrRtuDeviceType(type)) {
      const frame = this.singleFrame(readRequest(Command.BaseInfo));
      this.push_command({
        buff: frame.buff,
        sent_command: [Command.WakeOrGetConfig, Command.BaseInfo],
        description: ['心跳读取基本信息'],
        timeout_ms: this.getCommonTimeoutMs(frame, 'heartbeat'),
        max_retries: 0,
        is_heartbeat: true,
      });
    }
    const frame = this.singleFrame(readRequest(poll));
    this.push_command({
      buff: frame.buff,
      sent_command: [Command.WakeOrGetConfig, poll],
      description: ['心跳包'],
      timeout_ms: poll === Command.SensorData ? this.getSensorRealtimeTimeoutMs() : this.getCommonTimeoutMs(frame, 'heartbeat'),
      max_retries: 0,
      is_heartbeat: true,
    });
    await this.process_queue();
  }

  private resetHeartbeatMisses(reason: string): void {
    if (this.heartbeat_miss_count > 0) this.logger.info(`心跳未回复计数已清零: ${reason}`);
    this.heartbeat_miss_count = 0;
  }

  private countHeartbeatMiss(): void {
    this.heartbeat_miss_count += 1;
    const allowed = this.HEARTBEAT_ALLOWED_MISSES;
    if (this.heartbeat_miss_count <= allowed) {
      this.logger.warn(`心跳未收到回复 (${this.heartbeat_miss_count}/${allowed})`);
      return;
    }
    const text = `连续超过 ${allowed} 次心跳未收到回复，已停止协议`;
    this.logger.warn(text);
    this.notify?.warning(text, HEARTBEAT_LOST_NOTICE_MS);
    this.terminate();
    const handler = this.fatal_error_handler;
    // After the running step has unwound, so the handler may disconnect the link.
    if (handler) setTimeout(() => this.guarded(() => handler(text)), 0);
  }

  // ---- lifecycle ----

  /** Stops everything: on link loss, before a disconnect, after heartbeat loss and for a hand-over. */
  terminate(): void {
    this.protocol_terminated = true;
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.clearLinkTestTimers();
    this.active_link_test = null;
    this.stop_heartbeat();
    this.heartbeat_miss_count = 0;
    this.clear_pipeline();
    this.operations.cancelPending();
    this.heartbeat_resume_pending = false;
    this.notifyStateChange({ is_busy: false });
  }

  /** Takes the link from the engine for a transfer that owns every byte until the resume. */
  async prepareExclusiveTransfer(timeout_ms = 15000): Promise<void> {
    const lorawanTestActive = this.active_link_test === 'lorawan';
    this.exclusive_transfer_pending = true;
    this.operations.cancelPending();
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.stop_heartbeat();
    this.clearLinkTestTimers();
    if (!(await this.wait_for_idle(timeout_ms))) throw new Error(`等待当前协议任务结束超时: ${timeout_ms}ms`);
    if (lorawanTestActive) {
      // The device may still answer the test; let that answer pass before the transfer starts.
      const guard = this.LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
      this.logger.info(`等待终端 LoRaWAN 测试结束: ${guard}ms`);
      await this.delay(guard);
    }
    this.active_link_test = null;
  }

  suspendIncomingFrames(): void {
    this.incomingSuspended = true;
    this.operations.cancelPending();
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.stop_heartbeat();
    this.clear_pipeline();
  }

  resumeIncomingFrames(): void {
    this.protocol_terminated = false;
    this.exclusive_transfer_pending = false;
    this.incomingSuspended = false;
    this.start_heartbeat();
  }

  private clearLinkTestTimers(): void {
    if (this.lorawan_link_test_timer) clearTimeout(this.lorawan_link_test_timer);
    if (this.script_link_test_timer) clearTimeout(this.script_link_test_timer);
    this.lorawan_link_test_timer = null;
    this.script_link_test_timer = null;
  }

  /** A foreground operation ends a running link test; late LoRaWAN results stay quarantined. */
  protected cancelActiveLinkTest(): void {
    const kind = this.active_link_test;
    if (!kind) return;
    this.clearLinkTestTimers();
    this.active_link_test = null;
    if (kind === 'lorawan') {
      this.protocol_param.link_test.lorawan.status = 'canceled';
      this.lorawan_link_test_quarantine_until = Date.now() + this.LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
    } else {
      this.protocol_param.link_test.script.status = 'canceled';
    }
    this.notifyParamChange();
    this.clear_pipeline();
  }

  /** Whether a script link test has its final answers; no test runs in this engine's own sessions. */
  protected isScriptLinkTestFinished(): boolean {
    return false;
  }

  // ---- receive path ----

  push_recv_data(chunk: ArrayLike<number>): void {
    this.receiver.push_recv_data(chunk);
  }

  private handlerContext(add_error: (command: number, code: number) => void): HandlerContext {
    return {
      protocol_param: this.protocol_param,
      device_state: this.device_state,
      log: this.logger,
      update_protocol_param: (mutate) => {
        mutate(this.protocol_param);
        this.notifyParamChange();
      },
      can_accept_lorawan_link_test_result: () =>
        this.active_link_test === 'lorawan' && Date.now() >= this.lorawan_link_test_quarantine_until,
      add_error,
    };
  }

  private dispatch(ctx: HandlerContext, item: HandlerCommand): void {
    try {
      this.registry.dispatch(ctx, item);
    } catch (e) {
      this.logger.warn(`${frameLabel(item.instr)} handler error: ${errorText(e)}`);
    }
  }

  /** Numbers the replies of a multi-channel sensor code within the running attempt. */
  attachReplyContext(record: HandlerCommand): void {
    const cmd = this.current_pending;
    if (!cmd || !INDEXED_SENSOR_CODES.includes(record.instr)) return;
    const count = cmd.sensor_reply_index.get(record.instr) ?? 0;
    record.responseIndex = count;
    cmd.sensor_reply_index.set(record.instr, count + 1);
  }

  shouldWaitForMoreIndexedSensorReplies(code: number): boolean {
    const cmd = this.current_pending;
    if (!cmd || !INDEXED_SENSOR_CODES.includes(code)) return false;
    const channels = sensorChannelCount(this.protocol_param.info.dev_type);
    return channels > 1 && (cmd.sensor_reply_index.get(code) ?? 0) < channels;
  }

  isAsyncReportCommand(code: number): boolean {
    return ASYNC_REPORT_CODES.includes(code);
  }

  rememberExpectedCommands(codes: readonly number[]): void {
    const now = Date.now();
    for (const cmd of codes) this.recent_expected_cmds.push({ cmd, ts: now });
    this.recent_expected_cmds = this.recent_expected_cmds.filter((e) => now - e.ts <= this.RECENT_CMD_TTL_MS).slice(-RECENT_CMD_LIMIT);
  }

  isRecentExpectedCommand(code: number): boolean {
    const now = Date.now();
    this.recent_expected_cmds = this.recent_expected_cmds.filter((e) => now - e.ts <= this.RECENT_CMD_TTL_MS);
    return this.recent_expected_cmds.some((e) => e.cmd === code);
  }

  /** The label a reply error of `command` is reported under. */
  getCurrentPendingCommandLabel(command: number): string | null {
    const cmd = this.current_pending;
    if (!cmd) return null;
    const at = cmd.sent_command.indexOf(command);
    const description = at >= 0 ? cmd.description[at] : undefined;
    if (description && !description.startsWith('Batch Part')) return description;
    return this.last_save_command_labels.get(command) || getCommandMeta(command)?.name || null;
  }

  recordReplyError(command: number, code: number): void {
    this.last_reply_error = { command, code };
    if (code === 0) return;
    const label = this.getCurrentPendingCommandLabel(command);
    if (!this.last_reply_errors.some((e) => e.command === command && e.code === code && e.label === label)) {
      this.last_reply_errors.push({ command, code, label });
    }
  }

  is_reply_error(command: number, code: number): boolean {
    return this.last_reply_error?.command === command && this.last_reply_error.code === code;
  }

  captureOperationReply(code: number, data: readonly number[]): void {
    const matcher = this.current_pending?.reply_matcher;
    if (!matcher || !matchesReplyMatcher(matcher, code, data, this.matchContext)) return;
    if (matcher.kind === 'dtu-round') this.last_dtu_round_reply = [...data];
    else if (matcher.kind === 'sensor-calibration') this.last_sensor_calibration_result = decodeSensorCalibrationReply(data, matcher.operation);
    else if (matcher.kind === 'rtu-single-index' && matcher.cmd === Command.RtuRelayCtrl) this.last_output_state = data[2];
  }

  captureLifecycleStats(data: readonly number[]): void {
    this.last_lifecycle_stats = decodeLifecycleStatistics(data);
  }

  captureDeviceModel(data: readonly number[]): void {
    storeDeviceModel(this.handlerContext(() => {}), data);
  }

  emitChannelScanReport(data: readonly number[]): void {
    const report = parseChannelScanReport(data);
    if (!report) return;
    for (const listener of [...this.channel_scan_listeners]) {
      try {
        listener(report);
      } catch (e) {
        this.logger.warn(`channel scan listener error: ${errorText(e)}`);
      }
    }
  }

  emitLorawanTxNotify(data: readonly number[]): void {
    const report = parseLorawanTxNotify(data);
    if (!report) return;
    for (const listener of [...this.lorawan_tx_notify_listeners]) {
      try {
        listener(report);
      } catch (e) {
        this.logger.warn(`lorawan tx notify listener error: ${errorText(e)}`);
      }
    }
  }

  /** A checked frame other than a Batch: apply it to the model, then decide the awaited command's fate. */
  private process_frame(reply: HandlerCommand, frame: number[]): void {
    const code = reply.instr as number;
    const data = reply.data;
    this.attachReplyContext(reply);
    const lifecycle = code === CHANNEL_SCAN && data.length === LIFECYCLE_REPLY_LENGTH;
    const scanReport = code === CHANNEL_SCAN && !lifecycle;
    const label = frameLabel(code);
    // Per-channel scan results come in bursts and would flood the log.
    if (!(scanReport && data[0] === 1)) {
      this.logger.rx(`解析指令: ${label} 帧长:${frame.length}B`, `FRAME: ${maskedFrameHex(frame)} | DATA: ${maskedDataHex(code, data)}`, label);
    }
    this.captureOperationReply(code, data);

    const matcher = this.current_pending?.reply_matcher;
    const consumedByOperation =
      isDtuRoundCode(code) || (code === Command.Test && matcher?.kind === 'dtu-round') || code === Command.SensorCalibration;
    if (!consumedByOperation) {
      if (lifecycle) this.captureLifecycleStats(data);
      else if (scanReport) this.emitChannelScanReport(data);
      else if (code === LORAWAN_TX_NOTIFY) this.emitLorawanTxNotify(data);
      else if (code === DEVICE_INFO) this.captureDeviceModel(data);
      else {
        const heartbeat = this.getHeartbeatCommand(this.protocol_param.info.dev_type);
        const ctx = this.handlerContext((command, errorCode) => {
          if (command === heartbeat) this.logger.warn(`[Protocol] Error CMD: ${command}, Code: ${errorCode}`);
        });
        this.dispatch(ctx, reply);
      }
    }
    this.routeFrame(code, data, frame, label);
  }

  private routeFrame(code: number, data: number[], frame: number[], label: string): void {
    const cmd = this.current_pending;
    if (!cmd) return;
    const expected = cmd.sent_command;
    const expectedText = formatExpectedCommands(expected);
    const pending = cmd.description.join(',') || 'N/A';

    if (code === CHANNEL_SCAN && data.length !== LIFECYCLE_REPLY_LENGTH && expected.includes(CHANNEL_SCAN)) {
      const kind = data[0];
      if (kind === 0 || kind === 1 || kind === 2) this.resume_response(true);
      else if (kind === 3) {
        this.last_reply_error = { command: CHANNEL_SCAN, code: data[1] ?? REPLY_CODE_MISSING };
        this.resume_response(false);
      } else {
        this.logger.info(`[异步扫描] RX=ChannelScan 与当前等待无关，继续等待 EXPECTED=[${expectedText}]`);
      }
      return;
    }

    if (expected.includes(code)) {
      if (this.shouldWaitForMoreIndexedSensorReplies(code)) {
        this.logger.info(`[分段传感器回复] RX=${label}，继续等待后续通道`);
      } else if (matchesReplyMatcher(cmd.reply_matcher, code, data, this.matchContext)) {
        this.resume_response(true);
      } else {
        this.logger.info(
          `[延迟索引回复] RX=${label} 与当前索引不匹配，继续等待 EXPECTED=[${expectedText}] DATA=[${maskedDataHex(code, data)}]`,
        );
      }
      return;
    }

    if (this.isAsyncReportCommand(code)) {
      this.logger.info(`[异步上报] RX=${label} 与当前等待无关，继续等待 EXPECTED=[${expectedText}]`);
      return;
    }

    if (code === Command.Reply && data.length > 0) {
      const ref = data[0];
      const wakeAck =
        ref === 0 && (expected.includes(Command.WakeOrGetConfig) || cmd.description.some((d) => d.includes('唤醒设备')));
      const errorCode = wakeAck && data.length === 1 ? 0 : (data[1] ?? REPLY_CODE_MISSING);
      if (expected.includes(ref) || wakeAck) {
        const refLabel = frameLabel(ref);
        this.recordReplyError(ref, errorCode);
        this.logger.info(`[Reply匹配] RefCmd=${refLabel} Err=${errorCode} EXPECTED=[${expectedText}] PENDING=[${pending}]`);
        if (errorCode === 0) {
          // These waits end with the data frame, not with its acknowledgement.
          const m = cmd.reply_matcher;
          if (m?.kind === 'sensor-calibration' || (m?.kind === 'dtu-round' && m.read)) return;
          this.resume_response(true);
        } else {
          this.logger.warn(
            `收到错误回复 RefCmd: ${refLabel}, Err: ${errorCode}, 当前等待: [${expectedText}], RX: [${maskedFrameHex(frame)}]`,
          );
          this.resume_response(false);
        }
        return;
      }
      if (this.isRecentExpectedCommand(ref)) {
        this.logger.info(
          `[延迟回复] RefCmd=${frameLabel(ref)} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expectedText}] RX=[${maskedFrameHex(frame)}]`,
        );
        return;
      }
    }

    if (this.isRecentExpectedCommand(code)) {
      this.logger.info(`[延迟指令] RX=${label} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expectedText}] RX=[${maskedFrameHex(frame)}]`);
      return;
    }

    this.logger.warn(
      `[协议不匹配] RX=${label} EXPECTED=[${expectedText}] PENDING=[${pending}] RETRY=${cmd.current_retry}/${cmd.max_retries} ` +
        `TIMEOUT=${cmd.timeout_ms}ms QUEUE=${this.pending_queue.length} TX=[${maskedFrameHex(cmd.buff)}] ` +
        `RX=[${maskedFrameHex(frame)}] DATA=[${maskedDataHex(code, data)}]`,
    );
  }

  /**
   * The items of a checked Batch frame. Any item that reports an error fails the awaited attempt,
   * whichever position it has, and that error ends the retries.
   */
  private process_batch(items: HandlerCommand[], _frame: number[]): void {
    let firstError = null as { command: number; code: number } | null;
    const ctx = this.handlerContext((command, code) => {
      this.recordReplyError(command, code);
      if (code !== 0 && !firstError) firstError = { command, code };
      this.logger.warn(`Error CMD: ${command}, Code: ${code}`);
    });
    for (const item of items) {
      this.attachReplyContext(item);
      const code = item.instr as number;
      this.logger.info(`  - ${getCommandMeta(code)?.name ?? 'Unknown'}: 0x${hex2(code)} (Data: ${maskedDataHex(code, item.data)})`);
      this.captureOperationReply(code, item.data);
      if (code !== Command.SensorCalibration) this.dispatch(ctx, item);
    }
    const cmd = this.current_pending;
    if (!cmd) return;
    if (firstError) {
      this.last_reply_error = firstError;
      this.resume_response(false);
      return;
    }
    if (matchesBatchReplyMatcher(cmd.reply_matcher, items, this.matchContext)) {
      this.resume_response(true);
    } else {
      this.logger.info(`[批量回复未命中] 当前等待仍继续 EXPECTED=[${formatExpectedCommands(cmd.sent_command)}]`);
    }
  }

  // ---- device sessions ----

  private singleFrame(command: CommandData): BuiltFrame {
    return { buff: build_frame(command.instr, command.data), commands: [command] };
  }

  /** Wakes the device; the heartbeat stays stopped until a read. */
  wake_up(): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      this.protocol_terminated = false;
      await this.suspendHeartbeatForForegroundOp();
      this.clear_pipeline();
      const frame = this.singleFrame(wakeRequest());
      this.push_command({
        buff: frame.buff,
        sent_command: [Command.WakeOrGetConfig],
        description: ['唤醒设备'],
        timeout_ms: this.getCommonTimeoutMs(frame, 'wake'),
      });
      return this.process_queue();
    });
  }

  /** Reads the DevEui into a fresh model. */
  read_identity(): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      this.clear_pipeline();
      this.protocol_param = new ProtocolParam();
      const request = readRequest(Command.DevEui);
      request.description = '读取设备身份信息';
      const frame = this.singleFrame(request);
      this.push_command({
        buff: frame.buff,
        sent_command: [Command.DevEui],
        description: ['读取设备身份信息'],
        timeout_ms: this.getCommonTimeoutMs(frame, 'identity'),
        reply_matcher: buildReplyMatcher(frame.commands),
      });
      this.emit_progress(0, 1, '读取设备身份信息');
      return this.process_queue({ silent: true, baseCompleted: 0, totalCommands: 1 });
    });
  }

  private async readItemAlone(code: number, description: string): Promise<boolean> {
    const frame = this.singleFrame(readRequest(code));
    this.push_command({ buff: frame.buff, sent_command: [code], description: [description] });
    return this.process_queue({ silent: true });
  }

  /** The frames of a full read for the model's device type, group by group. */
  buildReadFrames(param: ProtocolParam = this.protocol_param): ReadGroupFrames[] {
    return buildReadGroups(param).map((group) => {
      const reads = group.commands.map(([code, index]) => {
        const request = readRequest(code, index);
        request.description = getCommandMeta(code)?.name ?? '读取配置';
        return request;
      });
      return { name: group.name, frames: build_mixed_frames(reads) };
    });
  }

  /** Reads the whole configuration into a fresh model and leaves the heartbeat running. */
  read_data(): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      this.clear_pipeline();
      this.protocol_param = new ProtocolParam();
      if (!(await this.readItemAlone(Command.DevType, '读取设备类型'))) return false;
      if (!(await this.readItemAlone(Command.BaseInfo, '读取基础信息'))) return false;
      await this.delay(10);

      let frames = 0;
      for (const group of this.buildReadFrames()) {
        for (const frame of group.frames) {
          const onlySensorData = frame.commands.every((c) => getEffectiveCommand(c) === Command.SensorData);
          this.push_command({
            buff: frame.buff,
            sent_command: frame.commands.map(getEffectiveCommand),
            description: [`批量读取: ${group.name}`],
            timeout_ms: onlySensorData ? this.getSensorRealtimeTimeoutMs() : this.getCommonTimeoutMs(frame, 'read'),
            reply_matcher: buildReplyMatcher(frame.commands),
            ...readFramePolicy(frame),
          });
          frames += 1;
        }
      }
      const type = this.protocol_param.info.dev_type;
      const base = Math.max(1, 1 + frames);
      const planUnits = isDtuDeviceType(type) && supportsDtuRoundProtocol(this.protocol_param) ? Math.max(1, Math.ceil(base / 4)) : 0;
      const total = base + planUnits;
      this.emit_progress(1, total, '读取设备类型');
      const ok = await this.process_queue({ baseCompleted: 1, totalCommands: total });
      let planOk = true;
      if (ok && isDtuDeviceType(type)) {
        planOk = await this.read_dtu_round_configuration((fraction) => {
          if (planUnits > 0) this.emit_progress(base + planUnits * fraction, total, '读取整轮采集配置');
        });
      }
      this.start_heartbeat();
      return ok && planOk;
    });
  }

  /**
   * Reads a DTU's committed collection plan. This engine does not read plans yet: it reports the
   * plan's share of the progress as done and leaves the plan records at their defaults.
   */
  protected async read_dtu_round_configuration(progress: (fraction: number) => void): Promise<boolean> {
    if (supportsDtuRoundProtocol(this.protocol_param)) progress(1);
    return true;
  }

  /** The write commands of the save items, packed from a copy of `edited` by the codec registry. */
  build_save_command_data(items: readonly SaveItem[], edited: ProtocolParam): CommandData[] {
    const work = deepCopy(edited);
    copyTimeoutOrderMemo(edited, work);
    const ctx: HandlerContext = {
      ...this.handlerContext(() => {}),
      protocol_param: work,
      update_protocol_param: (mutate) => mutate(work),
    };
    const commands: CommandData[] = [];
    let plan = false;
    for (const item of items) {
      if (item.instr === Command.DtuRoundControl) {
        plan = true;
        continue;
      }
      const labels = (item.labels ?? []).map((key) => this.translated(key)).filter((t): t is string => !!t);
      const description = labels.join(LIST_SEPARATOR) || getCommandMeta(item.instr)?.name || '写入配置';
      const command = new CommandData({ instr: item.instr as Command, is_set: true, data: [item.index & 0xff], description });
      this.registry.dispatch(ctx, command);
      commands.push(command);
      // The device derives its channel plan from the region: read it back in the same run.
      if (item.instr === Command.Region) {
        const readBack = readRequest(Command.Channel);
        readBack.description = description;
        commands.push(readBack);
      }
    }
    if (plan) {
      if (!supportsDtuRound(this.protocol_param)) throw new Error('DTU round requires protocol 7 or newer and confirmed capabilities');
      // Plans are not written by this engine yet; refuse rather than save the rest without it.
      throw new Error('DTU round plan save is not available');
    }
    return commands;
  }

  /** Writes the items; true when every frame was acknowledged, false when there was nothing to send. */
  save_data(items: readonly SaveItem[], edited: ProtocolParam): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      const heartbeatRan = await this.suspendHeartbeatForForegroundOp();
      try {
        this.clear_pipeline();
        const commands = this.build_save_command_data(items, edited);
        for (const c of commands) this.last_save_command_labels.set(getEffectiveCommand(c), (c.description ?? '').trim());
        const frames = build_mixed_frames(commands);
        if (frames.length === 0) return false;
        for (const frame of frames) {
          this.push_command({
            buff: frame.buff,
            sent_command: frame.commands.map(getEffectiveCommand),
            description: frame.commands.map((c) => c.description || getCommandMeta(c.instr)?.name || '写入配置'),
            timeout_ms: this.getCommonTimeoutMs(frame, 'write'),
            reply_matcher: buildReplyMatcher(frame.commands),
          });
        }
        return await this.process_queue();
      } finally {
        if (heartbeatRan) this.start_heartbeat();
      }
    });
  }

  /** The frames a save would send, as spaced upper-case hex; nothing is sent. */
  build_save_data_commands(items: readonly SaveItem[], edited: ProtocolParam): string[] {
    return build_mixed_frames(this.build_save_command_data(items, edited)).map((f) => bytesToHex(f.buff));
  }

  /** The message naming the fields the last save could not write and why, or null. */
  get_last_save_error_message(): string | null {
    const translate: Translate = (key, params) => this.translate?.(key, params) ?? key;
    return describeReplyErrors(this.last_reply_errors, translate, (code) => this.last_save_command_labels.get(code));
  }

  // ---- device operations ----

  /** Sends a frame the device acts on without answering; true once it is on the link. */
  private async sendUnacknowledged(label: string, command: CommandData): Promise<boolean> {
    const frame = this.singleFrame(command);
    this.logger.tx(`发送数据: [${label}] 不等待同步回复`, maskedFrameHex(frame.buff), label);
    try {
      await this.transport.send(Uint8Array.from(frame.buff));
      return true;
    } catch (e) {
      this.logger.error(`${label}发送失败: ${errorText(e)}`);
      return false;
    }
  }

  /** The device restarts at once and sends no answer; the heartbeat stays stopped until the next read. */
  private resetDevice(label: string, command: CommandData): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      try {
        await this.suspendHeartbeatForForegroundOp();
      } catch (e) {
        this.logger.error(`${label}前协议队列未退出: ${errorText(e)}`);
        return false;
      }
      this.stop_heartbeat();
      if (this.protocol_terminated || this.exclusive_transfer_pending || this.incomingSuspended) return false;
      return this.sendUnacknowledged(label, command);
    });
  }

  restart(): Promise<boolean> {
    return this.resetDevice('重启设备', restartRequest());
  }

  reset(): Promise<boolean> {
    return this.resetDevice('恢复出厂设置', factoryResetRequest());
  }

  /** Whether `channel` and `action` name an output the connected device has and a switching it knows. */
  private isValidOutputControl(channel: number, action: number): boolean {
    if (!Number.isInteger(channel) || !Number.isInteger(action) || channel < 0 || action < 0) return false;
    const type = deviceTypeValue(this.protocol_param.info.dev_type);
    if (type === DeviceType.SoundLightAlarm) return channel < ALARM_OUTPUT_CHANNELS && action <= ALARM_OUTPUT_MAX_ACTION;
    if (isRtuDeviceType(type)) return getRtuProfile(type).outputSlots.includes(channel) && action <= RTU_OUTPUT_MAX_ACTION;
    return false;
  }

  /**
   * Switches one output and confirms its state: from the control's answer when it carries one, else
   * by reading the state back. Raises when the device refuses, cannot be read or ends in another state.
   */
  rtu_relay_control(channel: number, action: number): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      if (!this.isValidOutputControl(channel, action)) throw new Error('Invalid output channel or action');
      const heartbeatRan = await this.suspendHeartbeatForForegroundOp();
      try {
        const matcher: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuRelayCtrl, index: channel };
        const queue = (command: CommandData, description: string, max_retries: number) => {
          const frame = this.singleFrame(command);
          this.push_command({
            buff: frame.buff,
            sent_command: [Command.RtuRelayCtrl],
            description: [description],
            timeout_ms: OUTPUT_CONTROL_TIMEOUT_MS,
            max_retries,
            reply_matcher: matcher,
          });
        };
        this.clear_pipeline();
        this.last_output_state = null;
        queue(outputControlRequest(channel, action), `单通道输出控制 ${channel + 1}`, 0);
        const controlled = await this.process_queue();
        const refused = this.last_reply_error;
        if (!controlled && refused && refused.command === Command.RtuRelayCtrl && refused.code !== 0) {
          throw new Error(this.get_last_save_error_message() ?? 'Output control failed');
        }
        if (this.last_output_state === null) {
          this.clear_pipeline();
          queue(outputStateReadRequest(channel), `读取单通道输出状态 ${channel + 1}`, 2);
          const read = await this.process_queue();
          if (!read || this.last_output_state === null) throw new Error('Output state read failed');
          // A toggle or pulse that went unanswered may or may not have run; its end state proves nothing.
          if (!controlled && action > 1) throw new Error('Output execution result unknown');
        }
        if (action <= 1 && this.last_output_state !== action) throw new Error('Output state does not match requested state');
        return true;
      } finally {
        if (heartbeatRan) this.start_heartbeat();
      }
    });
  }

  /** Reads the device's lifecycle counters (clearing them first on request); none without a full answer. */
  lifecycle_statistics(clear = false): Promise<LifecycleStatistics | null> {
    return this.runProtocolOperation(async () => {
      this.stop_heartbeat();
      try {
        this.clear_pipeline();
        this.last_lifecycle_stats = null;
        await this.delay(30);
        const frame = this.singleFrame(lifecycleStatisticsRequest(clear));
        this.push_command({
          buff: frame.buff,
          sent_command: [CHANNEL_SCAN],
          description: [clear ? '清除后读取生命周期统计' : '读取生命周期统计'],
          timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
          max_retries: 0,
        });
        const ok = await this.process_queue({ silent: true });
        return ok ? this.last_lifecycle_stats : null;
      } finally {
        this.start_heartbeat();
      }
    });
  }

  /**
   * Runs one calibration step on the probe; true when the device reports it done. The device's
   * acknowledgement alone does not end the wait: its calibration answer does.
   */
  calibrate_sensor(operation: number, value: unknown): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      const request = sensorCalibrationRequest(this.protocol_param.info.dev_type, operation, value);
      const heartbeatRan = await this.suspendHeartbeatForForegroundOp();
      try {
        this.clear_pipeline();
        this.last_sensor_calibration_result = null;
        const frame = this.singleFrame(request);
        const op = Number(operation);
        // A probe reset answers only after a fresh reading, so it gets twice the reading time.
        const realtime = this.getSensorRealtimeTimeoutMs() * (op === 0 ? 2 : 1);
        this.push_command({
          buff: frame.buff,
          sent_command: [Command.SensorCalibration],
          description: ['探头校准'],
          timeout_ms: Math.max(SENSOR_CALIBRATION_MIN_TIMEOUT_MS, realtime),
          max_retries: 0,
          reply_matcher: { kind: 'sensor-calibration', cmd: Command.SensorCalibration, operation: op },
        });
        if (!(await this.process_queue({ silent: true }))) {
          throw new Error(this.get_last_save_error_message() ?? 'Sensor calibration timed out');
        }
        return this.last_sensor_calibration_result === true;
      } finally {
        if (heartbeatRan) this.start_heartbeat();
      }
    });
  }

  /**
   * Starts a band spectrum scan, retrying while the device says it is busy. The heartbeat stays
   * stopped while the scan runs, so that its polls do not disturb the radio; the reports reach the
   * listeners of `on_channel_scan_report`.
   */
  channel_scan_start(range: ChannelScanSelection = {}): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      this.stop_heartbeat();
      this.clear_pipeline();
      await this.delay(30);
      const byte = (v: number | undefined, fallback: number) => Number(v ?? fallback) & 0xff;
      const selection = {
        channelStart: byte(range.channelStart, 0),
        channelEnd: byte(range.channelEnd, 7),
        sfStart: byte(range.sfStart, 7),
        sfEnd: byte(range.sfEnd, 12),
      };
      const max = this.CHANNEL_SCAN_BUSY_MAX_RETRIES;
      const pause = this.CHANNEL_SCAN_BUSY_RETRY_DELAY_MS;
      let ok = false;
      for (let attempt = 0; attempt <= max; attempt++) {
        this.last_reply_error = null;
        const frame = this.singleFrame(channelScanStartRequest(selection));
        this.push_command({
          buff: frame.buff,
          sent_command: [CHANNEL_SCAN],
          description: ['频段图谱扫描开始'],
          timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
          max_retries: 0,
        });
        ok = await this.process_queue({ silent: true });
        const busy = this.is_reply_error(CHANNEL_SCAN, PT_STATE_BUSY) || this.is_reply_error(CHANNEL_SCAN, 1);
        if (ok || !busy || attempt === max) break;
        this.logger.warn(`频段图谱扫描启动忙，${pause}ms 后重试 (${attempt + 1}/${max})`);
        await this.delay(pause);
      }
      if (!ok) this.start_heartbeat();
      return ok;
    });
  }

  /** Tells the device to end the scan; the device does not answer the stop. */
  channel_scan_stop(): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      try {
        this.clear_pipeline();
        await this.delay(30);
        return await this.sendUnacknowledged('频段图谱扫描停止', channelScanStopRequest());
      } finally {
        this.start_heartbeat();
      }
    });
  }

  /** Asks a scanning device where it is; any status, result or round report answers. */
  channel_scan_query(): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      const frame = this.singleFrame(channelScanQueryRequest());
      this.push_command({
        buff: frame.buff,
        sent_command: [CHANNEL_SCAN],
        description: ['频段图谱扫描状态'],
        timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
        max_retries: 0,
      });
      return this.process_queue({ silent: true });
    });
  }

  /** Polls the device's live data once; a type without a poll has nothing to refresh. */
  refresh_realtime_data_once(fromStartupSequence = false): Promise<boolean> {
    return this.runProtocolOperation(async () => {
      const poll = this.getHeartbeatCommand(this.protocol_param.info.dev_type);
      if (poll === null) return true;
      const heartbeatRan = await this.suspendHeartbeatForForegroundOp();
      try {
        const frame = this.singleFrame(readRequest(poll));
        this.push_command({
          buff: frame.buff,
          sent_command: [Command.WakeOrGetConfig, poll],
          description: ['刷新实时数据'],
          timeout_ms: poll === Command.SensorData ? this.getSensorRealtimeTimeoutMs() : this.getCommonTimeoutMs(frame, 'heartbeat'),
          max_retries: 0,
          reply_matcher: buildReplyMatcher(frame.commands),
        });
        return await this.process_queue({ silent: true });
      } finally {
        // Within the start-up sequence the sequence itself restarts the heartbeat at its end.
        if (heartbeatRan && !fromStartupSequence) this.start_heartbeat();
      }
    }, fromStartupSequence);
  }

  private updateLorawanLinkTest(patch: Partial<LorawanLinkTest>): void {
    Object.assign(this.protocol_param.link_test.lorawan, patch);
    this.notifyParamChange();
  }

  /** Ends a LoRaWAN test as failed; answers that still come are stale for the guard time. */
  private failLorawanLinkTest(): void {
    this.updateLorawanLinkTest({ status: 'failed', updated_at: Date.now() });
    this.lorawan_link_test_quarantine_until = Date.now() + this.LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
  }

  isAnyLinkTestActive(): boolean {
    return this.active_link_test !== null;
  }

  /**
   * The device sends an uplink and reports the signal of the network's answer. A busy device is
   * tried once more (`busyRetries` 1); the result lands in `link_test.lorawan`.
   */
  lorawan_link_test(busyRetries = 1, fromStartupSequence = false): Promise<boolean> {
    if (this.active_link_test) {
      this.logger.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
      return Promise.resolve(false);
    }
    return this.runProtocolOperation(
      async () => {
        if (this.active_link_test) return false;
        this.active_link_test = 'lorawan';
        const heartbeatRan = this.heart_timer_handler !== null;
        this.stop_heartbeat();
        const label = 'LoRaWAN链路测试';
        const cancelled = () => this.active_link_test !== 'lorawan';
        try {
          await this.prepareLinkTestQueue(label);
          if (cancelled() || this.protocol_terminated) return false;
          this.updateLorawanLinkTest({ status: 'testing', rssi: 0, snr: 0, sf: 0, updated_at: Date.now() });
          const guard = this.lorawan_link_test_quarantine_until - Date.now();
          if (guard > 0) {
            this.logger.info(`LoRaWAN链路测试等待旧回包隔离窗: ${guard}ms`);
            await this.delay(guard);
            if (cancelled()) return false;
          }
          this.lorawan_link_test_quarantine_until = 0;
          const limit = this.LORAWAN_LINK_TEST_TIMEOUT_MS;
          this.lorawan_link_test_timer = setTimeout(() => {
            this.lorawan_link_test_timer = null;
            if (this.active_link_test !== 'lorawan') return;
            this.logger.warn(`LoRaWAN链路测试本地超时: ${limit}ms`);
            this.failLorawanLinkTest();
            this.clear_pipeline();
          }, limit);

          const retries = Math.min(1, Math.max(0, Math.trunc(Number(busyRetries)) || 0));
          for (let attempt = 0; attempt <= retries; attempt++) {
            this.last_reply_error = null;
            const frame = this.singleFrame(lorawanLinkTestRequest());
            this.push_command({
              buff: frame.buff,
              sent_command: [Command.Test],
              description: [label],
              timeout_ms: LORAWAN_LINK_TEST_ATTEMPT_TIMEOUT_MS,
              max_retries: 0,
              reply_matcher: { kind: 'lorawan-link-test', cmd: Command.Test },
            });
            const ok = await this.process_queue({ silent: true });
            if (cancelled()) {
              this.logger.info('LoRaWAN链路测试已被前台操作取消');
              return false;
            }
            if (ok) {
              this.lorawan_link_test_quarantine_until = Date.now() + this.LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
              return true;
            }
            if (!this.is_reply_error(Command.Test, PT_STATE_BUSY) || attempt === retries) break;
            const pause = this.LINK_TEST_BUSY_RETRY_DELAY_MS;
            this.logger.warn(`LoRaWAN链路测试忙，${pause}ms 后重试 (${attempt + 1}/${retries})`);
            await this.delay(pause);
          }
          this.failLorawanLinkTest();
          return false;
        } finally {
          if (this.lorawan_link_test_timer) clearTimeout(this.lorawan_link_test_timer);
          this.lorawan_link_test_timer = null;
          if (this.active_link_test === 'lorawan') this.active_link_test = null;
          if (heartbeatRan) this.start_heartbeat();
        }
      },
      fromStartupSequence,
      true,
    );
  }

  /**
   * After a full read: the first real-time poll and a LoRaWAN link test, each tried twice at most.
   * Any operation the user starts meanwhile supersedes the sequence, which then stops at its next step.
   */
  async run_post_read_startup_sequence(): Promise<PostReadStartupResult> {
    const result: PostReadStartupResult = { realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 };
    if (this.operations.pending || this.protocol_terminated || this.exclusive_transfer_pending) return result;
    const lifecycle = this.heartbeat_lifecycle_version;
    this.post_read_startup_version += 1;
    const sequence = this.post_read_startup_version;
    this.post_read_startup_active_version = sequence;
    this.stop_heartbeat();
    const current = () => this.post_read_startup_version === sequence;
    const refresh = async (): Promise<boolean> => {
      try {
        return await this.refresh_realtime_data_once(true);
      } catch (e) {
        this.logger.warn(`读取实时数据失败: ${errorText(e)}`);
        return false;
      }
    };
    const linkTest = async (): Promise<boolean> => {
      try {
        return await this.lorawan_link_test(0, true);
      } catch (e) {
        this.logger.warn(`LoRaWAN链路测试失败: ${errorText(e)}`);
        return false;
      }
    };
    try {
      result.realtimeOk = await refresh();
      if (!current()) return result;
      if (!result.realtimeOk) {
        result.realtimeOk = await refresh();
        if (!current()) return result;
      }
      result.lorawanAttempts = 1;
      result.lorawanOk = await linkTest();
      if (!current()) return result;
      if (!result.lorawanOk) {
        result.realtimeOk = (await refresh()) || result.realtimeOk;
        if (!current()) return result;
        result.lorawanAttempts = 2;
        result.lorawanOk = await linkTest();
      }
      return result;
    } finally {
      if (this.post_read_startup_active_version === sequence) this.post_read_startup_active_version = null;
      if (current() && lifecycle === this.heartbeat_lifecycle_version) this.start_heartbeat();
    }
  }
}
