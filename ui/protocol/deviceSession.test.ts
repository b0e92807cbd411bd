import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { applyDeviceTypeDefaults } from './codecs';
import { Command, DEVICE_CONFIG, DEVICE_INFO } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { ProtocolParam } from './generated/recordTypes';
import { readRequest } from './operations';
import type { SaveItem } from './ProtocolManager';
import { buildReadGroups } from './readPlan';
import { sensorChannelName } from './sensorChannels';
import { engineRig, readOf } from './testing/engineRig';
import { getCommonTimeoutMs } from './timeouts';
import { itemDevice, reply } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let clock: ManualClock;
beforeEach(() => {
  clock = new ManualClock();
});

const TEXTS: Record<string, string> = {
  'config.save_error_unsupported_fields': 'unsupported: {fields}',
  'config.save_error_field_detail': '{field} ({reason})',
  'config.save_error_multiple_fields': 'not saved: {items}',
  'config.save_error_unsupported': 'not supported',
  'config.save_error_busy': 'busy',
  'config.save_error_invalid_parameter': 'invalid value',
  'fields.sf': 'Spreading factor',
  'fields.class': 'Class',
  'fields.region': 'Region',
};
const translate = (key: string, params?: Record<string, unknown>) =>
  (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));

function setup(device?: Parameters<typeof itemDevice>[0]) {
  const responder = device ? itemDevice(device) : undefined;
  return { ...engineRig(clock, { translate, respond: responder }), writes: responder?.writes ?? [] };
}

/** The heartbeat's first poll comes 20 s after a read; the reads here end well before. */
async function settle<T>(promise: Promise<T>, ms = 10_000): Promise<T> {
  await clock.advance(ms);
  return promise;
}

const frame = (code: number, data: number[] = []) => build_frame(code, data);
const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

function model(type: number, protocol = '5'): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  p.info.version.protocol = protocol;
  applyDeviceTypeDefaults(p);
  return p;
}

const list = (code: number, indexes: number[]) => indexes.map((i) => `${code}:${i}`).join(' ');
const upTo = (n: number, from = 0) => Array.from({ length: n - from }, (_, i) => from + i);

/** The groups between the multicast group and the closing type and model groups. */
function middle(type: number, protocol = '5'): string[] {
  const groups = buildReadGroups(model(type, protocol));
  const names = groups.map((g) => g.name);
  expect(names.slice(0, 4)).toEqual(['基础信息', '地址信息', '密钥信息', 'LoRaWAN参数']);
  expect(names.slice(-2)).toEqual(['设备类型', '设备型号']);
  const multicast = names.indexOf('组播配置');
  return groups.slice(multicast + 1, -2).map((g) => `${g.name} ${g.commands.map(([c, i]) => `${c}:${i}`).join(' ')}`);
}

describe('wake', () => {
  it('tries a silent device six times, 500 ms apart at 115200 baud, after the drain and settle pauses', async () => {
    const { link, log, engine } = setup();
    const started = clock.now();
    const woke = await settle(engine.wake_up());
    expect(woke).toBe(false);
    expect(link.sent.map(bytesToHex)).toEqual(new Array(6).fill('CE DE 02 00 00 02 EC ED'));
    expect(link.sentAt[0] - started).toBe(180 + 50);
    expect(gaps(link.sentAt)).toEqual([500, 500, 500, 500, 500]);
    expect(log.of('warn').filter((w) => w.startsWith('正在重试'))).toEqual([1, 2, 3, 4, 5].map((n) => `正在重试 (${n}/5)...`));
    expect(log.of('error')).toEqual(['命令超时或失败: 唤醒设备']);
    expect(log.of('tx')[0]).toBe('发送数据: [唤醒设备] 期望回复: [唤醒或获取配置(0x02)] 超时:500ms 重试:0/5');
  });

  it.each([
    ['Reply [0]', [0], true, null],
    ['Reply [0, 0]', [0, 0], true, null],
    // "Not awake" is worth another try.
    ['Reply [0, 0x12]', [0, 0x12], false, 18],
  ])('%s answers the wake', async (_name, data, ok, recorded) => {
    const { link, engine } = setup();
    link.respond = () => [frame(Command.Reply, data)];
    expect(await settle(engine.wake_up())).toBe(ok);
    expect(link.sent).toHaveLength(ok ? 1 : 6);
    expect(engine.last_reply_errors.map((e) => e.code)).toEqual(recorded === null ? [] : [recorded]);
  });

  it('reports progress from 0 of 1 to 1 of 1 and leaves the heartbeat stopped', async () => {
    const { link, engine } = setup();
    const progress: string[] = [];
    engine.set_progress_callback((p) => progress.push(`${p.completed}/${p.total} ${p.description}`));
    link.respond = () => [reply(0)];
    await settle(engine.wake_up());
    expect(progress).toEqual(['0/1 ', '1/1 唤醒设备']);
    expect(engine.heart_timer_handler).toBeNull();
  });
});

