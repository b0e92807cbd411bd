// Configuration export and import: the file a configuration page writes ("ovtools-config.v1"), the
// twelve groups a user picks from when loading one, the paths a device type may take from it (walked
// from the field registry), and the merge into the page's working copy. Files are outside input:
// they are read under a size and depth limit, copied without prototype keys and checked against the
// registry before the page saves anything.

import {
  ProtocolParam,
  type DtuRoundCapabilities,
  SAVE_ERROR_FIELD_DETAIL,
  ScriptPort,
  dtuSerialPorts,
  getRtuProfile,
  isDtuDeviceType,
  isRtuDeviceType,
  supportsDtuRound,
  validateDtuRoundPlan,
  type Translate,
} from '../../protocol';
import { getByPath, PROTOTYPE_KEYS, setByPath } from '@/utils/data-path';
import { buildVisibilityContext, evaluateVisibilityRule, type VisibilityRule } from '@/utils/visibility';
import { formatIsoLocal } from '@/utils/time';
import { changeDeviceType, collectChanges } from './collectChanges';
import { dtuRoundPlansDiffer } from './dtuRoundSnapshot';
import { FieldRegistry, OverviewFields } from './fieldRegistry';
import type { ConfigRecord, RegistryGroup } from './fieldTypes';
import { GROUP_KEY, asParam, isDeviceTypeKey, isRecord } from './registryWalk';
import { changeProblemReason, validateChanges, type ChangeProblemReason } from './validateChanges';
import { rtuValueProblems, type RtuValueProblem } from './rtuRules';

export const CONFIG_SCHEMA = 'ovtools-config.v1';

/** "ovtools-config-2026-03-05-14-07-09.json": the name the save dialog offers. */
export function exportFileName(time: Date = new Date()): string {
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  const stamp = `${p(time.getFullYear(), 4)}-${p(time.getMonth() + 1)}-${p(time.getDate())}-${p(time.getHours())}-${p(time.getMinutes())}-${p(time.getSeconds())}`;
  return `ovtools-config-${stamp}.json`;
}

// ---- safe copies of outside data ----

/** An export is some tens of kilobytes; a file far beyond that is no configuration. */
export const MAX_IMPORT_BYTES = 1024 * 1024;
/** A text of more characters than the file may hold bytes is refused as well, wherever it came from. */
export const MAX_IMPORT_CHARS = MAX_IMPORT_BYTES;
/** A configuration nests six levels; anything deeper is refused rather than walked. */
export const MAX_IMPORT_DEPTH = 32;

/**
 * A deep copy as JSON data: plain objects and lists, without prototype keys, functions or
 * undefined members. Lists keep their holes (a picked path may set one index only).
 */
function copyData(value: unknown, depth = 0): unknown {
  if (depth > MAX_IMPORT_DEPTH) throw new Error('config nested too deeply');
  if (value === null || typeof value !== 'object') return typeof value === 'function' ? undefined : value;
  if (Array.isArray(value)) {
    const out: unknown[] = new Array(value.length);
    for (let i = 0; i < value.length; i++) if (i in value) out[i] = copyData(value[i], depth + 1);
    return out;
  }
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value)) {
    if (PROTOTYPE_KEYS.has(key)) continue;
    const copy = copyData(v, depth + 1);
    if (copy !== undefined) out[key] = copy;
  }
  return out;
}

const copyRecord = (value: unknown): Record<string, unknown> => {
  const copy = copyData(value);
  return isRecord(copy) ? copy : {};
};

function deleteByPath(record: unknown, path: string): void {
  const parts = path.split('.');
  const last = parts.pop()!;
  const holder = parts.length ? getByPath(record, parts.join('.')) : record;
  if (isRecord(holder)) delete holder[last];
}

// ---- stripping ----

const INFO_DEVICE_VALUES = ['dev_type', 'battery_level', 'version'] as const;
const DEVICE_RECORDS = ['link_test', 'any_buffer', 'dtu_heartbeat', 'dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'] as const;
/** Live readings inside `sensor`, at any depth. */
const SENSOR_LIVE_KEYS = new Set(['value', 'trigger']);

function dropLiveReadings(node: unknown): void {
  if (Array.isArray(node)) node.forEach(dropLiveReadings);
  else if (isRecord(node)) {
    for (const key of Object.keys(node)) {
      if (SENSOR_LIVE_KEYS.has(key)) delete node[key];
      else dropLiveReadings(node[key]);
    }
  }
}

