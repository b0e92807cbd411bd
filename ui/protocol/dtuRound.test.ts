import { describe, expect, it } from 'vitest';

import {
  bumpRevision,
  clampDtuRoundCapabilities,
  decodeDtuRoundCapabilities,
  decodeDtuRoundControl,
  decodeDtuRoundField,
  decodeDtuRoundResultPage,
  decodeDtuRoundStatus,
  decodeDtuRoundTask,
  dtuRoundFieldLayout,
  encodeDtuRoundControl,
  encodeDtuRoundField,
  encodeDtuRoundTask,
  mergeSelectedRegisters,
  nextFreeTaskId,
  normalizeDtuRoundFields,
  selectedRegisterSets,
  validateDtuRoundPlan,
} from './dtuRound';
import { DtuRoundCapabilities } from './generated/recordTypes';
import type { DtuRoundConfig } from './generated/recordTypes';
import { combinedPlan, planOf, V3_CAPS } from './testing/dtuRoundDevice';

const caps = decodeDtuRoundCapabilities(V3_CAPS);
const edit = (bytes: number[], at: number, value: number) => bytes.map((b, i) => (i === at ? value : b));

describe('DTU round records', () => {
  it('decodes V3 capabilities with their 16-bit limits', () => {
    expect({ ...caps }).toEqual({
      version: 3, max_tasks: 16, max_fields: 32, max_packets: 1, max_registers: 125, port_mask: 3, header_len: 4, flags: 3,
      max_output_bytes: 500, min_timeout_ms: 10, max_timeout_ms: 10000, max_retries: 2,
    });
  });

  it.each([
    ['version 2', edit(V3_CAPS, 0, 2)],
    ['reserved byte 15 set', edit(V3_CAPS, 15, 1)],
    ['3 retries', edit(V3_CAPS, 14, 3)],
    ['a 5-byte header', edit(V3_CAPS, 6, 5)],
    ['no ports', edit(V3_CAPS, 5, 0)],
    ['17 tasks', edit(V3_CAPS, 1, 17)],
    ['a maximum time-out below the minimum', [...V3_CAPS.slice(0, 10), 0x01, 0x00, 0x00, 0xff, 2, 0]],
    ['a minimum time-out of 9 ms', edit(V3_CAPS, 11, 9)],
  ])('refuses capabilities with %s', (_name, bytes) => {
    expect(() => decodeDtuRoundCapabilities(bytes)).toThrow('Unsupported DTU round capabilities');
  });

  it.each([
    ['capabilities', () => decodeDtuRoundCapabilities(V3_CAPS.slice(0, 15))],
    ['a control record', () => decodeDtuRoundControl(new Array(17).fill(0))],
    ['a status', () => decodeDtuRoundStatus(new Array(25).fill(0))],
    ['a result page', () => decodeDtuRoundResultPage(new Array(12).fill(0), 0)],
  ])('refuses %s of the wrong length', (_name, decode) => {
    expect(decode).toThrow('Invalid DTU round response length');
  });

  it('writes the control record the device reads back', () => {
    const plan = combinedPlan(10, 0xfffffffe);
    const bytes = encodeDtuRoundControl(plan);
    expect(bytes).toEqual([0, 1, 1, 1, 0, 0, 0x01, 0x2c, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0]);
    expect(decodeDtuRoundControl(bytes)).toEqual({ mode: 1, task_count: 1, field_count: 1, period_s: 300, revision: 0xfffffffe });
  });

  it.each([
    ['a reserved byte', edit(new Array(16).fill(0), 13, 1)],
    ['mode 2', edit(new Array(16).fill(0), 1, 2)],
    ['17 tasks', edit(new Array(16).fill(0), 2, 17)],
    ['33 fields', edit(new Array(16).fill(0), 3, 33)],
  ])('refuses a control record with %s', (_name, bytes) => {
    expect(() => decodeDtuRoundControl(bytes)).toThrow('Invalid DTU round control');
  });

  it('carries a task and a field with their index and reads them back only at that index', () => {
    const task = { id: 9, port: 1, slave: 247, function: 4, retries: 2, start: 0x1234, count: 32, timeout_ms: 1500 };
    const t = encodeDtuRoundTask(task, 3);
    expect(t).toEqual([3, 9, 1, 247, 4, 2, 0x12, 0x34, 0, 32, 0x05, 0xdc]);
    expect({ ...decodeDtuRoundTask(t, 3) }).toEqual(task);
    expect(() => decodeDtuRoundTask(t, 2)).toThrow('Unexpected DTU task index');

    const f = encodeDtuRoundField({ task_id: 9, packet_id: 0, offset: 300, count: 4 }, 5);
    expect(f).toEqual([5, 9, 0, 0, 0x01, 0x2c, 0, 4]);
    expect({ ...decodeDtuRoundField(f, 5) }).toEqual({ task_id: 9, packet_id: 0, offset: 300, count: 4 });
    expect(() => decodeDtuRoundField(f, 4)).toThrow('Invalid DTU field response');
    expect(() => decodeDtuRoundField(edit(f, 3, 1), 5)).toThrow('Invalid DTU field response');
  });

  const status = (patch: Record<number, number> = {}) => Object.entries({ 0: 2, 3: 255, ...patch }).reduce(
    (d, [at, v]) => edit(d, Number(at), v),
    new Array<number>(26).fill(0),
  );

  it('decodes a status, the failed tasks last', () => {
    const s = decodeDtuRoundStatus(status({ 1: 4, 2: 1, 3: 15, 7: 9, 11: 3, 15: 1, 21: 2, 22: 5, 23: 7, 24: 0x80, 25: 1 }));
    expect(s).toMatchObject({ version: 2, phase: 4, test: true, task_index: 15, session: 9, round: 3, valid_fields: 1, completed_tasks: 2, last_error: 5, last_exception: 7, failed_tasks: 0x8001 });
  });

  it.each([
    ['version 1', { 0: 1 }],
    ['phase 5', { 1: 5 }],
    ['test flag 2', { 2: 2 }],
    ['task index 16', { 3: 16 }],
    ['last error 6', { 22: 6 }],
  ])('refuses a status with %s', (_name, patch) => {
    expect(() => decodeDtuRoundStatus(status(patch))).toThrow('Invalid DTU round status');
  });

  const page = (p: number, n: number, total: number) => {
    const d = new Array<number>(48).fill(0);
    d[0] = p;
    d[1] = n;
    d[9] = 7;
    d[10] = total >> 8;
    d[11] = total & 0xff;
    for (let i = 0; i < n; i++) d[12 + i] = i + 1;
    return d;
  };

  it.each([
    ['the last of three pages of 80 bytes', 2, 8, 80, 8],
    ['a full page', 1, 36, 80, 36],
    ['an empty result', 0, 0, 0, 0],
  ])('reads %s', (_name, p, n, total, bytes) => {
    const r = decodeDtuRoundResultPage(page(p, n, total), p);
    expect(r).toMatchObject({ page: p, total, round: 7 });
    expect(r.data).toHaveLength(bytes);
  });

  it.each([
    ['another page number', page(1, 36, 80), 0],
    ['a short count', page(2, 7, 80), 2],
    ['more than 512 bytes', page(0, 36, 513), 0],
    ['page 15', page(15, 0, 0), 15],
  ])('refuses a result page with %s', (_name, bytes, p) => {
    expect(() => decodeDtuRoundResultPage(bytes, p)).toThrow('Invalid DTU result page');
  });
});

