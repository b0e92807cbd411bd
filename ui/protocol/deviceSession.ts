// The device sessions of one engine: wake, identity read, full configuration read and save, and
// the message naming what a save could not write. Each is a foreground operation: it cancels the
// post-read start-up sequence and a running link test, and never overlaps another operation.

import { bytesToHex } from './bytes';
import { Command, getCommandMeta } from './commands';
import { copyTimeoutOrderMemo, replyCommand } from './codecs';
import type { HandlerContext } from './codecs';
import { singleFrame } from './commandQueue';
import { supportsDtuRound, supportsDtuRoundProtocol } from './deviceProfiles';
import { isDtuDeviceType } from './deviceTypes';
import { EnginePart, errorText } from './engineContext';
import { build_mixed_frames, getEffectiveCommand } from './frame';
import type { BuiltFrame } from './frame';
import { CommandData, ProtocolParam } from './generated/recordTypes';
import { readRequest, wakeRequest } from './operations';
import { buildReadGroups, readFramePolicy } from './readPlan';
import { INDEXED_SENSOR_CODES } from './receivePath';
import { buildReplyMatcher } from './replyMatchers';
import { describeReplyErrors, LIST_SEPARATOR } from './replyErrors';
import type { Translate } from './transport';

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

/** Between the two reads that decide the plan (device type, base information) and the plan itself. */
const READ_PLAN_PAUSE_MS = 10;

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

export class DeviceSessions extends EnginePart<'queue' | 'heartbeat' | 'lifecycle' | 'receive'> {

  /** Wakes the device; the heartbeat stays stopped until a read. */
  wake_up(): Promise<boolean> {
    const { ctx, state, parts } = this;
    return parts.lifecycle.runProtocolOperation(async () => {
      state.protocol_terminated = false;
      await parts.heartbeat.suspendHeartbeatForForegroundOp();
      parts.queue.clear_pipeline();
      const frame = singleFrame(wakeRequest());
      parts.queue.push_command({
        buff: frame.buff,
        sent_command: [Command.WakeOrGetConfig],
        description: ['唤醒设备'],
        timeout_ms: ctx.timeoutMs(frame, 'wake'),
      });
      return parts.queue.process_queue();
    });
  }

  /** Reads the DevEui into a fresh model. */
  read_identity(): Promise<boolean> {
    const { ctx, state, parts } = this;
    return parts.lifecycle.runProtocolOperation(async () => {
      parts.queue.clear_pipeline();
      state.protocol_param = new ProtocolParam();
      const request = readRequest(Command.DevEui);
      request.description = '读取设备身份信息';
      const frame = singleFrame(request);
      parts.queue.push_command({
        buff: frame.buff,
        sent_command: [Command.DevEui],
        description: ['读取设备身份信息'],
        timeout_ms: ctx.timeoutMs(frame, 'identity'),
        reply_matcher: buildReplyMatcher(frame.commands),
      });
      ctx.emit_progress(0, 1, '读取设备身份信息');
      return parts.queue.process_queue({ silent: true, baseCompleted: 0, totalCommands: 1 });
    });
  }

  // The type and base information decide the read plan. Their wait follows the baud rate like
  // every other read: a fixed short wait misses a whole BaseInfo reply on a slow line.
  private async readItemAlone(code: number, description: string): Promise<boolean> {
    const { ctx, parts } = this;
    const { queue } = parts;
    const frame = singleFrame(readRequest(code));
    queue.push_command({ buff: frame.buff, sent_command: [code], description: [description], timeout_ms: ctx.timeoutMs(frame, 'read') });
    return queue.process_queue({ silent: true });
  }

