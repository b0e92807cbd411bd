// The form in which two DTU collection plans are compared: what the device runs, without the
// revision the device stamps on a committed plan.

import { DtuRoundConfig, DtuRoundField, DtuRoundTask } from '../../protocol';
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
