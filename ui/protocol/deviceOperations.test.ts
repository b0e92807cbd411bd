import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { CHANNEL_SCAN, Command } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import type { ProtocolManager } from './ProtocolManager';
import { decodeLifecycleStatistics } from './reports';
import { encodeSensorCalibration } from './sensorCalibrationProtocol';
import { engineRig } from './testing/engineRig';
import { reply, STARTUP, startupDevice } from './testing/fakeLink';
import type { Responder } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let clock: ManualClock;
beforeEach(() => {
  clock = new ManualClock();
});

const TEXTS: Record<string, string> = {
  'config.save_error_field_detail': '{field} ({reason})',
  'config.save_error_busy': 'busy',
  'config.save_error_invalid_parameter': 'invalid value',
};
const translate = (key: string, params?: Record<string, unknown>) =>
  (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));

const setup = (devType: number = DeviceType.Sht3x, respond: Responder = () => {}) => engineRig(clock, { translate, devType, respond });

async function settle<T>(promise: Promise<T>, ms = 30_000): Promise<T> {
  await clock.advance(ms);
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
    await clock.advance(180);
    expect(await done).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.Reset, [mode])]);
    expect(log.lines.filter((l) => l.level === 'tx').map((l) => [l.text, l.hex])).toEqual([
      [`发送数据: [${label}] 不等待同步回复`, hex(Command.Reset, [mode])],
    ]);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('leaves the heartbeat stopped when it interrupts the start-up sequence after a read', async () => {
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice([PUSH], [null]));
    const sequence = engine.run_post_read_startup_sequence();
    await clock.advance(100);
    expect(await settle(engine.restart(), 5000)).toBe(true);
    await settle(sequence, 1000);
    expect(link.sent.map(sentOf).at(-1)).toEqual([Command.Reset, [0]]);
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

describe('lifecycle statistics', () => {
  const counters = Array.from({ length: 40 }, (_, i) => i);
  const lifecycleDevice = (answer: number[] | null): Responder => (frame) => {
    const [code, data] = sentOf(frame);
    return code === Command.WakeOrGetConfig && data[0] === CHANNEL_SCAN && answer ? [build_frame(CHANNEL_SCAN, answer)] : [];
  };

  it.each([
    [false, '读取生命周期统计', 0],
    [true, '清除后读取生命周期统计', 1],
  ])('clear=%s asks with its flag and returns the counters', async (clear, label, flag) => {
    const { link, log, engine } = setup(DeviceType.Sht3x, lifecycleDevice(counters));
    const stats = await settle(engine.lifecycle_statistics(clear), 5000);
    expect(stats).toEqual(decodeLifecycleStatistics(counters));
    expect(stats?.txCount).toBe(0x00010203);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.WakeOrGetConfig, [CHANNEL_SCAN, flag])]);
    expect(log.of('tx')[0]).toMatch(new RegExp(`^发送数据: \\[${label}\\] .* 超时:2500ms 重试:0/0$`));
    // The heartbeat runs afterwards whether or not it ran before.
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it.each([
    ['no answer', null],
    ['a scan status report instead of the counters', [0, 1, 0, 7, 0, 0]],
  ])('returns none for %s, once, and forgets earlier counters', async (_name, answer) => {
    const { link, engine } = setup(DeviceType.Sht3x, lifecycleDevice(counters));
    expect(await settle(engine.lifecycle_statistics(), 5000)).not.toBeNull();
    link.respond = lifecycleDevice(answer);
    expect(await settle(engine.lifecycle_statistics(), 5000)).toBeNull();
    expect(link.sent).toHaveLength(2);
    engine.terminate();
  });
});

