// The protocol command reference's model: the command list built from the command catalogue, the
// search, the read frame of a command, and the write form of its parameters, drawn from the
// configuration field registry plus the forms of the commands the registry does not describe. The
// write frame comes from the protocol engine's own save builder, so it is the frame a save would send.

import {
  Command,
  ProtocolManager,
  RtuEventSourceIndex,
  analogRange,
  build_frame,
  bytesToHex,
  deviceTypeCodes,
  deviceTypeName,
  listCommandMetas,
  sensorChannelName,
  type FieldOption,
  type ProtocolTransport,
} from '../../../../protocol';
import { defaultInput, defaultRelay, defaultRule } from '../../../../protocol/codecs/rtu';
import { ProtocolParam } from '../../../../protocol/generated/recordTypes';
import { FieldRegistry, OverviewFields, entriesOf, isRecord, resolveOptions, resolveReadonly, resolveText, type FieldDefinition, type RegistryGroup } from '@/config';
import { getByPath } from '@/utils/data-path';

// ---- the command list ----

export type CommandVariant = 'rtu' | 'sound-light';

export interface CommandEntry {
  /** Unique among the entries: the code, and the variant where a code has two. */
  id: string;
  code: number;
  /** The catalogue's name, or a message key (`nameKey`) for the entries the catalogue misnames. */
  name: string;
  nameKey?: string;
  length: string;
  variant?: CommandVariant;
}

const DEVICE_CONFIG_CODE = 161;

export function commandEntries(): CommandEntry[] {
  const entries: CommandEntry[] = [];
  for (const row of listCommandMetas()) {
    const base = { code: row.code, name: row.name, length: row.length ?? row.len ?? '' };
    if (row.code === Command.RtuRelayCtrl) {
      entries.push(
        { ...base, id: `${row.code}:rtu`, variant: 'rtu', nameKey: 'desktop.protocolDocument.rtuRelayCtrlRtuName' },
        { ...base, id: `${row.code}:sound-light`, variant: 'sound-light', nameKey: 'desktop.protocolDocument.rtuRelayCtrlSoundLightName' },
      );
    } else if (row.code === DEVICE_CONFIG_CODE) {
      entries.push({ ...base, id: String(row.code), nameKey: 'desktop.protocolDocument.waterLeakBuzzerConfigName' });
    } else {
      entries.push({ ...base, id: String(row.code) });
    }
  }
  // stable: the two variants of one code keep their order
  return entries.sort((a, b) => a.code - b.code);
}

export const DEFAULT_COMMAND_ID = String(Command.MulticastCfg);

export const codeHex = (code: number): string => code.toString(16).toUpperCase().padStart(2, '0');

/** The trimmed, lower-cased text in the shown name, or in the two-digit code with "0x" taken off. */
export function matchesSearch(entry: { code: number }, shownName: string, text: string): boolean {
  const q = text.trim().toLowerCase();
  return shownName.toLowerCase().includes(q) || codeHex(entry.code).toLowerCase().includes(q.replace(/^0x/, ''));
}

/** Message key of the payload description of the commands that have no parameter form. */
export function layoutKey(entry: CommandEntry): string | undefined {
  if (entry.code === Command.RtuRelayCtrl) {
    return entry.variant === 'sound-light' ? 'desktop.protocolDocument.layouts.soundLightOutputControl' : 'desktop.protocolDocument.layouts.rtuRelayCtrl';
  }
  return LAYOUT_KEYS[entry.code];
}

const LAYOUT_KEYS: Readonly<Record<number, string>> = {
  [Command.AnyOrder]: 'desktop.protocolDocument.layouts.anyOrder',
  [Command.Reply]: 'desktop.protocolDocument.layouts.reply',
  [Command.WakeOrGetConfig]: 'desktop.protocolDocument.layouts.wakeOrGetConfig',
  [Command.FirstPkg]: 'desktop.protocolDocument.layouts.firstPkg',
  32: 'desktop.protocolDocument.layouts.retain',
  [Command.DataPush]: 'desktop.protocolDocument.layouts.dataPush',
  [Command.MulticastEnable]: 'desktop.protocolDocument.layouts.multicastEnable',
  [Command.MulticastCfg]: 'desktop.protocolDocument.layouts.multicastCfg',
  [Command.MulticastTxSchedule]: 'desktop.protocolDocument.layouts.multicastTxSchedule',
  134: 'desktop.protocolDocument.layouts.lorawanTxNotify',
  146: 'desktop.protocolDocument.layouts.otaProgress',
  [DEVICE_CONFIG_CODE]: 'desktop.protocolDocument.layouts.waterLeakBuzzerConfig',
};

