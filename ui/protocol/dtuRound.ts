// The DTU collection round: the byte codec of its six records (capabilities, control, task, field,
// status, result page), the checks of a plan against what the firmware offers, and the plan helpers
// the engine, the collection panel and the configuration transfer share (field layout, selection
// sets, normalisation, the comparison form, the revision bump). Pure functions, no engine state.

import { readU16, readU32, u16, u32 } from './bytes';
import { Command } from './commands';
import { isDtuRoundCapabilitiesV3 } from './deviceProfiles';
import { DtuRoundCapabilities, DtuRoundConfig, DtuRoundField, DtuRoundStatus, DtuRoundTask } from './generated/recordTypes';

/** Reply payload length of each record; a read reply of another length is refused. */
export const DTU_ROUND_PAYLOAD_LENGTHS: Readonly<Record<number, number>> = {
  [Command.DtuRoundCapabilities]: 16,
  [Command.DtuRoundControl]: 16,
  [Command.DtuRoundTask]: 12,
  [Command.DtuRoundField]: 8,
  [Command.DtuRoundStatus]: 26,
  [Command.DtuRoundResult]: 48,
};

/** Data bytes of one result page; a result of up to 512 bytes takes at most 15 pages. */
export const DTU_RESULT_PAGE_BYTES = 36;
const DTU_RESULT_MAX_BYTES = 512;
const DTU_RESULT_MAX_PAGE = 14;
/** However much a device advertises, a round reports at most this many items. */
export const DTU_ROUND_MAX_SELECTED_ITEMS = 100;

/** The plan header as the device reports it. */
export interface DtuRoundControlRecord {
  mode: number;
  task_count: number;
  field_count: number;
  period_s: number;
  revision: number;
}

export interface DtuRoundResultPage {
  page: number;
  total: number;
  valid_fields: number;
  round: number;
  data: number[];
}

/** One failed plan check: where, and the message key that explains it. */
export interface DtuRoundIssue {
  path: string;
  key: string;
}

/** One field of a plan placed in the report. */
export interface DtuRoundFieldLayoutEntry {
  index: number;
  task_id: number;
  packet_id: number;
  register_offset: number;
  count: number;
  /** Byte position of the field in the whole result data. */
  offset: number;
  /** Byte position within its logical packet. */
  packet_offset: number;
  bytes: number;
}

type PlanLike = Partial<Pick<DtuRoundConfig, 'mode' | 'period_s' | 'revision'>> & {
  tasks?: readonly Partial<DtuRoundTask>[] | unknown;
  fields?: readonly Partial<DtuRoundField>[] | unknown;
};
type CapsLike = Partial<DtuRoundCapabilities> | null | undefined;

const isInt = (v: unknown, lo: number, hi: number): v is number => typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;
const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.filter((x) => typeof x === 'object' && x !== null) as T[]) : []);
const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export const dtuRoundTasks = (plan: unknown): Partial<DtuRoundTask>[] => listOf((plan as PlanLike | null)?.tasks);
export const dtuRoundFields = (plan: unknown): Partial<DtuRoundField>[] => listOf((plan as PlanLike | null)?.fields);

// ---- codec ----

function requireLength(bytes: ArrayLike<number>, code: number): number[] {
  if (bytes.length !== DTU_ROUND_PAYLOAD_LENGTHS[code]) throw new Error('Invalid DTU round response length');
  return Array.from(bytes, (b) => b & 0xff);
}

