import { beforeEach, describe, expect, it } from 'vitest';

import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { awaiting, engineRig, readOf } from './testing/engineRig';
import { reply } from './testing/fakeLink';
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

const frame = (code: number, data: number[] = []) => build_frame(code, data);
const f32 = (v: number) => {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, v);
  return [...new Uint8Array(view.buffer)];
};

describe('receive path', () => {
  it('passes the overflow warning on and reads the next frame after the reset', async () => {
    const { link, log, engine } = setup();
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType] });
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
    const { run } = await awaiting(engine, clock, { sent_command: sent, description: ['读取'], reply_matcher: matcher ?? null });
    link.deliver(rx);
    expect(log.lines.map((l) => l.text)).toContain(line);
    await clock.advance(0);
    expect(engine.current_pending === null).toBe(done);
    await settle(run);
  });

  it('a data push still reaches the model while a read waits', async () => {
    const { link, engine } = setup();
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType] });
    link.deliver(frame(Command.DataPush, [1, 2, 3]));
    expect(engine.protocol_param.any_buffer).toEqual([1, 2, 3]);
    await settle(run);
  });

  it.each([
    [5_000, '[延迟指令] RX=设备类型 不属于当前等待，已忽略 CURRENT_EXPECTED=[SF(0x1C)] RX=[CE DE 03 01 02 EC ED]'],
    [13_000, '[协议不匹配] RX=设备类型'],
  ])('a DevType reply %i ms after its command gave up', async (after, line) => {
    const { link, log, engine } = setup();
    await settle((await awaiting(engine, clock, { sent_command: [Command.DevType], timeout_ms: 300 })).run, 400);
    await clock.advance(after - 400);
    const { run } = await awaiting(engine, clock, { sent_command: [Command.Sf], buff: readOf(Command.Sf) });
    link.deliver(frame(Command.DevType, [1]));
    expect(log.lines.some((l) => l.text.startsWith(line))).toBe(true);
    await settle(run);
  });

  it('a late acknowledgement of a finished command is ignored', async () => {
    const { link, log, engine } = setup();
    await settle((await awaiting(engine, clock, { sent_command: [Command.Sf], timeout_ms: 300 })).run, 400);
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType] });
    await clock.advance(0);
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
    const { run } = await awaiting(engine, clock, { sent_command: [Command.WakeOrGetConfig, Command.SensorData] });
    const value = (v: number) => {
      const view = new DataView(new ArrayBuffer(4));
      view.setFloat32(0, v);
      return [DeviceType.Sht3x, ...new Uint8Array(view.buffer)];
    };
    link.deliver(frame(Command.SensorData, value(21.5)));
    expect(log.of('info')).toContain('[分段传感器回复] RX=传感器数据，继续等待后续通道');
    expect(engine.current_pending).not.toBeNull();
    link.deliver(frame(Command.SensorData, value(40)));
    await clock.advance(0);
    expect(engine.current_pending).toBeNull();
    expect(engine.protocol_param.sensor.data.map((d) => d.value)).toEqual([21.5, 40]);
    expect(await settle(run)).toBe(true);
  });

  // The calibration reads of a two-channel sensor travel in one Batch; the device may answer all
  // channels in one Batch or one Batch per channel. Either way the wait ends with the last channel.
  it.each([
    ['one Batch per channel', [[0], [1]]],
    ['all channels in one Batch', [[0, 1]]],
  ])('waits for every channel of a calibration read answered in %s', async (_name, batches) => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Sht3x;
    const bias = [0.25, 2];
    const { run } = await awaiting(engine, clock, {
      sent_command: [Command.Liner, Command.Bias],
      buff: frame(Command.Batch, [6, Command.WakeOrGetConfig, Command.Liner, 1, Command.WakeOrGetConfig, Command.Bias, 1]),
    });
    for (const [i, channels] of batches.entries()) {
      const items = channels.flatMap((c) => [Command.Liner, DeviceType.Sht3x, ...f32(1), ...f32(c - 1)]);
      items.push(...channels.flatMap((c) => [Command.Bias, DeviceType.Sht3x, ...f32(bias[c])]));
      link.deliver(frame(Command.Batch, [items.length, ...items]));
      await clock.advance(0);
      const last = i === batches.length - 1;
      expect(engine.current_pending === null).toBe(last);
      if (!last) expect(log.of('info')).toContain('[分段传感器回复] RX=批次，继续等待后续通道');
    }
    expect(await settle(run)).toBe(true);
    expect(engine.protocol_param.sensor.data.map((d) => [d.k, d.b, d.vtp])).toEqual([
      [1, -1, 0.25],
      [1, 0, 2],
    ]);
  });

  // A two-channel sensor answers its calibration Batch with one Batch per channel, and the frames
  // carry no channel number. `answers[k]` says when (ms after request k was sent) each channel's
  // Batch goes out; the last row holds for the later requests. An attempt times out after 300 ms.
  // A DevType read follows, answered after 500 ms, so that a late channel may land in it.
  describe('per-channel answers spread over a time-out', () => {
    const CHANNELS = [
      { up: 60, down: -20, vtp: 0.25 },
      { up: 90, down: 10, vtp: 2 },
    ];
    const channelBatch = (c: number) => {
      const { up, down, vtp } = CHANNELS[c];
      const items = [Command.UpDown, DeviceType.Sht3x, ...f32(up), ...f32(down), Command.Bias, DeviceType.Sht3x, ...f32(vtp)];
      return frame(Command.Batch, [items.length, ...items]);
    };
    const stored = (engine: ReturnType<typeof setup>['engine']) =>
      engine.protocol_param.sensor.data.map((d) => ({ up: d.up, down: d.down, vtp: d.vtp }));

    it.each([
      { name: "the first answer's second channel comes after the time-out, before the retry is answered", answers: [[0, 350], [100, 100]], ok: true },
      { name: "the first answer's second channel comes once the retry has been answered", answers: [[0, 900], [0, 0]], ok: true },
      { name: 'the whole first answer comes just after the retry has been answered', answers: [[305, 305], [0, 0]], ok: true },
      { name: 'the second channel always comes after the time-out', answers: [[0, 450]], ok: false },
    ])('$name: no channel is stored under another', async ({ answers, ok }) => {
      const { link, engine } = setup();
      engine.protocol_param.info.dev_type = DeviceType.Sht3x;
      let requests = 0;
      link.respond = (sent) => {
        if (sent[2] === Command.Batch) {
          const at = answers[Math.min(requests++, answers.length - 1)];
          at.forEach((ms, c) => clock.setTimer(() => link.deliver(channelBatch(c)), ms));
        } else clock.setTimer(() => link.deliver(frame(Command.DevType, [DeviceType.Sht3x])), 500);
      };
      const read = [Command.WakeOrGetConfig, Command.UpDown, DeviceType.Sht3x, Command.WakeOrGetConfig, Command.Bias, DeviceType.Sht3x];
      engine.push_command({ buff: frame(Command.Batch, [read.length, ...read]), sent_command: [Command.UpDown, Command.Bias], timeout_ms: 300 });
      engine.push_command({ buff: readOf(Command.DevType), sent_command: [Command.DevType], timeout_ms: 1000, max_retries: 0 });
      const run = engine.process_queue({ silent: true });
      await settle(run);
      expect(engine.current_pending).toBeNull();
      expect(await run).toBe(ok);
      expect(stored(engine)).toEqual(CHANNELS);
    });
  });

  // Sensor readings delivered in one chunk: a reading the awaited answer does not account for has
  // a known channel only on a device with one.
  it.each([
    { name: 'a one-channel sensor, nothing awaited', type: DeviceType.Ds18b20, awaited: null, readings: [21.5], stored: [21.5], dropped: 0 },
    { name: 'a two-channel sensor, nothing awaited', type: DeviceType.Sht3x, awaited: null, readings: [21.5], stored: [], dropped: 1 },
    { name: 'a two-channel sensor, another item awaited', type: DeviceType.Sht3x, awaited: Command.DevType, readings: [21.5], stored: [], dropped: 1 },
    { name: 'a one-channel sensor answering its read twice', type: DeviceType.Ds18b20, awaited: Command.SensorData, readings: [21.5, 22], stored: [22], dropped: 0 },
    { name: 'a two-channel sensor answering its read with three readings', type: DeviceType.Sht3x, awaited: Command.SensorData, readings: [21.5, 40, 22], stored: [21.5, 40], dropped: 1 },
  ])('sensor readings of $name', async ({ type, awaited, readings, stored, dropped }) => {
    const { link, log, engine } = setup();
    engine.protocol_param.info.dev_type = type;
    const run = awaited === null ? null : (await awaiting(engine, clock, { sent_command: [awaited] })).run;
    link.deliver(readings.flatMap((v) => frame(Command.SensorData, [type, ...f32(v)])));
    expect(engine.protocol_param.sensor.data.map((d) => d.value)).toEqual(stored);
    expect(log.of('warn').filter((l) => l === '[通道未知] RX=传感器数据 无法确定所属传感器通道，未写入')).toHaveLength(dropped);
    if (run) await settle(run);
  });

  it('completes a Batch of sensor write acknowledgements at once', async () => {
    const { link, engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Sht3x;
    const items = [Command.Reply, Command.Liner, 0, Command.Reply, Command.Bias, 0];
    const { run } = await awaiting(engine, clock, { sent_command: [Command.Liner, Command.Bias] });
    link.deliver(frame(Command.Batch, [items.length, ...items]));
    await clock.advance(0);
    expect(engine.current_pending).toBeNull();
    expect(await settle(run)).toBe(true);
  });

  it('fails a Batch reply in which an earlier entry carries an error, and does not retry it', async () => {
    const { link, engine } = setup();
    const items = [Command.Reply, Command.Class, 14, Command.Reply, Command.Sf, 0];
    link.respond = () => [frame(Command.Batch, [items.length, ...items])];
    const { run } = await awaiting(engine, clock, {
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
    const { run } = await awaiting(engine, clock, { sent_command: [Command.Class, Command.Sf], buff: frame(Command.Batch, [4, Command.Class, 1, Command.Sf, 7]) });
    expect(await settle(run)).toBe(true);
    expect(engine.last_reply_errors).toEqual([]);
  });

  // A Batch carries no sign of the exchange it answers; without a matcher any Batch ends the wait,
  // except one that answers only what lately gave up.
  it.each([
    ['answers only what lately gave up', [Command.DevType, 1, Command.Sf, 7], null],
    ['answers the awaited code', [Command.DevType, 1, Command.Class, 2], true],
    ['answers codes nobody asked for', [Command.SendPower, 20], true],
    ['acknowledges what lately gave up, with an error', [Command.Reply, Command.Sf, 14], null],
  ] as const)('a Batch that %s while a wait with no matcher runs', async (_name, items, outcome) => {
    const { link, log, engine } = setup();
    const first = { sent_command: [Command.DevType, Command.Sf], buff: frame(Command.Batch, [4, Command.DevType, 0, Command.Sf, 0]), timeout_ms: 300 };
    await settle((await awaiting(engine, clock, first)).run, 400);
    const { run } = await awaiting(engine, clock, { sent_command: [Command.Class], timeout_ms: 2000 });
    link.deliver(frame(Command.Batch, [items.length, ...items]));
    await clock.advance(0);
    if (outcome === null) {
      expect(engine.current_pending).not.toBeNull();
      expect(log.of('info').some((l) => l.startsWith('[延迟指令] RX=批次'))).toBe(true);
      link.deliver(frame(Command.Class, [2]));
      await clock.advance(0);
    }
    expect(engine.current_pending).toBeNull();
    expect(await settle(run)).toBe(true);
  });

  it('hands a frame split over three chunks on when its footer arrives', async () => {
    const { link, engine } = setup();
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevEui] });
    const eui = frame(Command.DevEui, [0x70, 0xb3, 0xd5, 0x7e, 0xd0, 0x00, 0xec, 0xed]);
    link.deliver(eui.slice(0, 2));
    link.deliver(eui.slice(2, 9));
    expect(engine.current_pending).not.toBeNull();
    link.deliver(eui.slice(9));
    expect(await settle(run)).toBe(true);
    expect(engine.protocol_param.lorawan.dev_eui).toBe('70b3d57ed000eced');
  });
});
