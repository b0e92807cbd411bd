// The rules of the classic configuration view, apart from its screens: the change mark, the hex key
// and channel checks, the automatic channel end, which key fields an activation shows and when they
// are locked, the field table the view works from, and the sensor blocks of a device type.

import { Command, getUplinkChannelFrequencies, isCommandSupported, type FieldOption } from '../../../protocol';
import { OverviewFields, inferFieldType, isRecord, type ConfigRecord, type FieldDefinition, type RegistryGroup } from '@/config';
import { getByPath } from '@/utils/data-path';
import { buildVisibilityContext, evaluateVisibilityRule } from '@/utils/visibility';

/** Whether a value differs from the one last read (orange label) or not (blue). */
export function isPathChanged(config: ConfigRecord | null | undefined, configOld: ConfigRecord | null | undefined, path: string): boolean {
  return JSON.stringify(getByPath(config, path) ?? null) !== JSON.stringify(getByPath(configOld, path) ?? null);
}

/** Empty, or exactly `length` hexadecimal digits. */
export function isHexOfLength(text: unknown, length: number): boolean {
  const s = text === undefined || text === null ? '' : String(text);
  return s === '' || (s.length === length && /^[0-9a-fA-F]+$/.test(s));
}

/** Hex digits only, upper case, at most `length` of them (the multicast inputs). */
export function hexDigitsOnly(text: string, length: number): string {
  return text.replace(/[^0-9a-fA-F]/g, '').toUpperCase().slice(0, length);
}

// ---- channels ----

/** The device's uplink channels: its extended frequency list when it has one, else the region's plan. */
export function classicChannelCount(config: ConfigRecord | null | undefined): number {
  const extended = getByPath(config, 'extend.extend_freq');
  if (Array.isArray(extended) && extended.length > 0) return extended.length;
  return getUplinkChannelFrequencies(getByPath(config, 'info.region')).length;
}

export function isChannelInRange(value: unknown, count: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < count;
}

/**
 * The channel bounds after the start changed: the end becomes the last channel of the start's
 * block of eight, within the plan; a start beyond the plan takes both to the last channel. A
 * device with no channel list gets no automatic end (there is no channel to point it at).
 */
export function channelsAfterStart(start: number, count: number): { start: number; end?: number } {
  if (count <= 0) return { start };
  const last = count - 1;
  if (start > last) return { start: last, end: last };
  return { start, end: Math.min(start + Math.min(7, last) - (start % 8), last) };
}

/** The digits of a number entry as a number; nothing for an empty or unreadable text. */
export function parseEntry(text: string): number | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
}

// ---- LoRaWAN keys ----

export interface KeyField {
  path: string;
  label: string;
  length: number;
  /** Key material: its frame carries the harness's redaction mark. */
  secret: boolean;
}

const KEY_FIELDS: ReadonlyArray<KeyField & { only?: 'otaa' | 'abp' }> = [
  { path: 'lorawan.dev_addr', label: 'DevAddr', length: 8, secret: false },
  { path: 'lorawan.dev_eui', label: 'DevEUI', length: 16, secret: false },
  { path: 'lorawan.app_eui', label: 'AppEUI', length: 16, secret: false },
  { path: 'lorawan.app_key', label: 'AppKey', length: 32, secret: true, only: 'otaa' },
  { path: 'lorawan.app_s_key', label: 'AppSKey', length: 32, secret: true, only: 'abp' },
  { path: 'lorawan.nw_s_key', label: 'NwSKey', length: 32, secret: true, only: 'abp' },
];

const isOtaa = (config: ConfigRecord | null | undefined) => getByPath(config, 'lorawan.activate') === true;

/** The key fields of the activation: AppKey over the air, the two session keys by personalisation. */
export function keyFieldsFor(config: ConfigRecord | null | undefined): KeyField[] {
  const mode = isOtaa(config) ? 'otaa' : 'abp';
  return KEY_FIELDS.filter((f) => !f.only || f.only === mode).map(({ only: _only, ...f }) => f);
}

/** A hot-loading OTAA device takes its keys from the join: they are not edited then. */
export function keysLocked(config: ConfigRecord | null | undefined): boolean {
  return getByPath(config, 'extend.hot_load') === true && isOtaa(config);
}

// ---- basic information ----

/** The plan variants whose frequency can be picked here: AS923-1 to AS923-4. */
export const AS923_VARIANTS: readonly FieldOption[] = [
  { value: 0, label: 'AS923_1' },
  { value: 16, label: 'AS923_2' },
  { value: 32, label: 'AS923_3' },
  { value: 48, label: 'AS923_4' },
];

export function isAs923Variant(region: unknown): boolean {
  return AS923_VARIANTS.some((o) => o.value === region);
}

/** The message key of the region's label, or none for a region the list lacks. */
export function regionLabelKey(region: unknown): string | undefined {
  const options = (OverviewFields.region as FieldDefinition).options as readonly FieldOption[];
  return options.find((o) => o.value === region)?.label;
}

export function batteryIcon(level: unknown): { icon: string; color: string } {
  const n = Number(level);
  const icon = n === 4 ? 'battery_std' : n === 3 ? 'battery_6_bar' : n === 2 ? 'battery_5_bar' : n === 1 ? 'battery_3_bar' : 'battery_1_bar';
  return { icon, color: n >= 1 ? 'positive' : 'negative' };
}