export function decodeDtuRoundCapabilities(bytes: ArrayLike<number>): DtuRoundCapabilities {
  const d = requireLength(bytes, Command.DtuRoundCapabilities);
  const caps = new DtuRoundCapabilities({
    version: d[0],
    max_tasks: d[1],
    max_fields: d[2],
    max_packets: d[3],
    max_registers: d[4],
    port_mask: d[5],
    header_len: d[6],
    flags: d[7],
    max_output_bytes: readU16(d, 8),
    min_timeout_ms: readU16(d, 10),
    max_timeout_ms: readU16(d, 12),
    max_retries: d[14],
  });
  const ok =
    caps.version === 3 &&
    isInt(caps.max_tasks, 1, 16) &&
    isInt(caps.max_fields, 1, 32) &&
    isInt(caps.max_packets, 1, 4) &&
    isInt(caps.max_registers, 1, 125) &&
    isInt(caps.port_mask, 1, 3) &&
    caps.header_len === 4 &&
    isInt(caps.max_output_bytes, 1, DTU_RESULT_MAX_BYTES) &&
    caps.min_timeout_ms >= 10 &&
    caps.max_timeout_ms <= 10000 &&
    caps.max_timeout_ms >= caps.min_timeout_ms &&
    caps.max_retries <= 2 &&
    d[15] === 0;
  if (!ok) throw new Error('Unsupported DTU round capabilities');
  return caps;
}

export function decodeDtuRoundControl(bytes: ArrayLike<number>): DtuRoundControlRecord {
  const d = requireLength(bytes, Command.DtuRoundControl);
  if (d[0] !== 0 || d[1] > 1 || d[2] > 16 || d[3] > 32 || d.slice(12).some((b) => b !== 0)) throw new Error('Invalid DTU round control');
  return { mode: d[1], task_count: d[2], field_count: d[3], period_s: readU32(d, 4), revision: readU32(d, 8) };
}

export function encodeDtuRoundControl(plan: PlanLike): number[] {
  return [0, num(plan.mode) & 0xff, dtuRoundTasks(plan).length, dtuRoundFields(plan).length, ...u32(plan.period_s), ...u32(plan.revision), 0, 0, 0, 0];
}

export function encodeDtuRoundTask(task: Partial<DtuRoundTask>, index: number): number[] {
  const t = new DtuRoundTask(task);
  return [index & 0xff, t.id & 0xff, t.port & 0xff, t.slave & 0xff, t.function & 0xff, t.retries & 0xff, ...u16(t.start), ...u16(t.count), ...u16(t.timeout_ms)];
}

export function decodeDtuRoundTask(bytes: ArrayLike<number>, index: number): DtuRoundTask {
  const d = requireLength(bytes, Command.DtuRoundTask);
  if (d[0] !== index) throw new Error('Unexpected DTU task index');
  return new DtuRoundTask({
    id: d[1],
    port: d[2],
    slave: d[3],
    function: d[4],
    retries: d[5],
    start: readU16(d, 6),
    count: readU16(d, 8),
    timeout_ms: readU16(d, 10),
  });
}

export function encodeDtuRoundField(field: Partial<DtuRoundField>, index: number): number[] {
  const f = new DtuRoundField(field);
  return [index & 0xff, f.task_id & 0xff, f.packet_id & 0xff, 0, ...u16(f.offset), ...u16(f.count)];
}

export function decodeDtuRoundField(bytes: ArrayLike<number>, index: number): DtuRoundField {
  const d = requireLength(bytes, Command.DtuRoundField);
  if (d[0] !== index || d[3] !== 0) throw new Error('Invalid DTU field response');
  return new DtuRoundField({ task_id: d[1], packet_id: d[2], offset: readU16(d, 4), count: readU16(d, 6) });
}

export function decodeDtuRoundStatus(bytes: ArrayLike<number>): DtuRoundStatus {
  const d = requireLength(bytes, Command.DtuRoundStatus);
  if (d[0] !== 2 || d[1] > 4 || d[2] > 1 || (d[3] > 15 && d[3] !== 255) || d[22] > 5) throw new Error('Invalid DTU round status');
  return new DtuRoundStatus({
    version: d[0],
    phase: d[1],
    test: d[2] === 1,
    task_index: d[3],
    session: readU32(d, 4),
    round: readU32(d, 8),
    valid_fields: readU32(d, 12),
    elapsed_ms: readU32(d, 16),
    completed_tasks: readU16(d, 20),
    last_error: d[22],
    last_exception: d[23],
    failed_tasks: readU16(d, 24),
  });
}

