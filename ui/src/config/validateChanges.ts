// Checks of a save before anything is sent: every value the save items would pack must fit its
// field (byte size, range, options). The codecs pack whatever they are given, and a value they
// cannot read (a key of the wrong length, hex that does not parse) would otherwise go out as a
// placeholder byte or shift the fixed layout of its payload.

import {
  Command,
  LIST_SEPARATOR,
  SAVE_ERROR_FIELD_DETAIL,
  SAVE_ERROR_MULTIPLE_FIELDS,
  scriptContent,
  sensorChannelName,
  sensorKeyCommand,
  utf8Encode,
  type Translate,
} from '../../protocol';
import { getByPath } from '@/utils/data-path';
import { CHANGE_TABLES, SENSOR_CHANNEL_KEYS, changeDeviceType } from './collectChanges';
import type { ConfigRecord, FieldDefinition, SaveItem } from './fieldTypes';
import { inferFieldType, isRecord, itemIndexOfPath, resolveOptions, resolveText, walkCommandFields } from './registryWalk';

export type ChangeProblemReason =
  | 'missing'
  | 'not-a-number'
  | 'below-min'
  | 'above-max'
  | 'not-an-option'
  | 'not-a-switch'
  | 'hex-invalid'
  | 'hex-odd'
  | 'hex-length'
  | 'too-long';

export interface ChangeProblem {
  /** The save item that would pack the value. */
  instr: number;
  index: number;
  /** The field: its key in the registry, its data path and its label (a message key or a literal). */
  key: string;
  path: string;
  label?: string;
  reason: ChangeProblemReason;
  min?: number;
  max?: number;
  /** The byte size the value must have (hex) or stay within (text, script payload). */
  size?: number;
}

interface PackedField {
  key: string;
  def: FieldDefinition;
  path: string;
}

/** The fields each item packs, keyed "instr:index"; a path reached twice is checked by its first field. */
function packedFields(type: number): Map<string, PackedField[]> {
  const byItem = new Map<string, PackedField[]>();
  const seen = new Set<string>();
  const add = (instr: number, index: number, field: PackedField) => {
    const key = `${instr}:${index}`;
    if (seen.has(`${key}|${field.path}`)) return;
    seen.add(`${key}|${field.path}`);
    byItem.set(key, [...(byItem.get(key) ?? []), field]);
  };
  walkCommandFields(CHANGE_TABLES, type, ({ key, def }) => {
    const code = def.instruction as number;
    if (code !== Command.SensorData) {
      if (def.dataPath) add(code, itemIndexOfPath(def.dataPath), { key, def, path: def.dataPath });
      return;
    }
    // A channel's calibration commands are indexed by the channel's place in the device type's list.
    const channel = def as Record<string, unknown>;
    const name = String(channel.dataPath ?? '').replace(/^sensor\./, '');
    for (let i = 0; sensorChannelName(type, i) !== undefined; i++) {
      if (sensorChannelName(type, i) !== name) continue;
      for (const k of SENSOR_CHANNEL_KEYS) {
        const child = channel[k];
        if (!isRecord(child)) continue;
        const childDef = child as FieldDefinition;
        add(sensorKeyCommand(k) as number, i, { key: `${name}.${k}`, def: childDef, path: childDef.dataPath ?? `sensor.${name}.${k}` });
      }
    }
  });
  return byItem;
}

const isEmpty = (v: unknown) => v === undefined || v === null;

/** The widest unsigned value of a number field stored in `size` bytes. */
const sizeMax = (size: number | undefined) => (size ? 256 ** size - 1 : undefined);

function hexProblem(text: unknown, size?: number): ChangeProblemReason | undefined {
  if (typeof text !== 'string' && !isEmpty(text)) return 'hex-invalid';
  const clean = String(text ?? '').replace(/\s+/g, '');
  if (!/^[0-9a-fA-F]*$/.test(clean)) return 'hex-invalid';
  if (clean.length % 2 !== 0) return 'hex-odd';
  return size !== undefined && clean.length !== size * 2 ? 'hex-length' : undefined;
}

/**
 * The problem of one value, or none. What packs at all is checked for every value an item carries;
 * range and options only for values the user changed, since the device itself reported the others.
 */
