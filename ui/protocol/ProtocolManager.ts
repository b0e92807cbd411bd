// The device protocol engine of one link: it serialises device operations, sends one command at a
// time with per-attempt time-outs and retries, cuts and dispatches the received frames, decides which
// reply completes the command in flight, and runs the device sessions (wake, identity, full read,
// save) on top. Everything runs on the page's event loop without locks; three version counters make
// work that a reset, terminate, hand-over or foreground request overtook end without effect.
//
// This class is the engine's one entry: it builds the parts over one shared `EngineState` and hands
// each call to its part. The parts, by concern: `commandQueue`, `heartbeat`, `lifecycle` (operations,
// stop and hand-over), `receivePath`, `deviceSession`, `deviceOperations` and `linkTests`. Their
// fields stay readable and writable here under the engine's names.

import { bytesToHex } from './bytes';
import { systemClock } from './clock';
import type { EngineClock, TimerHandle } from './clock';
import { formatCommandLabel } from './commands';
import { commandHandlerRegistry } from './codecs';
import type { CommandHandlerRegistry, HandlerCommand } from './codecs';
import { CommandQueue, DEFAULT_TIMEOUT_MS, formatExpectedCommands } from './commandQueue';
import type { CommandEntry, ProcessQueueOptions, QueuedCommand } from './commandQueue';
import { CHANNEL_SCAN_BUSY_MAX_RETRIES, CHANNEL_SCAN_BUSY_RETRY_DELAY_MS, DeviceOperations } from './deviceOperations';
import type { PostReadStartupResult } from './deviceOperations';
import { DeviceSessions } from './deviceSession';
import type { ReadGroupFrames, SaveItem } from './deviceSession';
import { EngineContext } from './engineContext';
import type { EngineParts } from './engineContext';
import type { EngineState, ReplyErrorRecord } from './engineState';
import { BUFFER_MAX_SIZE, FRAME_FOOTER, FRAME_HEADER, FRAME_OVERHEAD, getEffectiveCommand, MAX_PKG_LEN } from './frame';
import type { BuiltFrame, FrameReceiver } from './frame';
import type { CommandData, DeviceState, DtuRoundResult, ProtocolParam } from './generated/recordTypes';
import { FOREGROUND_OP_DRAIN_MS, Heartbeat, HEARTBEAT_ALLOWED_MISSES } from './heartbeat';
import { Lifecycle } from './lifecycle';
import {
  LINK_TEST_BUSY_RETRY_DELAY_MS,
  LinkTests,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  LORAWAN_LINK_TEST_TIMEOUT_MS,
  SCRIPT_LINK_TEST_ATTEMPT_LIMIT,
  SCRIPT_LINK_TEST_GUARD_MS,
  SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
  SCRIPT_LINK_TEST_SEND_GAP_MS,
} from './linkTests';
import type { LinkTestKind } from './linkTests';
import { OperationQueue } from './operationQueue';
import type { ChannelScanSelection } from './operations';
import { ReceivePath, RECENT_CMD_TTL_MS } from './receivePath';
import type { ReplyChannel } from './receivePath';
import { PT_STATE_BUSY } from './replyErrors';
import type { RecordedReplyError } from './replyErrors';
import type { ChannelScanReport, LifecycleStatistics, LorawanTxNotify } from './reports';
import { estimateCommandReplyBytes } from './timeouts';
import type { TimeoutProfileName } from './timeouts';
import { ConnectionState, consoleProtocolLogger } from './transport';
import type { ProgressCallback, ProtocolLogger, ProtocolNotify, ProtocolTransport, Translate } from './transport';

export type { CommandEntry, ProcessQueueOptions, QueuedCommand } from './commandQueue';
export { formatExpectedCommands } from './commandQueue';
export type { PostReadStartupResult } from './deviceOperations';
export type { ReadGroupFrames, SaveItem } from './deviceSession';
export type { LinkTestKind } from './linkTests';
export { frameLabel } from './receivePath';

export interface ProtocolManagerOptions {
  /** Time and timers of the engine; the page's own clock by default. */
  clock?: EngineClock;
}

