// Parameter normalisation of the task-flow editor: a node's stored record merged over its type's
// defaults and brought inside the codes and ranges its kind accepts. Runs after every edit and
// before compiling, so the compiler only ever sees complete records.
import { RtuNodeType } from '../generated/recordTypes';
import {
  MAX_EXTRACT_SEGMENTS,
  MAX_SCRIPT_RECV_BYTES,
  MAX_TEMPLATE_SLOTS,
  defaultNodeParams,
  isAiNode,
  isAvNode,
  isRelayCtrlNode,
  isUartTxNode,
  newExtractSegment,
  newTemplateSlot,
  type RtuNodeParams,
} from './templates';

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * Only the keys the defaults have count, and only when present and not null; a list replaces a
 * list, nested records merge, and a scalar default takes whatever scalar is stored.
 */
export function mergeOver<T extends object>(defaults: T, stored: unknown): T {
  const out: Record<string, unknown> = { ...(defaults as Record<string, unknown>) };
  if (!isRecord(stored)) return out as T;
  for (const [key, base] of Object.entries(defaults as Record<string, unknown>)) {
    const value = stored[key];
    if (value === undefined || value === null) continue;
    if (Array.isArray(base)) {
      // A JSON copy: the value may be a reactive proxy, which structuredClone refuses.
      if (Array.isArray(value)) out[key] = JSON.parse(JSON.stringify(value));
    } else if (isRecord(base)) {
      if (isRecord(value)) out[key] = mergeOver(base, value);
    } else if (!isRecord(value) && !Array.isArray(value)) {
      out[key] = value;
    }
  }
  return out as T;
}

const oneOf = (value: unknown, allowed: readonly number[], fallback: number): number =>
  typeof value === 'number' && allowed.includes(value) ? value : fallback;

const range = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

const NUMBER_COMPARES = range(1, 9);
const BOOLEAN_COMPARES = [5, 6];
const TEXT_COMPARES = [5, 6, 10, 11, 12];
// Ai3, Ai4, Av3 and Av4 have no inputs on any RTU; a stored field naming one falls back.
const TEMPLATE_SOURCES = [1, 2, 3, 6, 7, 10, ...range(11, 26)];

/** The compare codes that suit a value of the type (IR value type codes). */
export function comparesForValueType(valueType: unknown): readonly number[] {
  if (valueType === 3) return TEXT_COMPARES;
  if (valueType === 2) return BOOLEAN_COMPARES;
  return NUMBER_COMPARES;
}

function normalizeSlots(value: unknown) {
  const list = Array.isArray(value) ? value.filter(isRecord).slice(0, MAX_TEMPLATE_SLOTS) : [];
  return list.map((entry) => {
    const slot = mergeOver(newTemplateSlot(), entry);
    slot.source = oneOf(slot.source, TEMPLATE_SOURCES, 1);
    return slot;
  });
}

function normalizeSegments(value: unknown) {
  const list = Array.isArray(value) ? value.filter(isRecord).slice(0, MAX_EXTRACT_SEGMENTS) : [];
  return list.map((entry) => mergeOver(newExtractSegment(), entry));
}

/** The node's params merged over its type's defaults, with every code and range brought in bounds. */
export function normalizeNodeParams(type: unknown, stored: unknown): RtuNodeParams {
  const params = mergeOver(defaultNodeParams(type), stored);
  const t = typeof type === 'number' ? type : -1;
  const trigger = params.trigger as Record<string, unknown> | undefined;
  const action = params.action as Record<string, unknown> | undefined;
  if (trigger && (isAiNode(t) || isAvNode(t))) {
    trigger.compare_op = oneOf(trigger.compare_op, NUMBER_COMPARES, 1);
    const h = Number(trigger.hysteresis);
    trigger.hysteresis = Number.isFinite(h) ? Math.min(500, Math.max(0, h)) : 0;
  }
  if (!action) return params;
  if (isRelayCtrlNode(t)) {
    action.action = oneOf(action.action, [1, 2, 3, 4], 1);
    action.exec_mode = action.action === 4 ? oneOf(action.exec_mode, [1, 2], 1) : 1;
  }
  if (isUartTxNode(t) || t === RtuNodeType.act_lorawan_tx || t === RtuNodeType.printf) {
    action.payload_mode = oneOf(action.payload_mode, [1, 2], 1);
    action.template_slots = normalizeSlots(action.template_slots);
  }
  if (t === RtuNodeType.act_script_collect) {
    action.extract_segments = normalizeSegments(action.extract_segments);
    action.result_mode = oneOf(action.result_mode, [1, 2], 1);
    const max = Number(action.max_recv_bytes);
    action.max_recv_bytes = !Number.isFinite(max) || max === 0 ? MAX_SCRIPT_RECV_BYTES : Math.min(MAX_SCRIPT_RECV_BYTES, Math.max(1, max));
  }
  if (t === RtuNodeType.delay) action.delay_mode = oneOf(action.delay_mode, [1, 2], 1);
  if (t === RtuNodeType.if_condition) {
    const left = action.left as Record<string, unknown>;
    const allowed = comparesForValueType(left.value_type);
    action.op = oneOf(action.op, allowed, allowed[0]);
  }
  return params;
}