function checkValue(
  field: PackedField,
  edited: ConfigRecord,
  changed: boolean,
  type: number,
  boundChanged = false,
): Omit<ChangeProblem, 'instr' | 'index' | 'key' | 'path' | 'label'> | undefined {
  const { def } = field;
  const fieldType = inferFieldType(def);
  const value = getByPath(edited, field.path);

  if (fieldType === 'card' && def.cardType === 'script-editor') {
    const slot = getByPath(edited, def.bindPath ?? field.path);
    const script = isRecord(slot) ? slot : {};
    if (typeof script.hex === 'string' && script.hex.trim() !== '') {
      const reason = hexProblem(script.hex);
      if (reason) return { reason };
    }
    if (def.size !== undefined && scriptContent(script).length > def.size) return { reason: 'too-long', size: def.size };
    return undefined;
  }
  if (fieldType === 'hex') {
    const reason = hexProblem(value, def.size);
    return reason ? { reason, size: def.size } : undefined;
  }
  if (fieldType === 'text') {
    if (changed && isEmpty(value)) return { reason: 'missing' };
    if (def.size !== undefined && utf8Encode(isEmpty(value) ? '' : String(value)).length > def.size) return { reason: 'too-long', size: def.size };
    return undefined;
  }
  if (fieldType === 'number') {
    if (isEmpty(value)) return changed ? { reason: 'missing' } : undefined;
    if (typeof value !== 'number' || !Number.isFinite(value)) return { reason: 'not-a-number' };
    if (!changed && !boundChanged) return undefined;
    const min = def.min ?? (def.size ? 0 : undefined);
    const max = def.max ?? sizeMax(def.size);
    if (changed && min !== undefined && value < min) return { reason: 'below-min', min, max };
    if (changed && max !== undefined && value > max) return { reason: 'above-max', min, max };
    const bound = def.atMostPath ? getByPath(edited, def.atMostPath) : undefined;
    if (typeof bound === 'number' && value > bound) return { reason: 'above-max', min, max: bound };
    return undefined;
  }
  if (!changed) return undefined;
  if (fieldType === 'switch') return value === true || value === false || value === 0 || value === 1 ? undefined : { reason: 'not-a-switch' };
  const options = resolveOptions(def, edited, type) ?? [];
  // An empty list (a region without such channels) leaves nothing to check against.
  if (options.length > 0 && !options.some((o) => o.value === value)) return { reason: 'not-an-option' };
  return undefined;
}

/**
 * The values of `edited` that the items cannot carry, in item order; empty when the save may go.
 * `old` is the record the items were collected against: values equal to it are only checked for
 * whether they pack. Items that no registry field describes (RTU records, the collection plan) are
 * checked by their own editors.
 */
export function validateChanges(items: readonly SaveItem[], edited: ConfigRecord, old?: ConfigRecord | null): ChangeProblem[] {
  const type = changeDeviceType(old, edited);
  const fields = packedFields(type);
  const problems: ChangeProblem[] = [];
  for (const item of items) {
    for (const field of fields.get(`${item.instr}:${item.index}`) ?? []) {
      const differs = (path: string) => !old || getByPath(old, path) !== getByPath(edited, path);
      // A value bounded by another is held to it again when that one changes.
      const boundChanged = field.def.atMostPath !== undefined && differs(field.def.atMostPath);
      const problem = checkValue(field, edited, differs(field.path), type, boundChanged);
      if (!problem) continue;
      const label = resolveText(field.def.label, edited, type);
      problems.push({ instr: item.instr, index: item.index, key: field.key, path: field.path, ...(label ? { label } : {}), ...problem });
    }
  }
  return problems;
}

const REASON_KEYS: Readonly<Record<ChangeProblemReason, string>> = {
  missing: 'config.save_error_invalid_parameter',
  'not-a-number': 'config.save_error_invalid_parameter',
  'not-an-option': 'config.save_error_invalid_parameter',
  'not-a-switch': 'config.save_error_invalid_parameter',
  'below-min': 'desktop.classicConfig.outOfRange',
  'above-max': 'desktop.classicConfig.outOfRange',
  'too-long': 'desktop.classicConfig.outOfRange',
  'hex-invalid': 'desktop.serialAssistantPage.invalidHex',
  'hex-odd': 'msg.hex_must_be_even',
  'hex-length': 'msg.hex_bytes_exactly',
};

/** The message key and parameters of a problem's reason. */
export function changeProblemReason(problem: Pick<ChangeProblem, 'reason' | 'size'>): { key: string; params?: Record<string, unknown> } {
  const key = REASON_KEYS[problem.reason];
  return problem.reason === 'hex-length' ? { key, params: { bytes: problem.size } } : { key };
}

/** "Field (reason)" for one problem, the list of them for several; null for none. */
export function describeChangeProblems(problems: readonly ChangeProblem[], translate: Translate): string | null {
  if (problems.length === 0) return null;
  const details = problems.map((p) => {
    const { key, params } = changeProblemReason(p);
    const field = p.label ? translate(p.label) : p.path;
    return translate(SAVE_ERROR_FIELD_DETAIL, { field, reason: translate(key, params) });
  });
  return details.length === 1 ? details[0] : translate(SAVE_ERROR_MULTIPLE_FIELDS, { items: details.join(LIST_SEPARATOR) });
}
