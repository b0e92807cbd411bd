// The receive path of one engine: received bytes are cut into checked frames; each frame is
// applied to the model (codec registry, reports, results of running operations) and then decides
// the fate of the command in flight: it completes it, fails it with a device error, or is logged as
// an asynchronous report, a late answer or a mismatch while the wait goes on.

import { CHANNEL_SCAN, Command, DEVICE_INFO, formatCommandLabel, getCommandMeta, isDtuRoundCode, LORAWAN_TX_NOTIFY } from './commands';
import type { HandlerCommand, HandlerContext } from './codecs';
import { formatExpectedCommands } from './commandQueue';
import type { QueuedCommand } from './commandQueue';
import { EnginePart, errorText } from './engineContext';
import type { EngineContext, EngineParts } from './engineContext';
import { FrameReceiver } from './frame';
import { maskedDataHex, maskedFrameHex } from './logMask';
import { matchesBatchReplyMatcher, matchesReplyMatcher } from './replyMatchers';
import type { MatchContext } from './replyMatchers';
import { REPLY_CODE_MISSING } from './replyErrors';
import { decodeLifecycleStatistics, parseChannelScanReport, parseLorawanTxNotify, storeDeviceModel } from './reports';
import type { ChannelScanReport, LifecycleStatistics, LorawanTxNotify } from './reports';
import { decodeSensorCalibrationReply } from './sensorCalibrationProtocol';
import { sensorChannelCount } from './sensorChannels';

/** Codes a multi-channel sensor answers once per channel. */
export const INDEXED_SENSOR_CODES: readonly number[] = [Command.UpDown, Command.Liner, Command.Bias, Command.SensorData];
/**
 * What the reply context says of a received record: `plain` needs no channel (or the device has
 * at most one); `counted` is numbered into the awaited attempt's answer; `unknown` is a per-channel
 * reply whose channel cannot be told, which is therefore not stored.
 */
export type ReplyChannel = 'plain' | 'counted' | 'unknown';
/** Codes the device may send unasked; they never end or disturb a wait. */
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
/** A ChannelScan frame of this length is the lifecycle statistics answer, not a scan report. */
const LIFECYCLE_REPLY_LENGTH = 40;
/**
 * How long the codes of a finished command count as recently expected: an answer that comes this
 * late is logged as a late answer rather than as a mismatch. A command gives up after at most
 * six attempts of up to 1800 ms, so this covers a whole read or write of one item.
 */
export const RECENT_CMD_TTL_MS = 12000;
/** Bounds the list while a link streams. */
const RECENT_CMD_LIMIT = 64;

const hex2 = (code: number) => (code & 0xff).toString(16).toUpperCase().padStart(2, '0');

/** The log label of a received code. */
export function frameLabel(code: number): string {
  if (code === CHANNEL_SCAN || code === LORAWAN_TX_NOTIFY) return formatCommandLabel(code);
  return getCommandMeta(code)?.name ?? `Unknown(0x${hex2(code)})`;
}

export class ReceivePath extends EnginePart<'queue' | 'heartbeat' | 'linkTests'> {
  readonly receiver: FrameReceiver;
  recent_expected_cmds: Array<{ cmd: number; ts: number }> = [];

  // What running operations wait for, captured as the frames pass.
  last_dtu_round_reply: number[] | null = null;
  last_sensor_calibration_result: boolean | null = null;
  last_output_state: number | null = null;
  last_lifecycle_stats: LifecycleStatistics | null = null;

  private readonly channel_scan_listeners = new Set<(report: ChannelScanReport) => void>();
  private readonly lorawan_tx_notify_listeners = new Set<(report: LorawanTxNotify) => void>();
  private readonly matchContext: MatchContext;

