import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { Script, ScriptPort } from './generated/recordTypes';
import { engineRig } from './testing/engineRig';
import { reply, STARTUP, startupDevice } from './testing/fakeLink';
import type { Responder } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let clock: ManualClock;
beforeEach(() => {
  clock = new ManualClock();
});

const setup = (devType: number, respond: Responder = () => {}) => engineRig(clock, { devType, respond });

async function settle<T>(promise: Promise<T>, ms = 30_000): Promise<T> {
  await clock.advance(ms);
  return promise;
}

const { PUSH, RESULT, POLL, TEST } = STARTUP;

describe('LoRaWAN link test', () => {
  it('stores the signal of the result and keeps late answers out for the guard time', async () => {
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice([], [RESULT]));
    expect(await settle(engine.lorawan_link_test(), 5000)).toBe(true);
    expect(engine.protocol_param.link_test.lorawan).toMatchObject({ status: 'success', rssi: -80, snr: -7, sf: 7 });
    expect(link.sent.map(bytesToHex)).toEqual([TEST]);
    expect(engine.isAnyLinkTestActive()).toBe(false);
  });

  it('tries a busy device once more after 700 ms, then fails and drops a late result', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, startupDevice([], [reply(Command.Test, 20)]));
    expect(await settle(engine.lorawan_link_test(), 5000)).toBe(false);
    expect(link.sent.map(bytesToHex)).toEqual([TEST, TEST]);
    expect(log.of('warn')).toContain('LoRaWAN链路测试忙，700ms 后重试 (1/1)');
    expect(engine.protocol_param.link_test.lorawan.status).toBe('failed');
    link.deliver(RESULT);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('failed');
    expect(log.of('warn')).toContain('[Handler] Ignore stale Lora test result after test ended');
  });

  it('waits past an acknowledgement for the result, and fails when only the acknowledgement comes', async () => {
    // The device first accepts the request with a zero reply code; the result follows 2 s later.
    const { link, engine } = setup(DeviceType.RtuK32, startupDevice([], [reply(Command.Test, 0)]));
    const test = engine.lorawan_link_test(0);
    await clock.advance(2000);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('testing');
    link.deliver(build_frame(Command.Test, [0x00, 0xb5, 0xff, 0xf9, 0x07]));
    expect(await settle(test, 1000)).toBe(true);
    expect(engine.protocol_param.link_test.lorawan).toMatchObject({ status: 'success', rssi: -75, snr: -7, sf: 7 });

    const acknowledgedOnly = engine.lorawan_link_test(0);
    await clock.advance(8000);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('testing');
    expect(await settle(acknowledgedOnly, 10_000)).toBe(false);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('failed');
  });

  it('fails when the device never reports, at the end of its one attempt', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32);
    expect(await settle(engine.lorawan_link_test(0), 15_000)).toBe(false);
    expect(link.sent).toHaveLength(1);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('failed');
    // The attempt's 9 s wait ends before the 12 s local limit.
    expect(log.of('warn')).not.toContain('LoRaWAN链路测试本地超时: 12000ms');
  });

  it('waits for the guard of the previous test before sending the next', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, startupDevice([], [null]));
    await settle(engine.lorawan_link_test(0), 10_000);
    const ended = engine.protocol_param.link_test.lorawan.updated_at;
    link.respond = startupDevice([], [RESULT]);
    expect(await settle(engine.lorawan_link_test(0), 10_000)).toBe(true);
    expect(log.of('info').some((l) => /^LoRaWAN链路测试等待旧回包隔离窗: \d+ms$/.test(l))).toBe(true);
    expect(link.sentAt[1] - ended).toBeGreaterThanOrEqual(3000);
  });

  it('runs a test asked for while the one before ends, once that one is over', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, startupDevice([], [RESULT]));
    const first = engine.lorawan_link_test(0);
    // The result is in, but the first test's queue run has not ended yet.
    for (let t = 0; t < 2000 && engine.protocol_param.link_test.lorawan.status !== 'success'; t += 5) await clock.advance(5);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('success');
    expect(engine.isAnyLinkTestActive()).toBe(true);
    const second = engine.lorawan_link_test(0);
    expect(await settle(first, 10_000)).toBe(true);
    expect(await settle(second, 10_000)).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([TEST, TEST]);
    expect(log.of('warn')).not.toContain('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
  });

  it('refuses a second test while one runs, and another operation cancels the running one', async () => {
    const { link, log, engine } = setup(DeviceType.RtuK32, startupDevice([PUSH], [null]));
    const first = engine.lorawan_link_test(0);
    await clock.advance(100);
    expect(await engine.lorawan_link_test(0)).toBe(false);
    expect(log.of('warn')).toContain('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
    const refreshed = engine.refresh_realtime_data_once();
    expect(await settle(first, 5000)).toBe(false);
    expect(await settle(refreshed, 5000)).toBe(true);
    expect(engine.protocol_param.link_test.lorawan.status).toBe('canceled');
    expect(link.sent.map(bytesToHex)).toEqual([TEST, POLL]);
  });
});