export function decodeDtuRoundResultPage(bytes: ArrayLike<number>, page: number): DtuRoundResultPage {
  const d = requireLength(bytes, Command.DtuRoundResult);
  const total = readU16(d, 10);
  const expected = Math.min(DTU_RESULT_PAGE_BYTES, Math.max(0, total - DTU_RESULT_PAGE_BYTES * page));
  if (d[0] !== page || total > DTU_RESULT_MAX_BYTES || page > DTU_RESULT_MAX_PAGE || d[1] !== expected) throw new Error('Invalid DTU result page');
  return { page, total, valid_fields: readU32(d, 2), round: readU32(d, 6), data: d.slice(12, 12 + expected) };
}

// ---- capabilities ----

/** Capabilities of the combined-report format this program speaks: version 3 with a 4-byte header. */
export const isDtuRoundV3 = isDtuRoundCapabilitiesV3;

/**
 * The limits the program works within whatever the firmware advertises: at least 10 ms per request,
 * at most 32 items per task or field and 200 output bytes (what a LoRaWAN report can carry).
 */
export function clampDtuRoundCapabilities(caps: CapsLike): DtuRoundCapabilities {
  const c = new DtuRoundCapabilities({ ...(caps ?? {}) });
  c.min_timeout_ms = Math.max(10, num(c.min_timeout_ms));
  c.max_registers = Math.min(32, num(c.max_registers));
  c.max_output_bytes = Math.min(200, num(c.max_output_bytes));
  return c;
}

// ---- plan helpers ----

/** Bytes per item: a coil or discrete input is one state byte, a register two. */
export const dtuRoundItemWidth = (fn: unknown): number => (fn === 1 || fn === 2 ? 1 : 2);

export function dtuRoundFieldLayout(plan: unknown): DtuRoundFieldLayoutEntry[] {
  const tasks = dtuRoundTasks(plan);
  const perPacket = new Map<number, number>();
  let offset = 0;
  return dtuRoundFields(plan).map((f, index) => {
    const task = tasks.find((t) => t.id === f.task_id);
    const count = num(f.count);
    const packet = num(f.packet_id);
    const bytes = count * dtuRoundItemWidth(task ? task.function : 3);
    const packetOffset = perPacket.get(packet) ?? 0;
    perPacket.set(packet, packetOffset + bytes);
    const entry = { index, task_id: num(f.task_id), packet_id: packet, register_offset: num(f.offset), count, offset, packet_offset: packetOffset, bytes };
    offset += bytes;
    return entry;
  });
}

export const totalOutputBytes = (plan: unknown): number => dtuRoundFieldLayout(plan).reduce((n, f) => n + f.bytes, 0);
export const totalSelectedRegisters = (plan: unknown): number => dtuRoundFields(plan).reduce((n, f) => n + num(f.count), 0);

/** Per task id, the item offsets its fields select, within the task's own items. */
export function selectedRegisterSets(plan: unknown): Map<number, Set<number>> {
  const tasks = dtuRoundTasks(plan);
  const sets = new Map<number, Set<number>>();
  for (const f of dtuRoundFields(plan)) {
    const task = tasks.find((t) => t.id === f.task_id);
    if (!task) continue;
    const set = sets.get(num(task.id)) ?? new Set<number>();
    sets.set(num(task.id), set);
    const from = Math.max(0, Math.trunc(num(f.offset)));
    const to = Math.min(num(task.count), Math.trunc(num(f.offset)) + Math.trunc(num(f.count)));
    for (let o = from; o < to; o++) set.add(o);
  }
  return sets;
}

