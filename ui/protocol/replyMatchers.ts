// Which reply completes a pending command when the command code alone does not tell: the record of
// one index, the echo of a written payload, a test result or a calibration answer.

import { Command, getCommandFixedReplyDataLength, isDtuRoundCode } from './commands';
import { getEffectiveCommand } from './frame';
import type { CommandData } from './generated/recordTypes';
import { decodeSensorCalibrationReply } from './sensorCalibrationProtocol';

export type ReplyMatcher =
  | { kind: 'dtu-round'; cmd: number; length: number; read: boolean; index?: number; payload?: number[] }
  | { kind: 'rtu-single-index'; cmd: number; index: number }
  | { kind: 'rtu-linkage'; cmd: number; relayId: number; ruleId: number }
  | { kind: 'lorawan-link-test'; cmd: number }
  | { kind: 'script-link-test'; cmd: number }
  | { kind: 'sensor-calibration'; cmd: number; operation: number };

/** What a matcher may need to know of the running operation. */
export interface MatchContext {
  scriptLinkTestFinished(): boolean;
}

const noContext: MatchContext = { scriptLinkTestFinished: () => false };

/** The matcher of a frame of exactly one command; none for others and for plain items. */
export function buildReplyMatcher(commands: readonly CommandData[]): ReplyMatcher | null {
  if (commands.length !== 1) return null;
  const command = commands[0];
  const code = getEffectiveCommand(command);
  const read = !command.is_set;
  if (isDtuRoundCode(code)) {
    const matcher: ReplyMatcher = { kind: 'dtu-round', cmd: code, length: getCommandFixedReplyDataLength(code), read };
    const requestIndex = command.data[1];
    if (read && (code === Command.DtuRoundTask || code === Command.DtuRoundField) && requestIndex !== undefined) {
      matcher.index = requestIndex & 127;
    } else if (read && code === Command.DtuRoundResult && requestIndex !== undefined) {
      matcher.index = requestIndex;
    } else if (!read && (code === Command.DtuRoundTask || code === Command.DtuRoundField)) {
      matcher.payload = [...command.data];
    }
    return matcher;
  }
  if (!read) return null;
  const index = command.data[1] ?? 0;
  if (code === Command.RtuRelayGeneral || code === Command.RtuAnalog || code === Command.RtuInput) {
    return { kind: 'rtu-single-index', cmd: code, index };
  }
  if (code === Command.RtuRelayLinkage) return { kind: 'rtu-linkage', cmd: code, relayId: Math.floor(index / 4), ruleId: index % 4 };
  return null;
}

export function matchesReplyMatcher(
  matcher: ReplyMatcher | null | undefined,
  code: number,
  data: ArrayLike<number>,
  context: MatchContext = noContext,
): boolean {
  if (!matcher) return true;
  if (code !== matcher.cmd) return false;
  switch (matcher.kind) {
    case 'dtu-round':
      if (data.length !== matcher.length) return false;
      if (matcher.index !== undefined && data[0] !== matcher.index) return false;
      return !matcher.payload || matcher.payload.every((b, i) => data[i] === b);
    case 'rtu-single-index':
      if (matcher.cmd === Command.RtuRelayCtrl && (data.length !== 4 || data[2] > 1)) return false;
      return data[0] === matcher.index;
    case 'rtu-linkage':
      return data[0] === matcher.relayId && data[1] === matcher.ruleId;
    case 'lorawan-link-test':
      return (data[0] === 0 && data.length >= 5) || (data[0] !== 1 && data.length >= 4);
    case 'script-link-test':
      return data[0] === 1 && context.scriptLinkTestFinished();
    case 'sensor-calibration':
      return decodeSensorCalibrationReply(data, matcher.operation) !== null;
  }
}

/** A Batch reply completes the wait when no matcher narrows it, else when one of its items matches. */
export function matchesBatchReplyMatcher(
  matcher: ReplyMatcher | null | undefined,
  items: readonly Pick<CommandData, 'instr' | 'data'>[],
  context: MatchContext = noContext,
): boolean {
  if (!matcher) return true;
  return items.some((item) => matchesReplyMatcher(matcher, item.instr, item.data, context));
}