// ---- the field table ----

const omit = (group: RegistryGroup | undefined, keys: readonly string[]): RegistryGroup =>
  Object.fromEntries(Object.entries(group ?? {}).filter(([k]) => !keys.includes(k))) as RegistryGroup;

/** The registry groups the classic parts read, without the values they do not show. */
export function classicFieldTable(registry: Readonly<Record<string, RegistryGroup>>): Record<string, RegistryGroup> {
  const table: Record<string, RegistryGroup> = {};
  const take = (key: string, without: readonly string[] = []) => {
    if (registry[key]) table[key] = omit(registry[key], without);
  };
  take('lorawanKey');
  take('lorawanBase');
  take('lorawanMore', ['bw', 'lora_freq']);
  take('lorawanMulticast', ['multicast_tx_delay_ms']);
  take('uart');
  take('collect_time');
  take('debug');
  take('sensor');
  return table;
}

/** The options of a registry field, as the table gives them. */
export function registryOptions(table: Readonly<Record<string, RegistryGroup>>, path: readonly string[], config: ConfigRecord, deviceType: number): readonly FieldOption[] {
  let node: unknown = table;
  for (const key of path) node = isRecord(node) ? node[key] : undefined;
  const def = isRecord(node) ? (node as FieldDefinition) : undefined;
  const options = def?.options;
  return (typeof options === 'function' ? options(config, deviceType) : options) ?? [];
}

// ---- feature switches ----

export const EXTEND_SWITCHES: ReadonlyArray<{ key: string; command: number }> = [
  { key: 'sleep', command: Command.SleepEnable },
  { key: 'fast', command: Command.Fast },
  { key: 'hot_load', command: Command.HotLoad },
  { key: 'simple_fcnt', command: Command.SimpleFcnt },
  { key: 'rx_continuous', command: Command.RxContiunous },
  { key: 'channel_activity', command: Command.ChannelActivity },
  { key: 'fcntup_hold', command: Command.FcntUpHold },
];

export const supportedExtendSwitches = (deviceType: number) => EXTEND_SWITCHES.filter((s) => isCommandSupported(s.command, deviceType));

// ---- sensor blocks ----

export interface SensorEntry {
  key: string;
  path: string;
  label?: string;
  unit?: string;
  min?: number;
  max?: number;
  readonly: boolean;
}

export interface SensorBlock {
  key: string;
  title?: string;
  entries: SensorEntry[];
}

export interface SensorLayout {
  /** The report and collection periods. */
  periods: SensorEntry[];
  /** One block per channel with its limits, threshold, calibration and reading. */
  channels: SensorBlock[];
  switches: SensorEntry[];
}

const CHANNEL_MEMBERS = ['up', 'down', 'k', 'b', 'vtp', 'value'] as const;

const asText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function entryOf(key: string, def: Record<string, unknown>, config: ConfigRecord, deviceType: number, parentUnit?: string): SensorEntry {
  const readonly = typeof def.readonly === 'function' ? !!def.readonly(config, deviceType) : def.readonly === true;
  const label = typeof def.label === 'function' ? asText(def.label(config, deviceType)) : asText(def.label);
  return {
    key,
    path: String(def.dataPath),
    label,
    unit: asText(def.unit) ?? parentUnit,
    min: typeof def.min === 'number' ? def.min : undefined,
    max: typeof def.max === 'number' ? def.max : undefined,
    readonly,
  };
}

/** The sensor values of a device type as the classic view lays them out; none without a registry table. */
export function sensorLayout(sensorGroup: RegistryGroup | undefined, config: ConfigRecord, deviceType: number): SensorLayout | null {
  const table = sensorGroup?.[String(deviceType)];
  if (!isRecord(table)) return null;
  const ctx = buildVisibilityContext(config, deviceType);
  const hidden = (def: Record<string, unknown>) => evaluateVisibilityRule(def.hidden as never, ctx);
  const layout: SensorLayout = { periods: [], channels: [], switches: [] };
  for (const [key, node] of Object.entries(table)) {
    if (key === '_group' || !isRecord(node) || typeof node.dataPath !== 'string') continue;
    if (key === 'send_period' || key === 'collect_period') {
      layout.periods.push(entryOf(key, node, config, deviceType));
      continue;
    }
    if (inferFieldType(node as FieldDefinition) === 'switch') {
      if (!hidden(node)) layout.switches.push(entryOf(key, node, config, deviceType));
      continue;
    }
    const meta = isRecord(node._group) ? node._group : {};
    const title = asText(meta.label) ?? asText(node.label);
    const unit = asText(node.unit);
    const entries: SensorEntry[] = [];
    for (const member of CHANNEL_MEMBERS) {
      const child = node[member];
      if (!isRecord(child) || typeof child.dataPath !== 'string') continue;
      // The reading is always shown (read-only); the settings unless their rule hides them.
      if (member !== 'value' && hidden(child)) continue;
      entries.push(entryOf(member, child, config, deviceType, unit));
    }
    if (entries.length > 0) layout.channels.push({ key, title, entries });
  }
  return layout.periods.length + layout.channels.length + layout.switches.length > 0 ? layout : null;
}