/** Fields from selections: tasks in plan order, offsets ascending, runs of neighbours joined. */
export function mergeSelectedRegisters(tasks: readonly Partial<DtuRoundTask>[], sets: ReadonlyMap<number, ReadonlySet<number>>): DtuRoundField[] {
  const fields: DtuRoundField[] = [];
  const seen = new Set<number>();
  for (const task of tasks) {
    const id = num(task.id);
    // A repeated id is a plan error; its selection is placed once.
    if (seen.has(id)) continue;
    seen.add(id);
    const count = num(task.count);
    const offsets = [...(sets.get(id) ?? [])].filter((o) => Number.isInteger(o) && o >= 0 && o < count).sort((a, b) => a - b);
    let run: DtuRoundField | null = null;
    for (const o of offsets) {
      if (run && run.offset + run.count === o) run.count += 1;
      else fields.push((run = new DtuRoundField({ task_id: id, packet_id: 0, offset: o, count: 1 })));
    }
  }
  return fields;
}

/** A copy whose fields are rebuilt from the selection, unless a field is malformed (then kept as it is). */
export function normalizeDtuRoundFields(plan: unknown): DtuRoundConfig {
  const p = (plan ?? {}) as PlanLike;
  const tasks = dtuRoundTasks(p).map((t) => new DtuRoundTask({ ...t }));
  const fields = dtuRoundFields(p).map((f) => new DtuRoundField({ ...f, packet_id: 0 }));
  const wellFormed = fields.every((f) => {
    const task = tasks.find((t) => t.id === f.task_id);
    return Number.isInteger(f.offset) && Number.isInteger(f.count) && f.offset >= 0 && f.count >= 1 && !!task && f.offset + f.count <= task.count;
  });
  const copy = new DtuRoundConfig({ ...p, tasks, fields } as Partial<DtuRoundConfig>);
  if (wellFormed) copy.fields = mergeSelectedRegisters(tasks, selectedRegisterSets(copy));
  return copy;
}

export interface DtuRoundPlanSnapshot {
  mode: number;
  period_s: number;
  tasks: Array<Pick<DtuRoundTask, 'id' | 'port' | 'slave' | 'function' | 'retries' | 'start' | 'count' | 'timeout_ms'>>;
  fields: Array<Pick<DtuRoundField, 'task_id' | 'packet_id' | 'offset' | 'count'>>;
}

const TASK_KEYS = ['id', 'port', 'slave', 'function', 'retries', 'start', 'count', 'timeout_ms'] as const;
const FIELD_KEYS = ['task_id', 'packet_id', 'offset', 'count'] as const;

/** What the device runs, without the revision it stamps on a commit; missing values count as defaults. */
export function dtuRoundPlanSnapshot(plan: unknown): DtuRoundPlanSnapshot {
  const p = (typeof plan === 'object' && plan !== null && !Array.isArray(plan) ? plan : {}) as Record<string, unknown>;
  const defaults = new DtuRoundConfig();
  const task = new DtuRoundTask();
  const field = new DtuRoundField();
  const pick = <T extends object>(from: Record<string, unknown>, base: T, keys: readonly (keyof T)[]) =>
    Object.fromEntries(keys.map((k) => [k, from[k as string] ?? base[k]])) as Pick<T, (typeof keys)[number]>;
  return {
    mode: Number(p.mode ?? defaults.mode),
    period_s: Number(p.period_s ?? defaults.period_s),
    tasks: listOf<Record<string, unknown>>(p.tasks).map((t) => pick(t, task, TASK_KEYS)),
    fields: listOf<Record<string, unknown>>(p.fields).map((f) => pick(f, field, FIELD_KEYS)),
  };
}

export const dtuRoundSnapshotText = (plan: unknown): string => JSON.stringify(dtuRoundPlanSnapshot(plan));

export function dtuRoundPlansDiffer(a: unknown, b: unknown): boolean {
  return dtuRoundSnapshotText(a) !== dtuRoundSnapshotText(b);
}

export function nextFreeTaskId(plan: unknown): number {
  const used = new Set(dtuRoundTasks(plan).map((t) => t.id));
  for (let id = 1; id <= 255; id++) if (!used.has(id)) return id;
  throw new Error('No free DTU task ID');
}

