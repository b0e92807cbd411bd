// The device operations of one engine beyond the sessions: restart and factory reset, single output
// control, lifecycle statistics, probe calibration, the band spectrum scan, the one-shot real-time
// refresh and the start-up sequence after a read. Each runs as one serialised operation.

import { CHANNEL_SCAN, Command } from './commands';
import { CLEARED_PIPELINE_SETTLE_MS, singleFrame } from './commandQueue';
import { getRtuProfile } from './deviceModels';
import { DeviceType, deviceTypeValue, isRtuDeviceType } from './deviceTypes';
import { EnginePart, errorText } from './engineContext';
import type { CommandData } from './generated/recordTypes';
import { maskedFrameHex } from './logMask';
import {
  channelScanQueryRequest,
  channelScanStartRequest,
  channelScanStopRequest,
  factoryResetRequest,
  lifecycleStatisticsRequest,
  outputControlRequest,
  outputStateReadRequest,
  readRequest,
  restartRequest,
  sensorCalibrationRequest,
} from './operations';
import type { ChannelScanSelection } from './operations';
import { buildReplyMatcher } from './replyMatchers';
import type { ReplyMatcher } from './replyMatchers';
import { PT_STATE_BUSY } from './replyErrors';
import type { LifecycleStatistics } from './reports';

/** Reply error code by which a scanning radio also says it is busy. */
const CHANNEL_SCAN_BUSY = 1;
const CHANNEL_SCAN_TIMEOUT_MS = 2500;
/** A busy radio is asked again after this pause, up to this many times. */
export const CHANNEL_SCAN_BUSY_RETRY_DELAY_MS = 700;
export const CHANNEL_SCAN_BUSY_MAX_RETRIES = 8;
const OUTPUT_CONTROL_TIMEOUT_MS = 800;
/** A calibration step's wait never drops below this, however short the sensor's reading time. */
const SENSOR_CALIBRATION_MIN_TIMEOUT_MS = 10000;
/** The sound-light alarm's lamps and buzzer, switched off (0) or on (1). */
const ALARM_OUTPUT_CHANNELS = 6;
const ALARM_OUTPUT_MAX_ACTION = 1;
const RTU_OUTPUT_MAX_ACTION = 5;

/** What the start-up after a read achieved: the first real-time poll and the LoRaWAN link test. */
export interface PostReadStartupResult {
  realtimeOk: boolean;
  lorawanOk: boolean;
  lorawanAttempts: number;
}

export class DeviceOperations extends EnginePart<'operations' | 'queue' | 'heartbeat' | 'lifecycle' | 'receive' | 'linkTests' | 'sessions'> {

  /** Sends a frame the device acts on without answering; true once it is on the link. */
  private async sendUnacknowledged(label: string, command: CommandData): Promise<boolean> {
    const { logger, transport } = this.ctx;
    const frame = singleFrame(command);
    logger.tx(`发送数据: [${label}] 不等待同步回复`, maskedFrameHex(frame.buff), label);
    try {
      await transport.send(Uint8Array.from(frame.buff));
      return true;
    } catch (e) {
      logger.error(`${label}发送失败: ${errorText(e)}`);
      return false;
    }
  }

