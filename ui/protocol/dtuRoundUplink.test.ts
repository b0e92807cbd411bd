import { describe, expect, it } from 'vitest';

import { DeviceType } from './deviceTypes';
import { decodeDtuRoundCapabilities } from './dtuRound';
import { buildUplinkDecoder, buildV3Packets, decodeV3Packets, dtuUplinkMapping, previewV3Packets } from './dtuRoundUplink';
import type { DtuUplinkPacket } from './dtuRoundUplink';
import { DtuRoundCapabilities } from './generated/recordTypes';
import { combinedPlan, planOf, V3_CAPS } from './testing/dtuRoundDevice';

const caps = decodeDtuRoundCapabilities(V3_CAPS);
const DTU = DeviceType.Dtu;
const lengths = (packets: number[][]) => packets.map((p) => p.length);
const sample = (n: number) => Array.from({ length: n }, (_, i) => [0, i + 1]).flat();
/** Two tasks of 20 holding registers each, all selected, at registers 100.. and 0.. */
const twoTasks = planOf({
  mode: 1,
  period_s: 60,
  revision: 3,
  tasks: [{ id: 7, start: 100, count: 20, timeout_ms: 100 }, { id: 9, count: 20, timeout_ms: 100 }],
  fields: [{ task_id: 7, count: 20 }, { task_id: 9, count: 20 }],
});
/** Registers 10 and 11 of task 1 and the states of inputs 0 to 2 of task 2. */
const mixed = planOf({
  mode: 1,
  period_s: 60,
  revision: 3,
  tasks: [{ id: 1, start: 10, count: 2, timeout_ms: 100 }, { id: 2, function: 2, count: 3, timeout_ms: 100 }],
  fields: [{ task_id: 1, count: 2 }, { task_id: 2, count: 3 }],
});

describe('uplink fragments', () => {
  it('splits ten registers under an 11-byte limit into fragments of 3, 3, 3 and 1 registers', () => {
    const packets = buildV3Packets(combinedPlan(10), caps, DTU, 11, sample(10));
    expect(lengths(packets)).toEqual([10, 10, 10, 6]);
    expect(packets.map((p) => p.slice(0, 4))).toEqual([0x40, 0x41, 0x42, 0x43].map((b) => [DTU, b, 0, 0]));
    expect(packets.flatMap((p) => p.slice(4))).toEqual(sample(10));
  });

  it('puts 23 registers in each fragment under the default 51 bytes: 80 bytes make two', () => {
    const packets = buildV3Packets(twoTasks, caps, DTU, 51, sample(40));
    expect(packets.map((p) => [p[1], p.length - 4])).toEqual([[0x20, 46], [0x21, 34]]);
  });

  it('zero-fills a failed task and carries its bit in every header', () => {
    const packets = buildV3Packets(twoTasks, caps, DTU, 51, sample(40), 1);
    expect(packets.map((p) => [p[2], p[3]])).toEqual([[0, 1], [0, 1]]);
    expect(packets[0].slice(4, 44)).toEqual(new Array(40).fill(0));
    expect(packets[0].slice(44)).toEqual([0, 21, 0, 22, 0, 23]);
  });

  const wide = planOf({ mode: 1, period_s: 60, tasks: [{ id: 1, count: 16, timeout_ms: 100 }], fields: [{ task_id: 1, count: 16 }] });

  it.each([
    ['old capabilities', combinedPlan(), new DtuRoundCapabilities({ ...caps, version: 2 }), DTU, 11, sample(10), 0, 'V3 capability required'],
    ['a plan without fields', planOf({ mode: 0, period_s: 60 }), caps, DTU, 11, [], 0, 'Invalid report mapping'],
    ['a plan the device cannot run', planOf({ ...combinedPlan(), period_s: 0 }), caps, DTU, 11, sample(10), 0, 'Invalid report mapping'],
    ['a sensor type', combinedPlan(), caps, DeviceType.Sht3x, 11, sample(10), 0, 'Invalid V3 packet input'],
    ['a limit of 4 bytes', combinedPlan(), caps, DTU, 4, sample(10), 0, 'Invalid V3 packet input'],
    ['a limit of 256 bytes', combinedPlan(), caps, DTU, 256, sample(10), 0, 'Invalid V3 packet input'],
    ['data one byte short', combinedPlan(), caps, DTU, 11, sample(10).slice(1), 0, 'Invalid V3 packet input'],
    ['a data byte of 256', combinedPlan(), caps, DTU, 11, [...sample(10).slice(1), 256], 0, 'Invalid V3 packet input'],
    ['a failed bit of a task the plan lacks', combinedPlan(), caps, DTU, 11, sample(10), 2, 'Invalid failed task bitmap'],
    ['a 2-byte item under a 5-byte limit', combinedPlan(), caps, DTU, 5, sample(10), 0, 'MTU cannot fit a complete item'],
    ['a state of 2', mixed, caps, DTU, 51, [0, 1, 0, 2, 2, 0, 1], 0, 'Invalid state value'],
    ['sixteen fragments', wide, caps, DTU, 6, sample(16), 0, 'V3 fragment count exceeds 15'],
  ])('refuses %s', (_name, plan, c, type, limit, data, bitmap, message) => {
    expect(() => buildV3Packets(plan, c, type, limit, data, bitmap)).toThrow(message);
  });

  it('packs states one byte each and never splits a register', () => {
    const packets = buildV3Packets(mixed, caps, DTU, 7, [0, 7, 1, 2, 1, 0, 1]);
    expect(packets.map((p) => p.slice(4))).toEqual([[0, 7], [1, 2, 1], [0, 1]]);
  });
});