/** The revision of the next commit: one more as a 32-bit counter, skipping 0 (no plan). */
export function bumpRevision(revision: unknown): number {
  return ((num(revision) >>> 0) + 1) >>> 0 || 1;
}

// ---- plan check ----

const INVALID = 'dtuRound.invalid';

/** Every rule the plan breaks against the capabilities (clamped unless `clamp` is false); empty when valid. */
export function validateDtuRoundPlan(plan: unknown, caps: CapsLike, clamp = true): DtuRoundIssue[] {
  const issues: DtuRoundIssue[] = [];
  const add = (path: string, key = INVALID) => issues.push({ path, key });
  const c = clamp ? clampDtuRoundCapabilities(caps) : new DtuRoundCapabilities({ ...(caps ?? {}) });
  const p = (typeof plan === 'object' && plan !== null ? plan : {}) as PlanLike;

  if (!isDtuRoundV3(caps)) add('', 'dtuRound.unsupported');
  if (!isInt(p.mode, 0, 1)) add('mode');
  if (!Array.isArray(p.tasks) || !Array.isArray(p.fields)) add('tasks');
  const tasks = dtuRoundTasks(p);
  const fields = dtuRoundFields(p);
  const combined = p.mode === 1;
  if (tasks.length > c.max_tasks || (combined && tasks.length === 0)) add('tasks');
  if ((tasks.length === 0) !== (fields.length === 0)) add('fields');
  if (fields.length > c.max_fields || (combined && fields.length === 0)) add('fields');
  const idle = p.mode === 0 && tasks.length === 0 && fields.length === 0 && p.period_s === 0;
  if (!isInt(p.period_s, 1, 86400) && !idle) add('period_s');

  const ids = new Set<unknown>();
  tasks.forEach((t, n) => {
    const at = (name: string) => `tasks[${n}].${name}`;
    if (!isInt(t.id, 1, 255) || ids.has(t.id)) add(at('id'));
    ids.add(t.id);
    if (!isInt(t.port, 0, 1) || !(num(c.port_mask) & (1 << t.port))) add(at('port'));
    if (!isInt(t.slave, 1, 247)) add(at('slave'));
    if (!isInt(t.function, 1, 4)) add(at('function'));
    else if (t.function <= 2 && !(num(c.flags) & 2)) add(at('function'), 'dtuRound.bitFirmwareRequired');
    if (!isInt(t.start, 0, 65535)) add(at('start'));
    if (!isInt(t.count, 1, c.max_registers) || num(t.start) + t.count > 65536) add(at('count'));
    if (!isInt(t.timeout_ms, c.min_timeout_ms, c.max_timeout_ms)) add(at('timeout_ms'));
    if (!isInt(t.retries, 0, c.max_retries)) add(at('retries'));
  });

  const taskIndex = (id: unknown) => tasks.findIndex((t) => t.id === id);
  fields.forEach((f, n) => {
    const at = (name: string) => `fields[${n}].${name}`;
    const ti = taskIndex(f.task_id);
    const task = ti >= 0 ? tasks[ti] : undefined;
    if (!task) add(at('task_id'));
    if (!isInt(f.packet_id, 0, c.max_packets - 1)) add(at('packet_id'));
    if (c.max_packets === 1 && n > 0 && task) {
      const prev = fields[n - 1];
      const pi = taskIndex(prev.task_id);
      const ordered = pi >= 0 && (pi < ti || (pi === ti && num(prev.offset) + num(prev.count) <= num(f.offset)));
      if (pi >= 0 && !ordered) add(at('offset'));
    }
    if (!isInt(f.offset, 0, 65535) || !isInt(f.count, 1, c.max_registers) || !task || f.offset + f.count > num(task.count)) add(at('count'));
  });

  if ((clamp || c.max_packets === 1) && totalSelectedRegisters(p) > DTU_ROUND_MAX_SELECTED_ITEMS) add('fields');
  if (totalOutputBytes(p) > c.max_output_bytes) add('fields');
  return issues;
}
