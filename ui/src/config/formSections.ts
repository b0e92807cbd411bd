// The form's model: the sections, subgroups and fields a registry yields for one configuration, with
// their texts translated, their values read and their change marks set. Rebuilt after every edit.

import { isDtuDeviceType } from '../../protocol';
import { getByPath } from '@/utils/data-path';
import { buildVisibilityContext, evaluateVisibilityRule, isFieldHidden, type VisibilityContext } from '@/utils/visibility';
import { dtuRoundPlansDiffer } from './dtuRoundSnapshot';
import type { ConfigRecord, FieldDefinition, FieldType, GroupMeta, RegistryGroup, TabGroup } from './fieldTypes';
import {
  descriptionSource,
  entriesOf,
  inferFieldType,
  isDeviceTypeKey,
  isFieldEntry,
  isRecord,
  resolveOptions,
  resolveReadonly,
  resolveText,
} from './registryWalk';
import { normalizeRtuEventConfig } from './rtuComparable';
import { RTU_EVENT_PANEL_VIEW } from './sensorFields';

export const DTU_ROUND_PANEL_VIEW = '@/components/auto-form/DtuRoundPanel';

/** The catalogue as the form needs it: a lookup and whether a key has a text. */
export interface FormTranslator {
  t(key: string, params?: Record<string, unknown>): string;
  te(key: string): boolean;
}

export interface FormOption {
  value: unknown;
  label: string;
  description?: string;
  disabled?: boolean;
  inactive?: boolean;
}

export interface FormField {
  key: string;
  type: FieldType | string;
  label: string;
  description: string;
  cardType?: string;
  options: FormOption[];
  min?: number;
  max?: number;
  unit?: string;
  prefix?: string;
  size?: number;
  readonly: boolean;
  sensitive?: 'secret';
  path: string;
  bindPath: string;
  customViewPath?: string;
  value: unknown;
  oldValue: unknown;
  isChanged: boolean;
}

export interface FormSubgroup {
  key: string;
  label: string;
  icon?: string;
  collapsible: boolean;
  expanded: boolean;
  fields: FormField[];
}

export interface FormSection {
  key: string;
  label: string;
  icon: string;
  collapsible: boolean;
  expanded: boolean;
  fields: FormField[];
  subgroups: FormSubgroup[];
  isCustom: boolean;
  customViewPath?: string;
  /** Drawn without a frame: every section but custom and script sections. */
  frameless: boolean;
  /** Its subgroups are script item rows. */
  isScript: boolean;
  tabGroup?: TabGroup;
  hasChanges: boolean;
}

export interface CustomSectionInput {
  key: string;
  label: string;
  icon?: string;
  customViewPath?: string;
  tabGroup?: TabGroup;
  hasChanges?: boolean;
}

export interface FormInput {
  meta: Readonly<Record<string, RegistryGroup>>;
  config: ConfigRecord;
  configOld?: ConfigRecord | null;
  deviceType: number;
  translator: FormTranslator;
  /** The user's own expand choices, by section key and by "section.subgroup". */
  expanded?: Readonly<Record<string, boolean>>;
  customSections?: readonly CustomSectionInput[];
}

const isPlain = (v: unknown) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

/** A field is changed when the read copy has a value there and the edited one differs from it. */
export function isValueChanged(oldValue: unknown, value: unknown): boolean {
  if (oldValue === undefined || oldValue === value) return false;
  if (isPlain(oldValue) && isPlain(value)) return String(oldValue) !== String(value);
  try {
    return JSON.stringify(oldValue) !== JSON.stringify(value);
  } catch {
    return true;
  }
}

/** Whether a switch shows on: true, or a numeric device slot other than 0. */
export const isSwitchOn = (value: unknown): boolean => value === true || (typeof value === 'number' && value !== 0);

/**
 * The value a switch edit stores: a switch over a numeric slot keeps the slot numeric, so that the
 * edit packs as the device reports it and turning it back reads as unchanged.
 */
export const switchEditValue = (current: unknown, on: boolean): boolean | number => (typeof current === 'number' ? (on ? 1 : 0) : on);

/** Message keys look like "a.b_c"; literals such as "PM10" or "470.3" are shown as they are. */
const looksLikeKey = (text: string) => /^[a-z][A-Za-z0-9_]*(\.[A-Za-z0-9_]+)+$/.test(text);

export function translateLabel(tr: FormTranslator, text: string | undefined): string {
  if (!text) return '';
  return tr.te(text) ? tr.t(text) : text;
}

