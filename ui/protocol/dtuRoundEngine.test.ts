// The engine's DTU collection rounds over a fake link: the capabilities and the plan at the end of a
// full read, the plan in a save, and the test round.
import { beforeEach, describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { decodeDtuRoundCapabilities } from './dtuRound';
import { build_frame } from './frame';
import { ProtocolParam } from './generated/recordTypes';
import type { SaveItem } from './ProtocolManager';
import { engineRig } from './testing/engineRig';
import { combinedPlan, DtuRoundDevice, V3_CAPS } from './testing/dtuRoundDevice';
import { itemDevice } from './testing/fakeLink';
import { ManualClock } from './testing/manualClock';

let clock: ManualClock;
beforeEach(() => {
  clock = new ManualClock();
});

async function settle<T>(promise: Promise<T>, ms = 15_000): Promise<T> {
  await clock.advance(ms);
  return promise;
}

/** The message an operation fails with; caught before the clock moves, so it is never unhandled. */
function failure(promise: Promise<unknown>): Promise<string> {
  return settle(promise.then(() => 'no failure', (e: Error) => e.message));
}

const BASE_INFO_V7 = [DeviceType.Dtu, 7, 1, 0, 0, 100];

function setup(plan = combinedPlan(), protocol = 7) {
  const items = itemDevice({ devType: DeviceType.Dtu, items: { [Command.BaseInfo]: [DeviceType.Dtu, protocol, 1, 0, 0, 100] } });
  const device = new DtuRoundDevice(plan, items);
  const rig = engineRig(clock, { respond: device.respond });
  return { ...rig, device, writes: items.writes };
}

/** An engine that has read the device, as the configuration page has before a save or test. */
async function afterRead(plan = combinedPlan()) {
  const s = setup(plan);
  expect(await settle(s.engine.read_data())).toBe(true);
  s.device.log.length = 0;
  s.link.sent.length = 0;
  return s;
}

const readOf = (code: number, index = 0) => bytesToHex(build_frame(Command.WakeOrGetConfig, [code, index]));
const copyOf = (p: ProtocolParam) => new ProtocolParam(structuredClone({ ...p }));
const planItem: SaveItem = { instr: Command.DtuRoundControl, index: 0, labels: ['dtuRound.title'] };

describe('DTU round read', () => {
  it('reads the capabilities and then the plan after the configuration, within the read\'s progress', async () => {
    const { link, engine } = setup();
    const progress: Array<[number, number, string]> = [];
    engine.set_progress_callback((p) => progress.push([p.completed, p.total, p.description]));
    expect(await settle(engine.read_data())).toBe(true);

    const sent = link.sent.map(bytesToHex);
    const last = sent.slice(-5);
    expect(last).toEqual([readOf(56), readOf(57), readOf(58), readOf(59), readOf(57)]);
    const frames = engine.buildReadFrames(engine.protocol_param).reduce((n, g) => n + g.frames.length, 0);
    const base = 1 + frames;
    const share = Math.ceil(base / 4);
    expect(new Set(progress.map(([, total]) => total))).toEqual(new Set([base + share]));
    expect(progress.filter(([, , d]) => d === '读取整轮采集配置').map(([done]) => +(done - base).toFixed(3))).toEqual(
      [0.1, 0.28, 0.46, 0.64, 1].map((f) => +(share * f).toFixed(3)),
    );

    const p = engine.protocol_param;
    expect({ ...p.dtu_round_capabilities }).toEqual({ ...decodeDtuRoundCapabilities(V3_CAPS) });
    expect(p.dtu_round).toMatchObject({ mode: 1, period_s: 300, revision: 7 });
    expect(p.dtu_round.tasks.map((t) => ({ ...t }))).toEqual([{ ...combinedPlan().tasks[0] }]);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it.each([
    ['capabilities of version 2', (d: DtuRoundDevice) => {
      d.caps[0] = 2;
    }, 'DTU Modbus capability unavailable: Unsupported DTU round capabilities'],
    ['a plan another tool commits during the read', (d: DtuRoundDevice) => {
      d.beforeAnswer = (e) => e === 'r59:0' && d.commit(combinedPlan(10, 8));
    }, 'DTU round configuration changed or is invalid'],
  ])('fails the read on %s and keeps the rest of the configuration', async (_name, arrange, warning) => {
    const { log, engine, device } = setup();
    arrange(device);
    expect(await settle(engine.read_data())).toBe(false);
    expect(log.of('warn')).toContain(warning);
    const p = engine.protocol_param;
    expect({ ...p.dtu_round_capabilities }).toEqual({ ...new ProtocolParam().dtu_round_capabilities });
    expect(p.dtu_round.tasks).toEqual([]);
    expect(p.info.dev_type).toBe(DeviceType.Dtu);
    expect(p.script[1]).toBeDefined();
    engine.terminate();
  });

  it('asks nothing of a DTU below protocol 7', async () => {
    const { engine, device } = setup(combinedPlan(), 6);
    expect(await settle(engine.read_data())).toBe(true);
    expect(device.log).toEqual([]);
    expect(await failure(engine.exchange_dtu_round(Command.DtuRoundStatus, [0]))).toBe('DTU round requires protocol 7 or newer');
    engine.terminate();
  });
});

describe('DTU round save', () => {
  it('writes the plain items first, then the plan, and takes the plan the device holds into both models', async () => {
    const { link, engine, device, writes } = await afterRead();
    const edited = copyOf(engine.protocol_param);
    edited.lorawan.sf = 10;
    edited.dtu_round.period_s = 900;
    const progress: Array<[number, number]> = [];
    engine.set_progress_callback((p) => progress.push([p.completed, p.total]));
    expect(await settle(engine.save_data([{ instr: Command.Sf, index: 0 }, planItem], edited))).toBe(true);

    expect(writes).toEqual([[Command.Sf, [10]]]);
    expect(link.sent[0][2]).toBe(Command.Sf);
    const readPlan = ['r57:0', 'r58:0', 'r59:0', 'r57:0'];
    expect(device.log).toEqual([...readPlan, 'w58', 'w59', 'w57', ...readPlan]);
    expect(device.plan).toMatchObject({ revision: 8, period_s: 900 });
    expect(engine.protocol_param.dtu_round).toMatchObject({ revision: 8, period_s: 900 });
    expect(edited.dtu_round).toMatchObject({ revision: 8, period_s: 900 });
    expect(edited.dtu_round).not.toBe(engine.protocol_param.dtu_round);
    // 1 frame + 5 + (2 + 2) plan records + 3 writes; one step per exchange, never past the end early.
    const total = 1 + 5 + 4 + 3;
    expect(new Set(progress.map(([, t]) => t))).toEqual(new Set([total]));
    expect(progress.at(-1)).toEqual([total, total]);
    expect(progress.slice(0, -1).every(([done]) => done <= total - 1)).toBe(true);
    engine.terminate();
  });

  it('switches only the mode with one control write and the revision kept', async () => {
    const { engine, device } = await afterRead();
    const edited = copyOf(engine.protocol_param);
    edited.dtu_round.mode = 0;
    expect(engine.build_save_data_commands([planItem], edited)).toEqual([
      bytesToHex(build_frame(Command.DtuRoundControl, [0, 0, 1, 1, 0, 0, 0x01, 0x2c, 0, 0, 0, 7, 0, 0, 0, 0])),
    ]);
    expect(await settle(engine.save_data([planItem], edited))).toBe(true);
    expect(device.log.filter((e) => e.startsWith('w'))).toEqual(['w57']);
    expect(device.plan).toMatchObject({ mode: 0, revision: 7 });
    engine.terminate();
  });

  it('counts a commit whose acknowledgement never came as saved', async () => {
    const { engine, device } = await afterRead(combinedPlan(10, 4294967295));
    device.lostAcks.add(Command.DtuRoundControl);
    const edited = copyOf(engine.protocol_param);
    edited.dtu_round.tasks[0].slave = 9;
    expect(await settle(engine.save_data([planItem], edited))).toBe(true);
    expect(engine.protocol_param.dtu_round).toMatchObject({ revision: 1 });
    expect(engine.protocol_param.dtu_round.tasks[0].slave).toBe(9);
    engine.terminate();
  });

  it.each([
    ['a plan beyond the clamped limits', (p: ProtocolParam) => {
      p.dtu_round.tasks[0].count = 33;
      p.dtu_round.fields[0].count = 33;
    }, 'Invalid DTU round configuration'],
    ['an emptied plan', (p: ProtocolParam) => {
      p.dtu_round.tasks = [];
      p.dtu_round.fields = [];
    }, 'Cannot save an empty DTU round plan; preserve the committed plan when switching mode'],
  ])('refuses %s before anything is sent', async (_name, change, message) => {
    const { link, engine } = await afterRead();
    const edited = copyOf(engine.protocol_param);
    edited.lorawan.sf = 10;
    change(edited);
    const items = [{ instr: Command.Sf, index: 0 }, planItem];
    expect(() => engine.build_save_data_commands(items, edited)).toThrow(message);
    expect(await failure(engine.save_data(items, edited))).toBe(message);
    expect(link.sent).toEqual([]);
    engine.terminate();
  });

  it('refuses to save over a plan that changed since the read, naming the refresh', async () => {
    const { engine, device } = await afterRead();
    device.commit(combinedPlan(10, 9));
    const edited = copyOf(engine.protocol_param);
    edited.dtu_round.period_s = 120;
    expect(await failure(engine.save_data([planItem], edited))).toBe('DTU round configuration changed; refresh before saving');
    expect(device.plan.revision).toBe(9);
    engine.terminate();
  });
});

describe('DTU round test', () => {
  it('runs one test round of the plan read afresh, publishing the status, and stores its result', async () => {
    const { link, engine, device } = await afterRead();
    const updates = link.paramUpdates;
    const run = engine.dtu_round_test();
    await clock.advance(10_000);
    const result = await run;
    expect(device.log.slice(0, 6)).toEqual(['r57:0', 'r58:0', 'r59:0', 'r57:0', 'r60:0', 'test']);
    expect(result.data).toEqual(Array.from({ length: 10 }, (_, i) => [0, i + 1]).flat());
    expect(engine.protocol_param.dtu_round_result).toBe(result);
    expect(engine.protocol_param.dtu_round_status).toMatchObject({ phase: 0, test: true, round: 41 });
    expect(link.paramUpdates - updates).toBeGreaterThanOrEqual(4);
    expect(engine.heart_timer_handler).not.toBeNull();
    engine.terminate();
  });

  it('stops polling with "DTU test canceled" once the engine is terminated between two polls', async () => {
    const { engine, device } = await afterRead();
    device.pollsPerRound = 1e9;
    let polls = 0;
    // A status exchange takes 60 ms, then the poll waits 250 ms: 100 ms after the third answer is inside that wait.
    device.beforeAnswer = (e) => {
      if (e === 'r60:0' && ++polls === 3) clock.setTimer(() => engine.terminate(), 100);
    };
    const run = engine.dtu_round_test().catch((e: Error) => e.message);
    await clock.advance(5_000);
    expect(await run).toBe('DTU test canceled');
    expect(polls).toBe(3);
  });

  it('refuses a DTU whose capabilities were not confirmed', async () => {
    const { engine } = setup();
    engine.protocol_param.info.dev_type = DeviceType.Dtu;
    engine.protocol_param.info.version.protocol = '7';
    expect(await failure(engine.dtu_round_test())).toBe('DTU round is unsupported');
  });
});
