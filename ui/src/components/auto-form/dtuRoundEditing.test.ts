import { describe, expect, it } from 'vitest';
import { DtuRoundCapabilities, UartConfig, UartCfg, decodeDtuRoundCapabilities, selectedRegisterSets, totalSelectedRegisters } from '../../../protocol';
import type { DtuRoundConfig } from '../../../protocol';
import { combinedPlan, planOf, V3_CAPS } from '../../../protocol/testing/dtuRoundDevice';
import {
  addTask,
  changeTask,
  clearAllTasks,
  deleteTask,
  isNormalized,
  planErrorLine,
  selectRange,
  toggleAllItems,
  toggleItem,
  timeoutHint,
  workingCapabilities,
  type EditResult,
} from './dtuRoundEditing';

const caps = workingCapabilities(decodeDtuRoundCapabilities(V3_CAPS));
const planOfResult = (r: EditResult): DtuRoundConfig => {
  if ('refused' in r) throw new Error('refused');
  return r.plan;
};
const selection = (plan: DtuRoundConfig, id: number) => [...(selectedRegisterSets(plan).get(id) ?? [])].sort((a, b) => a - b);
const states = (counts: number[], selected = counts) =>
  planOf({
    mode: 1,
    period_s: 60,
    tasks: counts.map((count, i) => ({ id: i + 1, function: 1, count, timeout_ms: 100 })),
    fields: selected.filter((n) => n > 0).map((count, i) => ({ task_id: i + 1, count })),
  });

