import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { readRequest } from './operations';
import { ProtocolManager } from './ProtocolManager';
import type { CommandEntry } from './ProtocolManager';
import { FakeLink, itemDevice, recordingLogger, reply } from './testing/fakeLink';

let clock = 1_700_000_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  // Apart from the previous test by more than the shared disconnect notice spacing.
  clock += 60_000;
  vi.setSystemTime(clock);
});
afterEach(() => vi.useRealTimers());

function setup() {
  const link = new FakeLink();
  const log = recordingLogger();
  const notices: Array<[string, number | undefined]> = [];
  const fatal: string[] = [];
  const engine = new ProtocolManager(link, log, (key) => key, { warning: (text, ms) => notices.push([text, ms]) });
  engine.set_fatal_error_handler((m) => fatal.push(m));
  return { link, log, engine, notices, fatal };
}

const frame = (code: number, data: number[] = []) => build_frame(code, data);
const readOf = (code: number, index = 0) => build_frame(Command.WakeOrGetConfig, [code, index]);
const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

/** Queues one command and starts a run; resolves once its frame is on the link. */
async function awaiting(engine: ProtocolManager, entry: Partial<CommandEntry> & { sent_command: number[] }) {
  engine.push_command({ buff: readOf(entry.sent_command[0]), timeout_ms: 1000, max_retries: 0, ...entry });
  const run = engine.process_queue({ silent: true });
  await vi.advanceTimersByTimeAsync(50);
  return { run };
}

async function settle<T>(promise: Promise<T>, ms = 20_000): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}