/** A description key without a text shows nothing: many fields have no help text of their own. */
export function translateDescription(tr: FormTranslator, text: string | undefined): string {
  if (!text) return '';
  if (tr.te(text)) return tr.t(text);
  return looksLikeKey(text) ? '' : text;
}

interface BuildContext {
  input: FormInput;
  vis: VisibilityContext;
  groupKey: string;
}

const groupMetaOf = (node: unknown): GroupMeta | undefined => (isRecord(node) && isRecord(node._group) ? (node._group as GroupMeta) : undefined);

function buildField(ctx: BuildContext, key: string, def: FieldDefinition, prefix: string, parentUnit?: string): FormField {
  const { config, configOld, deviceType, translator } = ctx.input;
  const type = inferFieldType(def) ?? 'text';
  const path = def.dataPath ?? `${prefix}.${key}`;
  const bindPath = def.bindPath ?? path;
  const value = getByPath(config, bindPath);
  const options = (resolveOptions(def, config, deviceType) ?? []).map((o) => ({
    value: o.value,
    label: translateLabel(translator, o.label),
    ...(o.description ? { description: translateDescription(translator, o.description) } : {}),
    ...(o.disabled ? { disabled: true } : {}),
    ...(o.inactive ? { inactive: true } : {}),
  }));
  let description = translateDescription(translator, resolveText(descriptionSource(def), config, deviceType));
  if (type === 'select' || type === 'toggle') {
    const chosen = options.find((o) => o.value === value);
    if (chosen?.description) description = chosen.description;
  }
  const inheritsUnit = ['up', 'down', 'vtp', 'value'].includes(key);
  const prefixText = def.prefix ? def.prefix(config, deviceType) : undefined;
  return {
    key,
    type,
    label: translateLabel(translator, resolveText(def.label, config, deviceType)) || key,
    description,
    cardType: def.cardType,
    options,
    min: def.min,
    max: def.max,
    unit: def.unit ?? (inheritsUnit ? parentUnit : undefined),
    prefix: prefixText ? translateLabel(translator, prefixText) : undefined,
    size: def.size,
    readonly: resolveReadonly(def, config, deviceType),
    sensitive: def.sensitive,
    path,
    bindPath,
    customViewPath: def.customViewPath,
    value,
    oldValue: getByPath(configOld, bindPath),
    isChanged: isValueChanged(getByPath(configOld, path), getByPath(config, path)),
  };
}

const ITEM_KEY = /^item_(\d+)$/;

function subgroupLabel(ctx: BuildContext, key: string, node: Record<string, unknown>): string {
  const { translator, config, deviceType } = ctx.input;
  const item = ITEM_KEY.exec(key);
  if (item && (ctx.groupKey === 'script' || ctx.groupKey === 'sensor')) {
    const n = Number(item[1]);
    return n === 0 ? translator.t('fields.script.item_label_heartbeat') : translator.t('fields.script.item_label_index', { index: n });
  }
  const text = resolveText(groupMetaOf(node)?.label, config, deviceType) ?? resolveText(node.label as FieldDefinition['label'], config, deviceType) ?? key;
  return translateLabel(translator, text);
}

const isEntryHidden = (node: Record<string, unknown>, vis: VisibilityContext) =>
  isFieldHidden({ hidden: (node as FieldDefinition).hidden, instruction: typeof node.instruction === 'number' ? node.instruction : undefined }, vis);

interface Collected {
  fields: FormField[];
  subgroups: FormSubgroup[];
}

/** The shown fields and one level of subgroups of a group; a sensor group enters only its own type's subtable. */
function collect(ctx: BuildContext, group: RegistryGroup, prefix: string, out: Collected): void {
  const { vis, input } = ctx;
  for (const [key, node] of entriesOf(group)) {
    if (!isRecord(node) || isEntryHidden(node, vis)) continue;
    if (ctx.groupKey === 'sensor' && isDeviceTypeKey(key)) {
      if (Number(key) === input.deviceType) collect(ctx, node as RegistryGroup, `sensor.${key}`, out);
      continue;
    }
    if (isFieldEntry(node)) {
      out.fields.push(buildField(ctx, key, node, prefix));
      continue;
    }
    const meta = groupMetaOf(node);
    if (meta && evaluateVisibilityRule(meta.hidden, vis)) continue;
    const subPrefix = `${prefix}.${key}`;
    const rawUnit = (node as Record<string, unknown>).unit;
    const unit = typeof rawUnit === 'string' ? rawUnit : undefined;
    const fields = entriesOf(node as RegistryGroup)
      .filter(([, child]) => isFieldEntry(child) && !isEntryHidden(child as Record<string, unknown>, vis))
      .map(([childKey, child]) => buildField(ctx, childKey, child as FieldDefinition, subPrefix, unit));
    if (fields.length === 0) continue;
    const expandKey = `${ctx.groupKey}.${key}`;
    out.subgroups.push({
      key,
      label: subgroupLabel(ctx, key, node as Record<string, unknown>),
      icon: meta?.icon,
      collapsible: meta?.collapsible ?? true,
      expanded: input.expanded?.[expandKey] ?? !meta?.defaultCollapsed,
      fields,
    });
  }
}