describe('read requests', () => {
  it('reads the identity into a fresh model', async () => {
    const { link, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    link.respond = (f) => (bytesToHex(f) === bytesToHex(readRequestFrame(Command.DevEui)) ? [frame(Command.DevEui, [1, 2, 3, 4, 5, 6, 7, 8])] : []);
    expect(await settle(engine.read_identity())).toBe(true);
    expect(engine.protocol_param.info.dev_type).toBe(0);
    expect(engine.protocol_param.lorawan.dev_eui).toBe('0102030405060708');
  });
});

function readRequestFrame(code: number) {
  const r = readRequest(code);
  return build_frame(r.instr, r.data);
}

describe('read plan', () => {
  it.each([
    ['a sensor reads its channels with its type as index', DeviceType.Sht3x, [
      '超时配置 132:0', '传感器配置 68:0 69:0', '传感器周期配置 80:1', '传感器标定配置 81:1 82:1 83:1',
    ]],
    ['a smoke detector has no sensor settings', DeviceType.Smoke, ['超时配置 132:0']],
    ['a water leak sensor adds its device slots', DeviceType.WaterLeak, [
      '超时配置 132:0', `设备专属配置 ${DEVICE_CONFIG}:0`, '传感器配置 68:0 69:0', '传感器周期配置 80:12', '传感器标定配置 81:12 82:12 83:12',
    ]],
    ['a door magnet adds Bluetooth and its heartbeat period', DeviceType.DoorMagnet, [
      '超时配置 132:0', '传感器配置 68:0 69:0', '传感器周期配置 80:9', '传感器标定配置 81:9 82:9 83:9', '蓝牙配置 74:0', '心跳包周期配置 80:0',
    ]],
    ['an SOS caller adds Bluetooth and its event mode', DeviceType.Sos, ['超时配置 132:0', '蓝牙配置 74:0', '事件配置 160:0']],
    ['a sound-light alarm reads its heartbeat period', DeviceType.SoundLightAlarm, ['超时配置 132:0', '心跳包周期配置 80:0']],
    ['a DTU reads two serial ports and 17 script slots', DeviceType.Dtu, [
      '串口时序 68:0 69:0',
      `UART配置 ${[0, 1].map((p) => [64, 65, 66, 67].map((c) => `${c}:${p}`).join(' ')).join(' ')}`,
      '透传开关 70:0', '超时配置 132:0',
      `脚本开关 ${list(49, upTo(17))}`, `脚本端口 ${list(51, upTo(17))}`, `脚本周期 ${list(50, upTo(17))}`, `脚本内容 ${list(48, upTo(17, 1))}`,
    ]],
    ['an M6 DTU reads its one RS485 port and 9 slots', DeviceType.DtuM6, [
      '串口时序 68:0 69:0', 'UART配置 64:0 65:0 66:0 67:0', '透传开关 70:0', '超时配置 132:0',
      `脚本开关 ${list(49, upTo(9))}`, `脚本端口 ${list(51, upTo(9))}`, `脚本周期 ${list(50, upTo(9))}`, `脚本内容 ${list(48, upTo(9, 1))}`,
    ]],
    ['a K31 RTU reads its two outputs, two analogs and two inputs', DeviceType.RtuK31, [
      '串口时序 68:0 69:0',
      `UART配置 ${[0, 1].map((p) => [64, 65, 66, 67].map((c) => `${c}:${p}`).join(' ')).join(' ')}`,
      '透传开关 70:0', '超时配置 132:0',
      `脚本开关 ${list(49, upTo(5))}`, `脚本端口 ${list(51, upTo(5))}`, `脚本周期 ${list(50, upTo(5))}`, `脚本内容 ${list(48, upTo(5, 1))}`,
      `脚本事件触发配置 ${list(53, upTo(5))}`, 'RTU基础配置 176:0', 'RTU继电器通用配置 177:0 177:1',
      `RTU继电器联动配置 ${list(178, upTo(8))}`, 'RTU模拟量配置 179:0 179:2', 'RTU数字输入配置 180:0 180:1',
    ]],
  ])('%s', (_name, type, groups) => {
    expect(middle(type)).toEqual(groups);
  });

  it('reads the extended items one group each and the multicast delay from protocol 6 on', () => {
    const names = buildReadGroups(model(DeviceType.Sht3x)).map((g) => g.name);
    expect(names.slice(4, 15)).toEqual([
      '扩展参数: 频率模式', '扩展参数: 扩展频率', '扩展参数: 休眠使能', '扩展参数: 快速', '扩展参数: 热加载', '扩展参数: 简单FCNT',
      '扩展参数: 窗口', '扩展参数: RX连续', '扩展参数: 频率分组', '扩展参数: 信道活动检测', '扩展参数: FCNT上行保持',
    ]);
    const multicast = (protocol: string) => buildReadGroups(model(DeviceType.Dtu, protocol)).find((g) => g.name === '组播配置')?.commands;
    expect(multicast('5')).toEqual([[96, 0], [97, 0]]);
    expect(multicast('6')).toEqual([[96, 0], [97, 0], [98, 0]]);
  });

  it('packs a DTU\'s 16 script texts four to a Batch frame and sends each RTU record alone', () => {
    const { engine } = setup();
    const dtu = engine.buildReadFrames(model(DeviceType.Dtu)).find((g) => g.name === '脚本内容')!;
    expect(dtu.frames.map((f) => f.commands.length)).toEqual([4, 4, 4, 4]);
    expect(dtu.frames.every((f) => f.buff[2] === Command.Batch)).toBe(true);
    const rtu = engine.buildReadFrames(model(DeviceType.RtuK31)).filter((g) => g.name.startsWith('RTU'));
    expect(rtu.flatMap((g) => g.frames).every((f) => f.commands.length === 1 && f.buff[2] === Command.WakeOrGetConfig)).toBe(true);
    expect(rtu.flatMap((g) => g.frames)).toHaveLength(1 + 2 + 8 + 2 + 2);
  });
});

describe('full read', () => {
  it('reads a sensor with the type and base information first, then the plan frame by frame, and starts the heartbeat', async () => {
    const { link, engine } = setup({ devType: DeviceType.Sht3x, items: { [DEVICE_INFO]: [0x51, 0x34, 0x31, 0, 0, 0, 0, 0] } });
    const progress: Array<[number, number]> = [];
    engine.set_progress_callback((p) => progress.push([p.completed, p.total]));
    expect(await settle(engine.read_data())).toBe(true);

    const plan = engine.buildReadFrames(model(DeviceType.Sht3x)).flatMap((g) => g.frames.map((f) => bytesToHex(f.buff)));
    const expected = [
      bytesToHex(build_frame(Command.WakeOrGetConfig, [Command.DevType, 0])),
      bytesToHex(build_frame(Command.WakeOrGetConfig, [Command.BaseInfo, 0])),
      ...plan,
    ];
    expect(link.sent.map(bytesToHex)).toEqual(expected);
    expect(progress[0]).toEqual([1, plan.length + 1]);
    expect(progress.at(-1)).toEqual([plan.length + 1, plan.length + 1]);
    expect(engine.heart_timer_handler).not.toBeNull();
    expect(engine.protocol_param.info.dev_type).toBe(DeviceType.Sht3x);
    expect((engine.protocol_param as ProtocolParam & { device_model?: string }).device_model).toBe('Q41');
    // Both channels of each calibration item were answered in the one Batch reply.
    expect(engine.protocol_param.sensor.data).toHaveLength(2);
    engine.terminate();
  });

  it('skips the optional items a device does not answer but fails on a required one, sending the rest', async () => {
    const { link, log, engine } = setup({ devType: DeviceType.Smoke, mute: [Command.TimeoutOrder, DEVICE_INFO, Command.Debug] });
    expect(await settle(engine.read_data())).toBe(false);
    const sentOf = (code: number) => link.sent.filter((f) => f[2] === Command.WakeOrGetConfig && f[3] === code).length;
    expect([sentOf(Command.TimeoutOrder), sentOf(DEVICE_INFO), sentOf(Command.Debug)]).toEqual([3, 1, 6]);
    expect(log.of('warn')).toContain('命令超时或失败: 批量读取: 超时配置，已按兼容项跳过');
    expect(log.of('error')).toEqual(['命令超时或失败: 批量读取: 基础信息']);
    expect(sentOf(Command.DevType)).toBe(2);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('sends nothing more and leaves the heartbeat stopped when the device type is not read', async () => {
    const { link, engine } = setup({ devType: DeviceType.Sht3x, mute: [Command.DevType] });
    expect(await settle(engine.read_data())).toBe(false);
    expect(link.sent).toHaveLength(6);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it.each([
    [115200, Command.DevType],
    [1200, Command.DevType],
    [1200, Command.BaseInfo],
  ])('waits for the %i-baud reply time of item %i before asking again', async (baud, code) => {
    const { link, log, engine } = setup({ devType: DeviceType.Sht3x, mute: [code] });
    link.currentBaudRate = baud;
    expect(await settle(engine.read_data(), 20_000)).toBe(false);
    const wait = getCommonTimeoutMs({ buff: readOf(code), commands: [readRequest(code)] }, 'read', link);
    // A BaseInfo reply of 13 bytes alone takes over 100 ms at 1200 baud.
    expect(wait).toBeGreaterThan(baud === 1200 ? 400 : 300);
    const asked = link.sent.map((f, i) => [f, link.sentAt[i]] as const).filter(([f]) => f[3] === code).map(([, at]) => at);
    expect(asked).toHaveLength(6);
    expect(gaps(asked).every((g) => g >= wait && g < wait + 100)).toBe(true);
    expect(log.of('tx').filter((l) => l.includes(`超时:${wait}ms`))).toHaveLength(6);
  });
});

const item = (instr: number, index = 0, labels: string[] = []): SaveItem => ({ instr, index, labels });

describe('save', () => {
  it('sends one Batch frame for the plain items and an RTU record alone after it', () => {
    const { engine } = setup();
    const edited = model(DeviceType.RtuK31);
    const plain = [Command.JoinNet, Command.Class, Command.Ack, Command.Adr, Command.Sf, Command.SendPower, Command.JoinAgainCount,
      Command.NbTrials, Command.SleepEnable, Command.Fast, Command.HotLoad];
    const frames = engine.build_save_data_commands([...plain.map((c) => item(c)), item(Command.RtuBase)], edited);
    expect(frames).toHaveLength(2);
    expect(frames[0].startsWith(`CE DE FF ${(22).toString(16).toUpperCase()}`)).toBe(true);
    expect(frames[1].startsWith('CE DE B0')).toBe(true);
  });

  it('reads the channels back in the same frame after a region write', () => {
    const { engine } = setup();
    const edited = model(DeviceType.Sht3x);
    edited.info.region = 1;
    expect(engine.build_save_data_commands([item(Command.Region)], edited)).toEqual([
      bytesToHex(build_frame(Command.Batch, [5, Command.Region, 1, Command.WakeOrGetConfig, Command.Channel, 0])),
    ]);
  });

  it('has nothing to send without items: no frames, and a save that sends nothing fails', async () => {
    const { link, engine } = setup();
    expect(engine.build_save_data_commands([], model(DeviceType.Sht3x))).toEqual([]);
    expect(await settle(engine.save_data([], model(DeviceType.Sht3x)))).toBe(false);
    expect(link.sent).toEqual([]);
  });

  it('refuses a collection plan the device cannot take before anything is sent', async () => {
    const { link, engine } = setup();
    const saved = engine.save_data([item(Command.Sf), item(Command.DtuRoundControl)], model(DeviceType.Dtu, '7')).catch((e: Error) => e.message);
    expect(await settle(saved)).toBe('DTU round requires protocol 7 or newer and confirmed capabilities');
    expect(link.sent).toEqual([]);
  });

  it('writes the items from a copy of the edited model, names them by their labels and restores the heartbeat', async () => {
    const { log, engine, writes } = setup({ devType: DeviceType.Sht3x });
    const edited = model(DeviceType.Sht3x);
    edited.lorawan.sf = 9;
    edited.lorawan.class_mode = 2;
    engine.start_heartbeat();
    expect(await settle(engine.save_data([item(Command.Sf, 0, ['fields.sf']), item(Command.Class, 0, ['fields.class'])], edited))).toBe(true);
    expect(writes).toEqual([[Command.Sf, [9]], [Command.Class, [2]]]);
    expect(log.of('tx')[0]).toMatch(/^发送数据: \[Spreading factor,Class\] 期望回复: \[SF\(0x1C\), 工作模式\(0x17\)\]/);
    expect(engine.heart_timer_handler).not.toBeNull();
    expect(engine.get_last_save_error_message()).toBeNull();
    engine.terminate();
  });

  it('keeps the acknowledged values in its model, so that a later published reply carries them', async () => {
    const { link, engine } = setup({ devType: DeviceType.Sht3x });
    expect(await settle(engine.read_data())).toBe(true);
    const edited = new ProtocolParam(JSON.parse(JSON.stringify(engine.protocol_param)));
    edited.lorawan.adr = !engine.protocol_param.lorawan.adr;
    edited.lorawan.channel.end = 40;
    const humidity = (edited.sensor as unknown as Record<string, { up: number }>)[sensorChannelName(DeviceType.Sht3x, 1)!];
    humidity.up = 77.5;
    const items = [item(Command.Adr), item(Command.Channel), item(Command.UpDown, 1)];
    expect(await settle(engine.save_data(items, edited))).toBe(true);
    expect([link.lastParam?.lorawan.adr, link.lastParam?.lorawan.channel.end, link.lastParam?.sensor.data[1].up]).toEqual([edited.lorawan.adr, 40, 77.5]);
    expect(engine.protocol_param.lorawan.channel.start).toBe(edited.lorawan.channel.start);
    engine.terminate();
  });

  const tail = Array.from({ length: 28 }, (_, i) => i + 1);
  it.each([
    ['all zero: the read bytes go back unchanged', [0, 0, 0, 0, ...tail], [0, 0, 0, 0, ...tail]],
    ['one legacy byte: only that byte changes', [30, 0, 0, 0, ...tail], [7, 0, 0, 0, ...tail]],
    ['a range: the edited range', [0, 5, 0, 20, ...tail], [0, 7, 0, 9, ...tail]],
  ])('writes the activation back-off of a copy of the read model in the layout it was read in, %s', async (_name, read, written) => {
    const { engine } = setup({ devType: DeviceType.Sht3x, items: { [Command.TimeoutOrder]: read } });
    expect(await settle(engine.read_data())).toBe(true);
    const edited = new ProtocolParam(JSON.parse(JSON.stringify(engine.protocol_param)));
    Object.assign(edited.timeout, { activate_backoff_min: 7, activate_backoff_max: 9 });
    expect(engine.build_save_data_commands([item(Command.TimeoutOrder)], edited)).toEqual([
      bytesToHex(build_frame(Command.TimeoutOrder, written)),
    ]);
    engine.terminate();
  });

  it('keeps the values from before a refused save', async () => {
    const { engine } = setup({ devType: DeviceType.Sht3x, errors: { [Command.Sf]: 14 } });
    engine.protocol_param.lorawan.sf = 7;
    const edited = model(DeviceType.Sht3x);
    edited.lorawan.sf = 9;
    expect(await settle(engine.save_data([item(Command.Sf)], edited))).toBe(false);
    expect(engine.protocol_param.lorawan.sf).toBe(7);
  });

  it('fails a refused write at its first attempt', async () => {
    const { link, engine } = setup({ devType: DeviceType.Sht3x, errors: { [Command.Sf]: 14 } });
    expect(await settle(engine.save_data([item(Command.Sf, 0, ['fields.sf'])], model(DeviceType.Sht3x)))).toBe(false);
    expect(link.sent).toHaveLength(1);
    expect(engine.get_last_save_error_message()).toBe('Spreading factor (invalid value)');
  });

  it.each([
    ['every item unsupported', { [Command.Sf]: 19, [Command.Class]: 9 }, 'unsupported: Spreading factor、Class'],
    ['unsupported and busy', { [Command.Sf]: 19, [Command.Class]: 20 }, 'not saved: Spreading factor (not supported)、Class (busy)'],
    ['only the first of the batch refused', { [Command.Sf]: 20 }, 'Spreading factor (busy)'],
  ])('names the failed fields when %s', async (_name, errors, message) => {
    const { engine } = setup({ devType: DeviceType.Sht3x, errors });
    const items = [item(Command.Sf, 0, ['fields.sf']), item(Command.Class, 0, ['fields.class'])];
    expect(await settle(engine.save_data(items, model(DeviceType.Sht3x)))).toBe(false);
    expect(engine.get_last_save_error_message()).toBe(message);
  });
});

describe('keys in the log', () => {
  const key = [0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c];
  const spaced = bytesToHex(key);
  const nwk = [...key].reverse();

  it('never shows a read or written key, yet the model holds it', async () => {
    const { link, log, engine, writes } = setup({
      devType: DeviceType.Smoke,
      items: { [Command.AppKey]: key, [Command.NwsKey]: nwk, [Command.MulticastCfg]: [1, 2, 3, 0, 0, 0, 1, ...key, ...nwk] },
    });
    expect(await settle(engine.read_data())).toBe(true);
    expect(engine.protocol_param.lorawan.app_key).toBe('2b7e151628aed2a6abf7158809cf4f3c');
    expect(engine.protocol_param.lorawan.multicast.appskey).toBe('2b7e151628aed2a6abf7158809cf4f3c');

    const edited = new ProtocolParam({ ...engine.protocol_param });
    expect(await settle(engine.save_data([item(Command.AppKey), item(Command.Sf)], edited))).toBe(true);
    expect(await settle(engine.save_data([item(Command.NwsKey)], edited))).toBe(true);
    expect(writes.map(([code, data]) => [code, data.length])).toEqual([[Command.AppKey, 16], [Command.Sf, 1], [Command.NwsKey, 16]]);
    // A key frame on its own, as a device may send it unasked.
    link.deliver(build_frame(Command.AppKey, key));
    engine.terminate();

    const text = log.all();
    expect(text).not.toContain(spaced);
    expect(text).not.toContain(bytesToHex(nwk));
    expect(text).toContain(`(Data: ${'** '.repeat(15)}**)`);
    // Two key writes sent and one key frame received.
    expect(log.lines.filter((l) => l.hex?.includes('** ** **'))).toHaveLength(3);
  });
});