export class ProtocolManager {
  readonly FRAME_HEADER = FRAME_HEADER;
  readonly FRAME_FOOTER = FRAME_FOOTER;
  readonly FRAME_OVERHEAD = FRAME_OVERHEAD;
  readonly BUFFER_MAX_SIZE = BUFFER_MAX_SIZE;
  readonly max_pkg_len = MAX_PKG_LEN;
  readonly DEFAULT_TIMEOUT_MS = DEFAULT_TIMEOUT_MS;
  readonly RECENT_CMD_TTL_MS = RECENT_CMD_TTL_MS;
  readonly FOREGROUND_OP_DRAIN_MS = FOREGROUND_OP_DRAIN_MS;
  readonly HEARTBEAT_ALLOWED_MISSES = HEARTBEAT_ALLOWED_MISSES;
  readonly PT_STATE_BUSY = PT_STATE_BUSY;
  readonly LINK_TEST_BUSY_RETRY_DELAY_MS = LINK_TEST_BUSY_RETRY_DELAY_MS;
  readonly LORAWAN_LINK_TEST_TIMEOUT_MS = LORAWAN_LINK_TEST_TIMEOUT_MS;
  readonly LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS = LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
  readonly SCRIPT_LINK_TEST_ATTEMPT_LIMIT = SCRIPT_LINK_TEST_ATTEMPT_LIMIT;
  readonly SCRIPT_LINK_TEST_SEND_GAP_MS = SCRIPT_LINK_TEST_SEND_GAP_MS;
  readonly SCRIPT_LINK_TEST_GUARD_MS = SCRIPT_LINK_TEST_GUARD_MS;
  readonly SCRIPT_LINK_TEST_MIN_TIMEOUT_MS = SCRIPT_LINK_TEST_MIN_TIMEOUT_MS;
  readonly CHANNEL_SCAN_BUSY_RETRY_DELAY_MS = CHANNEL_SCAN_BUSY_RETRY_DELAY_MS;
  readonly CHANNEL_SCAN_BUSY_MAX_RETRIES = CHANNEL_SCAN_BUSY_MAX_RETRIES;

  private static instance: ProtocolManager | null = null;

  readonly transport: ProtocolTransport;
  readonly logger: ProtocolLogger;
  readonly translate?: Translate;
  readonly notify?: ProtocolNotify;
  readonly registry: CommandHandlerRegistry = commandHandlerRegistry;
  readonly operations: OperationQueue;

  private readonly clock: EngineClock;
  private readonly ctx: EngineContext;
  private readonly state: EngineState;
  private readonly queue: CommandQueue;
  private readonly heartbeat: Heartbeat;
  private readonly lifecycle: Lifecycle;
  private readonly receive: ReceivePath;
  private readonly linkTests: LinkTests;
  private readonly sessions: DeviceSessions;
  private readonly deviceOperations: DeviceOperations;