/**
 * A copy of a configuration without what the device reports of itself: its type, battery and
 * versions, the link-test, heartbeat, buffer and collection-round reports, and the live sensor
 * readings. A missing configuration becomes a fresh parameter record.
 */
export function stripConfig(config: ConfigRecord | null | undefined): Record<string, unknown> {
  const copy = copyRecord(config ?? new ProtocolParam());
  const info = isRecord(copy.info) ? copy.info : {};
  for (const key of INFO_DEVICE_VALUES) delete info[key];
  copy.info = info;
  for (const key of DEVICE_RECORDS) delete copy[key];
  dropLiveReadings(copy.sensor);
  return copy;
}
export const sanitizeConfig = stripConfig;

// ---- transfer groups ----

export interface TransferGroupSpec {
  id: string;
  label: string;
  description: string;
  default: boolean;
  paths: readonly string[];
}

const group = (id: string, label: string, defaultOn: boolean, paths: readonly string[], description = `${label}_desc`): TransferGroupSpec => ({
  id,
  label,
  description,
  default: defaultOn,
  paths,
});

/** The groups in the order the dialog lists them and a selection merges them. */
export const TRANSFER_GROUPS: readonly TransferGroupSpec[] = [
  group('dtuRound', 'dtuRound.title', true, ['dtu_round'], 'dtuRound.modeHint'),
  group('basic', 'config.transfer_group_basic', true, ['info.region', 'info.debug']),
  group('lorawan', 'config.transfer_group_lorawan', true, [
    'lorawan.channel',
    'lorawan.tx_power',
    'lorawan.join_number',
    'lorawan.nb_trials',
    'lorawan.sf',
    'lorawan.activate',
    'lorawan.class_mode',
    'lorawan.ack',
    'lorawan.adr',
    'lorawan.rx2',
    'lorawan.window',
  ]),
  // Off by default: both carry the device's identity on the network.
  group('lorawanMulticast', 'config.transfer_group_lorawan_multicast', false, ['lorawan.multicast']),
  group('lorawanKeys', 'config.transfer_group_lorawan_keys', false, [
    'lorawan.dev_addr',
    'lorawan.dev_eui',
    'lorawan.app_eui',
    'lorawan.app_key',
    'lorawan.app_s_key',
    'lorawan.nw_s_key',
  ]),
  group('uart', 'config.transfer_group_uart', true, ['uart']),
  group('script', 'config.transfer_group_script', true, ['script']),
  group('sensor', 'config.transfer_group_sensor', true, ['sensor']),
  group('bluetooth', 'config.transfer_group_bluetooth', true, ['bluetooth']),
  group('extend', 'config.transfer_group_extend', true, [
    'extend.sleep',
    'extend.fast',
    'extend.hot_load',
    'extend.simple_fcnt',
    'extend.rx_continuous',
    'extend.channel_activity',
    'extend.fcntup_hold',
  ]),
  group('timeout', 'config.transfer_group_timeout', true, ['timeout']),
  group('event', 'config.transfer_group_event', true, ['event', 'heartbeat_interval', 'relays', 'analogs', 'inputs', 'script_events']),
];
export const CONFIG_TRANSFER_GROUPS = TRANSFER_GROUPS;

export interface TransferGroup {
  id: string;
  label: string;
  description?: string;
  default: boolean;
  available: boolean;
}

/** What the transfer dialog needs of export and import; `configTransferCodec` below is the one in use. */
export interface ConfigTransferCodec {
  buildExportRecord(config: ConfigRecord, deviceType: number, committed: ConfigRecord | null | undefined, options?: { includeKeys?: boolean }): unknown;
  /** Throws on a file that is no configuration. */
  parseImportText(text: string): ConfigRecord;
  listTransferGroups(imported: ConfigRecord, current: ConfigRecord, deviceType: number): TransferGroup[];
  buildImportSelection(imported: ConfigRecord, groupIds: readonly string[], current: ConfigRecord, deviceType: number): ConfigRecord;
}

// ---- paths ----