export const BATCH_EXAMPLES: ReadonlyArray<{ frame: string; key: string }> = [
  { frame: 'CE DE FF 04 18 01 19 01 FA EC ED', key: 'desktop.protocolDocument.batch.exampleWrite' },
  { frame: 'CE DE FF 06 02 18 00 02 19 00 F8 EC ED', key: 'desktop.protocolDocument.batch.exampleRead' },
  { frame: 'CE DE FF 07 60 01 62 00 00 03 E8 10 EC ED', key: 'desktop.protocolDocument.batch.exampleMixed' },
];

export const BATCH_RULE_KEYS: readonly string[] = [
  'desktop.protocolDocument.batch.ruleSingle',
  'desktop.protocolDocument.batch.ruleLength',
  'desktop.protocolDocument.batch.ruleSplit',
  'desktop.protocolDocument.batch.ruleStandalone',
  'desktop.protocolDocument.batch.ruleXor',
];

// ---- reading ----

export const INDEXED_COMMANDS: ReadonlySet<number> = new Set([
  Command.ItermScript,
  Command.ItermSwitch,
  Command.ItermPeriod,
  Command.ItermPort,
  Command.ItermRemoteInoutput,
  Command.ItermRemoteTask,
  Command.ItermRemoteCode,
  Command.Baud,
  Command.DataBit,
  Command.StopBit,
  Command.ParityBit,
  Command.Period,
  Command.UpDown,
  Command.Liner,
  Command.Bias,
  Command.SensorData,
  Command.RtuRelayGeneral,
  Command.RtuRelayLinkage,
  Command.RtuAnalog,
  Command.RtuInput,
  Command.RtuRelayCtrl,
]);

/** The index byte typed in hex: non-hex characters dropped; anything but two digits is no index. */
export function parseIndex(text: string): number | null {
  const digits = text.replace(/[^0-9a-fA-F]/g, '').toUpperCase();
  return digits.length === 2 ? parseInt(digits, 16) : null;
}

/** CE DE 02 [code, index] XOR EC ED, as upper-case hex without separators; empty without an index. */
export function readFrame(code: number, indexText: string): string {
  const index = parseIndex(indexText);
  return index === null ? '' : bytesToHex(build_frame(Command.WakeOrGetConfig, [code, index])).replace(/ /g, '');
}

// ---- the working record ----

/** A fresh parameter record with every RTU entry and script trigger the forms can address. */
export function createWorkingRecord(): ProtocolParam {
  const p = new ProtocolParam();
  p.heartbeat_interval = 60;
  p.relays = Array.from({ length: 4 }, () => ({ ...defaultRelay(), rules: Array.from({ length: 4 }, defaultRule) }));
  // one set of limits for every channel: the save builder brings them into each channel's range
  p.analogs = Array.from({ length: 4 }, () => ({ enabled: true, upper_limit: 10000, lower_limit: 0, delta_threshold: 1000, hysteresis: 50, monitor_mode: 0 }));
  p.inputs = Array.from({ length: 4 }, defaultInput);
  p.script_events = Array.from({ length: 16 }, () => ({ enable: false, source_index: RtuEventSourceIndex.Ai1, change_flags: 1 }));
  return p;
}

// ---- the write form ----

export type WriteFieldKind = 'number' | 'select' | 'switch' | 'hex' | 'text';

export interface WriteOption {
  value: number | boolean;
  /** A message key or a literal text. */
  label: string;
  /** Shown before the label as it stands. */
  prefix?: string;
}

export interface WriteField {
  path: string;
  /** A message key or a literal text. */
  label: string;
  kind: WriteFieldKind;
  options?: readonly WriteOption[];
  min?: number;
  max?: number;
  unit?: string;
  /** Bytes of a hex value. */
  size?: number;
}

const fromOptions = (options: readonly FieldOption[] | undefined): WriteOption[] | undefined => options?.map((o) => ({ value: o.value, label: o.label }));