  constructor(ctx: EngineContext, parts: Pick<EngineParts, 'queue' | 'heartbeat' | 'linkTests'>) {
    super(ctx, parts);
    this.matchContext = { scriptLinkTestFinished: () => parts.linkTests.isScriptLinkTestFinished() };
    this.receiver = new FrameReceiver(
      {
        onFrame: (reply, frame) => ctx.guarded(() => this.process_frame(reply, frame)),
        onBatch: (items, frame) => ctx.guarded(() => this.process_batch(items, frame)),
      },
      ctx.logger,
      maskedFrameHex,
    );
  }

  push_recv_data(chunk: ArrayLike<number>): void {
    this.receiver.push_recv_data(chunk);
  }

  on_channel_scan_report(listener: (report: ChannelScanReport) => void): () => void {
    this.channel_scan_listeners.add(listener);
    return () => this.channel_scan_listeners.delete(listener);
  }

  on_lorawan_tx_notify(listener: (report: LorawanTxNotify) => void): () => void {
    this.lorawan_tx_notify_listeners.add(listener);
    return () => this.lorawan_tx_notify_listeners.delete(listener);
  }

  handlerContext(add_error: (command: number, code: number) => void): HandlerContext {
    const { ctx, state } = this;
    return {
      protocol_param: state.protocol_param,
      device_state: state.device_state,
      log: ctx.logger,
      now: () => ctx.clock.now(),
      update_protocol_param: (mutate) => {
        mutate(state.protocol_param);
        ctx.notifyParamChange();
      },
      can_accept_lorawan_link_test_result: () => this.parts.linkTests.canAcceptLorawanLinkTestResult(),
      add_error,
    };
  }

  private dispatch(ctx: HandlerContext, item: HandlerCommand): void {
    try {
      this.ctx.registry.dispatch(ctx, item);
    } catch (e) {
      this.ctx.logger.warn(`${frameLabel(item.instr)} handler error: ${errorText(e)}`);
    }
  }

  /**
   * Numbers the replies of a multi-channel sensor code within the running attempt. The frames carry
   * no channel: a reply's channel is its place in the answer to the awaited request, so a reply no
   * awaited request of its code accounts for, or one past the device's channels, has no known
   * channel on a device with several.
   */
  attachReplyContext(record: HandlerCommand): ReplyChannel {
    if (!INDEXED_SENSOR_CODES.includes(record.instr)) return 'plain';
    const channels = sensorChannelCount(this.state.protocol_param.info.dev_type);
    const cmd = this.parts.queue.current_pending;
    if (!cmd || !cmd.sent_command.includes(record.instr)) return channels > 1 ? 'unknown' : 'plain';
    const count = cmd.sensor_reply_index.get(record.instr) ?? 0;
    cmd.sensor_reply_index.set(record.instr, count + 1);
    // A device with one channel (or none) answers for channel 0 only, however often.
    if (channels <= 1) return 'counted';
    if (count >= channels) return 'unknown';
    record.responseIndex = count;
    return 'counted';
  }

  /** Some but not all channels of the command's per-channel codes are counted in the running attempt. */
  hasPartialSensorAnswer(cmd: QueuedCommand): boolean {
    const channels = sensorChannelCount(this.state.protocol_param.info.dev_type);
    if (channels <= 1) return false;
    const counts = cmd.sent_command.filter((code) => INDEXED_SENSOR_CODES.includes(code)).map((code) => cmd.sensor_reply_index.get(code) ?? 0);
    return counts.some((n) => n > 0) && counts.some((n) => n < channels);
  }

  shouldWaitForMoreIndexedSensorReplies(code: number): boolean {
    const cmd = this.parts.queue.current_pending;
    if (!cmd || !INDEXED_SENSOR_CODES.includes(code)) return false;
    const channels = sensorChannelCount(this.state.protocol_param.info.dev_type);
    return channels > 1 && (cmd.sensor_reply_index.get(code) ?? 0) < channels;
  }

  isAsyncReportCommand(code: number): boolean {
    return ASYNC_REPORT_CODES.includes(code);
  }

  rememberExpectedCommands(codes: readonly number[]): void {
    const now = this.ctx.clock.now();
    for (const cmd of codes) this.recent_expected_cmds.push({ cmd, ts: now });
    this.recent_expected_cmds = this.recent_expected_cmds.filter((e) => now - e.ts <= RECENT_CMD_TTL_MS).slice(-RECENT_CMD_LIMIT);
  }

