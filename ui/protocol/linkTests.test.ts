import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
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