function fromRegistry(def: FieldDefinition, record: ProtocolParam, deviceType: number): WriteField {
  const options = fromOptions(resolveOptions(def, record, deviceType));
  const type = def.type ?? 'text';
  const kind: WriteFieldKind =
    type === 'switch' ? 'switch' : type === 'hex' ? 'hex' : type === 'number' ? 'number' : options ? 'select' : type === 'toggle' || type === 'select' ? 'select' : 'text';
  return {
    path: def.dataPath!,
    label: resolveText(def.label, record, deviceType) ?? def.dataPath!,
    kind,
    ...(kind === 'select' ? { options: options ?? [] } : {}),
    ...(def.min !== undefined ? { min: def.min } : {}),
    ...(def.max !== undefined ? { max: def.max } : {}),
    ...(def.unit ? { unit: def.unit } : {}),
    ...(kind === 'hex' && def.size ? { size: def.size } : {}),
  };
}

interface RegistryEntry {
  instruction: number;
  def: FieldDefinition;
}

/**
 * Every registry entry with a type and a data path, one per (command, data path), in table order; a
 * command is inherited from the enclosing group. A sensor channel is skipped: it carries the reading
 * command, while its limits and calibration are written by `UpDown`, `Liner` and `Bias`, whose forms
 * take the channel of the chosen device type.
 */
function registryEntries(): RegistryEntry[] {
  const seen = new Set<string>();
  const out: RegistryEntry[] = [];
  const walk = (group: RegistryGroup, inherited: number | undefined) => {
    for (const [, node] of entriesOf(group)) {
      if (!isRecord(node)) continue;
      const own = typeof node.instruction === 'number' ? node.instruction : undefined;
      const def = node as FieldDefinition;
      if (own === Command.SensorData && def.type === undefined) continue;
      const instruction = own ?? inherited;
      if (typeof def.type === 'string' && typeof def.dataPath === 'string') {
        const id = `${instruction}|${def.dataPath}`;
        if (instruction !== undefined && !seen.has(id)) {
          seen.add(id);
          out.push({ instruction, def });
        }
      } else {
        walk(node as RegistryGroup, instruction);
      }
    }
  };
  walk(OverviewFields, undefined);
  for (const table of Object.values(FieldRegistry)) walk(table, undefined);
  return out;
}

let registryCache: RegistryEntry[] | null = null;
const allRegistryEntries = () => (registryCache ??= registryEntries());

/** The first "[n]" of a path, or none. */
const pathIndex = (path: string): number | null => {
  const m = /\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : null;
};

const SOURCE_OPTIONS: WriteOption[] = Object.keys(RtuEventSourceIndex)
  .filter((k) => !/^\d+$/.test(k))
  .map((name) => ({ value: (RtuEventSourceIndex as unknown as Record<string, number>)[name], label: name }));

const ANALOG_FLAG_OPTIONS: WriteOption[] = [
  { value: 1, label: 'desktop.protocolDocument.options.high' },
  { value: 2, label: 'desktop.protocolDocument.options.low' },
  { value: 3, label: 'desktop.protocolDocument.options.range' },
  { value: 4, label: 'desktop.protocolDocument.options.delta' },
  { value: 7, label: 'desktop.protocolDocument.options.all' },
];
const DISCRETE_FLAG_OPTIONS: WriteOption[] = [
  { value: 0, label: 'desktop.protocolDocument.options.none' },
  { value: 1, label: 'desktop.protocolDocument.options.rising' },
  { value: 2, label: 'desktop.protocolDocument.options.falling' },
  { value: 3, label: 'desktop.protocolDocument.options.both' },
];
const OFF: WriteOption = { value: 0, label: 'desktop.protocolDocument.options.none' };
const RESTORE_OPTIONS: WriteOption[] = [
  { value: 0, label: 'rtu_config.options.restore.off' },
  { value: 1, label: 'rtu_config.options.restore.on' },
  { value: 2, label: 'rtu_config.options.restore.last' },
];
const ACTION_OPTIONS: WriteOption[] = ['off', 'on', 'toggle', 'pulse_on', 'pulse_off', 'pulse_toggle'].map((a, value) => ({ value, label: `rtu_config.options.action.${a}` }));

