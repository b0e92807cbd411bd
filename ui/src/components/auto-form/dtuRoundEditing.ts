// The edits of the collection panel, as pure functions of the plan: each one works on a copy,
// rebuilds the fields from the register selection, and is refused when it would grow the report
// past what one round can carry. The panel only wires them to its controls.

import {
  clampDtuRoundCapabilities,
  DTU_ROUND_MAX_SELECTED_ITEMS,
  dtuRoundFields,
  dtuRoundItemWidth,
  dtuRoundTasks,
  DtuRoundConfig,
  DtuRoundField,
  DtuRoundTask,
  dtuRoundSnapshotText,
  mergeSelectedRegisters,
  modbusTiming,
  nextFreeTaskId,
  normalizeDtuRoundFields,
  selectedRegisterSets,
  totalOutputBytes,
  totalSelectedRegisters,
  validateDtuRoundPlan,
} from '../../../protocol';
import type { DtuRoundCapabilities, ModbusTiming, UartConfig } from '../../../protocol';

export type Caps = DtuRoundCapabilities;

/** The limits the panel works within: the device's, clamped to what the program supports. */
export const workingCapabilities = (caps: Partial<DtuRoundCapabilities> | null | undefined): Caps => clampDtuRoundCapabilities(caps);

/** A copy of the plan with record tasks and fields. */
export function copyPlan(plan: unknown): DtuRoundConfig {
  const p = (plan ?? {}) as Partial<DtuRoundConfig>;
  return new DtuRoundConfig({
    ...p,
    tasks: dtuRoundTasks(p).map((t) => new DtuRoundTask({ ...t })),
    fields: dtuRoundFields(p).map((f) => new DtuRoundField({ ...f })),
  });
}

export type EditResult = { plan: DtuRoundConfig } | { refused: true };

export const LIMIT_WARNING = 'dtuRound.selectionLimit';
export const limitWarningParams = (caps: Caps) => ({ fields: caps.max_fields, bytes: caps.max_output_bytes, registers: DTU_ROUND_MAX_SELECTED_ITEMS });

/**
 * One edit: `change` works on a copy, whose fields are then normalised. Refused when the report
 * grows past the byte or item limit (or, for a selection, past the field limit); an edit that
 * shrinks an oversized plan is taken, so that the user can always get back within the limits.
 */
export function editPlan(plan: unknown, caps: Caps, change: (copy: DtuRoundConfig) => void, selection = false): EditResult {
  const before = copyPlan(plan);
  const work = copyPlan(plan);
  change(work);
  const after = normalizeDtuRoundFields(work);
  const grows = (measure: (p: DtuRoundConfig) => number, limit: number) => measure(after) > limit && measure(after) > measure(before);
  const refused =
    grows(totalOutputBytes, caps.max_output_bytes) ||
    grows(totalSelectedRegisters, DTU_ROUND_MAX_SELECTED_ITEMS) ||
    (selection && grows((p) => p.fields.length, caps.max_fields));
  return refused ? { refused: true } : { plan: after };
}

/** Whether the plan's fields are already what the selection gives. */
export function isNormalized(plan: unknown): boolean {
  return dtuRoundSnapshotText(plan) === dtuRoundSnapshotText(normalizeDtuRoundFields(plan));
}

// ---- selection ----

function withSelection(plan: DtuRoundConfig, taskId: number, pick: (selected: Set<number>, count: number) => void): void {
  const task = plan.tasks.find((t) => t.id === taskId);
  if (!task) return;
  const sets = selectedRegisterSets(plan);
  const selected = new Set(sets.get(taskId) ?? []);
  pick(selected, task.count);
  sets.set(taskId, selected);
  plan.fields = mergeSelectedRegisters(plan.tasks, sets);
}

export const toggleItem = (plan: unknown, caps: Caps, taskId: number, offset: number) =>
  editPlan(plan, caps, (p) => withSelection(p, taskId, (s) => (s.has(offset) ? s.delete(offset) : s.add(offset))), true);

/** Shift-click: every item from the anchor to the clicked one is selected. */
export const selectRange = (plan: unknown, caps: Caps, taskId: number, from: number, to: number) =>
  editPlan(plan, caps, (p) => withSelection(p, taskId, (s) => {
    for (let o = Math.min(from, to); o <= Math.max(from, to); o++) s.add(o);
  }), true);

/** The task's bulk button: all items, or none when all are selected. */
export const toggleAllItems = (plan: unknown, caps: Caps, taskId: number) =>
  editPlan(plan, caps, (p) => withSelection(p, taskId, (s, count) => {
    const all = s.size >= count;
    s.clear();
    if (!all) for (let o = 0; o < count; o++) s.add(o);
  }), true);

export function isAllSelected(plan: unknown, taskId: number): boolean {
  const task = dtuRoundTasks(plan).find((t) => t.id === taskId);
  return !!task && (selectedRegisterSets(plan).get(taskId)?.size ?? 0) >= Number(task.count);
}

/** Bytes a task puts in the report. */
export function selectedBytes(plan: unknown, taskId: number): number {
  const task = dtuRoundTasks(plan).find((t) => t.id === taskId);
  return (selectedRegisterSets(plan).get(taskId)?.size ?? 0) * dtuRoundItemWidth(task?.function);
}