describe('wake', () => {
  it('tries a silent device six times, 500 ms apart at 115200 baud, after the drain and settle pauses', async () => {
    const { link, log, engine } = setup();
    const started = Date.now();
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

describe('command queue', () => {
  it('ends the attempts at an error reply: a busy device is not asked again', async () => {
    const { link, log, engine } = setup();
    link.respond = () => [reply(Command.DevType, 20)];
    const { run } = await awaiting(engine, { sent_command: [Command.DevType], description: ['读取设备类型'], max_retries: 5 });
    expect(await settle(run)).toBe(false);
    expect(link.sent).toHaveLength(1);
    expect(engine.last_reply_errors).toEqual([{ command: Command.DevType, code: 20, label: '读取设备类型' }]);
    expect(log.of('warn')).toContain(
      '收到错误回复 RefCmd: 设备类型, Err: 20, 当前等待: [设备类型(0x03)], RX: [CE DE 01 03 14 16 EC ED]',
    );
  });

  it('counts a failed send as a failed attempt and tries again', async () => {
    const { link, log, engine } = setup();
    link.sendError = new Error('port closed');
    const { run } = await awaiting(engine, { sent_command: [Command.DevType], max_retries: 1 });
    expect(await settle(run)).toBe(false);
    expect(log.of('error').filter((e) => e === '发送失败: port closed')).toHaveLength(2);
    // Both attempts failed at once instead of waiting out their time-outs.
    expect(log.of('warn')).toContain('正在重试 (1/1)...');
  });

  it('refuses a second run while one is active; what was pushed goes out with the active run', async () => {
    const { link, log, engine } = setup();
    link.respond = (f) => (f[3] === Command.DevType ? [frame(Command.DevType, [1])] : [frame(Command.Sf, [7])]);
    const { run } = await awaiting(engine, { sent_command: [Command.DevType] });
    engine.push_command({ buff: readOf(Command.Sf), sent_command: [Command.Sf], max_retries: 0 });
    expect(await engine.process_queue()).toBe(false);
    expect(log.of('warn')).toContain('process_queue skipped: protocol queue is already processing');
    expect(await settle(run)).toBe(true);
    expect(link.sent.map((f) => f[3])).toEqual([Command.DevType, Command.Sf]);
    expect(await engine.process_queue()).toBe(false);
    expect(log.of('warn')).toContain('process_queue skipped: no pending command in queue');
  });

  it('clearing the pipeline fails the awaited reply at once without logging a command failure', async () => {
    const { log, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: [Command.DevType], timeout_ms: 10_000 });
    engine.clear_pipeline();
    await vi.advanceTimersByTimeAsync(0);
    expect(await run).toBe(false);
    expect(log.of('error')).toEqual([]);
    expect(engine.is_processing).toBe(false);
  });

  it('skips an optional command that fails and keeps the run successful', async () => {
    const { log, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: [Command.TimeoutOrder], description: ['批量读取: 超时配置'], optional_failure: true });
    expect(await settle(run)).toBe(true);
    expect(log.of('warn')).toContain('命令超时或失败: 批量读取: 超时配置，已按兼容项跳过');
  });

  it('publishes busy while a command is exchanged and idle when the run ends', async () => {
    const { link, engine } = setup();
    link.respond = () => [frame(Command.DevType, [1])];
    await settle((await awaiting(engine, { sent_command: [Command.DevType] })).run);
    expect(link.busy).toEqual([true, false, false]);
  });
});

describe('receive path', () => {
  it('passes the overflow warning on and reads the next frame after the reset', async () => {
    const { link, log, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: [Command.DevType] });
    // A header that never ends fills the buffer.
    link.deliver([0xce, 0xde, 0x05, ...new Array(4093).fill(0x11)]);
    link.deliver([0x22, ...frame(Command.DevType, [1])]);
    expect(log.of('warn')).toEqual(['缓冲区溢出，重置']);
    expect(await settle(run)).toBe(true);
    expect(engine.protocol_param.info.dev_type).toBe(1);
  });

  // Each case: what is awaited, the frame that arrives, the line it is logged with, and whether it ends the wait.
  it.each([
    {
      name: 'an asynchronous report updates the model and the read keeps waiting',
      sent: [Command.DevType],
      rx: frame(Command.DataPush, [1, 2, 3]),
      line: '[异步上报] RX=数据推送 与当前等待无关，继续等待 EXPECTED=[设备类型(0x03)]',
      done: false,
    },
    {
      name: 'a frame nobody asked for is a mismatch',
      sent: [Command.DevType],
      rx: frame(Command.Sf, [7]),
      line: '[协议不匹配] RX=SF EXPECTED=[设备类型(0x03)] PENDING=[读取] RETRY=0/0 TIMEOUT=1000ms QUEUE=0 TX=[CE DE 02 03 00 01 EC ED] RX=[CE DE 1C 07 1B EC ED] DATA=[07]',
      done: false,
    },
    {
      name: 'an error reply for another command is a mismatch too',
      sent: [Command.DevType],
      rx: reply(Command.Sf, 14),
      line: '[协议不匹配] RX=回复 EXPECTED=[设备类型(0x03)] PENDING=[读取] RETRY=0/0 TIMEOUT=1000ms QUEUE=0 TX=[CE DE 02 03 00 01 EC ED] RX=[CE DE 01 1C 0E 13 EC ED] DATA=[1C 0E]',
      done: false,
    },
    {
      name: 'the record of another index is held back',
      sent: [Command.RtuAnalog],
      matcher: { kind: 'rtu-single-index' as const, cmd: Command.RtuAnalog, index: 2 },
      rx: frame(Command.RtuAnalog, [1, ...new Array(17).fill(0)]),
      line: `[延迟索引回复] RX=RTU模拟量配置 与当前索引不匹配，继续等待 EXPECTED=[RTU模拟量配置(0xB3)] DATA=[01${' 00'.repeat(17)}]`,
      done: false,
    },
    {
      name: 'an acknowledgement of the awaited item completes it',
      sent: [Command.Region, Command.Channel],
      rx: reply(Command.Region, 0),
      line: '[Reply匹配] RefCmd=频率分组 Err=0 EXPECTED=[频率分组(0x80), 信道(0x1B)] PENDING=[读取]',
      done: true,
    },
    {
      name: 'a Batch without the awaited record keeps waiting',
      sent: [Command.RtuInput],
      matcher: { kind: 'rtu-single-index' as const, cmd: Command.RtuInput, index: 1 },
      rx: frame(Command.Batch, [5, Command.RtuInput, 0, 1, 1, 3]),
      line: '[批量回复未命中] 当前等待仍继续 EXPECTED=[RTU数字量配置(0xB4)]',
      done: false,
    },
  ])('$name', async ({ sent, rx, line, done, matcher }) => {
    const { link, log, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: sent, description: ['读取'], reply_matcher: matcher ?? null });
    link.deliver(rx);
    expect(log.lines.map((l) => l.text)).toContain(line);
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.current_pending === null).toBe(done);
    await settle(run);
  });

  it('a data push still reaches the model while a read waits', async () => {
    const { link, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: [Command.DevType] });
    link.deliver(frame(Command.DataPush, [1, 2, 3]));
    expect(engine.protocol_param.any_buffer).toEqual([1, 2, 3]);
    await settle(run);
  });

  it.each([
    [5_000, '[延迟指令] RX=设备类型 不属于当前等待，已忽略 CURRENT_EXPECTED=[SF(0x1C)] RX=[CE DE 03 01 02 EC ED]'],
    [13_000, '[协议不匹配] RX=设备类型'],
  ])('a DevType reply %i ms after its command gave up', async (after, line) => {
    const { link, log, engine } = setup();
    await settle((await awaiting(engine, { sent_command: [Command.DevType], timeout_ms: 300 })).run, 400);
    vi.advanceTimersByTime(after - 400);
    const { run } = await awaiting(engine, { sent_command: [Command.Sf], buff: readOf(Command.Sf) });
    link.deliver(frame(Command.DevType, [1]));
    expect(log.lines.some((l) => l.text.startsWith(line))).toBe(true);
    await settle(run);
  });

  it('a late acknowledgement of a finished command is ignored', async () => {
    const { link, log, engine } = setup();
    await settle((await awaiting(engine, { sent_command: [Command.Sf], timeout_ms: 300 })).run, 400);
    const { run } = await awaiting(engine, { sent_command: [Command.DevType] });
    await vi.advanceTimersByTimeAsync(0);
    link.deliver(reply(Command.Sf, 0));
    expect(log.of('info')).toContain(
      '[延迟回复] RefCmd=SF 不属于当前等待，已忽略 CURRENT_EXPECTED=[设备类型(0x03)] RX=[CE DE 01 1C 00 1D EC ED]',
    );
    expect(engine.current_pending).not.toBeNull();
    await settle(run);
  });

  it('waits for every channel of a multi-channel sensor and files each reply under its channel', async () => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Sht3x;
    const { run } = await awaiting(engine, { sent_command: [Command.WakeOrGetConfig, Command.SensorData] });
    const value = (v: number) => {
      const view = new DataView(new ArrayBuffer(4));
      view.setFloat32(0, v);
      return [DeviceType.Sht3x, ...new Uint8Array(view.buffer)];
    };
    link.deliver(frame(Command.SensorData, value(21.5)));
    expect(log.of('info')).toContain('[分段传感器回复] RX=传感器数据，继续等待后续通道');
    expect(engine.current_pending).not.toBeNull();
    link.deliver(frame(Command.SensorData, value(40)));
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.current_pending).toBeNull();
    expect(engine.protocol_param.sensor.data.map((d) => d.value)).toEqual([21.5, 40]);
    expect(await settle(run)).toBe(true);
  });

  it('fails a Batch reply in which an earlier entry carries an error, and does not retry it', async () => {
    const { link, engine } = setup();
    const items = [Command.Reply, Command.Class, 14, Command.Reply, Command.Sf, 0];
    link.respond = () => [frame(Command.Batch, [items.length, ...items])];
    const { run } = await awaiting(engine, {
      sent_command: [Command.Class, Command.Sf],
      description: ['工作模式', 'SF'],
      buff: frame(Command.Batch, [4, Command.Class, 1, Command.Sf, 7]),
      max_retries: 5,
    });
    expect(await settle(run)).toBe(false);
    expect(link.sent).toHaveLength(1);
    expect(engine.last_reply_errors).toEqual([{ command: Command.Class, code: 14, label: '工作模式' }]);
  });

  it('completes a Batch reply whose entries are all acknowledgements', async () => {
    const { link, engine } = setup();
    const items = [Command.Reply, Command.Class, 0, Command.Reply, Command.Sf, 0];
    link.respond = () => [frame(Command.Batch, [items.length, ...items])];
    const { run } = await awaiting(engine, { sent_command: [Command.Class, Command.Sf], buff: frame(Command.Batch, [4, Command.Class, 1, Command.Sf, 7]) });
    expect(await settle(run)).toBe(true);
    expect(engine.last_reply_errors).toEqual([]);
  });

  it('hands a frame split over three chunks on when its footer arrives', async () => {
    const { link, engine } = setup();
    const { run } = await awaiting(engine, { sent_command: [Command.DevEui] });
    const eui = frame(Command.DevEui, [0x70, 0xb3, 0xd5, 0x7e, 0xd0, 0x00, 0xec, 0xed]);
    link.deliver(eui.slice(0, 2));
    link.deliver(eui.slice(2, 9));
    expect(engine.current_pending).not.toBeNull();
    link.deliver(eui.slice(9));
    expect(await settle(run)).toBe(true);
    expect(engine.protocol_param.lorawan.dev_eui).toBe('70b3d57ed000eced');
  });
});