describe('probe calibration', () => {
  const calibrationDevice = (answer: (data: number[]) => number[][]): Responder => (frame) => {
    const [code, data] = sentOf(frame);
    return code === Command.SensorCalibration ? answer(data) : [];
  };
  const probe = DeviceType.ResidualChlorine;

  it('sends the encoded step and waits past the acknowledgement for the calibration answer', async () => {
    const { link, log, engine } = setup(probe, calibrationDevice((d) => [reply(Command.SensorCalibration, 0), build_frame(Command.SensorCalibration, [probe, d[1], 0, 0, 0, 1])]));
    engine.start_heartbeat();
    expect(await settle(engine.calibrate_sensor(4, 7), 5000)).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.SensorCalibration, encodeSensorCalibration(probe, 4, 7))]);
    expect(log.of('tx')[0]).toMatch(/^发送数据: \[探头校准\] .* 超时:10000ms 重试:0\/0$/);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it.each([
    ['the device reports the step failed', (d: number[]) => [build_frame(Command.SensorCalibration, [probe, d[1], 0, 0, 0, 0])], false],
    ['only an acknowledgement comes', () => [reply(Command.SensorCalibration, 0)], 'raised: Sensor calibration timed out'],
    ['the answer is for another step', () => [build_frame(Command.SensorCalibration, [probe, 3, 0, 0, 0, 1])], 'raised: Sensor calibration timed out'],
    ['the device refuses the step', () => [reply(Command.SensorCalibration, 14)], 'raised: 探头校准 (invalid value)'],
  ])('answers %s', async (_name, answer, outcome) => {
    const { link, engine } = setup(probe, calibrationDevice(answer));
    expect(await settle(failure(engine.calibrate_sensor(2, 1.5)))).toBe(outcome);
    expect(link.sent).toHaveLength(1);
  });

  it('gives a probe reset twice the reading time, and at least ten seconds', async () => {
    const { log, engine } = setup(probe);
    engine.protocol_param.uart.power_wait_time = 5000;
    engine.protocol_param.uart.wait_delay = 1200;
    await settle(failure(engine.calibrate_sensor(0, 0)));
    await settle(failure(engine.calibrate_sensor(1, 0)));
    expect(log.of('tx').map((t) => t.match(/超时:(\d+)ms/)?.[1])).toEqual(['14000', '10000']);
  });

  it('refuses a device without a calibrated probe before any traffic', async () => {
    const { link, engine } = setup(DeviceType.Sht3x);
    expect(await settle(failure(engine.calibrate_sensor(1, 0)))).toBe('raised: Invalid sensor calibration operation');
    expect(link.sent).toEqual([]);
  });
});