  /** The device restarts at once and sends no answer; the heartbeat stays stopped until the next read. */
  private resetDevice(label: string, command: CommandData): Promise<boolean> {
    const { state, parts } = this;
    return parts.lifecycle.runProtocolOperation(async () => {
      try {
        await parts.heartbeat.suspendHeartbeatForForegroundOp();
      } catch (e) {
        this.ctx.logger.error(`${label}前协议队列未退出: ${errorText(e)}`);
        return false;
      }
      parts.heartbeat.stop_heartbeat();
      if (state.protocol_terminated || state.exclusive_transfer_pending || state.incomingSuspended) return false;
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
    const type = deviceTypeValue(this.state.protocol_param.info.dev_type);
    if (type === DeviceType.SoundLightAlarm) return channel < ALARM_OUTPUT_CHANNELS && action <= ALARM_OUTPUT_MAX_ACTION;
    if (isRtuDeviceType(type)) return getRtuProfile(type).outputSlots.includes(channel) && action <= RTU_OUTPUT_MAX_ACTION;
    return false;
  }

  /**
   * Switches one output and confirms its state: from the control's answer when it carries one, else
   * by reading the state back. Raises when the device refuses, cannot be read or ends in another state.
   */
  rtu_relay_control(channel: number, action: number): Promise<boolean> {
    const { state, parts } = this;
    const { queue, receive } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      if (!this.isValidOutputControl(channel, action)) throw new Error('Invalid output channel or action');
      const heartbeatRan = await parts.heartbeat.suspendHeartbeatForForegroundOp();
      try {
        const matcher: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuRelayCtrl, index: channel };
        const push = (command: CommandData, description: string, max_retries: number) => {
          const frame = singleFrame(command);
          queue.push_command({
            buff: frame.buff,
            sent_command: [Command.RtuRelayCtrl],
            description: [description],
            timeout_ms: OUTPUT_CONTROL_TIMEOUT_MS,
            max_retries,
            reply_matcher: matcher,
          });
        };
        queue.clear_pipeline();
        receive.last_output_state = null;
        push(outputControlRequest(channel, action), `单通道输出控制 ${channel + 1}`, 0);
        const controlled = await queue.process_queue();
        const refused = state.last_reply_error;
        if (!controlled && refused && refused.command === Command.RtuRelayCtrl && refused.code !== 0) {
          throw new Error(parts.sessions.get_last_save_error_message() ?? 'Output control failed');
        }
        if (receive.last_output_state === null) {
          queue.clear_pipeline();
          push(outputStateReadRequest(channel), `读取单通道输出状态 ${channel + 1}`, 2);
          const read = await queue.process_queue();
          if (!read || receive.last_output_state === null) throw new Error('Output state read failed');
          // A toggle or pulse that went unanswered may or may not have run; its end state proves nothing.
          if (!controlled && action > 1) throw new Error('Output execution result unknown');
        }
        if (action <= 1 && receive.last_output_state !== action) throw new Error('Output state does not match requested state');
        return true;
      } finally {
        if (heartbeatRan) parts.heartbeat.start_heartbeat();
      }
    });
  }

  /** Reads the device's lifecycle counters (clearing them first on request); none without a full answer. */
  lifecycle_statistics(clear = false): Promise<LifecycleStatistics | null> {
    const { ctx, parts } = this;
    const { queue, receive } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      parts.heartbeat.stop_heartbeat();
      try {
        queue.clear_pipeline();
        receive.last_lifecycle_stats = null;
        await ctx.delay(CLEARED_PIPELINE_SETTLE_MS);
        const frame = singleFrame(lifecycleStatisticsRequest(clear));
        queue.push_command({
          buff: frame.buff,
          sent_command: [CHANNEL_SCAN],
          description: [clear ? '清除后读取生命周期统计' : '读取生命周期统计'],
          timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
          max_retries: 0,
        });
        const ok = await queue.process_queue({ silent: true });
        return ok ? receive.last_lifecycle_stats : null;
      } finally {
        parts.heartbeat.start_heartbeat();
      }
    });
  }

  /**
   * Runs one calibration step on the probe; true when the device reports it done. The device's
   * acknowledgement alone does not end the wait: its calibration answer does.
   */
  calibrate_sensor(operation: number, value: unknown): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { queue, receive } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      const request = sensorCalibrationRequest(state.protocol_param.info.dev_type, operation, value);
      const heartbeatRan = await parts.heartbeat.suspendHeartbeatForForegroundOp();
      try {
        queue.clear_pipeline();
        receive.last_sensor_calibration_result = null;
        const frame = singleFrame(request);
        const op = Number(operation);
        // A probe reset answers only after a fresh reading, so it gets twice the reading time.
        const realtime = ctx.sensorRealtimeTimeoutMs() * (op === 0 ? 2 : 1);
        queue.push_command({
          buff: frame.buff,
          sent_command: [Command.SensorCalibration],
          description: ['探头校准'],
          timeout_ms: Math.max(SENSOR_CALIBRATION_MIN_TIMEOUT_MS, realtime),
          max_retries: 0,
          reply_matcher: { kind: 'sensor-calibration', cmd: Command.SensorCalibration, operation: op },
        });
        if (!(await queue.process_queue({ silent: true }))) {
          throw new Error(parts.sessions.get_last_save_error_message() ?? 'Sensor calibration timed out');
        }
        return receive.last_sensor_calibration_result === true;
      } finally {
        if (heartbeatRan) parts.heartbeat.start_heartbeat();
      }
    });
  }

  /**
   * Starts a band spectrum scan, retrying while the device says it is busy. The heartbeat stays
   * stopped while the scan runs, so that its polls do not disturb the radio; the reports reach the
   * listeners of `on_channel_scan_report`.
   */
  channel_scan_start(range: ChannelScanSelection = {}): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { queue, receive } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      parts.heartbeat.stop_heartbeat();
      queue.clear_pipeline();
      await ctx.delay(CLEARED_PIPELINE_SETTLE_MS);
      const byte = (v: number | undefined, fallback: number) => Number(v ?? fallback) & 0xff;
      const selection = {
        channelStart: byte(range.channelStart, 0),
        channelEnd: byte(range.channelEnd, 7),
        sfStart: byte(range.sfStart, 7),
        sfEnd: byte(range.sfEnd, 12),
      };
      const max = CHANNEL_SCAN_BUSY_MAX_RETRIES;
      const pause = CHANNEL_SCAN_BUSY_RETRY_DELAY_MS;
      let ok = false;
      for (let attempt = 0; attempt <= max; attempt++) {
        state.last_reply_error = null;
        const frame = singleFrame(channelScanStartRequest(selection));
        queue.push_command({
          buff: frame.buff,
          sent_command: [CHANNEL_SCAN],
          description: ['频段图谱扫描开始'],
          timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
          max_retries: 0,
        });
        ok = await queue.process_queue({ silent: true });
        const busy = receive.is_reply_error(CHANNEL_SCAN, PT_STATE_BUSY) || receive.is_reply_error(CHANNEL_SCAN, CHANNEL_SCAN_BUSY);
        if (ok || !busy || attempt === max) break;
        ctx.logger.warn(`频段图谱扫描启动忙，${pause}ms 后重试 (${attempt + 1}/${max})`);
        await ctx.delay(pause);
      }
      if (!ok) parts.heartbeat.start_heartbeat();
      return ok;
    });
  }

  /** Tells the device to end the scan; the device does not answer the stop. */
  channel_scan_stop(): Promise<boolean> {
    const { ctx, parts } = this;
    return parts.lifecycle.runProtocolOperation(async () => {
      try {
        parts.queue.clear_pipeline();
        await ctx.delay(CLEARED_PIPELINE_SETTLE_MS);
        return await this.sendUnacknowledged('频段图谱扫描停止', channelScanStopRequest());
      } finally {
        parts.heartbeat.start_heartbeat();
      }
    });
  }

  /** Asks a scanning device where it is; any status, result or round report answers. */
  channel_scan_query(): Promise<boolean> {
    const { queue, lifecycle } = this.parts;
    return lifecycle.runProtocolOperation(async () => {
      const frame = singleFrame(channelScanQueryRequest());
      queue.push_command({
        buff: frame.buff,
        sent_command: [CHANNEL_SCAN],
        description: ['频段图谱扫描状态'],
        timeout_ms: CHANNEL_SCAN_TIMEOUT_MS,
        max_retries: 0,
      });
      return queue.process_queue({ silent: true });
    });
  }

  /** Polls the device's live data once; a type without a poll has nothing to refresh. */
  refresh_realtime_data_once(fromStartupSequence = false): Promise<boolean> {
    const { state, parts } = this;
    const { queue, heartbeat } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      const poll = heartbeat.getHeartbeatCommand(state.protocol_param.info.dev_type);
      if (poll === null) return true;
      const heartbeatRan = await heartbeat.suspendHeartbeatForForegroundOp();
      try {
        const frame = singleFrame(readRequest(poll));
        queue.push_command({
          buff: frame.buff,
          sent_command: [Command.WakeOrGetConfig, poll],
          description: ['刷新实时数据'],
          timeout_ms: heartbeat.pollTimeoutMs(poll, frame),
          max_retries: 0,
          reply_matcher: buildReplyMatcher(frame.commands),
        });
        return await queue.process_queue({ silent: true });
      } finally {
        // Within the start-up sequence the sequence itself restarts the heartbeat at its end.
        if (heartbeatRan && !fromStartupSequence) heartbeat.start_heartbeat();
      }
    }, fromStartupSequence);
  }

  /**
   * After a full read: the first real-time poll and a LoRaWAN link test, each tried twice at most.
   * Any operation the user starts meanwhile supersedes the sequence, which then stops at its next step.
   */
  async run_post_read_startup_sequence(): Promise<PostReadStartupResult> {
    const { ctx, state, parts } = this;
    const result: PostReadStartupResult = { realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 };
    if (parts.operations.pending || state.protocol_terminated || state.exclusive_transfer_pending) return result;
    const lifecycle = state.heartbeat_lifecycle_version;
    state.post_read_startup_version += 1;
    const sequence = state.post_read_startup_version;
    state.post_read_startup_active_version = sequence;
    parts.heartbeat.stop_heartbeat();
    const current = () => state.post_read_startup_version === sequence;
    const refresh = async (): Promise<boolean> => {
      try {
        return await this.refresh_realtime_data_once(true);
      } catch (e) {
        ctx.logger.warn(`读取实时数据失败: ${errorText(e)}`);
        return false;
      }
    };
    const linkTest = async (): Promise<boolean> => {
      try {
        return await parts.linkTests.lorawan_link_test(0, true);
      } catch (e) {
        ctx.logger.warn(`LoRaWAN链路测试失败: ${errorText(e)}`);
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
      if (state.post_read_startup_active_version === sequence) state.post_read_startup_active_version = null;
      if (current() && lifecycle === state.heartbeat_lifecycle_version) parts.heartbeat.start_heartbeat();
    }
  }
}