  isRecentExpectedCommand(code: number): boolean {
    const now = this.ctx.clock.now();
    this.recent_expected_cmds = this.recent_expected_cmds.filter((e) => now - e.ts <= RECENT_CMD_TTL_MS);
    return this.recent_expected_cmds.some((e) => e.cmd === code);
  }

  /** The label a reply error of `command` is reported under. */
  getCurrentPendingCommandLabel(command: number): string | null {
    const cmd = this.parts.queue.current_pending;
    if (!cmd) return null;
    const at = cmd.sent_command.indexOf(command);
    const description = at >= 0 ? cmd.description[at] : undefined;
    if (description && !description.startsWith('Batch Part')) return description;
    return this.state.last_save_command_labels.get(command) || getCommandMeta(command)?.name || null;
  }

  recordReplyError(command: number, code: number): void {
    const { state } = this;
    state.last_reply_error = { command, code };
    if (code === 0) return;
    const label = this.getCurrentPendingCommandLabel(command);
    if (!state.last_reply_errors.some((e) => e.command === command && e.code === code && e.label === label)) {
      state.last_reply_errors.push({ command, code, label });
    }
  }

  is_reply_error(command: number, code: number): boolean {
    const error = this.state.last_reply_error;
    return error?.command === command && error.code === code;
  }

