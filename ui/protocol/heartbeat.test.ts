import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { engineRig, readOf } from './testing/engineRig';
import { itemDevice } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let clock: ManualClock;
beforeEach(() => {
  clock = new ManualClock();
});

const setup = () => engineRig(clock);

async function settle<T>(promise: Promise<T>, ms = 20_000): Promise<T> {
  await clock.advance(ms);
  return promise;
}

describe('heartbeat', () => {
  it('warns for ten missed polls, stops the protocol at the eleventh and calls the fatal handler once', async () => {
    const { log, engine, notices, fatal } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    await clock.advance(30_000);
    const misses = log.of('warn').filter((w) => w.startsWith('心跳未收到回复'));
    expect(misses).toEqual(Array.from({ length: 10 }, (_, i) => `心跳未收到回复 (${i + 1}/10)`));
    const text = '连续超过 10 次心跳未收到回复，已停止协议';
    expect(log.of('warn')).toContain(text);
    expect(notices).toEqual([[text, 3000]]);
    expect(fatal).toEqual([text]);
    expect(engine.protocol_terminated).toBe(true);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('counts one miss per silent tick where a tick sends two polls, and stops after the eleventh tick', async () => {
    const { link, log, engine, fatal } = setup();
    engine.protocol_param.info.dev_type = DeviceType.DoorMagnet;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    await clock.advance(120_000);
    const misses = log.of('warn').filter((w) => w.startsWith('心跳未收到回复'));
    expect(misses).toEqual(Array.from({ length: 10 }, (_, i) => `心跳未收到回复 (${i + 1}/10)`));
    expect(fatal).toEqual(['连续超过 10 次心跳未收到回复，已停止协议']);
    // Eleven ticks of a base-information poll and a sensor poll; the stop comes at the eleventh tick's first poll.
    expect(link.sent.map(bytesToHex)).toEqual(
      Array.from({ length: 21 }, (_, i) => bytesToHex(readOf(i % 2 === 0 ? Command.BaseInfo : Command.SensorData))),
    );
  });

  it('keeps the heartbeat when a foreground step gives up waiting for its poll', async () => {
    const { engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Sht3x;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    // The tick at 1 s polls the base information, then the sensor value with its 4 s time-out.
    await clock.advance(1500);
    const suspended = engine.suspendHeartbeatForForegroundOp().catch((e: Error) => e.message);
    await clock.advance(2400);
    expect(await suspended).toBe('protocol queue busy');
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('resets the miss count when the device answers again', async () => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    await clock.advance(3_000);
    expect(engine.heartbeat_miss_count).toBeGreaterThan(0);
    link.respond = itemDevice({ devType: DeviceType.Dtu });
    await clock.advance(1_000);
    expect(engine.heartbeat_miss_count).toBe(0);
    expect(log.of('info')).toContain('心跳未回复计数已清零: 心跳已收到回复');
    engine.terminate();
  });

  it('polls a door magnet for its base information, then its sensor value with the sensor time-out', async () => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.DoorMagnet;
    link.respond = itemDevice({ devType: DeviceType.DoorMagnet });
    await settle(engine.send_heartbeat());
    expect(link.sent.map(bytesToHex)).toEqual([bytesToHex(readOf(Command.BaseInfo)), bytesToHex(readOf(Command.SensorData))]);
    const tx = log.of('tx');
    expect(tx[0]).toMatch(/^发送数据: \[心跳读取基本信息\] 期望回复: \[唤醒或获取配置\(0x02\), 基本信息\(0x07\)\] 超时:\d+ms 重试:0\/0$/);
    expect(tx[1]).toBe('发送数据: [心跳包] 期望回复: [唤醒或获取配置(0x02), 传感器数据(0x54)] 超时:4000ms 重试:0/0');
  });

  it('skips a tick while an operation is pending', async () => {
    const { link, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    let release!: () => void;
    const op = engine.runProtocolOperation(() => new Promise<void>((r) => (release = r)));
    await clock.advance(0);
    await engine.send_heartbeat();
    expect(link.sent).toEqual([]);
    release();
    await op;
  });

  it.each([
    [DeviceType.RtuK31, '5', Command.DataPush],
    [DeviceType.SoundLightAlarm, '5', Command.DataPush],
    [DeviceType.Sos, '5', Command.DataPush],
    [DeviceType.Sos, '4', Command.DevType],
    [DeviceType.InfraredRect, '5', Command.SensorData],
    [DeviceType.Q117, '5', Command.SensorData],
    [DeviceType.Dtu, '5', Command.ItermHeart],
    [DeviceType.Sht3x, '5', Command.SensorData],
    [DeviceType.Smoke, '5', Command.DevType],
  ])('type %i with protocol %s polls command %i', (type, protocol, poll) => {
    const { engine } = setup();
    engine.protocol_param.info.version.protocol = protocol;
    expect(engine.getHeartbeatCommand(type)).toBe(poll);
  });

  it('has no poll for a type outside the catalogue', () => {
    expect(setup().engine.getHeartbeatCommand(99)).toBeNull();
  });

  it('restarts a running timer only when the interval changes', () => {
    const { log, engine } = setup();
    engine.start_heartbeat();
    engine.set_heartbeat_interval(20000);
    engine.set_heartbeat_interval(5000);
    expect(log.of('info')).toEqual(['启动心跳定时器，间隔: 20000ms', '停止心跳定时器', '启动心跳定时器，间隔: 5000ms']);
    engine.terminate();
  });
});
