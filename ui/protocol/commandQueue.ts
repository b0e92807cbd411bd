// The command queue of one engine: it sends the queued frames one at a time, arms each attempt's
// reply wait before the send, retries until an answer, a device error or the last attempt, and
// reports through its result rather than raising. Clearing the pipeline makes every queued and
// in-flight exchange stale.

import { formatCommandLabel } from './commands';
import { EnginePart, errorText } from './engineContext';
import { build_frame } from './frame';
import type { BuiltFrame } from './frame';
import type { CommandData } from './generated/recordTypes';
import { maskedFrameHex } from './logMask';
import type { ReplyMatcher } from './replyMatchers';

/**
 * The per-attempt time-out of a command that names none: about what the time-out model gives a
 * one-item read at 115200 baud (processing and guard time included).
 */
export const DEFAULT_TIMEOUT_MS = 300;
const DEFAULT_MAX_RETRIES = 5;
/** Before a run's first frame, so that what the device still sends for the exchange before arrives first. */
const QUEUE_SETTLE_MS = 50;
/** Between two commands of a run (and after the last), so frames never follow each other back to back. */
const COMMAND_GAP_MS = 10;
const IDLE_WAIT_MS = 800;
/** After clearing the pipeline before a one-off request: what the device still sends for the old one drains. */
export const CLEARED_PIPELINE_SETTLE_MS = 30;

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
  /** The heartbeat tick that queued it: the commands of one tick count as one miss. */
  heartbeat_tick: number | null;
  /** Replies of each multi-channel sensor code counted in the running attempt. */
  sensor_reply_index: Map<number, number>;
}

export type CommandEntry = { buff: ArrayLike<number>; sent_command: number[] } & Partial<Omit<QueuedCommand, 'buff' | 'sent_command'>>;

export interface ProcessQueueOptions {
  silent?: boolean;
  baseCompleted?: number;
  totalCommands?: number;
}

/** Each distinct code once, first seen first, with " xN" when it occurs N > 1 times. */
export function formatExpectedCommands(codes: readonly number[]): string {
  const counts = new Map<number, number>();
  for (const c of codes) counts.set(c, (counts.get(c) ?? 0) + 1);
  return [...counts].map(([c, n]) => (n > 1 ? `${formatCommandLabel(c)} x${n}` : formatCommandLabel(c))).join(', ');
}

/** A frame carrying one command on its own. */
export function singleFrame(command: CommandData): BuiltFrame {
  return { buff: build_frame(command.instr, command.data), commands: [command] };
}

export class CommandQueue extends EnginePart<'receive' | 'heartbeat'> {
  pending_queue: QueuedCommand[] = [];
  current_pending: QueuedCommand | null = null;
  is_processing = false;
  /**
   * Between a timed-out attempt that had part of a per-channel answer and the next send: the rest
   * of that answer may still come, and only this attempt's count tells its channels.
   */
  draining = false;
  private packet_resolve: ((ok: boolean) => void) | null = null;
  private readonly idle_waiters = new Set<() => void>();

  push_command(entry: CommandEntry): void {
    const queued: QueuedCommand = {
      buff: Array.from(entry.buff),
      sent_command: [...entry.sent_command],
      description: entry.description ? [...entry.description] : [],
      timeout_ms: entry.timeout_ms ?? DEFAULT_TIMEOUT_MS,
      max_retries: entry.max_retries ?? DEFAULT_MAX_RETRIES,
      current_retry: entry.current_retry ?? 0,
      reply_matcher: entry.reply_matcher ?? null,
      optional_failure: entry.optional_failure ?? false,
      is_heartbeat: entry.is_heartbeat ?? false,
      heartbeat_tick: entry.heartbeat_tick ?? null,
      sensor_reply_index: new Map(),
    };
    this.pending_queue.push(queued);
  }