/** A new record with deep copies of the values at `paths`; lists appear where a path has an index. */
export function pickPaths(record: unknown, paths: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const path of paths) {
    const value = getByPath(record, path);
    if (value === undefined || value === null) continue;
    setByPath(out, path, copyData(value));
  }
  return out;
}

/** Nothing, an empty list, or an object of nothing but empty values. */
export function isDeepEmpty(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (Array.isArray(value)) return value.length === 0;
  if (isRecord(value)) return Object.values(value).every(isDeepEmpty);
  return false;
}

/**
 * `patch` merged into a copy of `base`: lists element by element (null elements keep the base's),
 * objects member by member, and any other value replaces. A collection plan is one unit and is
 * replaced whole.
 */
export function mergeConfig(base: unknown, patch: unknown): unknown {
  if (Array.isArray(patch)) {
    const out = Array.isArray(base) ? (copyData(base) as unknown[]) : [];
    for (let i = 0; i < patch.length; i++) {
      if (patch[i] === undefined || patch[i] === null) continue;
      out[i] = mergeConfig(out[i], patch[i]);
    }
    return out;
  }
  if (!isRecord(patch)) return copyData(patch);
  const out = isRecord(base) ? copyRecord(base) : {};
  for (const [key, value] of Object.entries(patch)) {
    if (PROTOTYPE_KEYS.has(key)) continue;
    out[key] = key === 'dtu_round' ? copyData(value) : mergeConfig(out[key], value);
  }
  return out;
}

