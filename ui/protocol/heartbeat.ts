// The heartbeat of one engine: a periodic poll of the device's live data while nothing else uses
// the link, the count of polls that went unanswered, and the stop of the protocol when the device
// stays silent. Foreground operations stop it while they run.

import type { TimerHandle } from './clock';
import { Command, commandFromName } from './commands';
import { singleFrame } from './commandQueue';
import { protocolMajorVersion } from './deviceProfiles';
import { DeviceType, deviceTypeValue, getDeviceTypeMeta, isDtuOrRtuDeviceType, isRtuDeviceType, isSensorDeviceType } from './deviceTypes';
import { EnginePart } from './engineContext';
import type { BuiltFrame } from './frame';
import { readRequest } from './operations';

export const HEARTBEAT_INTERVAL_MS = 20000;
/** Misses in a row that are only warned about (minutes of silence at the default interval); the next one stops the protocol. */
export const HEARTBEAT_ALLOWED_MISSES = 10;
const HEARTBEAT_LOST_NOTICE_MS = 3000;
/** After the heartbeat stops for a foreground operation: a late answer to its last poll drains first. */
export const FOREGROUND_OP_DRAIN_MS = 180;
/** How long a foreground operation waits for a running tick: about its two polls at the heartbeat profile's 1200 ms ceiling. */
const FOREGROUND_IDLE_WAIT_MS = 2400;

export class Heartbeat extends EnginePart<'queue' | 'operations' | 'lifecycle'> {
  heart_timer_handler: TimerHandle | null = null;
  heart_timer_interval = HEARTBEAT_INTERVAL_MS;
  heartbeat_miss_count = 0;
  /** Number of the last tick; a tick that sends two polls counts one miss, not two. */
  private heartbeat_tick = 0;
  private missed_tick: number | null = null;
  fatal_error_handler: ((message: string) => void) | null = null;

  set_heartbeat_interval(ms: number): void {
    if (!Number.isFinite(ms) || ms <= 0 || ms === this.heart_timer_interval) return;
    this.heart_timer_interval = ms;
    if (this.heart_timer_handler) {
      this.stop_heartbeat();
      this.start_heartbeat();
    }
  }

  start_heartbeat(): void {
    const { state } = this;
    if (state.protocol_terminated || state.incomingSuspended || state.exclusive_transfer_pending || this.heart_timer_handler) return;
    this.ctx.logger.info(`启动心跳定时器，间隔: ${this.heart_timer_interval}ms`);
    this.heart_timer_handler = this.ctx.clock.setRepeatingTimer(() => void this.send_heartbeat(), this.heart_timer_interval);
  }

  stop_heartbeat(): void {
    if (!this.heart_timer_handler) return;
    this.ctx.clock.clearTimer(this.heart_timer_handler);
    this.heart_timer_handler = null;
    this.ctx.logger.info('停止心跳定时器');
  }

  supportsDataPushHeartbeat(type: unknown): boolean {
    const t = deviceTypeValue(type);
    if (isRtuDeviceType(t) || t === DeviceType.SoundLightAlarm) return true;
    return t === DeviceType.Sos && protocolMajorVersion(this.state.protocol_param.info.version.protocol) >= 5;
  }

  /** The poll of a device type; none for a type the catalogue does not know. */
  getHeartbeatCommand(type: unknown): number | null {
    const t = deviceTypeValue(type);
    if (this.supportsDataPushHeartbeat(t)) return Command.DataPush;
    if (t === DeviceType.InfraredRect || t === DeviceType.InfraredCircle || t === DeviceType.Q117) return Command.SensorData;
    const name = getDeviceTypeMeta(t)?.heartbeat_cmd;
    return (name !== undefined ? commandFromName(name) : undefined) ?? null;
  }

  /** A sensor-data poll waits for a fresh reading; any other poll gets the heartbeat profile's time-out. */
  pollTimeoutMs(poll: number, frame: BuiltFrame): number {
    return poll === Command.SensorData ? this.ctx.sensorRealtimeTimeoutMs() : this.ctx.timeoutMs(frame, 'heartbeat');
  }

  /** One poll, only while nothing else uses the link. */
  async send_heartbeat(): Promise<void> {
    const { ctx, state } = this;
    const { queue } = this.parts;
    if (
      state.incomingSuspended ||
      state.exclusive_transfer_pending ||
      this.parts.operations.pending ||
      state.protocol_terminated ||
      queue.busy ||
      state.device_state.is_busy
    ) {
      return;
    }
    const type = state.protocol_param.info.dev_type;
    const poll = this.getHeartbeatCommand(type);
    if (poll === null) return;
    const tick = ++this.heartbeat_tick;
    if (isSensorDeviceType(type) && !isDtuOrRtuDeviceType(type)) {
      const frame = singleFrame(readRequest(Command.BaseInfo));
      queue.push_command({
        buff: frame.buff,
        sent_command: [Command.WakeOrGetConfig, Command.BaseInfo],
        description: ['心跳读取基本信息'],
        timeout_ms: ctx.timeoutMs(frame, 'heartbeat'),
        max_retries: 0,
        is_heartbeat: true,
        heartbeat_tick: tick,
      });
    }
    const frame = singleFrame(readRequest(poll));
    queue.push_command({
      buff: frame.buff,
      sent_command: [Command.WakeOrGetConfig, poll],
      description: ['心跳包'],
      timeout_ms: this.pollTimeoutMs(poll, frame),
      max_retries: 0,
      is_heartbeat: true,
      heartbeat_tick: tick,
    });
    await queue.process_queue();
  }

  /** Stops the heartbeat and lets the queue drain; true when the caller should restart it afterwards. */
  async suspendHeartbeatForForegroundOp(ms = FOREGROUND_IDLE_WAIT_MS): Promise<boolean> {
    const wasRunning = this.heart_timer_handler !== null || this.state.post_read_startup_active_version !== null;
    this.stop_heartbeat();
    if (!(await this.parts.queue.wait_for_idle(ms))) {
      // The caller gives up; a heartbeat it stopped must not stay stopped with it.
      if (wasRunning) this.start_heartbeat();
      throw new Error('protocol queue busy');
    }
    await this.ctx.delay(FOREGROUND_OP_DRAIN_MS);
    return wasRunning;
  }

  /** Any answered command shows the device alive. */
  resetMisses(reason: string): void {
    if (this.heartbeat_miss_count > 0) this.ctx.logger.info(`心跳未回复计数已清零: ${reason}`);
    this.heartbeat_miss_count = 0;
    this.missed_tick = null;
  }

  /** One more silent tick; a second failed poll of a tick already counted adds nothing. */
  countMiss(tick: number | null = null): void {
    const { ctx } = this;
    if (tick !== null && tick === this.missed_tick) return;
    this.missed_tick = tick;
    this.heartbeat_miss_count += 1;
    const allowed = HEARTBEAT_ALLOWED_MISSES;
    if (this.heartbeat_miss_count <= allowed) {
      ctx.logger.warn(`心跳未收到回复 (${this.heartbeat_miss_count}/${allowed})`);
      return;
    }
    const text = `连续超过 ${allowed} 次心跳未收到回复，已停止协议`;
    ctx.logger.warn(text);
    ctx.notify?.warning(text, HEARTBEAT_LOST_NOTICE_MS);
    this.parts.lifecycle.terminate();
    const handler = this.fatal_error_handler;
    // After the running step has unwound, so the handler may disconnect the link.
    if (handler) ctx.clock.setTimer(() => ctx.guarded(() => handler(text)), 0);
  }
}
