// The command codec registry: one handler per command code that either fills a write payload from
// the parameter model (`is_set`) or stores a received reply into it.

import { systemClock } from '../clock';
import { Command } from '../commands';
import type { ProtocolLog } from '../frame';
import { CommandData, DeviceState, ProtocolParam } from '../generated/recordTypes';

export interface HandlerContext {
  /** The model being read or filled; for a write, a deep copy of the edited configuration. */
  protocol_param: ProtocolParam;
  /** The engine's state; handlers do not change it. */
  device_state: DeviceState;
  log: ProtocolLog;
  /** The engine's clock, in ms since the epoch: the time stamps of stored results. */
  now(): number;
  /** Applies the change to `protocol_param` and announces it. */
  update_protocol_param(mutate: (param: ProtocolParam) => void): void;
  /** True while a LoRaWAN link test runs and its stale-reply guard has passed. */
  can_accept_lorawan_link_test_result(): boolean;
  /** Records a reply error of the referenced command. */
  add_error(command: number, code: number): void;
}

/** A command as handlers get it; the engine numbers repeated sensor replies in `responseIndex`. */
export type HandlerCommand = CommandData & { responseIndex?: number };

export type CommandHandler = (ctx: HandlerContext, command: HandlerCommand) => void;

export class CommandHandlerRegistry {
  private readonly handlers = new Map<number, CommandHandler>();

  register(code: number, handler: CommandHandler): void {
    if (this.handlers.has(code)) throw new Error(`Duplicate command handler for 0x${code.toString(16).padStart(2, '0')}`);
    this.handlers.set(code, handler);
  }

  has(code: number): boolean {
    return this.handlers.has(code);
  }

  codes(): number[] {
    return [...this.handlers.keys()];
  }

  /**
   * Empty data is ignored, a `Reply` goes to the reply handler, anything else to its handler; a code
   * without one is logged. Write checks throw (the save reports them and sends nothing).
   */
  dispatch(ctx: HandlerContext, command: HandlerCommand): void {
    if (!command.data || command.data.length === 0) return;
    if (command.instr === Command.Reply) {
      handleReply(ctx, command);
      return;
    }
    const handler = this.handlers.get(command.instr);
    if (handler) handler(ctx, command);
    else ctx.log.warn(`未知或未实现的指令: 0x${(command.instr & 0xff).toString(16).padStart(2, '0')}`);
  }
}

/** [referenced command, error code]: a reference to 0 is the wake answer; a missing code counts as 255. */
function handleReply(ctx: HandlerContext, command: HandlerCommand): void {
  const [referenced, code] = command.data;
  if (referenced === 0) {
    ctx.log.info('唤醒成功');
    return;
  }
  ctx.add_error(referenced, command.data.length >= 2 ? code : 255);
}

export interface HandlerContextOptions {
  device_state?: DeviceState;
  log?: ProtocolLog;
  now?: () => number;
  onUpdate?: (param: ProtocolParam) => void;
  canAcceptLorawanLinkTestResult?: () => boolean;
  onError?: (command: number, code: number) => void;
}

/** A context over one model that applies updates in place (what the save builder and tools need). */
export function createHandlerContext(param: ProtocolParam, options: HandlerContextOptions = {}): HandlerContext {
  const log = options.log ?? { info() {}, warn() {}, error() {} };
  return {
    protocol_param: param,
    device_state: options.device_state ?? new DeviceState(),
    log,
    now: options.now ?? systemClock.now,
    update_protocol_param(mutate) {
      mutate(param);
      options.onUpdate?.(param);
    },
    can_accept_lorawan_link_test_result: options.canAcceptLorawanLinkTestResult ?? (() => false),
    add_error: options.onError ?? ((command, code) => log.warn(`Error CMD: ${command}, Code: ${code}`)),
  };
}

/** A write command for an item: the handler replaces `data` = [index] with the payload. */
export function writeCommand(code: number, index = 0): HandlerCommand {
  return new CommandData({ instr: code as Command, is_set: true, data: [index] });
}

/** A received reply of `code` carrying `data`. */
export function replyCommand(code: number, data: ArrayLike<number>, responseIndex?: number): HandlerCommand {
  const command: HandlerCommand = new CommandData({ instr: code as Command, is_set: false, data: Array.from(data) });
  if (responseIndex !== undefined) command.responseIndex = responseIndex;
  return command;
}