  captureOperationReply(code: number, data: readonly number[]): void {
    const matcher = this.parts.queue.current_pending?.reply_matcher;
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
        this.ctx.logger.warn(`channel scan listener error: ${errorText(e)}`);
      }
    }
  }

  emitLorawanTxNotify(data: readonly number[]): void {
    const report = parseLorawanTxNotify(data, this.ctx.clock.now());
    if (!report) return;
    for (const listener of [...this.lorawan_tx_notify_listeners]) {
      try {
        listener(report);
      } catch (e) {
        this.ctx.logger.warn(`lorawan tx notify listener error: ${errorText(e)}`);
      }
    }
  }

  /** A checked frame other than a Batch: apply it to the model, then decide the awaited command's fate. */
  private process_frame(reply: HandlerCommand, frame: number[]): void {
    const code = reply.instr as number;
    const data = reply.data;
    const channel = this.attachReplyContext(reply);
    const lifecycle = code === CHANNEL_SCAN && data.length === LIFECYCLE_REPLY_LENGTH;
    const scanReport = code === CHANNEL_SCAN && !lifecycle;
    const label = frameLabel(code);
    // Per-channel scan results come in bursts and would flood the log.
    if (!(scanReport && data[0] === 1)) {
      this.ctx.logger.rx(`解析指令: ${label} 帧长:${frame.length}B`, `FRAME: ${maskedFrameHex(frame)} | DATA: ${maskedDataHex(code, data)}`, label);
    }
    this.captureOperationReply(code, data);

    const matcher = this.parts.queue.current_pending?.reply_matcher;
    const consumedByOperation =
      isDtuRoundCode(code) || (code === Command.Test && matcher?.kind === 'dtu-round') || code === Command.SensorCalibration;
    if (!consumedByOperation) {
      if (lifecycle) this.captureLifecycleStats(data);
      else if (scanReport) this.emitChannelScanReport(data);
      else if (code === LORAWAN_TX_NOTIFY) this.emitLorawanTxNotify(data);
      else if (code === DEVICE_INFO) this.captureDeviceModel(data);
      else if (channel === 'unknown') this.logUnknownChannel(label);
      else {
        const heartbeat = this.parts.heartbeat.getHeartbeatCommand(this.state.protocol_param.info.dev_type);
        const ctx = this.handlerContext((command, errorCode) => {
          if (command === heartbeat) this.ctx.logger.warn(`[Protocol] Error CMD: ${command}, Code: ${errorCode}`);
        });
        this.dispatch(ctx, reply);
        // A script result may be the last one the running script test waits for.
        if (code === Command.Test && data[0] === 1) this.parts.linkTests.completeScriptLinkTestIfFinished();
      }
    }
    this.routeFrame(code, data, frame, label, channel);
  }

  private logUnknownChannel(label: string): void {
    this.ctx.logger.warn(`[通道未知] RX=${label} 无法确定所属传感器通道，未写入`);
  }

  /**
   * While the queue waits out the rest of a timed-out per-channel answer nothing is awaited: a
   * frame completes nothing, and a counted channel tells the queue that the old answer moved on.
   */
  private noteDrainedFrame(label: string, channel: ReplyChannel): void {
    if (channel === 'counted') {
      this.ctx.logger.info(`[分段传感器回复] RX=${label} 属于已超时的发送，按其通道保存`);
      this.parts.queue.resume_response(true);
    } else {
      this.ctx.logger.info(`[等待旧回包] RX=${label} 不作为当前等待的回复`);
    }
  }

  private routeFrame(code: number, data: number[], frame: number[], label: string, channel: ReplyChannel): void {
    const { queue } = this.parts;
    const { logger } = this.ctx;
    const cmd = queue.current_pending;
    if (!cmd) return;
    if (queue.draining) {
      this.noteDrainedFrame(label, channel);
      return;
    }
    const expected = cmd.sent_command;
    const expectedText = formatExpectedCommands(expected);
    const pending = cmd.description.join(',') || 'N/A';

    if (code === CHANNEL_SCAN && data.length !== LIFECYCLE_REPLY_LENGTH && expected.includes(CHANNEL_SCAN)) {
      const kind = data[0];
      if (kind === 0 || kind === 1 || kind === 2) queue.resume_response(true);
      else if (kind === 3) {
        this.state.last_reply_error = { command: CHANNEL_SCAN, code: data[1] ?? REPLY_CODE_MISSING };
        queue.resume_response(false);
      } else {
        logger.info(`[异步扫描] RX=ChannelScan 与当前等待无关，继续等待 EXPECTED=[${expectedText}]`);
      }
      return;
    }

    if (expected.includes(code)) {
      if (this.shouldWaitForMoreIndexedSensorReplies(code)) {
        logger.info(`[分段传感器回复] RX=${label}，继续等待后续通道`);
      } else if (matchesReplyMatcher(cmd.reply_matcher, code, data, this.matchContext)) {
        queue.resume_response(true);
      } else {
        logger.info(
          `[延迟索引回复] RX=${label} 与当前索引不匹配，继续等待 EXPECTED=[${expectedText}] DATA=[${maskedDataHex(code, data)}]`,
        );
      }
      return;
    }

    if (this.isAsyncReportCommand(code)) {
      logger.info(`[异步上报] RX=${label} 与当前等待无关，继续等待 EXPECTED=[${expectedText}]`);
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
        logger.info(`[Reply匹配] RefCmd=${refLabel} Err=${errorCode} EXPECTED=[${expectedText}] PENDING=[${pending}]`);
        if (errorCode === 0) {
          // These waits end with the data frame, not with its acknowledgement: a device that
          // accepts a test or a calibration reports its result later, or not at all.
          const m = cmd.reply_matcher;
          if (
            m?.kind === 'sensor-calibration' ||
            m?.kind === 'lorawan-link-test' ||
            m?.kind === 'script-link-test' ||
            (m?.kind === 'dtu-round' && m.read)
          ) {
            return;
          }
          queue.resume_response(true);
        } else {
          logger.warn(
            `收到错误回复 RefCmd: ${refLabel}, Err: ${errorCode}, 当前等待: [${expectedText}], RX: [${maskedFrameHex(frame)}]`,
          );
          queue.resume_response(false);
        }
        return;
      }
      if (this.isRecentExpectedCommand(ref)) {
        logger.info(
          `[延迟回复] RefCmd=${frameLabel(ref)} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expectedText}] RX=[${maskedFrameHex(frame)}]`,
        );
        return;
      }
    }

    if (this.isRecentExpectedCommand(code)) {
      logger.info(`[延迟指令] RX=${label} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expectedText}] RX=[${maskedFrameHex(frame)}]`);
      return;
    }

    logger.warn(
      `[协议不匹配] RX=${label} EXPECTED=[${expectedText}] PENDING=[${pending}] RETRY=${cmd.current_retry}/${cmd.max_retries} ` +
        `TIMEOUT=${cmd.timeout_ms}ms QUEUE=${queue.pending_queue.length} TX=[${maskedFrameHex(cmd.buff)}] ` +
        `RX=[${maskedFrameHex(frame)}] DATA=[${maskedDataHex(code, data)}]`,
    );
  }

  /**
   * A Batch that answers only commands which ended lately, none of the awaited ones: a retried or
   * timed-out exchange answered after the next one began. It must not complete a wait that has no
   * matcher, which would otherwise take any Batch as its answer.
   */
  private isLateBatch(items: readonly HandlerCommand[], expected: readonly number[]): boolean {
    const answered = items.map((item) => (item.instr === Command.Reply && item.data.length > 0 ? item.data[0] : (item.instr as number)));
    return answered.length > 0 && !answered.some((code) => expected.includes(code)) && answered.every((code) => this.isRecentExpectedCommand(code));
  }

  /**
   * The items of a checked Batch frame. Any item that reports an error fails the awaited attempt,
   * whichever position it has, and that error ends the retries.
   */
  private process_batch(items: HandlerCommand[], frame: number[]): void {
    const { queue } = this.parts;
    const { logger } = this.ctx;
    let firstError = null as { command: number; code: number } | null;
    const ctx = this.handlerContext((command, code) => {
      this.recordReplyError(command, code);
      if (code !== 0 && !firstError) firstError = { command, code };
      logger.warn(`Error CMD: ${command}, Code: ${code}`);
    });
    let counted = false;
    for (const item of items) {
      const channel = this.attachReplyContext(item);
      counted ||= channel === 'counted';
      const code = item.instr as number;
      logger.info(`  - ${getCommandMeta(code)?.name ?? 'Unknown'}: 0x${hex2(code)} (Data: ${maskedDataHex(code, item.data)})`);
      this.captureOperationReply(code, item.data);
      if (channel === 'unknown') this.logUnknownChannel(frameLabel(code));
      else if (code !== Command.SensorCalibration) this.dispatch(ctx, item);
    }
    const cmd = queue.current_pending;
    if (!cmd) return;
    if (queue.draining) {
      this.noteDrainedFrame(frameLabel(Command.Batch), counted ? 'counted' : 'plain');
      return;
    }
    if (!cmd.reply_matcher && this.isLateBatch(items, cmd.sent_command)) {
      logger.info(
        `[延迟指令] RX=${frameLabel(Command.Batch)} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${formatExpectedCommands(cmd.sent_command)}] RX=[${maskedFrameHex(frame)}]`,
      );
      return;
    }
    if (firstError) {
      this.state.last_reply_error = firstError;
      queue.resume_response(false);
      return;
    }
    // A multi-channel sensor may answer a Batch of its per-channel reads with one Batch per
    // channel: the wait ends only when every awaited per-channel code has all its channels.
    const expected = cmd.sent_command;
    const answersSensorRead = items.some((item) => expected.includes(item.instr as number) && INDEXED_SENSOR_CODES.includes(item.instr as number));
    if (answersSensorRead && expected.some((code) => this.shouldWaitForMoreIndexedSensorReplies(code))) {
      logger.info(`[分段传感器回复] RX=${frameLabel(Command.Batch)}，继续等待后续通道`);
      return;
    }
    if (matchesBatchReplyMatcher(cmd.reply_matcher, items, this.matchContext)) {
      queue.resume_response(true);
    } else {
      logger.info(`[批量回复未命中] 当前等待仍继续 EXPECTED=[${formatExpectedCommands(cmd.sent_command)}]`);
    }
  }
}