// ---- tasks ----

export type TaskKey = 'id' | 'port' | 'slave' | 'function' | 'start' | 'count' | 'timeout_ms' | 'retries';

/** The ports the device offers (bit 0 RS485, bit 1 RS232). */
export const offeredPorts = (caps: Caps): number[] => [0, 1].filter((p) => Number(caps.port_mask) & (1 << p));

/**
 * A change of one task value. The selection stays with the task (also when its id changes); a
 * task whose items were all selected keeps all of them selected at a new count.
 */
export function changeTask(plan: unknown, caps: Caps, index: number, key: TaskKey, value: number): EditResult {
  return editPlan(plan, caps, (p) => {
    const task = p.tasks[index];
    if (!task) return;
    const sets = selectedRegisterSets(p);
    const selections = p.tasks.map((t) => new Set(sets.get(t.id) ?? []));
    const allSelected = selections[index].size >= task.count && task.count > 0;
    task[key] = value;
    if (key === 'count' && allSelected) selections[index] = new Set(Array.from({ length: Math.max(0, value) }, (_, o) => o));
    const byId = new Map<number, Set<number>>();
    p.tasks.forEach((t, i) => byId.set(t.id, new Set([...(byId.get(t.id) ?? []), ...selections[i]])));
    p.fields = mergeSelectedRegisters(p.tasks, byId);
  });
}

/** The default time-out of a new task: 50 ms within the device's range. */
const NEW_TASK_TIMEOUT_MS = 50;

export function addTask(plan: unknown, caps: Caps): EditResult {
  if (dtuRoundTasks(plan).length >= caps.max_tasks) return { refused: true };
  return editPlan(plan, caps, (p) => {
    const task = new DtuRoundTask({
      id: nextFreeTaskId(p),
      port: offeredPorts(caps)[0] ?? 0,
      timeout_ms: Math.min(caps.max_timeout_ms, Math.max(caps.min_timeout_ms, NEW_TASK_TIMEOUT_MS)),
    });
    p.tasks.push(task);
    p.fields.push(new DtuRoundField({ task_id: task.id, offset: 0, count: task.count }));
  });
}

export const deleteTask = (plan: unknown, caps: Caps, taskId: number) =>
  editPlan(plan, caps, (p) => {
    p.tasks = p.tasks.filter((t) => t.id !== taskId);
    p.fields = p.fields.filter((f) => f.task_id !== taskId);
  });

export const clearAllTasks = (plan: unknown, caps: Caps) =>
  editPlan(plan, caps, (p) => {
    p.tasks = [];
    p.fields = [];
  });

export const setPlanValue = (plan: unknown, caps: Caps, key: 'mode' | 'period_s', value: number) =>
  editPlan(plan, caps, (p) => {
    p[key] = value;
  });

// ---- messages ----

export interface KeyedText {
  key: string;
  params?: Record<string, unknown>;
}

/** The one line that says what is wrong with a plan that has tasks; none for a valid plan. */
export function planErrorLine(plan: unknown, caps: Caps): KeyedText | null {
  const issues = validateDtuRoundPlan(plan, caps);
  const tasks = dtuRoundTasks(plan);
  if (issues.length === 0 || tasks.length === 0) return null;
  if (issues.some((i) => i.key === 'dtuRound.bitFirmwareRequired')) return { key: 'dtuRound.bitFirmwareRequired' };
  if (dtuRoundFields(plan).length === 0) return { key: 'dtuRound.noSelection' };
  if (tasks.some((t) => Number(t.count) > caps.max_registers)) return { key: 'dtuRound.taskRegisterLimit', params: { max: caps.max_registers } };
  if (
    totalSelectedRegisters(plan) > DTU_ROUND_MAX_SELECTED_ITEMS ||
    dtuRoundFields(plan).length > caps.max_fields ||
    totalOutputBytes(plan) > caps.max_output_bytes
  ) {
    return { key: LIMIT_WARNING, params: limitWarningParams(caps) };
  }
  return { key: 'dtuRound.checkParameters' };
}

const oneDecimal = (ms: number) => (Math.round(ms * 10) / 10).toFixed(1);

/** The time-out advice of a task from the UART settings of its port, as lines of text keys. */
export function timeoutHint(task: Partial<DtuRoundTask>, uart: Partial<UartConfig> | null | undefined, caps: Caps): KeyedText[] {
  const cfg = uart?.cfg?.[Number(task.port)];
  const timing: ModbusTiming | null = modbusTiming(Number(task.count), cfg, Number(task.function));
  if (!timing) return [{ key: 'dtuRound.timeoutUnknown' }];
  const lines: KeyedText[] = [
    {
      key: 'dtuRound.timeoutRecommendation',
      params: { baud: timing.baud, wire: oneDecimal(timing.responseMs), gap: oneDecimal(timing.gapMs), value: timing.recommendedMs },
    },
  ];
  if (timing.recommendedMs < caps.min_timeout_ms) lines.push({ key: 'dtuRound.timeoutDeviceMinimum', params: { min: caps.min_timeout_ms } });
  if (timing.recommendedMs > caps.max_timeout_ms) lines.push({ key: 'dtuRound.timeoutTooLong' });
  return lines;
}
