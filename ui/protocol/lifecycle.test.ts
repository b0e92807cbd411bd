import { beforeEach, describe, expect, it } from 'vitest';

import { Command } from './commands';
import { build_frame } from './frame';
import { ProtocolManager } from './ProtocolManager';
import { engineRig, readOf } from './testing/engineRig';
import { recordingLogger, reply } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let start = 1_700_000_000_000;
let clock: ManualClock;
beforeEach(() => {
  // Apart from the previous test by more than the disconnect notice spacing all engines share.
  start += 60_000;
  clock = new ManualClock(start);
});

const setup = () => engineRig(clock);

async function settle<T>(promise: Promise<T>, ms = 20_000): Promise<T> {
  await clock.advance(ms);
  return promise;
}

const frame = (code: number, data: number[] = []) => build_frame(code, data);

describe('operations, terminate and hand-over', () => {
  it('terminate fails the queued operations, lets the running one end on a cleared pipeline and stops the heartbeat', async () => {
    const { link, engine } = setup();
    engine.start_heartbeat();
    const running = engine.read_identity();
    const queued = [engine.wake_up(), engine.read_identity(), engine.wake_up()];
    const outcomes = queued.map((p) => p.then(() => 'resolved', (e: Error) => e.message));
    await clock.advance(60);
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
    await clock.advance(30_000);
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
    await clock.advance(60);
    const prepared = engine.prepareExclusiveTransfer();
    const refused = engine.wake_up().catch((e: Error) => e.message);
    await clock.advance(5_000);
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
    await clock.advance(60);
    const prepared = engine.prepareExclusiveTransfer(1000).catch((e: Error) => e.message);
    await clock.advance(1000);
    expect(await prepared).toBe('等待当前协议任务结束超时: 1000ms');
    await settle(Promise.resolve());
  });

  it('waits out a running LoRaWAN test answer before handing the link over', async () => {
    const { log, engine } = setup();
    engine.active_link_test = 'lorawan';
    let done = false;
    const prepared = engine.prepareExclusiveTransfer().then(() => (done = true));
    await clock.advance(2_999);
    expect(done).toBe(false);
    await clock.advance(1);
    await prepared;
    expect(log.of('info')).toContain('等待终端 LoRaWAN 测试结束: 3000ms');
    expect(engine.active_link_test).toBeNull();
  });

  it('shows one disconnect notice when two links drop within 1500 ms, and terminates both engines', async () => {
    const a = setup();
    const b = setup();
    const notices: string[] = [];
    const translate = (key: string) => (key === 'common.disconnect' ? 'Device disconnected' : key);
    const engines = [a, b].map(
      ({ link }) => new ProtocolManager(link, recordingLogger(), translate, { warning: (t) => notices.push(t) }, { clock }),
    );
    a.link.drop();
    await clock.advance(1000);
    b.link.drop();
    expect(notices).toEqual(['Device disconnected']);
    expect(engines.every((e) => e.protocol_terminated)).toBe(true);
    await clock.advance(1600);
    a.link.drop();
    expect(notices).toHaveLength(2);
  });
});