describe('operations, terminate and hand-over', () => {
  it('terminate fails the queued operations, lets the running one end on a cleared pipeline and stops the heartbeat', async () => {
    const { link, engine } = setup();
    engine.start_heartbeat();
    const running = engine.read_identity();
    const queued = [engine.wake_up(), engine.read_identity(), engine.wake_up()];
    const outcomes = queued.map((p) => p.then(() => 'resolved', (e: Error) => e.message));
    await vi.advanceTimersByTimeAsync(60);
    expect(link.sent).toHaveLength(1);
    engine.terminate();
    expect(await settle(outcomes[0].then(() => Promise.all(outcomes)))).toEqual(new Array(3).fill('protocol operation cancelled'));
    expect(await running).toBe(false);
    expect(link.sent).toHaveLength(1);
    expect(engine.heart_timer_handler).toBeNull();
    expect(engine.protocol_terminated).toBe(true);
    expect(link.busy.at(-1)).toBe(false);
    // A wake takes the engine out of the terminated state.
    link.respond = () => [reply(0)];
    expect(await settle(engine.wake_up())).toBe(true);
    expect(engine.protocol_terminated).toBe(false);
  });

  it('gives up an operation that waits 30 s behind a long one without disturbing it', async () => {
    const { engine } = setup();
    let release!: () => void;
    const long = engine.runProtocolOperation(() => new Promise<string>((r) => (release = () => r('long done'))));
    const starved = engine.runProtocolOperation(async () => 'never').catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await starved).toBe('protocol operation queue timeout');
    const next = engine.runProtocolOperation(async () => 'next ran');
    release();
    expect(await long).toBe('long done');
    expect(await settle(next, 0)).toBe('next ran');
  });

  it('drops received bytes and refuses work while incoming frames are suspended, and resumes', async () => {
    const { link, engine } = setup();
    engine.suspendIncomingFrames();
    link.deliver(frame(Command.DataPush, [9]));
    expect(engine.protocol_param.any_buffer).toEqual([]);
    expect(engine.receiver.pending).toEqual([]);
    expect(await settle(engine.wake_up().catch((e: Error) => e.message))).toBe('protocol operation cancelled');
    engine.push_command({ buff: readOf(Command.DevType), sent_command: [Command.DevType] });
    expect(await engine.process_queue()).toBe(false);
    expect(engine.pending_queue).toEqual([]);
    expect(link.sent).toEqual([]);

    engine.resumeIncomingFrames();
    expect(engine.heart_timer_handler).not.toBeNull();
    link.deliver(frame(Command.DataPush, [9]));
    expect(engine.protocol_param.any_buffer).toEqual([9]);
    link.respond = () => [reply(0)];
    expect(await settle(engine.wake_up())).toBe(true);
  });

  it('prepares an exclusive transfer: the running queue sends no more and new operations are cancelled', async () => {
    const { link, engine } = setup();
    engine.push_command({ buff: readOf(Command.DevType), sent_command: [Command.DevType], max_retries: 3, timeout_ms: 500 });
    engine.push_command({ buff: readOf(Command.Sf), sent_command: [Command.Sf] });
    const run = engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    const prepared = engine.prepareExclusiveTransfer();
    const refused = engine.wake_up().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(5_000);
    await prepared;
    expect(await run).toBe(false);
    expect(await refused).toBe('protocol operation cancelled');
    expect(link.sent).toHaveLength(1);
    engine.start_heartbeat();
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('reports when the queue does not end in time for the hand-over', async () => {
    const { engine } = setup();
    engine.push_command({ buff: readOf(Command.DevType), sent_command: [Command.DevType], max_retries: 0, timeout_ms: 5_000 });
    void engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    const prepared = engine.prepareExclusiveTransfer(1000).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await prepared).toBe('等待当前协议任务结束超时: 1000ms');
    await settle(Promise.resolve());
  });

  it('waits out a running LoRaWAN test answer before handing the link over', async () => {
    const { log, engine } = setup();
    engine.active_link_test = 'lorawan';
    let done = false;
    const prepared = engine.prepareExclusiveTransfer().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await prepared;
    expect(log.of('info')).toContain('等待终端 LoRaWAN 测试结束: 3000ms');
    expect(engine.active_link_test).toBeNull();
  });

  it('shows one disconnect notice when two links drop within 1500 ms, and terminates both engines', async () => {
    const a = setup();
    const b = setup();
    const notices: string[] = [];
    const translate = (key: string) => (key === 'common.disconnect' ? 'Device disconnected' : key);
    const engines = [a, b].map(({ link }) => new ProtocolManager(link, recordingLogger(), translate, { warning: (t) => notices.push(t) }));
    a.link.drop();
    vi.advanceTimersByTime(1000);
    b.link.drop();
    expect(notices).toEqual(['Device disconnected']);
    expect(engines.every((e) => e.protocol_terminated)).toBe(true);
    vi.advanceTimersByTime(1600);
    a.link.drop();
    expect(notices).toHaveLength(2);
  });
});

