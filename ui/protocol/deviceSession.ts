// The device sessions of one engine: wake, identity read, full configuration read and save, and
// the message naming what a save could not write. Each is a foreground operation: it cancels the
// post-read start-up sequence and a running link test, and never overlaps another operation.

import { bytesToHex } from './bytes';
import { Command, getCommandMeta, isDtuRoundCode } from './commands';
import { copyTimeoutOrderMemo, replyCommand, timeoutOrderMemo } from './codecs';
import type { HandlerContext } from './codecs';
import { singleFrame } from './commandQueue';
import { supportsDtuRound, supportsDtuRoundProtocol } from './deviceProfiles';
import { isDtuDeviceType } from './deviceTypes';
import { decodeDtuRoundCapabilities, dtuRoundFields, dtuRoundTasks } from './dtuRound';
import { buildDtuRoundSave, readDtuRoundPlan, saveDtuRoundPlan } from './dtuRoundSessions';
import type { DtuRoundRequest } from './dtuRoundSessions';
import { EnginePart, errorText } from './engineContext';
import { build_mixed_frames, getEffectiveCommand } from './frame';
import type { BuiltFrame } from './frame';
import { CommandData, DtuRoundCapabilities, ProtocolParam } from './generated/recordTypes';
import { readRequest, wakeRequest } from './operations';
import { buildReadGroups, readFramePolicy } from './readPlan';
import { INDEXED_SENSOR_CODES } from './receivePath';
import { buildReplyMatcher } from './replyMatchers';
import type { ReplyMatcher } from './replyMatchers';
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
/** One DTU round exchange, tried once: a late record would be taken for the next request's. */
const DTU_ROUND_EXCHANGE_TIMEOUT_MS = 3000;
/** Steps of a plan save beyond its exchanges: the reads of the header around each plan read. */
const DTU_PLAN_SAVE_EXTRA_STEPS = 5;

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

  /** Whether a terminate, a hand-over or a suspension has overtaken the DTU round exchanges. */
  private dtuRoundCancelled(): boolean {
    const { state } = this;
    return state.protocol_terminated || state.exclusive_transfer_pending || state.incomingSuspended;
  }

  /**
   * One DTU round record, read (`data` = [index]) or written, as a single unbatched frame tried
   * once; the reply payload, or none when a write was acknowledged by a plain Reply. Raises the
   * device's refusal or "DTU round command failed".
   */
  async exchange_dtu_round(code: number, data: number[], isSet = false): Promise<number[] | null> {
    const { ctx, state, parts } = this;
    if (this.dtuRoundCancelled()) throw new Error('DTU round operation canceled');
    if (!supportsDtuRoundProtocol(state.protocol_param)) throw new Error('DTU round requires protocol 7 or newer');
    parts.receive.last_dtu_round_reply = null;
    // The refusal named when this exchange fails is this exchange's, not one an optional read met earlier.
    state.last_reply_errors = [];
    const command = isSet ? new CommandData({ instr: code as Command, is_set: true, data: [...data] }) : readRequest(code, data[0] ?? 0);
    const matcher: ReplyMatcher | null =
      code === Command.Test ? { kind: 'dtu-round', cmd: Command.Test, length: 1, read: false, payload: [1] } : buildReplyMatcher([command]);
    const frame = singleFrame(command);
    parts.queue.push_command({
      buff: frame.buff,
      sent_command: [code],
      description: [getCommandMeta(code)?.name ?? 'DTU Modbus'],
      timeout_ms: DTU_ROUND_EXCHANGE_TIMEOUT_MS,
      max_retries: 0,
      reply_matcher: matcher,
    });
    if (!(await parts.queue.process_queue({ silent: true }))) {
      throw new Error(this.get_last_save_error_message() ?? 'DTU round command failed');
    }
    return parts.receive.last_dtu_round_reply;
  }

  readonly dtuRoundRequest: DtuRoundRequest = (code, data, isSet) => this.exchange_dtu_round(code, data, isSet);

  /**
   * The capabilities and the committed collection plan of a DTU, at the end of a full read. A
   * device that cannot say what it supports, or whose plan does not read back whole, leaves the
   * capabilities empty (the plan stays the fresh record's) and fails the read; the rest stays.
   */
  async read_dtu_round_configuration(progress?: (fraction: number) => void): Promise<boolean> {
    const { ctx, state } = this;
    const param = state.protocol_param;
    param.dtu_round_capabilities = new DtuRoundCapabilities();
    if (!supportsDtuRoundProtocol(param)) {
      ctx.notifyParamChange();
      return true;
    }
    let caps: DtuRoundCapabilities;
    try {
      const reply = await this.exchange_dtu_round(Command.DtuRoundCapabilities, [0]);
      if (!reply) throw new Error('DTU round read failed');
      caps = decodeDtuRoundCapabilities(reply);
    } catch (e) {
      if (this.dtuRoundCancelled()) throw e;
      ctx.logger.warn(`DTU Modbus capability unavailable: ${errorText(e)}`);
      ctx.notifyParamChange();
      return false;
    }
    param.dtu_round_capabilities = caps;
    progress?.(0.1);
    try {
      param.dtu_round = await readDtuRoundPlan(this.dtuRoundRequest, caps, (step, steps) => progress?.(0.1 + (0.9 * step) / steps));
      ctx.notifyParamChange();
      return true;
    } catch (e) {
      param.dtu_round_capabilities = new DtuRoundCapabilities();
      ctx.logger.warn(errorText(e));
      ctx.notifyParamChange();
      return false;
    }
  }

  /** The write commands of the save items, packed from a copy of `edited` by the codec registry. */
  build_save_command_data(items: readonly SaveItem[], edited: ProtocolParam, itemIndexes?: Map<CommandData, number>): CommandData[] {
    const { ctx } = this;
    const work = deepCopy(edited);
    // The back-off layout was learnt when the engine read the device; the page edits a copy of what
    // was published, which does not carry it.
    copyTimeoutOrderMemo(timeoutOrderMemo(edited) ? edited : this.state.protocol_param, work);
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
      const param = this.state.protocol_param;
      if (!supportsDtuRound(param)) throw new Error('DTU round requires protocol 7 or newer and confirmed capabilities');
      // Built here so that a plan the device cannot take fails the save before anything is sent.
      commands.push(...buildDtuRoundSave(param.dtu_round, work.dtu_round, param.dtu_round_capabilities).commands);
    }
    return commands;
  }

  /**
   * Writes the items; true when every frame was acknowledged, false when there was nothing to send.
   * A collection plan goes last, committed over the plan the last read found; the plan the device
   * then holds replaces the engine's and the edited one, and its failure raises.
   */
  save_data(items: readonly SaveItem[], edited: ProtocolParam): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { queue } = parts;
    return parts.lifecycle.runProtocolOperation(async () => {
      const heartbeatRan = await parts.heartbeat.suspendHeartbeatForForegroundOp();
      try {
        queue.clear_pipeline();
        const itemIndexes = new Map<CommandData, number>();
        const commands = this.build_save_command_data(items, edited, itemIndexes);
        const plain = commands.filter((c) => !isDtuRoundCode(getEffectiveCommand(c)));
        const planCommands = commands.length - plain.length;
        const withPlan = items.some((i) => i.instr === Command.DtuRoundControl);
        for (const c of plain) state.last_save_command_labels.set(getEffectiveCommand(c), (c.description ?? '').trim());
        const frames = build_mixed_frames(plain);
        if (frames.length === 0 && !withPlan) return false;
        for (const frame of frames) {
          queue.push_command({
            buff: frame.buff,
            sent_command: frame.commands.map(getEffectiveCommand),
            description: frame.commands.map((c) => c.description || getCommandMeta(c.instr)?.name || '写入配置'),
            timeout_ms: ctx.timeoutMs(frame, 'write'),
            reply_matcher: buildReplyMatcher(frame.commands),
          });
        }
        if (!withPlan) {
          const ok = await queue.process_queue();
          if (ok) this.adoptWrittenValues(plain, itemIndexes);
          return ok;
        }

        const param = state.protocol_param;
        const committed = param.dtu_round;
        const planSize = (plan: unknown) => dtuRoundTasks(plan).length + dtuRoundFields(plan).length;
        const total = frames.length + DTU_PLAN_SAVE_EXTRA_STEPS + planSize(committed) + planSize(edited.dtu_round) + planCommands;
        ctx.emit_progress(0, total);
        if (frames.length > 0) {
          if (!(await queue.process_queue({ totalCommands: total }))) return false;
          this.adoptWrittenValues(plain, itemIndexes);
        }
        let done = frames.length;
        const request: DtuRoundRequest = async (code, data, isSet) => {
          try {
            return await this.exchange_dtu_round(code, data, isSet);
          } finally {
            done = Math.min(total - 1, done + 1);
            ctx.emit_progress(done, total, getCommandMeta(code)?.name ?? 'DTU Modbus');
          }
        };
        const saved = await saveDtuRoundPlan(request, committed, edited.dtu_round, param.dtu_round_capabilities);
        param.dtu_round = saved;
        edited.dtu_round = deepCopy(saved);
        ctx.notifyParamChange();
        ctx.emit_progress(total, total);
        return true;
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

  /** The frames a save would send, as spaced upper-case hex; nothing is sent. The plan's records come last, one frame each. */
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