describe('DTU round plan helpers', () => {
  it.each([
    [0, 1],
    [41, 42],
    [4294967295, 1],
  ])('bumps revision %d to %d', (from, to) => {
    expect(bumpRevision(from)).toBe(to);
  });

  it('clamps what the program works with, whatever the device advertises', () => {
    const c = clampDtuRoundCapabilities(new DtuRoundCapabilities({ ...caps, min_timeout_ms: 5, max_registers: 125, max_output_bytes: 500 }));
    expect([c.min_timeout_ms, c.max_registers, c.max_output_bytes]).toEqual([10, 32, 200]);
  });

  it('finds the smallest free task id and fails when all 255 are taken', () => {
    expect(nextFreeTaskId(planOf({ tasks: [{ id: 1 }, { id: 3 }] }))).toBe(2);
    expect(() => nextFreeTaskId(planOf({ tasks: Array.from({ length: 255 }, (_, i) => ({ id: i + 1 })) }))).toThrow('No free DTU task ID');
  });

  it('lays fields out byte by byte: a state is one byte, a register two, a missing task counts as registers', () => {
    const plan = planOf({
      tasks: [{ id: 1, function: 1, count: 8 }, { id: 2, function: 3, count: 8 }],
      fields: [{ task_id: 2, offset: 1, count: 2 }, { task_id: 1, offset: 0, count: 3 }, { task_id: 9, offset: 0, count: 1 }],
    });
    expect(dtuRoundFieldLayout(plan).map((f) => [f.task_id, f.register_offset, f.offset, f.bytes])).toEqual([
      [2, 1, 0, 4],
      [1, 0, 4, 3],
      [9, 0, 7, 2],
    ]);
  });

  it('rebuilds fields from the selection: tasks in plan order, neighbours joined, out-of-range items dropped', () => {
    const plan = planOf({
      mode: 1,
      tasks: [{ id: 5, count: 6 }, { id: 2, count: 4 }],
      fields: [{ task_id: 2, offset: 0, count: 1 }, { task_id: 5, offset: 3, count: 2 }, { task_id: 5, offset: 0, count: 2 }, { task_id: 5, offset: 2, count: 1, packet_id: 1 }],
    });
    expect(normalizeDtuRoundFields(plan).fields.map((f) => ({ ...f }))).toEqual([
      { task_id: 5, packet_id: 0, offset: 0, count: 5 },
      { task_id: 2, packet_id: 0, offset: 0, count: 1 },
    ]);
    const sets = selectedRegisterSets(planOf({ tasks: [{ id: 1, count: 3 }], fields: [{ task_id: 1, offset: 1, count: 9 }] }));
    expect([...sets.get(1)!]).toEqual([1, 2]);
    expect(mergeSelectedRegisters([{ id: 1, count: 3 }], new Map([[1, new Set([2, 0, 7, 1.5])]])).map((f) => [f.offset, f.count])).toEqual([[0, 1], [2, 1]]);
  });

  it('keeps malformed fields as they are, every packet id 0', () => {
    const plan = planOf({ tasks: [{ id: 1, count: 4 }], fields: [{ task_id: 1, offset: 3, count: 2, packet_id: 2 }, { task_id: 1, offset: 0, count: 1 }] });
    expect(normalizeDtuRoundFields(plan).fields.map((f) => [f.offset, f.count, f.packet_id])).toEqual([[3, 2, 0], [0, 1, 0]]);
  });
});

