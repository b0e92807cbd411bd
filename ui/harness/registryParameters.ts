// The configuration parameters as the harness files describe them, read from the field registry:
// one entry per parameter id, with every definition the registry gives for it (a sensor channel
// field exists once per device type), the section it sits in and the device types it belongs to.

import { DeviceType } from '../protocol';
import type { FieldDefinition, FieldOption, RegistryGroup, RegistryTable, TabGroup } from '@/config/fieldTypes';
import { entriesOf, inferFieldType, isDeviceTypeKey, isFieldEntry, isRecord } from '@/config/registryWalk';
import { describeParameter } from '@/utils/ids';
import { buildVisibilityContext, evaluateVisibilityRule, type VisibilityRule } from '@/utils/visibility';

/** Where a parameter's control sits: a section of the configuration page or the LoRaWAN-more dialog. */
export type Placement = TabGroup | 'lorawan_more';

export interface RegistryParameter {
  id: string;
  /** The data path of the value; for the channel range, of its start. */
  dataPath: string;
  /** The two data paths of a range parameter. */
  parts?: { start: string; end: string };
  placement: Placement;
  /** The field definitions in registry order (several when device types define it apart). */
  defs: FieldDefinition[];
  /** Label key of a range: the label of the group holding its two bounds. */
  rangeLabel?: string;
  /** The device types that define the field themselves (their subtable or `deviceTypes`); none: every type. */
  ownTypes: number[] | null;
  /** `ownTypes` narrowed by the fixed device-type rules of the field and its groups. */
  products: number[] | null;
  /** Group label keys from the table down to the field. */
  groupLabels: string[];
  /** The unit of each definition; a sensor threshold's is its channel's. */
  units: Array<string | undefined>;
}

const ALL_TYPES: readonly number[] = Object.values(DeviceType).filter((v): v is number => typeof v === 'number' && v !== DeviceType.Idle);

/**
 * The fixed device-type restriction a rule states, if any: the types it leaves visible. A rule that
 * hides none of them (a command no type lacks) restricts nothing.
 */
function typesLeftBy(rule: VisibilityRule, within: readonly number[]): number[] | undefined {
  if (!rule || typeof rule !== 'object') return undefined;
  let left: number[] | undefined;
  if (Array.isArray(rule.deviceTypeNotIn)) left = within.filter((t) => rule.deviceTypeNotIn!.includes(t));
  else if (Array.isArray(rule.deviceTypeIn)) left = within.filter((t) => !rule.deviceTypeIn!.includes(t));
  return left && left.length < within.length ? left : undefined;
}

const union = (a: number[] | null, b: number[] | null): number[] | null => (a === null || b === null ? null : [...new Set([...a, ...b])]);

interface WalkState {
  placement: Placement;
  subtableType?: number;
  rules: VisibilityRule[];
  groupLabels: string[];
  channelUnit?: string;
}

const LORAWAN_MORE_TABLE = 'lorawanMore';
/** Thresholds are in the unit of their sensor channel; factor and offset are plain numbers. */
const IN_CHANNEL_UNIT = /\.(up|down|vtp)$/;

/** The channel bounds are one range parameter; the registry keeps them as two number fields. */
const RANGE_PART = /^(.*)\.(start|end)$/;