  /** The frames of a full read for the model's device type, group by group. */
  buildReadFrames(param: ProtocolParam = this.state.protocol_param): ReadGroupFrames[] {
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
    const { ctx, state, parts } = this;
    const { queue } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      queue.clear_pipeline();
      state.protocol_param = new ProtocolParam();
      if (!(await this.readItemAlone(Command.DevType, '读取设备类型'))) return false;
      if (!(await this.readItemAlone(Command.BaseInfo, '读取基础信息'))) return false;
      await ctx.delay(READ_PLAN_PAUSE_MS);

      let frames = 0;
      for (const group of this.buildReadFrames()) {
        for (const frame of group.frames) {
          const onlySensorData = frame.commands.every((c) => getEffectiveCommand(c) === Command.SensorData);
          queue.push_command({
            buff: frame.buff,
            sent_command: frame.commands.map(getEffectiveCommand),
            description: [`批量读取: ${group.name}`],
            timeout_ms: onlySensorData ? ctx.sensorRealtimeTimeoutMs() : ctx.timeoutMs(frame, 'read'),
            reply_matcher: buildReplyMatcher(frame.commands),
            ...readFramePolicy(frame),
          });
          frames += 1;
        }
      }
      const type = state.protocol_param.info.dev_type;
      const base = Math.max(1, 1 + frames);
      const planUnits = isDtuDeviceType(type) && supportsDtuRoundProtocol(state.protocol_param) ? Math.max(1, Math.ceil(base / 4)) : 0;
      const total = base + planUnits;
      ctx.emit_progress(1, total, '读取设备类型');
      const ok = await queue.process_queue({ baseCompleted: 1, totalCommands: total });
      let planOk = true;
      if (ok && isDtuDeviceType(type)) {
        planOk = await this.read_dtu_round_configuration((fraction) => {
          if (planUnits > 0) ctx.emit_progress(base + planUnits * fraction, total, '读取整轮采集配置');
        });
      }
      parts.heartbeat.start_heartbeat();
      return ok && planOk;
    });
  }

  /**
   * Reads a DTU's committed collection plan. This engine does not read plans yet: it reports the
   * plan's share of the progress as done and leaves the plan records at their defaults.
   */
  async read_dtu_round_configuration(progress: (fraction: number) => void): Promise<boolean> {
    if (supportsDtuRoundProtocol(this.state.protocol_param)) progress(1);
    return true;
  }

  /** The write commands of the save items, packed from a copy of `edited` by the codec registry. */
  build_save_command_data(items: readonly SaveItem[], edited: ProtocolParam, itemIndexes?: Map<CommandData, number>): CommandData[] {
    const { ctx } = this;
    const work = deepCopy(edited);
    copyTimeoutOrderMemo(edited, work);
    const handlers: HandlerContext = {
      ...this.parts.receive.handlerContext(() => {}),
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
      const labels = (item.labels ?? []).map((key) => ctx.translated(key)).filter((t): t is string => !!t);
      const description = labels.join(LIST_SEPARATOR) || getCommandMeta(item.instr)?.name || '写入配置';
      const command = new CommandData({ instr: item.instr as Command, is_set: true, data: [item.index & 0xff], description });
      ctx.registry.dispatch(handlers, command);
      commands.push(command);
      itemIndexes?.set(command, item.index);
      // The device derives its channel plan from the region: read it back in the same run.
      if (item.instr === Command.Region) {
        const readBack = readRequest(Command.Channel);
        readBack.description = description;
        commands.push(readBack);
      }
    }
    if (plan) {
      if (!supportsDtuRound(this.state.protocol_param)) throw new Error('DTU round requires protocol 7 or newer and confirmed capabilities');
      // Plans are not written by this engine yet; refuse rather than save the rest without it.
      throw new Error('DTU round plan save is not available');
    }
    return commands;
  }

  /** Writes the items; true when every frame was acknowledged, false when there was nothing to send. */
  save_data(items: readonly SaveItem[], edited: ProtocolParam): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { queue } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      const heartbeatRan = await parts.heartbeat.suspendHeartbeatForForegroundOp();
      try {
        queue.clear_pipeline();
        const itemIndexes = new Map<CommandData, number>();
        const commands = this.build_save_command_data(items, edited, itemIndexes);
        for (const c of commands) state.last_save_command_labels.set(getEffectiveCommand(c), (c.description ?? '').trim());
        const frames = build_mixed_frames(commands);
        if (frames.length === 0) return false;
        for (const frame of frames) {
          queue.push_command({
            buff: frame.buff,
            sent_command: frame.commands.map(getEffectiveCommand),
            description: frame.commands.map((c) => c.description || getCommandMeta(c.instr)?.name || '写入配置'),
            timeout_ms: ctx.timeoutMs(frame, 'write'),
            reply_matcher: buildReplyMatcher(frame.commands),
          });
        }
        const ok = await queue.process_queue();
        if (ok) this.adoptWrittenValues(commands, itemIndexes);
        return ok;
      } finally {
        if (heartbeatRan) parts.heartbeat.start_heartbeat();
      }
    });
  }

  // The device acknowledged every write: its model now holds the written values. Without this the
  // next published reply (a heartbeat) would carry the values from before the save, and a page
  // following the device would put them back. A written payload has the layout of the item's reply.
  private adoptWrittenValues(commands: readonly CommandData[], itemIndexes: ReadonlyMap<CommandData, number>): void {
    const { ctx } = this;
    const handlers = this.parts.receive.handlerContext(() => {});
    for (const command of commands) {
      if (!command.is_set) continue;
      const index = itemIndexes.get(command);
      const reply = replyCommand(command.instr, command.data, INDEXED_SENSOR_CODES.includes(command.instr) ? index : undefined);
      try {
        ctx.registry.dispatch(handlers, reply);
      } catch (e) {
        ctx.logger.warn(`${getCommandMeta(command.instr)?.name ?? command.instr} 写入值未能记入模型: ${errorText(e)}`);
      }
    }
  }

  /** The frames a save would send, as spaced upper-case hex; nothing is sent. */
  build_save_data_commands(items: readonly SaveItem[], edited: ProtocolParam): string[] {
    return build_mixed_frames(this.build_save_command_data(items, edited)).map((f) => bytesToHex(f.buff));
  }

  /** The message naming the fields the last save could not write and why, or null. */
  get_last_save_error_message(): string | null {
    const { ctx, state } = this;
    const translate: Translate = (key, params) => ctx.translate?.(key, params) ?? key;
    return describeReplyErrors(state.last_reply_errors, translate, (code) => state.last_save_command_labels.get(code));
  }
}