describe('DTU round plan check', () => {
  const task = (id: number, more: Record<string, unknown> = {}) => ({ id, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 4, timeout_ms: 100, ...more });
  const plan = (tasks: object[], fields: object[], more: Partial<DtuRoundConfig> = {}) =>
    planOf({ mode: 1, period_s: 60, tasks, fields, ...more } as Partial<DtuRoundConfig>);
  const noStates = new DtuRoundCapabilities({ ...caps, flags: 1 });
  const rs485Only = new DtuRoundCapabilities({ ...caps, port_mask: 1 });
  const fourPackets = new DtuRoundCapabilities({ ...caps, max_packets: 4 });
  // 32 + 32 + 32 + 5 states: 101 items in 101 bytes.
  const items101 = plan([32, 32, 32, 5].map((count, i) => task(i + 1, { function: 1, count })), [32, 32, 32, 5].map((count, i) => ({ task_id: i + 1, count })));
  const items100 = plan([32, 32, 32, 4].map((count, i) => task(i + 1, { function: 1, count })), [32, 32, 32, 4].map((count, i) => ({ task_id: i + 1, count })));

  it.each([
    ['a combined plan', combinedPlan(), caps, true, []],
    ['an idle independent plan with period 0', planOf({ mode: 0, period_s: 0 }), caps, true, []],
    ['100 selected items', items100, caps, true, []],
    ['101 selected items', items101, caps, true, ['fields']],
    ['101 selected items over several packets, unclamped', items101, fourPackets, false, []],
    ['capabilities that are not V3', combinedPlan(), new DtuRoundCapabilities(), true, ['', 'tasks', 'fields', 'tasks[0].port', 'tasks[0].count', 'tasks[0].timeout_ms', 'fields[0].packet_id', 'fields[0].count', 'fields']],
    ['a combined plan without tasks', plan([], []), caps, true, ['tasks', 'fields']],
    ['fields without tasks', plan([], [{ task_id: 1, count: 1 }], { mode: 0 }), caps, true, ['fields', 'fields[0].task_id', 'fields[0].count']],
    ['33 registers in a task, clamped', plan([task(1, { count: 33 })], [{ task_id: 1, count: 1 }]), caps, true, ['tasks[0].count']],
    ['33 registers in a task, unclamped', plan([task(1, { count: 33 })], [{ task_id: 1, count: 1 }]), caps, false, []],
    ['a read past register 65535', plan([task(1, { start: 65534, count: 3 })], [{ task_id: 1, count: 1 }]), caps, true, ['tasks[0].count']],
    ['coils on firmware without state collection', plan([task(1, { function: 1 })], [{ task_id: 1, count: 1 }]), noStates, true, ['tasks[0].function']],
    ['function 5', plan([task(1, { function: 5 })], [{ task_id: 1, count: 1 }]), caps, true, ['tasks[0].function']],
    ['RS232 on a device with RS485 only', plan([task(1, { port: 1 })], [{ task_id: 1, count: 1 }]), rs485Only, true, ['tasks[0].port']],
    ['a repeated id', plan([task(1), task(1)], [{ task_id: 1, count: 1 }]), caps, true, ['tasks[1].id']],
    ['a time-out below the minimum and 3 retries', plan([task(1, { timeout_ms: 9, retries: 3 })], [{ task_id: 1, count: 1 }]), caps, true, ['tasks[0].timeout_ms', 'tasks[0].retries']],
    ['a period of 0 in combined mode', plan([task(1)], [{ task_id: 1, count: 1 }], { period_s: 0 }), caps, true, ['period_s']],
    ['a field past its task', plan([task(1)], [{ task_id: 1, offset: 3, count: 2 }]), caps, true, ['fields[0].count']],
    ['a field of a missing task', plan([task(1)], [{ task_id: 2, count: 1 }]), caps, true, ['fields[0].task_id', 'fields[0].count']],
    ['overlapping fields in one packet', plan([task(1)], [{ task_id: 1, offset: 0, count: 2 }, { task_id: 1, offset: 1, count: 2 }]), caps, true, ['fields[1].offset']],
    ['fields against task order in one packet', plan([task(1), task(2)], [{ task_id: 2, count: 1 }, { task_id: 1, count: 1 }]), caps, true, ['fields[1].offset']],
    ['fields against task order over several packets', plan([task(1), task(2)], [{ task_id: 2, count: 1 }, { task_id: 1, count: 1 }]), fourPackets, true, []],
    ['packet 1 with one packet', plan([task(1)], [{ task_id: 1, count: 1, packet_id: 1 }]), caps, true, ['fields[0].packet_id']],
    ['more than 200 output bytes', plan([1, 2, 3, 4].map((id) => task(id, { count: 26 })), [1, 2, 3, 4].map((id) => ({ task_id: id, count: 26 }))), caps, true, ['fields', 'fields']],
  ])('%s', (_name, p, c, clamp, paths) => {
    expect(validateDtuRoundPlan(p, c, clamp).map((i) => i.path)).toEqual(paths);
  });

  it('names the firmware update for coils and the unsupported firmware for old capabilities', () => {
    const coils = plan([task(1, { function: 2 })], [{ task_id: 1, count: 1 }]);
    expect(validateDtuRoundPlan(coils, noStates)).toEqual([{ path: 'tasks[0].function', key: 'dtuRound.bitFirmwareRequired' }]);
    expect(validateDtuRoundPlan(planOf({ mode: 0, period_s: 0 }), new DtuRoundCapabilities({ ...caps, version: 2 }))).toEqual([
      { path: '', key: 'dtuRound.unsupported' },
    ]);
  });
});