  constructor(
    transport: ProtocolTransport,
    logger?: ProtocolLogger,
    translate?: Translate,
    notify?: ProtocolNotify,
    options: ProtocolManagerOptions = {},
  ) {
    this.transport = transport;
    this.logger = logger ?? consoleProtocolLogger;
    this.translate = translate;
    this.notify = notify;
    this.clock = options.clock ?? systemClock;
    const ctx = new EngineContext(transport, this.logger, this.clock, this.registry, translate, notify);
    this.ctx = ctx;
    this.state = ctx.state;

    // Each part reaches the others only when it runs, so the order of construction is free.
    const parts = {} as { -readonly [K in keyof EngineParts]: EngineParts[K] };
    parts.operations = this.operations = new OperationQueue(this.clock);
    parts.queue = this.queue = new CommandQueue(ctx, parts);
    parts.heartbeat = this.heartbeat = new Heartbeat(ctx, parts);
    parts.lifecycle = this.lifecycle = new Lifecycle(ctx, parts);
    parts.receive = this.receive = new ReceivePath(ctx, parts);
    parts.linkTests = this.linkTests = new LinkTests(ctx, parts);
    parts.sessions = this.sessions = new DeviceSessions(ctx, parts);
    parts.deviceOperations = this.deviceOperations = new DeviceOperations(ctx, parts);

    transport.on_data_received((chunk) => {
      if (!this.state.incomingSuspended) this.receive.push_recv_data(chunk);
    });
    transport.on_state_change?.((state) => {
      if (state === ConnectionState.DISCONNECTED) this.lifecycle.onLinkLost();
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

  // ---- state of the parts, under the engine's names ----

  get protocol_param(): ProtocolParam { return this.state.protocol_param; }
  set protocol_param(value: ProtocolParam) { this.state.protocol_param = value; }
  get protocolParam(): ProtocolParam { return this.state.protocol_param; }
  get device_state(): DeviceState { return this.state.device_state; }

  get pipeline_version(): number { return this.state.pipeline_version; }
  set pipeline_version(value: number) { this.state.pipeline_version = value; }
  get heartbeat_lifecycle_version(): number { return this.state.heartbeat_lifecycle_version; }
  set heartbeat_lifecycle_version(value: number) { this.state.heartbeat_lifecycle_version = value; }
  get post_read_startup_version(): number { return this.state.post_read_startup_version; }
  set post_read_startup_version(value: number) { this.state.post_read_startup_version = value; }
  get post_read_startup_active_version(): number | null { return this.state.post_read_startup_active_version; }
  set post_read_startup_active_version(value: number | null) { this.state.post_read_startup_active_version = value; }
  get heartbeat_resume_pending(): boolean { return this.state.heartbeat_resume_pending; }
  set heartbeat_resume_pending(value: boolean) { this.state.heartbeat_resume_pending = value; }
  get protocol_terminated(): boolean { return this.state.protocol_terminated; }
  set protocol_terminated(value: boolean) { this.state.protocol_terminated = value; }
  get exclusive_transfer_pending(): boolean { return this.state.exclusive_transfer_pending; }
  set exclusive_transfer_pending(value: boolean) { this.state.exclusive_transfer_pending = value; }
  get incomingSuspended(): boolean { return this.state.incomingSuspended; }
  set incomingSuspended(value: boolean) { this.state.incomingSuspended = value; }

  get last_reply_error(): ReplyErrorRecord | null { return this.state.last_reply_error; }
  set last_reply_error(value: ReplyErrorRecord | null) { this.state.last_reply_error = value; }
  get last_reply_errors(): RecordedReplyError[] { return this.state.last_reply_errors; }
  set last_reply_errors(value: RecordedReplyError[]) { this.state.last_reply_errors = value; }
  get last_save_command_labels(): Map<number, string> { return this.state.last_save_command_labels; }
  set last_save_command_labels(value: Map<number, string>) { this.state.last_save_command_labels = value; }

  get pending_queue(): QueuedCommand[] { return this.queue.pending_queue; }
  set pending_queue(value: QueuedCommand[]) { this.queue.pending_queue = value; }
  get current_pending(): QueuedCommand | null { return this.queue.current_pending; }
  set current_pending(value: QueuedCommand | null) { this.queue.current_pending = value; }
  get is_processing(): boolean { return this.queue.is_processing; }
  set is_processing(value: boolean) { this.queue.is_processing = value; }

  get heart_timer_handler(): TimerHandle | null { return this.heartbeat.heart_timer_handler; }
  set heart_timer_handler(value: TimerHandle | null) { this.heartbeat.heart_timer_handler = value; }
  get heart_timer_interval(): number { return this.heartbeat.heart_timer_interval; }
  set heart_timer_interval(value: number) { this.heartbeat.heart_timer_interval = value; }
  get heartbeat_miss_count(): number { return this.heartbeat.heartbeat_miss_count; }
  set heartbeat_miss_count(value: number) { this.heartbeat.heartbeat_miss_count = value; }

  get receiver(): FrameReceiver { return this.receive.receiver; }
  get recent_expected_cmds(): Array<{ cmd: number; ts: number }> { return this.receive.recent_expected_cmds; }
  set recent_expected_cmds(value: Array<{ cmd: number; ts: number }>) { this.receive.recent_expected_cmds = value; }
  get last_dtu_round_reply(): number[] | null { return this.receive.last_dtu_round_reply; }
  set last_dtu_round_reply(value: number[] | null) { this.receive.last_dtu_round_reply = value; }
  get last_sensor_calibration_result(): boolean | null { return this.receive.last_sensor_calibration_result; }
  set last_sensor_calibration_result(value: boolean | null) { this.receive.last_sensor_calibration_result = value; }
  get last_output_state(): number | null { return this.receive.last_output_state; }
  set last_output_state(value: number | null) { this.receive.last_output_state = value; }
  get last_lifecycle_stats(): LifecycleStatistics | null { return this.receive.last_lifecycle_stats; }
  set last_lifecycle_stats(value: LifecycleStatistics | null) { this.receive.last_lifecycle_stats = value; }

  get active_link_test(): LinkTestKind | null { return this.linkTests.active_link_test; }
  set active_link_test(value: LinkTestKind | null) { this.linkTests.active_link_test = value; }
  get lorawan_link_test_timer(): TimerHandle | null { return this.linkTests.lorawan_link_test_timer; }
  set lorawan_link_test_timer(value: TimerHandle | null) { this.linkTests.lorawan_link_test_timer = value; }
  get script_link_test_timer(): TimerHandle | null { return this.linkTests.script_link_test_timer; }
  set script_link_test_timer(value: TimerHandle | null) { this.linkTests.script_link_test_timer = value; }
  get lorawan_link_test_quarantine_until(): number { return this.linkTests.lorawan_link_test_quarantine_until; }
  set lorawan_link_test_quarantine_until(value: number) { this.linkTests.lorawan_link_test_quarantine_until = value; }

  // ---- publishing ----

  set_progress_callback(callback: ProgressCallback | null): void {
    this.ctx.progress_callback = callback;
  }

  set_fatal_error_handler(callback: ((message: string) => void) | null): void {
    this.heartbeat.fatal_error_handler = callback;
  }

  emit_progress(completed: number, total: number, description = ''): void {
    this.ctx.emit_progress(completed, total, description);
  }

  notifyStateChange(patch: Partial<DeviceState>): void {
    this.ctx.notifyStateChange(patch);
  }

  notifyParamChange(): void {
    this.ctx.notifyParamChange();
  }

  on_channel_scan_report(listener: (report: ChannelScanReport) => void): () => void {
    return this.receive.on_channel_scan_report(listener);
  }

  on_lorawan_tx_notify(listener: (report: LorawanTxNotify) => void): () => void {
    return this.receive.on_lorawan_tx_notify(listener);
  }

  // ---- helpers ----

  delay(ms: number): Promise<void> {
    return this.ctx.delay(ms);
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
    return this.ctx.timeoutMs(frame, profile);
  }

  estimateCommandReplyBytes(commands: readonly CommandData[]): number {
    return estimateCommandReplyBytes(commands);
  }

  getSensorRealtimeTimeoutMs(): number {
    return this.ctx.sensorRealtimeTimeoutMs();
  }

  // ---- lifecycle: operations, stop and hand-over (lifecycle.ts) ----

  /**
   * Runs a device operation behind the ones before it. A foreground operation cancels the post-read
   * start-up sequence and a running link test; work queued before a terminate or hand-over fails.
   */
  runProtocolOperation<T>(operation: () => Promise<T>, fromStartupSequence = false, keepLinkTest = false): Promise<T> {
    return this.lifecycle.runProtocolOperation(operation, fromStartupSequence, keepLinkTest);
  }

  /** Stops everything: on link loss, before a disconnect, after heartbeat loss and for a hand-over. */
  terminate(): void {
    this.lifecycle.terminate();
  }

  /** Takes the link from the engine for a transfer that owns every byte until the resume. */
  prepareExclusiveTransfer(timeout_ms?: number): Promise<void> {
    return this.lifecycle.prepareExclusiveTransfer(timeout_ms);
  }

  suspendIncomingFrames(): void {
    this.lifecycle.suspendIncomingFrames();
  }

  resumeIncomingFrames(): void {
    this.lifecycle.resumeIncomingFrames();
  }

  // ---- command queue (commandQueue.ts) ----

  push_command(entry: CommandEntry): void {
    this.queue.push_command(entry);
  }

  /** Sends the queued commands one at a time; never raises, reports through its result. */
  process_queue(options: ProcessQueueOptions = {}): Promise<boolean> {
    return this.queue.process_queue(options);
  }

  wait_for_response(ms: number): Promise<boolean> {
    return this.queue.wait_for_response(ms);
  }

  resume_response(ok: boolean): void {
    this.queue.resume_response(ok);
  }

  /** Makes every queued and in-flight exchange stale and forgets partial frames and reply errors. */
  clear_pipeline(): void {
    this.queue.clear_pipeline();
  }

  wait_for_idle(ms?: number): Promise<boolean> {
    return this.queue.wait_for_idle(ms);
  }

  // ---- heartbeat (heartbeat.ts) ----

  /** Stops the heartbeat and lets the queue drain; true when the caller should restart it afterwards. */
  suspendHeartbeatForForegroundOp(ms?: number): Promise<boolean> {
    return this.heartbeat.suspendHeartbeatForForegroundOp(ms);
  }

  set_heartbeat_interval(ms: number): void {
    this.heartbeat.set_heartbeat_interval(ms);
  }

  start_heartbeat(): void {
    this.heartbeat.start_heartbeat();
  }

  stop_heartbeat(): void {
    this.heartbeat.stop_heartbeat();
  }

  supportsDataPushHeartbeat(type: unknown): boolean {
    return this.heartbeat.supportsDataPushHeartbeat(type);
  }

  /** The poll of a device type; none for a type the catalogue does not know. */
  getHeartbeatCommand(type: unknown): number | null {
    return this.heartbeat.getHeartbeatCommand(type);
  }

  /** One poll, only while nothing else uses the link. */
  send_heartbeat(): Promise<void> {
    return this.heartbeat.send_heartbeat();
  }

  // ---- receive path (receivePath.ts) ----

  push_recv_data(chunk: ArrayLike<number>): void {
    this.receive.push_recv_data(chunk);
  }

  /** Numbers the replies of a multi-channel sensor code within the running attempt. */
  attachReplyContext(record: HandlerCommand): ReplyChannel {
    return this.receive.attachReplyContext(record);
  }

  shouldWaitForMoreIndexedSensorReplies(code: number): boolean {
    return this.receive.shouldWaitForMoreIndexedSensorReplies(code);
  }

  isAsyncReportCommand(code: number): boolean {
    return this.receive.isAsyncReportCommand(code);
  }

  rememberExpectedCommands(codes: readonly number[]): void {
    this.receive.rememberExpectedCommands(codes);
  }

  isRecentExpectedCommand(code: number): boolean {
    return this.receive.isRecentExpectedCommand(code);
  }

  /** The label a reply error of `command` is reported under. */
  getCurrentPendingCommandLabel(command: number): string | null {
    return this.receive.getCurrentPendingCommandLabel(command);
  }

  recordReplyError(command: number, code: number): void {
    this.receive.recordReplyError(command, code);
  }

  is_reply_error(command: number, code: number): boolean {
    return this.receive.is_reply_error(command, code);
  }

  captureOperationReply(code: number, data: readonly number[]): void {
    this.receive.captureOperationReply(code, data);
  }

  captureLifecycleStats(data: readonly number[]): void {
    this.receive.captureLifecycleStats(data);
  }

  captureDeviceModel(data: readonly number[]): void {
    this.receive.captureDeviceModel(data);
  }

  emitChannelScanReport(data: readonly number[]): void {
    this.receive.emitChannelScanReport(data);
  }

  emitLorawanTxNotify(data: readonly number[]): void {
    this.receive.emitLorawanTxNotify(data);
  }

  // ---- device sessions (deviceSession.ts) ----

  /** Wakes the device; the heartbeat stays stopped until a read. */
  wake_up(): Promise<boolean> {
    return this.sessions.wake_up();
  }

  /** Reads the DevEui into a fresh model. */
  read_identity(): Promise<boolean> {
    return this.sessions.read_identity();
  }

  /** The frames of a full read for the model's device type, group by group. */
  buildReadFrames(param: ProtocolParam = this.state.protocol_param): ReadGroupFrames[] {
    return this.sessions.buildReadFrames(param);
  }

  /** Reads the whole configuration into a fresh model and leaves the heartbeat running. */
  read_data(): Promise<boolean> {
    return this.sessions.read_data();
  }

  /** A DTU's collection capabilities and committed plan; part of every full read of a DTU. */
  read_dtu_round_configuration(progress?: (fraction: number) => void): Promise<boolean> {
    return this.sessions.read_dtu_round_configuration(progress);
  }

  /** One DTU round record read (`data` = [index]) or written, as an operation of its own. */
  exchange_dtu_round(code: number, data: number[], isSet = false): Promise<number[] | null> {
    return this.lifecycle.runProtocolOperation(() => this.sessions.exchange_dtu_round(code, data, isSet), false, true);
  }

  /** The write commands of the save items, packed from a copy of `edited` by the codec registry. */
  build_save_command_data(items: readonly SaveItem[], edited: ProtocolParam): CommandData[] {
    return this.sessions.build_save_command_data(items, edited);
  }

  /** Writes the items; true when every frame was acknowledged, false when there was nothing to send. */
  save_data(items: readonly SaveItem[], edited: ProtocolParam): Promise<boolean> {
    return this.sessions.save_data(items, edited);
  }

  /** The frames a save would send, as spaced upper-case hex; nothing is sent. */
  build_save_data_commands(items: readonly SaveItem[], edited: ProtocolParam): string[] {
    return this.sessions.build_save_data_commands(items, edited);
  }

  /** The message naming the fields the last save could not write and why, or null. */
  get_last_save_error_message(): string | null {
    return this.sessions.get_last_save_error_message();
  }

  // ---- device operations (deviceOperations.ts) ----

  restart(): Promise<boolean> {
    return this.deviceOperations.restart();
  }

  reset(): Promise<boolean> {
    return this.deviceOperations.reset();
  }

  /** Switches one output and confirms its state; raises when that fails. */
  rtu_relay_control(channel: number, action: number): Promise<boolean> {
    return this.deviceOperations.rtu_relay_control(channel, action);
  }

  /** Reads the device's lifecycle counters (clearing them first on request); none without a full answer. */
  lifecycle_statistics(clear = false): Promise<LifecycleStatistics | null> {
    return this.deviceOperations.lifecycle_statistics(clear);
  }

  /** Runs one calibration step on the probe; true when the device reports it done. */
  calibrate_sensor(operation: number, value: unknown): Promise<boolean> {
    return this.deviceOperations.calibrate_sensor(operation, value);
  }

  /** Starts a band spectrum scan; the reports reach the listeners of `on_channel_scan_report`. */
  channel_scan_start(range: ChannelScanSelection = {}): Promise<boolean> {
    return this.deviceOperations.channel_scan_start(range);
  }

  /** Tells the device to end the scan; the device does not answer the stop. */
  channel_scan_stop(): Promise<boolean> {
    return this.deviceOperations.channel_scan_stop();
  }

  /** Asks a scanning device where it is; any status, result or round report answers. */
  channel_scan_query(): Promise<boolean> {
    return this.deviceOperations.channel_scan_query();
  }

  /** Polls the device's live data once; a type without a poll has nothing to refresh. */
  refresh_realtime_data_once(fromStartupSequence = false): Promise<boolean> {
    return this.deviceOperations.refresh_realtime_data_once(fromStartupSequence);
  }

  /** After a full read: the first real-time poll and a LoRaWAN link test, each tried twice at most. */
  run_post_read_startup_sequence(): Promise<PostReadStartupResult> {
    return this.deviceOperations.run_post_read_startup_sequence();
  }

  // ---- link tests (linkTests.ts) ----

  prepareLinkTestQueue(label: string): Promise<void> {
    return this.linkTests.prepareLinkTestQueue(label);
  }

  isAnyLinkTestActive(): boolean {
    return this.linkTests.isAnyLinkTestActive();
  }

  /** The device sends an uplink and reports the signal of the network's answer into `link_test.lorawan`. */
  lorawan_link_test(busyRetries = 1, fromStartupSequence = false): Promise<boolean> {
    return this.linkTests.lorawan_link_test(busyRetries, fromStartupSequence);
  }

  /** One test round of a DTU's committed collection plan; raises when it cannot complete. */
  dtu_round_test(kind = 0): Promise<DtuRoundResult> {
    return this.linkTests.dtu_round_test(kind);
  }

  /** The device runs each enabled script once and reports each exchange into `link_test.script`. */
  script_link_test(): Promise<boolean> {
    return this.linkTests.script_link_test();
  }

  /** Forgets both link tests: timers, the running mark and the results. */
  reset_link_test(): void {
    this.linkTests.reset_link_test();
  }

  /** A foreground operation ends a running link test; late LoRaWAN results stay quarantined. */
  protected cancelActiveLinkTest(): void {
    this.linkTests.cancelActiveLinkTest();
  }

  /** Whether a script link test has its final answers. */
  protected isScriptLinkTestFinished(): boolean {
    return this.linkTests.isScriptLinkTestFinished();
  }
}