/** Analog sources (up to Av2) count high and low alarms; the others count edges. */
const changeFlagOptions = (source: unknown): WriteOption[] => (Number(source) <= RtuEventSourceIndex.Av2 ? ANALOG_FLAG_OPTIONS : DISCRETE_FLAG_OPTIONS);

const sw = (path: string, label: string): WriteField => ({ path, label, kind: 'switch' });
const select = (path: string, label: string, options: readonly WriteOption[]): WriteField => ({ path, label, kind: 'select', options });
const num = (path: string, label: string, min: number, max: number, unit?: string): WriteField => ({ path, label, kind: 'number', min, max, ...(unit ? { unit } : {}) });

const DEVICE_TYPE_OPTIONS: WriteOption[] = deviceTypeCodes()
  .slice()
  .sort((a, b) => a - b)
  .map((code) => ({ value: code, prefix: `0x${codeHex(code)} · `, label: `device.device_type.${deviceTypeName(code)}` }));

const deviceTypeField = (): WriteField => select('info.dev_type', 'fields.info.dev_type', DEVICE_TYPE_OPTIONS);

/** The registry fields of one sensor channel key of the chosen device type. */
function sensorFields(record: ProtocolParam, index: number, keys: readonly string[]): WriteField[] {
  const type = Number(record.info.dev_type);
  const name = sensorChannelName(type, index);
  if (name === undefined) return [];
  const table = (FieldRegistry.sensor as Record<string, unknown>)[String(type)];
  const channel = isRecord(table) ? table[name] : undefined;
  if (!isRecord(channel)) return [];
  return keys.flatMap((key) => {
    const def = channel[key];
    return isRecord(def) ? [fromRegistry({ ...(def as FieldDefinition), instruction: undefined }, record, type)] : [];
  });
}

function commandFields(code: number, index: number, record: ProtocolParam): WriteField[] {
  const at = (list: string, i: number) => `${list}[${i}]`;
  switch (code) {
    case Command.DevType:
      return [deviceTypeField()];
    case Command.ItermRemoteInoutput: {
      const base = at('script_events', index);
      return [
        sw(`${base}.enable`, 'rtu_config.relay.enabled'),
        select(`${base}.source_index`, 'rtu_config.trigger_labels.source', SOURCE_OPTIONS),
        select(`${base}.change_flags`, 'rtu_config.trigger_labels.trigger_conditions', changeFlagOptions(getByPath(record, `${base}.source_index`))),
      ];
    }
    case Command.UpDown:
      return [deviceTypeField(), ...sensorFields(record, index, ['up', 'down'])];
    case Command.Liner:
      return [deviceTypeField(), ...sensorFields(record, index, ['k', 'b'])];
    case Command.Bias:
      return [deviceTypeField(), ...sensorFields(record, index, ['vtp'])];
    case Command.RtuBase:
      return [num('heartbeat_interval', 'rtu_config.heartbeat_interval', 10, 86400, 's')];
    case Command.RtuRelayGeneral: {
      const base = at('relays', index);
      return [
        sw(`${base}.enabled`, 'rtu_config.relay.enabled'),
        sw(`${base}.allow_remote_ctrl`, 'rtu_config.relay.allow_remote'),
        select(`${base}.default_mode`, 'rtu_config.relay.default_mode', RESTORE_OPTIONS),
        num(`${base}.pulse_ms`, 'rtu_config.relay.pulse_ms', 1, 10000, 'ms'),
        sw(`${base}.timer_enabled`, 'rtu_config.relay.timer_enabled'),
        select(`${base}.timer_action`, 'rtu_config.relay.timer_action', ACTION_OPTIONS),
        num(`${base}.timer_period_ms`, 'rtu_config.relay.timer_period_ms', 1000, 86400000, 'ms'),
        select(`${base}.monitor_mode`, 'rtu_config.relay.monitor_mode', [OFF, { value: 1, label: 'rtu_config.relay.report_enabled' }]),
        select(`${base}.change_flags`, 'rtu_config.relay.change_direction', DISCRETE_FLAG_OPTIONS),
      ];
    }
    case Command.RtuRelayLinkage: {
      const base = `${at('relays', Math.floor(index / 4))}.${at('rules', index % 4)}`;
      return [
        sw(`${base}.enable`, 'rtu_config.linkage.enable_rule'),
        select(`${base}.source_index`, 'rtu_config.trigger_labels.source', SOURCE_OPTIONS),
        select(`${base}.change_flags`, 'rtu_config.trigger_labels.trigger_conditions', changeFlagOptions(getByPath(record, `${base}.source_index`))),
        select(`${base}.action`, 'rtu_config.trigger_labels.action', ACTION_OPTIONS),
      ];
    }
    case Command.RtuAnalog: {
      const base = at('analogs', index);
      const { unit, min, max } = analogRange(index);
      const shownUnit = unit === 'uA' ? 'µA' : unit;
      const upper = Number(getByPath(record, `${base}.upper_limit`));
      return [
        sw(`${base}.enabled`, 'rtu_config.analog.sampling_enable'),
        select(`${base}.monitor_mode`, 'rtu_config.analog.monitor_mode', [OFF, ...ANALOG_FLAG_OPTIONS]),
        num(`${base}.upper_limit`, 'rtu_config.analog.upper_limit', min + 1, max, shownUnit),
        num(`${base}.lower_limit`, 'rtu_config.analog.lower_limit', min, Math.max(min, Number.isFinite(upper) ? upper - 1 : max), shownUnit),
        num(`${base}.delta_threshold`, 'rtu_config.analog.delta_threshold', 0, max, shownUnit),
        num(`${base}.hysteresis`, 'rtu_config.analog.hysteresis', 0, 500, shownUnit),
      ];
    }
    case Command.RtuInput: {
      const base = at('inputs', index);
      return [
        sw(`${base}.enabled`, 'rtu_config.input.enabled'),
        select(`${base}.monitor_mode`, 'rtu_config.input.monitor_mode', [OFF, { value: 1, label: 'rtu_config.input.trigger_mode' }]),
        select(`${base}.change_flags`, 'rtu_config.input.change_direction', DISCRETE_FLAG_OPTIONS),
      ];
    }
    default:
      return [];
  }
}