describe('script link test', () => {
  const TEST = (...data: number[]) => build_frame(Command.Test, data);
  const SEND = (slot: number, ...data: number[]) => TEST(1, slot, ScriptPort.RS485, 0, ...data);
  const RECV = (slot: number, ...data: number[]) => TEST(1, slot, ScriptPort.RS485, 1, ...data);

  /** A DTU whose open scripts are those of `open` (slot 0, the heartbeat, is always open). */
  function dtu(open: number[], respond: Responder = () => {}, waitDelay = 500, ports: Record<number, number> = {}) {
    const rig = setup(DeviceType.Dtu, respond);
    const p = rig.engine.protocol_param;
    p.uart.wait_delay = waitDelay;
    p.script = Array.from({ length: 17 }, (_, i) =>
      new Script({ is_open: i === 0 || open.includes(i), port: ports[i] ?? (i === 0 ? ScriptPort.LORA : ScriptPort.RS485), hex: i ? `01 03 00 0${i}` : '' }),
    );
    return rig;
  }

  const answering = (...frames: number[][]): Responder => (frame) => (frame[2] === Command.Test ? frames : []);
  const itemsOf = (engine: ReturnType<typeof setup>['engine']) =>
    engine.protocol_param.link_test.script.items.map((i) => {
      const item = i as typeof i & { reason?: string };
      return [item.status, item.reason ?? '', item.send, item.recv, item.visible];
    });

  it('ends once every enabled script has answered, whatever acknowledgement comes first', async () => {
    const { link, engine } = dtu([1, 2], answering(reply(Command.Test, 0)));
    const test = engine.script_link_test();
    await clock.advance(1000);
    for (const f of [SEND(1, 1, 3), RECV(1, 1, 3, 2, 0, 7), SEND(2, 1, 3)]) link.deliver(f);
    await clock.advance(1000);
    expect(engine.protocol_param.link_test.script.status).toBe('testing');
    link.deliver(RECV(2, 1, 3, 2, 0, 9));
    expect(await settle(test, 100)).toBe(true);
    expect(link.sent.map(bytesToHex)).toEqual([bytesToHex(TEST(1))]);
    expect(engine.protocol_param.link_test.script.status).toBe('success');
    expect(itemsOf(engine)).toEqual([
      ['idle', '', '', '', false],
      ['success', '', '01030001', '0103020007', true],
      ['success', '', '01030002', '0103020009', true],
    ]);
  });

  it('fails an empty receive and the scripts that never answered when its time runs out', async () => {
    const { engine } = dtu([1, 2, 4], answering(SEND(1), RECV(1), SEND(2, 5)));
    // A script without text shows what the device reports having sent.
    engine.protocol_param.script[2].hex = '';
    const test = engine.script_link_test();
    await clock.advance(1000);
    expect(engine.protocol_param.link_test.script.status).toBe('testing');
    expect(await settle(test, 15_000)).toBe(false);
    expect(engine.protocol_param.link_test.script.status).toBe('failed');
    expect(itemsOf(engine).slice(1)).toEqual([
      ['failed', 'no_response', '01030001', '', true],
      ['failed', 'no_response', '05', '', true],
      ['idle', '', '', '', false],
      ['failed', 'no_response', '01030004', '', true],
    ]);
  });

  it.each([
    ['busy', 20, 'busy', '脚本/报文链路测试终端忙，当前测试命令未执行'],
    ['refused otherwise', 19, 'not_executed', undefined],
  ])('marks every script not run when the device is %s', async (_name, code, reason, warning) => {
    const { log, engine } = dtu([1, 3], answering(reply(Command.Test, code)));
    expect(await settle(engine.script_link_test(), 1000)).toBe(false);
    expect(itemsOf(engine).filter((i) => i[0] !== 'idle').map((i) => i.slice(0, 2))).toEqual([
      ['failed', reason],
      ['failed', reason],
    ]);
    if (warning) expect(log.of('warn')).toContain(warning);
  });

  it.each([
    [2, 500, 12_000],
    [6, 1000, 18_960],
  ])('with %i scripts and a %i ms serial wait gives up after %i ms', async (count, wait, limit) => {
    const { engine } = dtu(
      Array.from({ length: count }, (_, i) => i + 1),
      () => [],
      wait,
    );
    const test = engine.script_link_test();
    // The test's own timer starts once the old queue has drained, 30 ms in.
    await clock.advance(limit + 20);
    expect(engine.protocol_param.link_test.script.status).toBe('testing');
    expect(await settle(test, 20)).toBe(false);
    expect(engine.protocol_param.link_test.script.status).toBe('failed');
  });

  it('leaves out slot 0 and scripts sent over LoRa', async () => {
    const { engine } = dtu([2, 5], answering(RECV(5, 1)), 0, { 2: ScriptPort.LORA });
    expect(await settle(engine.script_link_test(), 1000)).toBe(true);
    expect(itemsOf(engine).map((i) => i[0])).toEqual(['idle', 'idle', 'idle', 'idle', 'idle', 'success']);
  });

  it('is refused without traffic under a combined collection plan or beside a running test', async () => {
    const combined = dtu([1]);
    combined.engine.protocol_param.dtu_round.mode = 1;
    expect(await combined.engine.script_link_test()).toBe(false);
    expect(combined.link.sent).toEqual([]);

    const { link, log, engine } = dtu([1]);
    const first = engine.script_link_test();
    await clock.advance(200);
    expect(await engine.script_link_test()).toBe(false);
    expect(log.of('warn')).toContain('已有链路测试正在执行，忽略本次脚本/报文链路测试');
    const read = engine.refresh_realtime_data_once();
    expect(await settle(first, 5000)).toBe(false);
    await settle(read, 5000);
    expect(engine.protocol_param.link_test.script.status).toBe('canceled');
    expect(link.sent[0]).toEqual(TEST(1));
  });
});
