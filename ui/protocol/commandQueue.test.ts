import { beforeEach, describe, expect, it } from 'vitest';

import { Command } from './commands';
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

describe('command queue', () => {
  it('ends the attempts at an error reply: a busy device is not asked again', async () => {
    const { link, log, engine } = setup();
    link.respond = () => [reply(Command.DevType, 20)];
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType], description: ['读取设备类型'], max_retries: 5 });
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
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType], max_retries: 1 });
    expect(await settle(run)).toBe(false);
    expect(log.of('error').filter((e) => e === '发送失败: port closed')).toHaveLength(2);
    // Both attempts failed at once instead of waiting out their time-outs.
    expect(log.of('warn')).toContain('正在重试 (1/1)...');
  });

  it('refuses a second run while one is active; what was pushed goes out with the active run', async () => {
    const { link, log, engine } = setup();
    link.respond = (f) => (f[3] === Command.DevType ? [frame(Command.DevType, [1])] : [frame(Command.Sf, [7])]);
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType] });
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
    const { run } = await awaiting(engine, clock, { sent_command: [Command.DevType], timeout_ms: 10_000 });
    engine.clear_pipeline();
    await clock.advance(0);
    expect(await run).toBe(false);
    expect(log.of('error')).toEqual([]);
    expect(engine.is_processing).toBe(false);
  });

  it('skips an optional command that fails and keeps the run successful', async () => {
    const { log, engine } = setup();
    const { run } = await awaiting(engine, clock, { sent_command: [Command.TimeoutOrder], description: ['批量读取: 超时配置'], optional_failure: true });
    expect(await settle(run)).toBe(true);
    expect(log.of('warn')).toContain('命令超时或失败: 批量读取: 超时配置，已按兼容项跳过');
  });

  it('publishes busy while a command is exchanged and idle when the run ends', async () => {
    const { link, engine } = setup();
    link.respond = () => [frame(Command.DevType, [1])];
    await settle((await awaiting(engine, clock, { sent_command: [Command.DevType] })).run);
    expect(link.busy).toEqual([true, false, false]);
  });
});
