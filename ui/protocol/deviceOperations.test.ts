import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { ProtocolManager } from './ProtocolManager';
import { FakeLink, recordingLogger, reply } from './testing/fakeLink';
import type { Responder } from './testing/fakeLink';

let clock = 1_700_000_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  clock += 60_000;
  vi.setSystemTime(clock);
});
afterEach(() => vi.useRealTimers());

const TEXTS: Record<string, string> = {
  'config.save_error_field_detail': '{field} ({reason})',
  'config.save_error_busy': 'busy',
  'config.save_error_invalid_parameter': 'invalid value',
};
const translate = (key: string, params?: Record<string, unknown>) =>
  (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));

function setup(devType: number = DeviceType.Sht3x, respond: Responder = () => {}) {
  const link = new FakeLink();
  const log = recordingLogger();
  const engine = new ProtocolManager(link, log, translate);
  engine.protocol_param.info.dev_type = devType;
  link.respond = respond;
  return { link, log, engine };
}

async function settle<T>(promise: Promise<T>, ms = 30_000): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}

const failure = <T>(promise: Promise<T>): Promise<string | T> => promise.catch((e: Error) => `raised: ${e.message}`);
const hex = (code: number, data: number[]) => bytesToHex(build_frame(code, data));
/** The command code and payload of a sent frame. */
const sentOf = (frame: number[]): [number, number[]] => [frame[2], frame.slice(3, -3)];

describe('restart and factory reset', () => {
  it.each([
    ['restart', '重启设备', 0],
    ['reset', '恢复出厂设置', 1],
  ] as const)('%s sends its mode once, answers true without waiting for a reply and keeps the heartbeat stopped', async (op, label, mode) => {
    const { link, log, engine } = setup();
    engine.start_heartbeat();
    const done = engine[op]();
    // The drain pause before sending is the only wait: no reply time-out follows.
    await vi.advanceTimersByTimeAsync(180);
    expect(await done).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.Reset, [mode])]);
    expect(log.lines.filter((l) => l.level === 'tx').map((l) => [l.text, l.hex])).toEqual([
      [`发送数据: [${label}] 不等待同步回复`, hex(Command.Reset, [mode])],
    ]);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('reports a send error as false with its label', async () => {
    const { link, log, engine } = setup();
    link.sendError = new Error('port closed');
    expect(await settle(engine.restart())).toBe(false);
    expect(log.of('error')).toEqual(['重启设备发送失败: port closed']);
  });

  it.each([
    ['terminated', (e: ProtocolManager) => { e.protocol_terminated = true; }],
    ['with incoming frames suspended', (e: ProtocolManager) => { e.suspendIncomingFrames(); }],
  ])('sends nothing when the engine is %s', async (_name, prepare) => {
    const { link, engine } = setup();
    prepare(engine);
    expect(await settle(failure(engine.reset()))).not.toBe(true);
    expect(link.sent).toEqual([]);
  });
});

/** A device that answers an output control with `control` and a state read with `state`. */
function outputDevice(control: (channel: number, action: number) => number[] | null, state: (channel: number) => number[] | null): Responder {
  return (frame) => {
    const [code, data] = sentOf(frame);
    if (code === Command.RtuRelayCtrl) {
      const answer = control(data[0], data[1]);
      return answer ? [answer] : [];
    }
    if (code === Command.WakeOrGetConfig && data[0] === Command.RtuRelayCtrl) {
      const answer = state(data[1]);
      return answer ? [answer] : [];
    }
    return [];
  };
}
const stateFrame = (channel: number, value: number) => build_frame(Command.RtuRelayCtrl, [channel, 0, value, 0]);
const silent = () => null;

describe('single output control', () => {
  it.each([
    ['an alarm channel past its six outputs', DeviceType.SoundLightAlarm, 6, 1],
    ['a pulse on an alarm, which only switches', DeviceType.SoundLightAlarm, 0, 2],
    ['an RTU output its profile lacks', DeviceType.RtuK31, 2, 1],
    ['an action past pulse toggle', DeviceType.RtuK32, 0, 6],
    ['a fractional channel', DeviceType.RtuK32, 0.5, 1],
    ['a device with no outputs', DeviceType.Sht3x, 0, 1],
  ])('refuses %s before any traffic', async (_name, type, channel, action) => {
    const { link, engine } = setup(type);
    expect(await settle(failure(engine.rtu_relay_control(channel, action)))).toBe('raised: Invalid output channel or action');
    expect(link.sent).toEqual([]);
  });

  it('switches an output, takes the state from the control answer and restores the heartbeat', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, outputDevice((ch, a) => stateFrame(ch, a), silent));
    engine.start_heartbeat();
    // Settled before the restarted heartbeat's first poll.
    expect(await settle(engine.rtu_relay_control(2, 1), 5000)).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.RtuRelayCtrl, [2, 1, 0, 0])]);
    expect(log.of('tx')[0]).toMatch(/^发送数据: \[单通道输出控制 3\] .* 超时:800ms 重试:0\/0$/);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('reads the state back when the control answer is a plain acknowledgement', async () => {
    const { link, log, engine } = setup(DeviceType.SoundLightAlarm, outputDevice(() => reply(Command.RtuRelayCtrl, 0), (ch) => stateFrame(ch, 0)));
    expect(await settle(engine.rtu_relay_control(4, 0))).toBe(true);
    expect(link.sent.map(sentOf)).toEqual([
      [Command.RtuRelayCtrl, [4, 0, 0, 0]],
      [Command.WakeOrGetConfig, [Command.RtuRelayCtrl, 4]],
    ]);
    expect(log.of('tx')[1]).toMatch(/^发送数据: \[读取单通道输出状态 5\]/);
  });

  it('ignores the state of another channel while it waits', async () => {
    const { engine } = setup(DeviceType.RtuK32, outputDevice((ch, a) => [...stateFrame(ch + 1, 1 - a), ...stateFrame(ch, a)], silent));
    expect(await settle(engine.rtu_relay_control(0, 1))).toBe(true);
  });

  it.each([
    ['the device refuses the control', () => reply(Command.RtuRelayCtrl, 14), silent, 1, 'raised: 单通道输出控制 1 (invalid value)', 1],
    ['the answer carries the other state', (ch: number) => stateFrame(ch, 0), silent, 1, 'raised: Output state does not match requested state', 1],
    ['the state read-back is not answered', () => reply(Command.RtuRelayCtrl, 0), silent, 1, 'raised: Output state read failed', 4],
    ['a silent pulse whose end state is read', silent, (ch: number) => stateFrame(ch, 1), 3, 'raised: Output execution result unknown', 2],
  ])('raises when %s', async (_name, control, state, action, outcome, frames) => {
    const { link, engine } = setup(DeviceType.RtuK32, outputDevice(control, state));
    expect(await settle(failure(engine.rtu_relay_control(0, action)))).toBe(outcome);
    expect(link.sent).toHaveLength(frames);
  });

  it('accepts a silent switch-on whose state read shows it on', async () => {
    const { engine } = setup(DeviceType.RtuK32, outputDevice(silent, (ch) => stateFrame(ch, 1)));
    expect(await settle(engine.rtu_relay_control(1, 1))).toBe(true);
  });
});