describe('heartbeat', () => {
  it('warns for ten missed polls, stops the protocol at the eleventh and calls the fatal handler once', async () => {
    const { log, engine, notices, fatal } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    await vi.advanceTimersByTimeAsync(30_000);
    const misses = log.of('warn').filter((w) => w.startsWith('心跳未收到回复'));
    expect(misses).toEqual(Array.from({ length: 10 }, (_, i) => `心跳未收到回复 (${i + 1}/10)`));
    const text = '连续超过 10 次心跳未收到回复，已停止协议';
    expect(log.of('warn')).toContain(text);
    expect(notices).toEqual([[text, 3000]]);
    expect(fatal).toEqual([text]);
    expect(engine.protocol_terminated).toBe(true);
    expect(engine.heart_timer_handler).toBeNull();
  });

  it('keeps the heartbeat when a foreground step gives up waiting for its poll', async () => {
    const { engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Sht3x;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    // The tick at 1 s polls the base information, then the sensor value with its 4 s time-out.
    await vi.advanceTimersByTimeAsync(1500);
    const suspended = engine.suspendHeartbeatForForegroundOp().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(2400);
    expect(await suspended).toBe('protocol queue busy');
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('resets the miss count when the device answers again', async () => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    engine.set_heartbeat_interval(1000);
    engine.start_heartbeat();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(engine.heartbeat_miss_count).toBeGreaterThan(0);
    link.respond = itemDevice({ devType: DeviceType.Dtu });
    await vi.advanceTimersByTimeAsync(1_000);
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
    await vi.advanceTimersByTimeAsync(0);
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
