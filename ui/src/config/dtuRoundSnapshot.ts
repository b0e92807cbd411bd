// The form in which two DTU collection plans are compared (what the device runs, without the
// revision the device stamps on a committed plan), and where each field of a plan lands in the
// data of a collection round.

import { DtuRoundConfig, DtuRoundField, DtuRoundTask, bytesPerRegister } from '../../protocol';
import { isRecord } from './registryWalk';

export interface DtuRoundPlanSnapshot {
  mode: number;
  period_s: number;
  tasks: Array<Pick<DtuRoundTask, 'id' | 'port' | 'slave' | 'function' | 'retries' | 'start' | 'count' | 'timeout_ms'>>;
  fields: Array<Pick<DtuRoundField, 'task_id' | 'packet_id' | 'offset' | 'count'>>;
}

const listOf = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);

/** A missing plan, task or field value counts as the default one; keys in a fixed order. */
export function dtuRoundPlanSnapshot(plan: unknown): DtuRoundPlanSnapshot {
  const p = isRecord(plan) ? plan : {};
  const defaults = new DtuRoundConfig();
  const task = new DtuRoundTask();
  const field = new DtuRoundField();
  const pick = <T extends object>(from: Record<string, unknown>, base: T, keys: readonly (keyof T)[]) =>
    Object.fromEntries(keys.map((k) => [k, from[k as string] ?? base[k]])) as Pick<T, (typeof keys)[number]>;
  return {
    mode: Number(p.mode ?? defaults.mode),
    period_s: Number(p.period_s ?? defaults.period_s),
    tasks: listOf(p.tasks).map((t) => pick(t, task, ['id', 'port', 'slave', 'function', 'retries', 'start', 'count', 'timeout_ms'] as const)),
    fields: listOf(p.fields).map((f) => pick(f, field, ['task_id', 'packet_id', 'offset', 'count'] as const)),
  };
}

export function dtuRoundPlansDiffer(a: unknown, b: unknown): boolean {
  return JSON.stringify(dtuRoundPlanSnapshot(a)) !== JSON.stringify(dtuRoundPlanSnapshot(b));
}

export interface DtuRoundFieldPlace {
  index: number;
  task_id: number;
  packet_id: number;
  register_offset: number;
  count: number;
  /** Byte position of the field in the whole result data. */
  offset: number;
  /** Byte position of the field within its logical packet. */
  packet_offset: number;
  bytes: number;
}

/** Where each field of a plan lands in a round's result: states take one byte, registers two. */
export function dtuRoundFieldLayout(plan: unknown): DtuRoundFieldPlace[] {
  const p = isRecord(plan) ? plan : {};
  const tasks = listOf(p.tasks);
  let offset = 0;
  const packetOffsets = new Map<number, number>();
  return listOf(p.fields).map((f, index) => {
    const taskId = Number(f.task_id ?? 0);
    const packetId = Number(f.packet_id ?? 0);
    const count = Number(f.count ?? 1);
    // A field whose task is missing is laid out as registers.
    const fn = Number(tasks.find((t) => Number(t.id) === taskId)?.function ?? 3);
    const bytes = count * bytesPerRegister(fn);
    const place: DtuRoundFieldPlace = {
      index,
      task_id: taskId,
      packet_id: packetId,
      register_offset: Number(f.offset ?? 0),
      count,
      offset,
      packet_offset: packetOffsets.get(packetId) ?? 0,
      bytes,
    };
    offset += bytes;
    packetOffsets.set(packetId, place.packet_offset + bytes);
    return place;
  });
}