  /** Sends the queued commands one at a time; never raises, reports through its result. */
  async process_queue(options: ProcessQueueOptions = {}): Promise<boolean> {
    const { ctx, state } = this;
    const { logger } = ctx;
    if (state.exclusive_transfer_pending || state.protocol_terminated || state.incomingSuspended) {
      this.clear_pipeline();
      return false;
    }
    if (this.is_processing) {
      logger.warn('process_queue skipped: protocol queue is already processing');
      return false;
    }
    if (this.pending_queue.length === 0 && !this.current_pending) {
      logger.warn('process_queue skipped: no pending command in queue');
      return false;
    }
    this.is_processing = true;
    const version = state.pipeline_version;
    try {
      await ctx.delay(QUEUE_SETTLE_MS);
      if (state.exclusive_transfer_pending || version !== state.pipeline_version) {
        if (version === state.pipeline_version) this.clear_pipeline();
        return false;
      }
      const silent = options.silent ?? false;
      let completed = Math.max(0, options.baseCompleted ?? 0);
      const queued = this.pending_queue.length + (this.current_pending ? 1 : 0);
      const total = Math.max(1, options.totalCommands ?? completed + queued);
      if (!silent) ctx.emit_progress(completed, total);

      let failed = false;
      while (version === state.pipeline_version && (this.current_pending || this.pending_queue.length > 0)) {
        const cmd = this.current_pending ?? (this.pending_queue.shift() as QueuedCommand);
        this.current_pending = cmd;
        cmd.sensor_reply_index = new Map();
        ctx.notifyStateChange({ is_busy: true });
        const descriptions = cmd.description.join(',');

        let ok = false;
        for (let attempt = 0; attempt <= cmd.max_retries; attempt++) {
          if (state.exclusive_transfer_pending || version !== state.pipeline_version) break;
          cmd.current_retry = attempt;
          state.last_reply_error = null;
          cmd.sensor_reply_index = new Map();
          if (attempt > 0) logger.warn(`正在重试 (${attempt}/${cmd.max_retries})...`);
          logger.tx(
            `发送数据: [${descriptions}] 期望回复: [${formatExpectedCommands(cmd.sent_command)}] 超时:${cmd.timeout_ms}ms 重试:${attempt}/${cmd.max_retries}`,
            maskedFrameHex(cmd.buff),
            descriptions,
          );
          // Armed before sending, so that a reply arriving during the send is not lost.
          const reply = this.wait_for_response(cmd.timeout_ms);
          try {
            await ctx.transport.send(Uint8Array.from(cmd.buff));
          } catch (e) {
            logger.error(`发送失败: ${errorText(e)}`);
            this.resume_response(false);
          }
          ok = await reply;
          if (version !== state.pipeline_version) return false;
          if (ok) break;
          // A device error is final: retrying sends the same refused request again.
          // Set by the receive path while the reply was awaited.
          const err = state.last_reply_error as { command: number; code: number } | null;
          if (err && err.code !== 0 && cmd.sent_command.includes(err.command)) break;
          await this.drainPartialAnswer(cmd, version);
          if (version !== state.pipeline_version) return false;
        }

        this.parts.receive.rememberExpectedCommands(cmd.sent_command);
        completed += 1;
        if (!silent) ctx.emit_progress(completed, total, descriptions);
        this.current_pending = null;
        this.packet_resolve = null;
        ctx.notifyStateChange({ is_busy: false });
        if (ok) {
          this.parts.heartbeat.resetMisses(cmd.is_heartbeat ? '心跳已收到回复' : '设备已恢复响应');
        } else {
          if (cmd.is_heartbeat) this.parts.heartbeat.countMiss(cmd.heartbeat_tick);
          if (cmd.optional_failure) {
            logger.warn(`命令超时或失败: ${descriptions}，已按兼容项跳过`);
          } else {
            logger.error(`命令超时或失败: ${descriptions}`);
            failed = true;
          }
        }
        await ctx.delay(COMMAND_GAP_MS);
      }
      return !failed && version === state.pipeline_version;
    } finally {
      this.finishProcessing();
    }
  }

  /**
   * A multi-channel sensor's replies carry no channel: each one's channel is its place in the
   * answer. When an attempt timed out with only part of that answer in, the rest may still be on
   * its way; sent after a resend, it would be counted as the first channels of the new answer. So
   * the resend waits until the old answer is complete or nothing of it came for one more attempt's
   * time-out; what comes meanwhile is counted (and stored) as the old attempt's.
   */
  private async drainPartialAnswer(cmd: QueuedCommand, version: number): Promise<void> {
    const { receive } = this.parts;
    if (!receive.hasPartialSensorAnswer(cmd)) return;
    this.ctx.logger.info(`[分段传感器回复] 通道未齐即超时，等待旧回包 ${cmd.timeout_ms}ms 后再发送`);
    this.draining = true;
    try {
      // The receive path completes the wait with true for each late channel it counts.
      while (version === this.state.pipeline_version && receive.hasPartialSensorAnswer(cmd)) {
        if (!(await this.wait_for_response(cmd.timeout_ms))) break;
      }
    } finally {
      this.draining = false;
    }
  }

  wait_for_response(ms: number): Promise<boolean> {
    const { clock } = this.ctx;
    this.resume_response(false);
    return new Promise<boolean>((resolve) => {
      const waiter = (ok: boolean) => {
        clock.clearTimer(timer);
        resolve(ok);
      };
      const timer = clock.setTimer(() => {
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
    const { state } = this;
    state.pipeline_version += 1;
    this.pending_queue = [];
    this.current_pending = null;
    this.parts.receive.receiver.clear_pipeline();
    state.last_reply_error = null;
    state.last_reply_errors = [];
    state.last_save_command_labels = new Map();
    this.resume_response(false);
  }

  private finishProcessing(): void {
    this.is_processing = false;
    this.ctx.notifyStateChange({ is_busy: false });
    const waiters = [...this.idle_waiters];
    this.idle_waiters.clear();
    for (const w of waiters) w();
  }

  wait_for_idle(ms = IDLE_WAIT_MS): Promise<boolean> {
    if (!this.is_processing) return Promise.resolve(true);
    const { clock } = this.ctx;
    return new Promise<boolean>((resolve) => {
      const waiter = () => {
        clock.clearTimer(timer);
        resolve(true);
      };
      const timer = clock.setTimer(() => {
        this.idle_waiters.delete(waiter);
        resolve(false);
      }, ms);
      this.idle_waiters.add(waiter);
    });
  }

  /** True while a run or a queued command holds the link. */
  get busy(): boolean {
    return this.is_processing || this.current_pending !== null || this.pending_queue.length > 0;
  }
}