/**
 * The write form of a command: its registry fields that can be written (for an indexed command only
 * the paths of that index, and those without one), then its own fields.
 */
export function writeFields(code: number, index: number | null, record: ProtocolParam): WriteField[] {
  if (code === Command.Batch || index === null) return [];
  const deviceType = Number(record.info.dev_type);
  const indexed = INDEXED_COMMANDS.has(code);
  const fromTable = allRegistryEntries()
    .filter(({ instruction, def }) => instruction === code && !resolveReadonly(def, record, deviceType))
    .filter(({ def }) => {
      const at = pathIndex(def.dataPath!);
      return !indexed || at === null || at === index;
    })
    .map(({ def }) => fromRegistry(def, record, deviceType));
  return [...fromTable, ...commandFields(code, index, record)];
}

/** Whether a field holds what the builder needs: something, and a hex value of exactly its size. */
export function isFieldFilled(field: WriteField, record: ProtocolParam): boolean {
  const value = getByPath(record, field.path);
  if (value === undefined || value === null || value === '') return false;
  if (typeof value === 'number' && Number.isNaN(value)) return false;
  if (field.kind === 'hex') return typeof value === 'string' && /^[0-9a-fA-F]*$/.test(value) && value.length === 2 * (field.size ?? 0);
  return true;
}

/** A protocol engine that builds frames and never sends: its link does nothing. */
export function createFrameEngine(): ProtocolManager {
  const idle: ProtocolTransport = {
    send: () => {},
    on_data_received: () => {},
    updata_state: () => {},
    updata_param: () => {},
  };
  const quiet = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
  return new ProtocolManager(idle, quiet);
}

/**
 * The first frame the engine's save builder makes for the single item {code, index} over the record,
 * blanks removed; empty while a field is unfilled, or when the builder refuses.
 */
export function writeFrame(engine: ProtocolManager, code: number, index: number | null, fields: readonly WriteField[], record: ProtocolParam): string {
  if (index === null || fields.length === 0 || !fields.every((f) => isFieldFilled(f, record))) return '';
  try {
    const frames = engine.build_save_data_commands([{ instr: code, index }], record);
    return (frames[0] ?? '').replace(/\s+/g, '');
  } catch {
    return '';
  }
}