/** The fields and subgroups one registry group shows for this configuration. */
export function collectGroup(input: FormInput, groupKey: string, group: RegistryGroup): Collected {
  const ctx: BuildContext = { input, vis: buildVisibilityContext(input.config, input.deviceType), groupKey };
  const out: Collected = { fields: [], subgroups: [] };
  collect(ctx, group, groupKey, out);
  return out;
}

const anyChanged = (fields: readonly FormField[], subgroups: readonly FormSubgroup[]) =>
  fields.some((f) => f.isChanged) || subgroups.some((s) => s.fields.some((f) => f.isChanged));

/** What a custom panel compares: the collection plans, or the RTU event records in their device shape. */
export function customViewChanged(view: string | undefined, input: Pick<FormInput, 'config' | 'configOld' | 'deviceType'>): boolean {
  const config = input.config as Record<string, unknown>;
  const old = (input.configOld ?? {}) as Record<string, unknown>;
  if (view === DTU_ROUND_PANEL_VIEW) return dtuRoundPlansDiffer(config.dtu_round, old.dtu_round);
  if (view === RTU_EVENT_PANEL_VIEW) {
    return JSON.stringify(normalizeRtuEventConfig(config, input.deviceType)) !== JSON.stringify(normalizeRtuEventConfig(old, input.deviceType));
  }
  return false;
}

/** The sections of the form, in registry order, then the page's own sections. */
export function buildFormSections(input: FormInput): FormSection[] {
  const { meta, config, deviceType, translator } = input;
  const vis = buildVisibilityContext(config, deviceType);
  const isDtu = isDtuDeviceType(deviceType);
  const sections: FormSection[] = [];
  for (const [key, group] of Object.entries(meta)) {
    const groupMeta = group._group;
    if (evaluateVisibilityRule(groupMeta?.hidden, vis)) continue;
    const { fields, subgroups } = collectGroup(input, key, group);
    const isSensor = key === 'sensor';
    const hasOwnMeta = !!groupMeta && Object.keys(groupMeta).length > 0;
    if (fields.length === 0 && subgroups.length === 0 && !(isSensor && isDtu) && (isSensor || !hasOwnMeta)) continue;
    const custom = fields.find((f) => f.type === 'custom' && f.customViewPath);
    const isCustom = !!custom && subgroups.length === 0;
    const isScript = key === 'script' || (isSensor && (isDtu || subgroups.some((s) => ITEM_KEY.test(s.key))));
    const hasChanges = isCustom
      ? customViewChanged(custom?.customViewPath, input)
      : anyChanged(custom ? [] : fields, subgroups) || (isSensor && isDtu && customViewChanged(DTU_ROUND_PANEL_VIEW, input));
    sections.push({
      key,
      label: translateLabel(translator, resolveText(groupMeta?.label, config, deviceType) ?? key),
      icon: groupMeta?.icon || 'settings',
      collapsible: !!groupMeta?.collapsible,
      expanded: input.expanded?.[key] ?? !groupMeta?.defaultCollapsed,
      fields: custom ? [] : fields,
      subgroups,
      isCustom,
      customViewPath: isCustom ? custom?.customViewPath : undefined,
      frameless: !isCustom && !isScript,
      isScript,
      tabGroup: groupMeta?.tabGroup,
      hasChanges,
    });
  }
  for (const extra of input.customSections ?? []) {
    if (sections.some((s) => s.key === extra.key)) continue;
    sections.push({
      key: extra.key,
      label: extra.label,
      icon: extra.icon || 'settings',
      collapsible: false,
      expanded: true,
      fields: [],
      subgroups: [],
      isCustom: true,
      customViewPath: extra.customViewPath,
      frameless: false,
      isScript: false,
      tabGroup: extra.tabGroup,
      hasChanges: extra.hasChanges ?? customViewChanged(extra.customViewPath, input),
    });
  }
  return sections;
}