describe('uplink preview', () => {
  it('labels every item of a fragment and shades every other one', () => {
    const preview = previewV3Packets(mixed, caps, DTU, 51, null, 2);
    expect(preview.fromTest).toBe(false);
    const [fragment] = preview.fragments;
    expect([fragment.headerHex, fragment.length]).toEqual(['10 10 00 02', 11]);
    expect(fragment.segments.map((s) => [s.label, s.hex, s.alternate, s.failed])).toEqual([
      ['#1 · 0', '00 01', false, false],
      ['#1 · 1', '00 02', true, false],
      ['#2 · 0', '00', false, true],
      ['#2 · 1', '00', true, true],
      ['#2 · 2', '00', false, true],
    ]);
  });

  it('shows the test result with its own bitmap, and needs one', () => {
    const result = { data: [0, 9, 0, 8, 1, 1, 0], failed_tasks: 0 };
    expect(previewV3Packets(mixed, caps, DTU, 51, result).fragments[0].hex).toBe('10 10 00 00 00 09 00 08 01 01 00');
    expect(() => previewV3Packets(mixed, caps, DTU, 51, { data: result.data, failed_tasks: undefined as unknown as number })).toThrow('Missing test failure bitmap');
  });
});

describe('uplink decoder', () => {
  const mapping = dtuUplinkMapping(mixed, caps, DTU)!;
  const packetsOf = (plan: unknown, limit: number, bitmap = 0): DtuUplinkPacket[] =>
    previewV3Packets(plan, caps, DTU, limit, null, bitmap).fragments.map((f) => ({ fPort: 33, bytes: f.hex }));
  const split = packetsOf(mixed, 8);

  it('maps each item to its task index, register address and width', () => {
    expect(mapping).toEqual({ deviceType: DTU, tasks: [1, 2], items: [[0, 10, 2], [0, 11, 2], [1, 0, 1], [1, 1, 1], [1, 2, 1]] });
  });

  it('decodes the preview\'s fragments to the values, in any order and with repeats', () => {
    const values = { complete: true, data: { '#1': { 10: 1, 11: 2 }, '#2': { 0: 0, 1: 1, 2: 0 } }, failedTasks: [] };
    expect(decodeV3Packets(mapping, split)).toEqual(values);
    expect(decodeV3Packets(mapping, [...split].reverse())).toEqual(values);
    expect(decodeV3Packets(mapping, [split[1], split[0], split[1]])).toEqual(values);
    const plan = combinedPlan(10);
    const ten = dtuUplinkMapping(plan, caps, DTU)!;
    expect(decodeV3Packets(ten, packetsOf(plan, 11).reverse())).toEqual(decodeV3Packets(ten, packetsOf(plan, 11)));
  });

  it('gives null for a failed task and names it', () => {
    expect(decodeV3Packets(mapping, packetsOf(mixed, 51, 1))).toEqual({
      complete: true,
      data: { '#1': { 10: null, 11: null }, '#2': { 0: 0, 1: 1, 2: 0 } },
      failedTasks: [1],
    });
  });

  it('reports the missing fragments of an incomplete round', () => {
    const plan = combinedPlan(10);
    const [first, , third, fourth] = packetsOf(plan, 11, 1);
    expect(decodeV3Packets(dtuUplinkMapping(plan, caps, DTU)!, [fourth, first, third])).toEqual({ complete: false, missing: [1], failedTasks: [1], data: {} });
  });

  const header = (count: number, index: number, bitmap = 0) => [DTU, count * 16 + index, bitmap >> 8, bitmap & 0xff];
  const DECODE_FAILURES: Array<[string, unknown, string]> = [
    ['no packets', [], 'Provide packets from one device and one collection round'],
    ['no list', null, 'Provide packets from one device and one collection round'],
    ['another port', [{ fPort: 2, bytes: split[0].bytes }], 'Expected FPort 33'],
    ['an odd hex digit', [{ fPort: 33, bytes: '10 10 00 00 0' }], 'Invalid HEX'],
    ['a letter outside hex', [{ fPort: 33, bytes: '10 10 00 00 0G' }], 'Invalid HEX'],
    ['four bytes', [{ fPort: 33, bytes: header(1, 0) }], 'Invalid frame or device type'],
    ['another device type', [{ fPort: 33, bytes: [1, 0x10, 0, 0, 0, 1] }], 'Invalid frame or device type'],
    ['a byte of 300', [{ fPort: 33, bytes: [...header(1, 0), 300] }], 'Invalid frame or device type'],
    ['an index past the count', [{ fPort: 33, bytes: [...header(2, 2), 0, 1] }], 'Invalid header'],
    ['a failed bit of a third task', [{ fPort: 33, bytes: [...header(1, 0, 4), 0, 1] }], 'Invalid header'],
    ['two fragment counts', [{ fPort: 33, bytes: [...header(2, 0), 0, 1, 0, 2] }, { fPort: 33, bytes: [...header(3, 1), 0, 1, 0] }], 'Conflicting packet headers'],
    ['one index twice with other data', [split[0], { fPort: 33, bytes: [...header(2, 0), 0, 1, 0, 3] }], 'Conflicting duplicate packet'],
    ['a fragment ending inside a register', [{ fPort: 33, bytes: [...header(2, 0), 0, 1, 0] }, { fPort: 33, bytes: [...header(2, 1), 2, 0, 1, 0] }], 'Packet splits an item or exceeds mapping'],
    ['a fragment short of the plan', [{ fPort: 33, bytes: [...header(1, 0), 0, 1, 0, 2] }], 'Data length does not match this configuration'],
    ['data for a failed task', [{ fPort: 33, bytes: [...header(1, 0, 1), 0, 1, 0, 0, 0, 1, 0] }], 'Failed data must be zero placeholders'],
    ['a state of 2', [{ fPort: 33, bytes: [...header(1, 0), 0, 1, 0, 2, 0, 2, 0] }], 'Invalid state value'],
  ];

  it.each(DECODE_FAILURES)('refuses %s', (_name, packets, message) => {
    expect(() => decodeV3Packets(mapping, packets as DtuUplinkPacket[])).toThrow(message);
  });

  it('has no decoder for a plan it cannot map', () => {
    expect(() => buildUplinkDecoder(planOf({ mode: 0, period_s: 60 }), caps, DTU)).toThrow('Invalid decoder mapping');
    expect(() => buildUplinkDecoder(mixed, new DtuRoundCapabilities(), DTU)).toThrow('Invalid decoder mapping');
  });

  describe('generated code', () => {
    const decoder = buildUplinkDecoder(mixed, caps, DTU);
    const run = new Function(`${decoder.code}\nreturn decodeUplinkPackets;`)() as (packets: unknown) => unknown;
    const outcome = (decode: () => unknown) => {
      try {
        return { value: decode() };
      } catch (e) {
        return { error: (e as Error).message };
      }
    };

    it('opens with the four fixed comment lines, then the function with its mapping', () => {
      expect(decoder.code.split('\n').slice(0, 7)).toEqual([
        '// 同一设备、同一轮分包：[{fPort:33, bytes:"HEX字符串或字节数组"}, ...]',
        '// 无轮次编号：超时丢弃残包，勿混合不同轮次；修改配置后重新生成。',
        '// 返回 data[任务ID][十进制地址]；失败值 null，未收齐返回 missing。',
        '// 03/04 按无符号16位解析；不推测浮点、正负号或倍率。',
        'function decodeUplinkPackets(packets) {',
        '  // items: [任务列表索引, 地址, 字节数]',
        `  const mapping = ${JSON.stringify(mapping)};`,
      ]);
      expect(decoder.code.trimEnd().endsWith('}')).toBe(true);
    });

    it.each<[string, unknown]>([
      ['in order', split],
      ['reversed with a repeat', [split[1], split[0], split[1]]],
      ['with a failed task', packetsOf(mixed, 51, 1)],
      ['incomplete', [split[1]]],
      ...DECODE_FAILURES.map(([name, packets]) => [name, packets] as [string, unknown]),
    ])('decodes %s as the panel does', (_name, packets) => {
      expect(outcome(() => run(structuredClone(packets)))).toEqual(outcome(() => decoder.decode(packets as DtuUplinkPacket[])));
    });
  });
});