describe('register selection', () => {
  it('refuses a click that would select item 101, though the bytes would fit', () => {
    const plan = states([32, 32, 32, 8], [32, 32, 32, 4]);
    expect(totalSelectedRegisters(plan)).toBe(100);
    expect(toggleItem(plan, caps, 4, 5)).toEqual({ refused: true });
    expect(selection(planOfResult(toggleItem(plan, caps, 4, 2)), 4)).toEqual([0, 1, 3]);
  });

  it('takes an edit that shrinks a plan already past the limit', () => {
    const oversized = states([32, 32, 32, 8]);
    expect(selection(planOfResult(toggleItem(oversized, caps, 4, 7)), 4)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('refuses a selection that needs more fields than the device has', () => {
    const plan = planOf({ ...combinedPlan(8), fields: [{ task_id: 1, offset: 0, count: 1 }, { task_id: 1, offset: 2, count: 1 }] });
    const two = new DtuRoundCapabilities({ ...caps, max_fields: 2 });
    expect(toggleItem(plan, two, 1, 4)).toEqual({ refused: true });
    expect(planOfResult(toggleItem(plan, two, 1, 1)).fields.map((f) => [f.offset, f.count])).toEqual([[0, 3]]);
  });

  it('selects a range with shift and the whole task with its button, which then clears it', () => {
    const plan = planOf({ ...combinedPlan(8), fields: [{ task_id: 1, offset: 6, count: 1 }] });
    expect(selection(planOfResult(selectRange(plan, caps, 1, 4, 1)), 1)).toEqual([1, 2, 3, 4, 6]);
    const all = planOfResult(toggleAllItems(plan, caps, 1));
    expect(all.fields.map((f) => [f.offset, f.count])).toEqual([[0, 8]]);
    expect(planOfResult(toggleAllItems(all, caps, 1)).fields).toEqual([]);
  });
});

describe('task edits', () => {
  it.each([
    ['all 4 selected, count 6', [0, 1, 2, 3], 6, [0, 1, 2, 3, 4, 5]],
    ['some selected, count 6', [0, 3], 6, [0, 3]],
    ['some selected, count 2', [0, 3], 2, [0]],
  ])('keeps the selection with %s', (_name, selected, count, after) => {
    const plan = planOf({ mode: 1, period_s: 60, tasks: [{ id: 1, count: 4, timeout_ms: 100 }], fields: selected.map((offset) => ({ task_id: 1, offset, count: 1 })) });
    expect(selection(planOfResult(changeTask(plan, caps, 0, 'count', count)), 1)).toEqual(after);
  });

  it('moves the selection with the task when its id changes', () => {
    const next = planOfResult(changeTask(combinedPlan(4), caps, 0, 'id', 9));
    expect(next.fields.map((f) => ({ ...f }))).toEqual([{ task_id: 9, packet_id: 0, offset: 0, count: 4 }]);
  });

  it('refuses a register read that makes the report too long', () => {
    const plan = planOf({
      mode: 1,
      period_s: 60,
      tasks: [1, 2, 3].map((id) => ({ id, count: 32, timeout_ms: 100 })),
      fields: [1, 2, 3].map((id) => ({ task_id: id, count: 32 })),
    });
    // 3 × 32 registers are 192 bytes: 4 more make the 200 a round carries, 5 more 202.
    const four = planOfResult(addTask(plan, caps));
    expect(changeTask(four, caps, 3, 'count', 4)).not.toEqual({ refused: true });
    expect(changeTask(four, caps, 3, 'count', 5)).toEqual({ refused: true });
  });

  it('adds a task with the next free id on the first offered port, the device minimum time-out and its item selected', () => {
    const slow = new DtuRoundCapabilities({ ...caps, min_timeout_ms: 100, port_mask: 2 });
    const next = planOfResult(addTask(combinedPlan(), slow));
    expect({ ...next.tasks[1] }).toMatchObject({ id: 2, port: 1, timeout_ms: 100, slave: 1, function: 3, count: 1 });
    expect(selection(next, 2)).toEqual([0]);
    expect(planOfResult(addTask(planOf({ mode: 1, period_s: 60 }), caps)).tasks[0].timeout_ms).toBe(50);
    expect(addTask(combinedPlan(), new DtuRoundCapabilities({ ...caps, max_tasks: 1 }))).toEqual({ refused: true });
  });

  it('deletes a task with its fields, and clears all', () => {
    const two = planOfResult(addTask(combinedPlan(), caps));
    const one = planOfResult(deleteTask(two, caps, 1));
    expect([one.tasks.map((t) => t.id), one.fields.map((f) => f.task_id)]).toEqual([[2], [2]]);
    expect(planOfResult(clearAllTasks(two, caps))).toMatchObject({ tasks: [], fields: [] });
  });

  it('knows a plan whose fields the selection would rebuild', () => {
    expect(isNormalized(combinedPlan())).toBe(true);
    expect(isNormalized(planOf({ ...combinedPlan(4), fields: [{ task_id: 1, offset: 0, count: 2 }, { task_id: 1, offset: 2, count: 2 }] }))).toBe(false);
  });
});

describe('messages', () => {
  const noStates = new DtuRoundCapabilities({ ...caps, flags: 1 });
  it.each([
    ['a valid plan', combinedPlan(), caps, null],
    ['no tasks', planOf({ mode: 1, period_s: 60 }), caps, null],
    ['coils without firmware support', states([2]), noStates, 'dtuRound.bitFirmwareRequired'],
    ['tasks without a selection', planOf({ ...combinedPlan(), fields: [] }), caps, 'dtuRound.noSelection'],
    ['a task of 33 registers', planOf({ ...combinedPlan(), tasks: [{ ...combinedPlan().tasks[0], count: 33 }] }), caps, 'dtuRound.taskRegisterLimit'],
    ['101 items', states([32, 32, 32, 5]), caps, 'dtuRound.selectionLimit'],
    ['slave 0', planOf({ ...combinedPlan(), tasks: [{ ...combinedPlan().tasks[0], slave: 0 }] }), caps, 'dtuRound.checkParameters'],
  ])('names %s', (_name, plan, c, key) => {
    expect(planErrorLine(plan, c)?.key ?? null).toBe(key);
  });

  const uart = (baud: number) => new UartConfig({ cfg: [new UartCfg({ baud, data: 1, stop: 0, parity: 0 })] });
  const task = { port: 0, function: 3, count: 10 };

  it('recommends 50 ms for ten registers at 9600 baud, 8N1', () => {
    expect(timeoutHint(task, uart(4), caps)).toEqual([{ key: 'dtuRound.timeoutRecommendation', params: { baud: 9600, wire: '26.0', gap: '3.6', value: 50 } }]);
  });

  it.each([
    ['an unknown baud code', uart(12), caps, ['dtuRound.timeoutUnknown']],
    ['a port without settings', new UartConfig(), caps, ['dtuRound.timeoutUnknown']],
    ['a device minimum above it', uart(4), new DtuRoundCapabilities({ ...caps, min_timeout_ms: 100 }), ['dtuRound.timeoutRecommendation', 'dtuRound.timeoutDeviceMinimum']],
    ['a device maximum below it', uart(4), new DtuRoundCapabilities({ ...caps, max_timeout_ms: 40 }), ['dtuRound.timeoutRecommendation', 'dtuRound.timeoutTooLong']],
  ])('advises with %s', (_name, u, c, keys) => {
    expect(timeoutHint(task, u, c).map((l) => l.key)).toEqual(keys);
  });
});