/** The device type the paths are taken for: the given one, else the configuration's, else 0. */
function transferDeviceType(config: ConfigRecord | null | undefined, deviceType: unknown): number {
  const n = Number(deviceType ?? getByPath(config, 'info.dev_type') ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/**
 * Whether a rule hides an entry from a transfer. Only the rules that depend on the device type
 * count: what the user set elsewhere in the file (region, other paths) must not decide what the
 * file may carry.
 */
export function transferRuleHides(rule: VisibilityRule, config: ConfigRecord, deviceType: number): boolean {
  if (!isRecord(rule)) return false;
  const has = (key: string) => Object.prototype.hasOwnProperty.call(rule, key);
  const list = (v: unknown): VisibilityRule[] => (Array.isArray(v) ? v : []);
  if (has('any')) return list(rule.any).some((r) => transferRuleHides(r, config, deviceType));
  if (has('all')) return list(rule.all).every((r) => transferRuleHides(r, config, deviceType));
  if (has('deviceTypeIn') || has('deviceTypeNotIn') || has('featureHas') || has('featureMissing')) {
    return evaluateVisibilityRule(rule, buildVisibilityContext(config, deviceType));
  }
  return false;
}

const SLOT_PREFIXES = ['script[', 'uart.cfg['];

/**
 * A slot's own hide function counts (a script slot or serial port the device type lacks); for a
 * DTU's script slots it is asked as in independent mode, so that a combined round does not keep
 * the slots out of a transfer.
 */
function slotRuleHides(entry: Record<string, unknown>, config: Record<string, unknown>, deviceType: number): boolean {
  const path = entry.dataPath;
  if (typeof entry.hidden !== 'function' || typeof path !== 'string' || !SLOT_PREFIXES.some((p) => path.startsWith(p))) return false;
  let subject = config;
  if (path.startsWith('script[') && isDtuDeviceType(deviceType)) {
    subject = { ...config, dtu_round: { ...(isRecord(config.dtu_round) ? config.dtu_round : {}), mode: 0 } };
  }
  return Boolean((entry.hidden as (c: Record<string, unknown>) => unknown)(subject));
}

function excludedByType(entry: Record<string, unknown>, deviceType: number): boolean {
  const types = entry.deviceTypes;
  if (Array.isArray(types) && types.length > 0 && !types.includes(deviceType)) return true;
  const meta = entry[GROUP_KEY];
  const devices = isRecord(meta) ? meta.devices : undefined;
  return Array.isArray(devices) && devices.length > 0 && !devices.includes(deviceType);
}

/** The data paths of a registry table that a command writes, in table order. */
export function collectTransferPaths(table: RegistryGroup, config: Record<string, unknown>, deviceType: number, out: string[] = [], writable = false): string[] {
  for (const [key, entry] of Object.entries(table)) {
    if (key === GROUP_KEY || !isRecord(entry)) continue;
    if (isDeviceTypeKey(key)) {
      if (Number(key) === deviceType) collectTransferPaths(entry, config, deviceType, out, writable);
      continue;
    }
    if (excludedByType(entry, deviceType)) continue;
    const meta = entry[GROUP_KEY];
    if (transferRuleHides(entry.hidden as VisibilityRule, config, deviceType)) continue;
    if (isRecord(meta) && transferRuleHides(meta.hidden as VisibilityRule, config, deviceType)) continue;
    if (slotRuleHides(entry, config, deviceType)) continue;
    const ownWritable = writable || typeof entry.instruction === 'number';
    if (ownWritable && typeof entry.dataPath === 'string' && entry.readonly !== true) out.push(entry.dataPath);
    collectTransferPaths(entry, config, deviceType, out, ownWritable);
  }
  return out;
}

const UART_SETTINGS = ['baud', 'data', 'stop', 'parity'] as const;
const RTU_SCRIPT_MEMBERS = ['script', 'hex', 'is_open', 'period', 'port'] as const;

/** Every path an import may set on the device; a path allows the whole value below it. */
export function allowedTransferPaths(config: ConfigRecord | null | undefined, deviceType?: unknown): string[] {
  const type = transferDeviceType(config, deviceType);
  const base = isRecord(config) ? config : {};
  const reference: Record<string, unknown> = { ...base, info: { ...(isRecord(base.info) ? base.info : {}), dev_type: type } };
  const paths = collectTransferPaths(OverviewFields, reference, type);
  collectTransferPaths(FieldRegistry as RegistryGroup, reference, type, paths);
  if (isRtuDeviceType(type)) {
    // The RTU records have an editor of their own, not registry fields.
    const profile = getRtuProfile(type);
    paths.push('heartbeat_interval');
    for (const s of profile.outputSlots) paths.push(`relays[${s}]`);
    for (const s of profile.analogSlots) paths.push(`analogs[${s}]`);
    for (const s of profile.inputSlots) paths.push(`inputs[${s}]`);
    for (let e = 1; e < profile.scriptCount; e++) {
      for (const m of RTU_SCRIPT_MEMBERS) paths.push(`script[${e}].${m}`);
      paths.push(`script_events[${e}]`);
    }
  }
  if (isDtuDeviceType(type)) {
    const ports = dtuSerialPorts(type);
    [ScriptPort.RS485, ScriptPort.RS232].forEach((port, index) => {
      const prefix = `uart.cfg[${index}].`;
      if (ports.includes(port)) for (const s of UART_SETTINGS) paths.push(`${prefix}${s}`);
      // The registry lists both ports; a save never writes the one the type lacks, nor is it checked.
      else paths.splice(0, paths.length, ...paths.filter((p) => !p.startsWith(prefix)));
    });
  }
  if (supportsDtuRound(asParam(reference))) paths.push('dtu_round');
  return [...new Set(paths)];
}

/** The part of `partial` the device may take; unchanged when neither a configuration nor a type is given. */
export function filterToAllowed(partial: unknown, config?: ConfigRecord | null, deviceType?: unknown): Record<string, unknown> {
  if ((config === undefined || config === null) && (deviceType === undefined || deviceType === null)) return copyRecord(partial);
  return pickPaths(partial, allowedTransferPaths(config, deviceType));
}
export const filterApplicablePaths = filterToAllowed;

// ---- export ----

/** Key material: left out of a file unless the user asks for it. */
function secretPaths(): string[] {
  const out: string[] = [];
  const walk = (node: unknown) => {
    if (!isRecord(node)) return;
    if (node.sensitive === 'secret' && typeof node.dataPath === 'string') out.push(node.dataPath);
    for (const [key, child] of Object.entries(node)) if (key !== GROUP_KEY) walk(child);
  };
  walk(OverviewFields);
  walk(FieldRegistry);
  return out;
}
export const SECRET_PATHS: readonly string[] = secretPaths();

/** The parameter record's members in its own order, then whatever else the page added. */
function inRecordOrder(config: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(new ProtocolParam())) if (key in config) out[key] = config[key];
  for (const [key, value] of Object.entries(config)) if (!(key in out)) out[key] = value;
  return out;
}

export interface ExportRecord {
  schema: typeof CONFIG_SCHEMA;
  exported_at: string;
  device_type?: number;
  config: Record<string, unknown>;
  /** Whether the LoRaWAN and multicast keys are in the file. */
  keys_included: boolean;
}

export interface ExportOptions {
  /** Write the LoRaWAN and multicast keys too (off unless the user ticks it). */
  includeKeys?: boolean;
  now?: Date;
}

function asDeviceTypeNumber(deviceType: unknown): number | undefined {
  if (typeof deviceType === 'number') return Number.isFinite(deviceType) ? deviceType : undefined;
  if (typeof deviceType === 'string' && deviceType.trim() !== '') {
    const n = Number(deviceType);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/**
 * The export of the working configuration. The plan keeps its revision only when it is the plan
 * last read from the device: an edited plan is not committed anywhere, and revision 0 says so.
 */
export function buildExportRecord(
  config: ConfigRecord | null | undefined,
  deviceType: unknown,
  committedConfig?: ConfigRecord | null,
  options: ExportOptions = {},
): ExportRecord {
  const stripped = stripConfig(config);
  const plan = stripped.dtu_round;
  if (isRecord(plan)) {
    const committed = getByPath(committedConfig, 'dtu_round');
    const same = isRecord(committed) && committed.revision === plan.revision && !dtuRoundPlansDiffer(committed, plan);
    if (!same) plan.revision = 0;
  }
  const includeKeys = options.includeKeys === true;
  if (!includeKeys) for (const path of SECRET_PATHS) deleteByPath(stripped, path);
  const type = asDeviceTypeNumber(deviceType);
  return {
    schema: CONFIG_SCHEMA,
    exported_at: formatIsoLocal(options.now),
    ...(type !== undefined ? { device_type: type } : {}),
    config: inRecordOrder(stripped),
    keys_included: includeKeys,
  };
}
export const buildExportDocument = buildExportRecord;

export function exportText(record: ExportRecord): string {
  return JSON.stringify(record, null, 2);
}

// ---- import ----

/**
 * The configuration in a file: its `config` member, or the whole document for a bare
 * configuration. `schema` and `device_type` are not checked, so older and hand-made files load.
 */
export function parseImportText(text: string): Record<string, unknown> {
  if (typeof text !== 'string') throw new Error('invalid config payload');
  if (text.length > MAX_IMPORT_CHARS) throw new Error('config file too large');
  const doc = JSON.parse(text) as unknown;
  const member = isRecord(doc) ? doc.config : undefined;
  const payload = typeof member === 'object' && member !== null ? member : doc;
  if (!isRecord(payload)) throw new Error('invalid config payload');
  return stripConfig(payload);
}
export const parseImportDocument = parseImportText;

export function listTransferGroups(imported: ConfigRecord, currentConfig: ConfigRecord | null | undefined, deviceType?: unknown): TransferGroup[] {
  const stripped = stripConfig(imported);
  const allowed = (currentConfig ?? null) === null && (deviceType ?? null) === null ? null : allowedTransferPaths(currentConfig, deviceType);
  return TRANSFER_GROUPS.map((g) => {
    const partial = pickPaths(stripped, g.paths);
    const usable = allowed ? pickPaths(partial, allowed) : partial;
    return { id: g.id, label: g.label, description: g.description, default: g.default, available: !isDeepEmpty(usable) };
  });
}
export const transferGroupAvailability = listTransferGroups;

/** The ticked groups of the file, merged in table order, reduced to what the device may take. */
export function buildImportSelection(
  imported: ConfigRecord,
  groupIds: readonly string[],
  currentConfig: ConfigRecord | null | undefined,
  deviceType?: unknown,
): Record<string, unknown> {
  const stripped = stripConfig(imported);
  let merged: unknown = {};
  for (const g of TRANSFER_GROUPS) if (groupIds.includes(g.id)) merged = mergeConfig(merged, pickPaths(stripped, g.paths));
  return filterToAllowed(merged, currentConfig, deviceType);
}
export const selectImportGroups = buildImportSelection;

/**
 * The working configuration with the selection merged in. A plan that the device's capabilities
 * cannot run is refused as a whole, and nothing is merged.
 */
export function applyImport(currentConfig: ConfigRecord | null | undefined, selection: ConfigRecord, deviceType?: unknown): Record<string, unknown> {
  const filtered = filterToAllowed(stripConfig(selection), currentConfig, deviceType);
  if (filtered.dtu_round !== undefined) {
    const caps = getByPath(currentConfig, 'dtu_round_capabilities') as Partial<DtuRoundCapabilities> | undefined;
    if (validateDtuRoundPlan(filtered.dtu_round, caps).length > 0) throw new Error('Invalid DTU round configuration');
  }
  return mergeConfig(currentConfig ?? new ProtocolParam(), filtered) as Record<string, unknown>;
}
export const applyImportedConfig = applyImport;

export const configTransferCodec: ConfigTransferCodec = { buildExportRecord, parseImportText, listTransferGroups, buildImportSelection };

// ---- the check before a save ----

export interface ImportProblem {
  path: string;
  /** Message key or literal of the field, when the registry names one. */
  label?: string;
  /** The record of a list the value belongs to (an RTU output or channel), by its title and number. */
  owner?: RtuValueProblem['owner'];
  reason: ChangeProblemReason | 'wrong-shape';
  size?: number;
  min?: number;
  max?: number;
}

const kindOf = (v: unknown) => (Array.isArray(v) ? 'list' : isRecord(v) ? 'object' : 'value');

function shapeProblems(selection: unknown, current: unknown, path: string, out: ImportProblem[]): void {
  if (selection === undefined || selection === null || current === undefined || current === null) return;
  if (kindOf(selection) !== kindOf(current)) {
    out.push({ path, reason: 'wrong-shape' });
    return;
  }
  if (Array.isArray(selection)) {
    for (let i = 0; i < selection.length; i++) shapeProblems(selection[i], (current as unknown[])[i], `${path}[${i}]`, out);
  } else if (isRecord(selection)) {
    for (const [key, value] of Object.entries(selection)) shapeProblems(value, (current as Record<string, unknown>)[key], path ? `${path}.${key}` : key, out);
  }
}

/**
 * What stops an imported configuration from being saved: values whose shape the device's record
 * does not have (an object where it keeps a number), then every value a save would pack that does
 * not fit its field (size, range, options). Empty when the save may go.
 */
export function checkImportedConfig(current: ConfigRecord, merged: ConfigRecord): ImportProblem[] {
  const problems: ImportProblem[] = [];
  shapeProblems(merged, current, '', problems);
  if (problems.length > 0) return problems;
  const fields = validateChanges(collectChanges(current, merged), merged, current).map(({ path, label, reason, size, min, max }) => ({
    path,
    ...(label !== undefined ? { label } : {}),
    reason,
    ...(size !== undefined ? { size } : {}),
    ...(min !== undefined ? { min } : {}),
    ...(max !== undefined ? { max } : {}),
  }));
  // The RTU records have no registry fields; they are held to their editor's bounds.
  return [...fields, ...rtuValueProblems(merged, current, changeDeviceType(current, merged))];
}

/** An import whose values do not fit the device; `problems` names them, the first one first. */
export class ImportRefusedError extends Error {
  constructor(readonly problems: readonly ImportProblem[]) {
    super(`imported configuration refused: ${problems.map((p) => `${p.path} (${p.reason})`).join(', ')}`);
    this.name = 'ImportRefusedError';
  }
}

/** `applyImport`, then the check; throws `ImportRefusedError` instead of returning what cannot be saved. */
export function applyCheckedImport(currentConfig: ConfigRecord, selection: ConfigRecord, deviceType?: unknown): Record<string, unknown> {
  const merged = applyImport(currentConfig, selection, deviceType);
  const problems = checkImportedConfig(currentConfig, merged);
  if (problems.length > 0) throw new ImportRefusedError(problems);
  return merged;
}

/** "Field (reason)" for a problem, the field by its label when it has one. */
export function describeImportProblem(problem: ImportProblem, translate: Translate): string {
  const { key, params } = problem.reason === 'wrong-shape' ? { key: 'config.save_error_invalid_parameter', params: undefined } : changeProblemReason(problem as Pick<ImportProblem, 'size'> & { reason: ChangeProblemReason });
  const name = problem.label ? translate(problem.label) : problem.path;
  const field = problem.owner ? `${translate(problem.owner.label)} ${problem.owner.number} · ${name}` : name;
  return translate(SAVE_ERROR_FIELD_DETAIL, { field, reason: translate(key, params) });
}