describe('band spectrum scan', () => {
  const scanStart = (data: number[]) => hex(CHANNEL_SCAN, data);

  it('starts with the default range, keeps the heartbeat stopped and passes reports to the listeners', async () => {
    const { link, engine } = setup(DeviceType.Sht3x, () => [build_frame(CHANNEL_SCAN, [0, 1, 0, 7, 0, 0])]);
    const reports: string[] = [];
    engine.on_channel_scan_report((r) => reports.push(r.frameType));
    engine.start_heartbeat();
    expect(await settle(engine.channel_scan_start())).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([scanStart([1, 0, 7, 7, 12])]);
    expect(engine.heart_timer_handler).toBeNull();
    link.deliver(build_frame(CHANNEL_SCAN, [1, 1, 0, 3, 9, 0xb0]));
    expect(reports).toEqual(['status', 'result']);
  });

  it('keeps the heartbeat stopped when it interrupts the start-up sequence after a read', async () => {
    const { engine } = setup(DeviceType.RtuK32, (frame) =>
      frame[2] === CHANNEL_SCAN ? [reply(CHANNEL_SCAN, 0)] : frame[2] === Command.WakeOrGetConfig ? [build_frame(Command.DataPush, new Array(8).fill(0))] : []);
    const sequence = engine.run_post_read_startup_sequence();
    await clock.advance(100);
    expect(await settle(engine.channel_scan_start(), 5000)).toBe(true);
    await settle(sequence, 1000);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('sends a chosen range one byte per bound', async () => {
    const { link, engine } = setup(DeviceType.Sht3x, () => [reply(CHANNEL_SCAN, 0)]);
    expect(await settle(engine.channel_scan_start({ channelStart: 2, channelEnd: 0x104, sfStart: 9 }))).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([scanStart([1, 2, 4, 9, 12])]);
  });

  it('retries a busy device every 700 ms, nine attempts in all, then fails and restarts the heartbeat', async () => {
    const { link, log, engine } = setup(DeviceType.Sht3x, () => [reply(CHANNEL_SCAN, 20)]);
    // Settled before the restarted heartbeat's first poll.
    expect(await settle(engine.channel_scan_start(), 10_000)).toBe(false);
    expect(link.sent).toHaveLength(9);
    // Each gap is the busy pause plus the queue's own settle and step pauses.
    expect(new Set(link.sentAt.slice(1).map((t, i) => t - link.sentAt[i]))).toEqual(new Set([700 + 50 + 10]));
    expect(log.of('warn').filter((w) => w.startsWith('频段图谱扫描启动忙'))).toEqual(
      [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `频段图谱扫描启动忙，700ms 后重试 (${n}/8)`),
    );
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it.each([
    ['busy code 1, then accepted', [[reply(CHANNEL_SCAN, 1)], [build_frame(CHANNEL_SCAN, [2, 0, 0, 0, 7, 7, 12])]], true, 2],
    ['an error report with another code', [[build_frame(CHANNEL_SCAN, [3, 9])]], false, 1],
    ['silence', [[]], false, 1],
  ])('handles %s', async (_name, answers, outcome, frames) => {
    let n = 0;
    const { link, engine } = setup(DeviceType.Sht3x, () => answers[Math.min(n++, answers.length - 1)]);
    expect(await settle(engine.channel_scan_start(), 10_000)).toBe(outcome);
    expect(link.sent).toHaveLength(frames);
    engine.terminate();
  });

  it('stops without waiting for an answer and restarts the heartbeat', async () => {
    const { link, log, engine } = setup();
    const stopped = engine.channel_scan_stop();
    await clock.advance(30);
    expect(await stopped).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([scanStart([2])]);
    expect(log.of('tx')).toEqual(['发送数据: [频段图谱扫描停止] 不等待同步回复']);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('reports a failed stop send as false', async () => {
    const { link, log, engine } = setup();
    link.sendError = new Error('port closed');
    expect(await settle(engine.channel_scan_stop(), 100)).toBe(false);
    expect(log.of('error')).toEqual(['频段图谱扫描停止发送失败: port closed']);
    engine.terminate();
  });

  it.each([
    ['a status report', [0, 1, 3, 9, 5, 0], true],
    ['a lifecycle answer, which is no scan report', Array.from({ length: 40 }, () => 0), true],
    ['silence', null, false],
  ])('queries the scan and takes %s as the answer', async (_name, answer, outcome) => {
    const { link, engine } = setup(DeviceType.Sht3x, () => (answer ? [build_frame(CHANNEL_SCAN, answer)] : []));
    expect(await settle(engine.channel_scan_query(), 5000)).toBe(outcome);
    expect(link.sent.map(bytesToHex)).toEqual([scanStart([3])]);
  });
});

const { PUSH, RESULT, POLL, TEST } = STARTUP;

describe('real-time refresh', () => {
  it('polls the live data of the type once without retry and restores the heartbeat', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, startupDevice([PUSH], []));
    engine.start_heartbeat();
    expect(await settle(engine.refresh_realtime_data_once(), 5000)).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([POLL]);
    expect(log.of('tx')[0]).toMatch(/^发送数据: \[刷新实时数据\] .* 重试:0\/0$/);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('waits the sensor reading time for a sensor-data poll and fails when it stays unanswered', async () => {
    const { link, log, engine } = setup(DeviceType.InfraredRect);
    engine.protocol_param.uart.power_wait_time = 6000;
    expect(await settle(engine.refresh_realtime_data_once(), 10_000)).toBe(false);
    expect(link.sent.map(bytesToHex)).toEqual([hex(Command.WakeOrGetConfig, [Command.SensorData, 0])]);
    expect(log.of('tx')[0]).toContain('超时:6800ms');
  });

  it('has nothing to refresh on a type without a live-data poll', async () => {
    const { link, engine } = setup(250);
    expect(engine.getHeartbeatCommand(250)).toBeNull();
    expect(await settle(engine.refresh_realtime_data_once(), 5000)).toBe(true);
    expect(link.sent).toEqual([]);
  });
});

describe('post-read start-up sequence', () => {
  it.each([
    ['both answer at once', [PUSH], [RESULT], [POLL, TEST], { realtimeOk: true, lorawanOk: true, lorawanAttempts: 1 }],
    ['the first poll is missed', [null, PUSH], [RESULT], [POLL, POLL, TEST], { realtimeOk: true, lorawanOk: true, lorawanAttempts: 1 }],
    ['the first link test fails', [PUSH], [null, RESULT], [POLL, TEST, POLL, TEST], { realtimeOk: true, lorawanOk: true, lorawanAttempts: 2 }],
    ['nothing answers', [null], [null], [POLL, POLL, TEST, POLL, TEST], { realtimeOk: false, lorawanOk: false, lorawanAttempts: 2 }],
  ])('when %s', async (_name, push, test, frames, outcome) => {
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice(push, test));
    // Long enough that the restarted heartbeat does not poll within the run.
    engine.set_heartbeat_interval(600_000);
    expect(await settle(engine.run_post_read_startup_sequence(), 40_000)).toEqual(outcome);
    expect(link.sent.map(bytesToHex)).toEqual(frames);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('stops at its next step when the user starts an operation, which restores the heartbeat', async () => {
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice([PUSH], [null]));
    const sequence = engine.run_post_read_startup_sequence();
    // Within the first poll's drain pause.
    await clock.advance(100);
    const refreshed = engine.refresh_realtime_data_once();
    // The running poll ends, then the sequence sees it was superseded and starts no link test.
    expect(await settle(sequence, 5000)).toEqual({ realtimeOk: true, lorawanOk: false, lorawanAttempts: 0 });
    expect(await refreshed).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([POLL, POLL]);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('does not start while an operation is queued or the protocol is terminated', async () => {
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice([PUSH], [RESULT]));
    const refreshed = engine.refresh_realtime_data_once();
    expect(await engine.run_post_read_startup_sequence()).toEqual({ realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 });
    await settle(refreshed, 5000);
    engine.terminate();
    expect(await engine.run_post_read_startup_sequence()).toEqual({ realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 });
    expect(link.sent).toHaveLength(1);
  });
});
