import { describe, expect, it } from 'vitest';

import { Command } from './commands';
import { CommandData } from './generated/recordTypes';
import { readRequest } from './operations';
import { buildReplyMatcher, matchesBatchReplyMatcher, matchesReplyMatcher } from './replyMatchers';
import type { ReplyMatcher } from './replyMatchers';

const write = (instr: number, data: number[]) => new CommandData({ instr: instr as Command, is_set: true, data });

describe('buildReplyMatcher', () => {
  it.each<[string, CommandData[], ReplyMatcher | null]>([
    ['a plain item read has none', [readRequest(Command.DevEui)], null],
    ['a frame of several commands has none', [readRequest(Command.RtuAnalog, 1), readRequest(Command.RtuAnalog, 2)], null],
    ['an RTU analog read waits for its slot', [readRequest(Command.RtuAnalog, 2)], { kind: 'rtu-single-index', cmd: Command.RtuAnalog, index: 2 }],
    ['a linkage read names relay and rule', [readRequest(Command.RtuRelayLinkage, 6)], { kind: 'rtu-linkage', cmd: Command.RtuRelayLinkage, relayId: 1, ruleId: 2 }],
    ['an RTU write has none', [write(Command.RtuAnalog, [2, 0, 0])], null],
    [
      'a task read keeps the low seven bits of its index',
      [readRequest(Command.DtuRoundTask, 0x83)],
      { kind: 'dtu-round', cmd: Command.DtuRoundTask, length: 12, read: true, index: 3 },
    ],
    [
      'a result page read keeps its whole index',
      [readRequest(Command.DtuRoundResult, 0x83)],
      { kind: 'dtu-round', cmd: Command.DtuRoundResult, length: 48, read: true, index: 0x83 },
    ],
    [
      'a task write waits for the echo of its payload',
      [write(Command.DtuRoundTask, [1, 2, 3])],
      { kind: 'dtu-round', cmd: Command.DtuRoundTask, length: 12, read: false, payload: [1, 2, 3] },
    ],
  ])('%s', (_name, commands, matcher) => {
    expect(buildReplyMatcher(commands)).toEqual(matcher);
  });
});

describe('matchesReplyMatcher', () => {
  const output: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuRelayCtrl, index: 2 };
  const task = buildReplyMatcher([write(Command.DtuRoundTask, [4, 9])]);
  const twelve = (head: number[]) => [...head, ...new Array(12 - head.length).fill(0)];

  it.each<[string, ReplyMatcher | null, number, number[], boolean]>([
    ['no matcher takes anything', null, Command.Sf, [1], true],
    ['another code never matches', output, Command.RtuInput, [2, 0, 1, 0], false],
    ['an output answer with a valid state', output, Command.RtuRelayCtrl, [2, 0, 1, 0], true],
    ['an output answer whose state is no state', output, Command.RtuRelayCtrl, [2, 0, 3, 0], false],
    ['an output answer of another channel', output, Command.RtuRelayCtrl, [1, 0, 1, 0], false],
    ['a task write echo', task, Command.DtuRoundTask, twelve([4, 9]), true],
    ['a task record that is not the echo', task, Command.DtuRoundTask, twelve([4, 8]), false],
    ['a task echo of the wrong length', task, Command.DtuRoundTask, [4, 9], false],
    ['a LoRaWAN result of the long form', { kind: 'lorawan-link-test', cmd: Command.Test }, Command.Test, [0, 1, 2, 3, 4], true],
    ['a LoRaWAN result of the short form', { kind: 'lorawan-link-test', cmd: Command.Test }, Command.Test, [0xc4, 0xff, 8, 7], true],
    ['a script report is no LoRaWAN result', { kind: 'lorawan-link-test', cmd: Command.Test }, Command.Test, [1, 0, 0, 0, 0], false],
    ['a calibration answer for the operation', { kind: 'sensor-calibration', cmd: Command.SensorCalibration, operation: 1 }, Command.SensorCalibration, [49, 1, 0, 0, 0, 1], true],
    ['a calibration answer for another operation', { kind: 'sensor-calibration', cmd: Command.SensorCalibration, operation: 2 }, Command.SensorCalibration, [49, 1, 0, 0, 0, 1], false],
  ])('%s', (_name, matcher, code, data, expected) => {
    expect(matchesReplyMatcher(matcher, code, data)).toBe(expected);
  });

  it('takes a Batch reply when any of its items matches', () => {
    const input: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuInput, index: 1 };
    const items = (index: number) => [
      { instr: Command.Sf, data: [7] },
      { instr: Command.RtuInput, data: [index, 1, 1, 3] },
    ];
    expect(matchesBatchReplyMatcher(input, items(1))).toBe(true);
    expect(matchesBatchReplyMatcher(input, items(0))).toBe(false);
    expect(matchesBatchReplyMatcher(null, items(0))).toBe(true);
  });
});