export function registryParameters(tables: RegistryTable): RegistryParameter[] {
  const byId = new Map<string, RegistryParameter>();

  const visit = (def: FieldDefinition, state: WalkState) => {
    const dataPath = def.dataPath!;
    const descriptor = describeParameter(dataPath);
    const ownTypes = def.deviceTypes ? [...def.deviceTypes] : state.subtableType !== undefined ? [state.subtableType] : null;
    let products: number[] | null = ownTypes;
    for (const rule of [...state.rules, def.hidden]) {
      const left = typesLeftBy(rule, products ?? ALL_TYPES);
      if (left) products = left;
    }
    // A field that names its own types is further narrowed by its own rule on each of them
    // (script slots beyond a model's slot count).
    if (def.deviceTypes && typeof def.hidden === 'function') {
      const rule = def.hidden;
      products = (products ?? []).filter((t) => !evaluateVisibilityRule(rule, buildVisibilityContext({ info: { dev_type: t } }, t)));
    }
    const unit = def.unit ?? (IN_CHANNEL_UNIT.test(dataPath) ? state.channelUnit : undefined);
    const existing = byId.get(descriptor.id);
    if (existing) {
      existing.defs.push(def);
      existing.units.push(unit);
      existing.ownTypes = union(existing.ownTypes, ownTypes);
      existing.products = union(existing.products, products);
      if (descriptor.part) existing.parts = { ...existing.parts!, [descriptor.part]: dataPath };
      return;
    }
    const range = descriptor.part ? RANGE_PART.exec(dataPath) : null;
    byId.set(descriptor.id, {
      id: descriptor.id,
      dataPath,
      ...(range ? { parts: { start: `${range[1]}.start`, end: `${range[1]}.end` }, rangeLabel: state.groupLabels.at(-1) } : {}),
      placement: state.placement,
      defs: [def],
      ownTypes,
      products,
      groupLabels: state.groupLabels,
      units: [unit],
    });
  };

  const walk = (group: RegistryGroup, state: WalkState) => {
    for (const [key, node] of entriesOf(group)) {
      if (!isRecord(node)) continue;
      const def = node as FieldDefinition;
      if (isFieldEntry(node) && typeof def.dataPath === 'string' && !isGroupWithFields(node)) {
        visit(def, state);
        continue;
      }
      const meta = (node as RegistryGroup)._group;
      walk(node as RegistryGroup, {
        placement: state.placement === 'lorawan_more' ? 'lorawan_more' : (meta?.tabGroup ?? state.placement),
        subtableType: isDeviceTypeKey(key) ? Number(key) : state.subtableType,
        rules: meta?.hidden !== undefined ? [...state.rules, meta.hidden] : state.rules,
        groupLabels: typeof meta?.label === 'string' ? [...state.groupLabels, meta.label] : state.groupLabels,
        channelUnit: typeof def.unit === 'string' ? def.unit : state.channelUnit,
      });
    }
  };

  for (const [key, table] of Object.entries(tables)) {
    const meta = table._group;
    walk(table, {
      // The form shows the "lorawanMore" table in its dialog; the others are sections of the page.
      placement: key === LORAWAN_MORE_TABLE ? 'lorawan_more' : (meta?.tabGroup ?? 'app'),
      // A table hidden as a whole is shown elsewhere (the dialog, the DTU collection panel).
      rules: meta?.hidden !== undefined && meta.hidden !== true ? [meta.hidden] : [],
      groupLabels: typeof meta?.label === 'string' ? [meta.label] : [],
    });
  }
  return [...byId.values()];
}

/** A sensor channel carries a path of its own but is a group of fields. */
const isGroupWithFields = (node: Record<string, unknown>) => Object.values(node).some((v) => isFieldEntry(v));


/** The field's options when they do not depend on the configuration. */
export function staticOptions(def: FieldDefinition): readonly FieldOption[] | undefined {
  return typeof def.options === 'function' ? undefined : def.options;
}

/** The value of a property when every definition agrees on it, else none. */
export function agreed<K extends keyof FieldDefinition>(p: RegistryParameter, key: K): FieldDefinition[K] | undefined {
  const values = p.defs.map((d) => d[key]);
  return values.every((v) => v === values[0]) ? values[0] : undefined;
}

/**
 * The bounds the harness files publish for a number: the registry's, when every definition agrees,
 * except for a number packed in a fixed width, which the files describe by that width alone.
 */
export function publishedBounds(p: RegistryParameter): { min?: number; max?: number } {
  if (agreed(p, 'size') !== undefined) return {};
  const min = agreed(p, 'min');
  const max = agreed(p, 'max');
  return { ...(min !== undefined ? { min } : {}), ...(max !== undefined ? { max } : {}) };
}

/** The unit of a parameter when every definition agrees on it. */
export function unitOf(p: RegistryParameter): string | undefined {
  return p.units.every((u) => u === p.units[0]) ? p.units[0] : undefined;
}

export const fieldType = (p: RegistryParameter) => inferFieldType(p.defs[0]);
