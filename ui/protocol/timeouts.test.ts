import { describe, expect, it } from 'vitest';

import { Command } from './commands';
import { build_frame } from './frame';
import type { BuiltFrame } from './frame';
import { CommandData, ProtocolParam } from './generated/recordTypes';
import { readRequest, wakeRequest } from './operations';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs } from './timeouts';
import type { LinkTiming, TimeoutProfileName } from './timeouts';

const single = (c: CommandData): BuiltFrame => ({ buff: build_frame(c.instr, c.data), commands: [c] });
const serial = (baud: number): LinkTiming => ({ transportKind: 'serial', currentBaudRate: baud });
const bluetooth: LinkTiming = { transportKind: 'bluetooth', linkBaudRate: 115200 };

// 100 request bytes and an estimated reply of 200 bytes.
const bigBatch: BuiltFrame = {
  buff: new Array(100).fill(0),
  commands: [new CommandData({ instr: Command.Window, is_set: true, data: new Array(193).fill(0) })],
};

describe('per-attempt time-out', () => {
  it.each<[string, BuiltFrame, TimeoutProfileName, LinkTiming, number]>([
    ['wake at 115200 baud is raised to the wake minimum', single(wakeRequest()), 'wake', serial(115200), 500],
    ['wake at 9600 baud (its reply counts 252 bytes)', single(wakeRequest()), 'wake', serial(9600), 596],
    ['wake at 9600 baud over Bluetooth', single(wakeRequest()), 'wake', { transportKind: 'bluetooth', currentBaudRate: 9600 }, 661],
    ['wake at 1200 baud reaches the ceiling', single(wakeRequest()), 'wake', serial(1200), 1500],
    ['identity read is raised from 237 ms', single(readRequest(Command.DevEui)), 'identity', serial(115200), 300],
    ['a Class read is raised from 287 ms', single(readRequest(Command.Class)), 'read', serial(115200), 360],
    ['a DataPush poll over serial', single(readRequest(Command.DataPush)), 'heartbeat', serial(115200), 298],
    ['a DataPush poll over Bluetooth', single(readRequest(Command.DataPush)), 'heartbeat', bluetooth, 363],
    ['100 + 200 bytes at 9600 baud', bigBatch, 'read', serial(9600), 598],
    ['100 + 200 bytes at 1200 baud is cut to the read maximum', bigBatch, 'read', serial(1200), 1600],
    ['a baud below 1200 counts as 1200', bigBatch, 'read', serial(300), 1600],
    ['no baud given means 115200', single(readRequest(Command.DataPush)), 'heartbeat', { currentBaudRate: 0 }, 298],
    // A lone RTU record: processing + 120 and guard + 30 on top of the wire time.
    ['a lone RTU record read', single(readRequest(Command.RtuAnalog, 1)), 'read', serial(115200), 438],
  ])('%s', (_name, frame, profile, link, ms) => {
    expect(getCommonTimeoutMs(frame, profile, link)).toBe(ms);
  });

  it('gives a sensor poll at least 4 s, more when the probe needs power and settling time', () => {
    const p = new ProtocolParam();
    expect(getSensorRealtimeTimeoutMs(p)).toBe(4000);
    p.uart.power_wait_time = 3000;
    p.uart.wait_delay = 1500;
    expect(getSensorRealtimeTimeoutMs(p)).toBe(5300);
    p.uart.wait_delay = -9000;
    expect(getSensorRealtimeTimeoutMs(p)).toBe(4000);
  });
});
