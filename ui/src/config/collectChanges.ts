// The change collector: the write requests that turn the device's configuration (the last read) into
// the edited one. Each differing value becomes the command that carries it, once per item.

import {
  Command,
  MULTICAST_TX_SCHEDULE,
  ScriptPort,
  deviceTypeValue,
  dtuSerialPorts,
  getRtuProfile,
  isCommandSupported,
  isDtuDeviceType,
  isRtuDeviceType,
  scriptSlotCount,
  sensorChannelCount,
  sensorChannelIndex,
  sensorKeyCommand,
  supportsDtuRound,
  supportsProtocolV6,
} from '../../protocol';
import { getByPath } from '@/utils/data-path';
import { dtuRoundPlansDiffer } from './dtuRoundSnapshot';
import { FieldRegistry, OverviewFields } from './fieldRegistry';
import type { ConfigRecord, FieldDefinition, RegistryGroup, SaveItem } from './fieldTypes';
import { asParam, isRecord, itemIndexOfPath, walkCommandFields } from './registryWalk';
import { normalizeRtuItems } from './rtuComparable';

/** The keys of a sensor channel that its three calibration commands write. */
export const SENSOR_CHANNEL_KEYS = ['up', 'down', 'vtp', 'k', 'b'] as const;

const UART_CODES: readonly number[] = [Command.Baud, Command.DataBit, Command.StopBit, Command.ParityBit];
const SCRIPT_CODES: readonly number[] = [Command.ItermScript, Command.ItermSwitch, Command.ItermPeriod, Command.ItermPort];

/** The tables the change collector and the save checks walk, in order. */
export const CHANGE_TABLES: readonly RegistryGroup[] = [OverviewFields, ...Object.values(FieldRegistry)];

/** Items keyed by command and index, in the order they were first added. */
interface MutableSaveItem {
  instr: number;
  index: number;
  labels?: string[];
}

export class SaveItemList {
  private readonly items: MutableSaveItem[] = [];
  private readonly byKey = new Map<string, MutableSaveItem>();

  add(instr: number, index: number, label?: unknown): void {
    const key = `${instr}:${index}`;
    // Only a fixed message key names a field; computed labels say nothing to the save report.
    const text = typeof label === 'string' && label !== '' ? label : undefined;
    const existing = this.byKey.get(key);
    if (existing) {
      if (text !== undefined && !(existing.labels ?? []).includes(text)) existing.labels = [...(existing.labels ?? []), text];
      return;
    }
    const item: MutableSaveItem = text !== undefined ? { instr, index, labels: [text] } : { instr, index };
    this.items.push(item);
    this.byKey.set(key, item);
  }

  list(): SaveItem[] {
    return [...this.items];
  }
}

/** The device type a save is built for: the edited record's, else the read one's, else none. */
export function changeDeviceType(old: ConfigRecord | null | undefined, edited: ConfigRecord | null | undefined): number {
  const type = getByPath(edited, 'info.dev_type') ?? getByPath(old, 'info.dev_type');
  const n = deviceTypeValue(type);
  return Number.isFinite(n) ? n : 0;
}

/** The port a UART entry stands for on a DTU: entry 0 is RS485, any other RS232. */
const uartPortOf = (index: number) => (index === 0 ? ScriptPort.RS485 : ScriptPort.RS232);

/** A DTU writes only the serial ports and script slots its profile has. */
function isOutsideDtuProfile(def: FieldDefinition, type: number): boolean {
  if (!isDtuDeviceType(type) || def.instruction === undefined) return false;
  const index = itemIndexOfPath(def.dataPath);
  if (UART_CODES.includes(def.instruction) && (def.dataPath ?? '').startsWith('uart.cfg')) {
    return !dtuSerialPorts(type).includes(uartPortOf(index));
  }
  if (SCRIPT_CODES.includes(def.instruction)) return index >= scriptSlotCount(type);
  return false;
}

/** Whether the field's command goes into a save for this device at all. */
export function isCommandWritten(code: number, type: number, edited: ConfigRecord): boolean {
  if (code === MULTICAST_TX_SCHEDULE && !supportsProtocolV6(asParam(edited))) return false;
  return isCommandSupported(code, type);
}

/** One changed calibration value rewrites that command for every channel of the device type. */
function collectSensorChannel(items: SaveItemList, channel: Record<string, unknown>, type: number, old: ConfigRecord, edited: ConfigRecord): void {
  const path = String(channel.dataPath ?? '');
  const name = path.startsWith('sensor.') ? path.slice('sensor.'.length) : '';
  if (sensorChannelIndex(type, name) < 0) return;
  const count = sensorChannelCount(type);
  for (const key of SENSOR_CHANNEL_KEYS) {
    if (!isRecord(channel[key])) continue;
    if (getByPath(old, `${path}.${key}`) === getByPath(edited, `${path}.${key}`)) continue;
    const code = sensorKeyCommand(key) as number;
    for (let i = 0; i < count; i++) items.add(code, i);
  }
}

const differ = (a: unknown, b: unknown) => JSON.stringify(a) !== JSON.stringify(b);

function collectRtu(items: SaveItemList, type: number, old: ConfigRecord, edited: ConfigRecord): void {
  const profile = getRtuProfile(type);
  const a = normalizeRtuItems(old);
  const b = normalizeRtuItems(edited);
  if (a.heartbeat_interval !== b.heartbeat_interval) items.add(Command.RtuBase, 0);
  for (const s of profile.outputSlots) {
    if (differ(a.relays[s].general, b.relays[s].general)) items.add(Command.RtuRelayGeneral, s);
    a.relays[s].rules.forEach((rule, r) => {
      if (differ(rule, b.relays[s].rules[r])) items.add(Command.RtuRelayLinkage, s * 4 + r);
    });
  }
  for (const s of profile.analogSlots) if (differ(a.analogs[s], b.analogs[s])) items.add(Command.RtuAnalog, s);
  for (const s of profile.inputSlots) if (differ(a.inputs[s], b.inputs[s])) items.add(Command.RtuInput, s);
  for (let e = 1; e < profile.scriptCount; e++) {
    const [x, y] = [a.script[e], b.script[e]];
    if (x.is_open !== y.is_open) items.add(Command.ItermSwitch, e);
    if (x.port !== y.port) items.add(Command.ItermPort, e);
    if (x.period !== y.period) items.add(Command.ItermPeriod, e);
    if (x.hex !== y.hex || x.script !== y.script) items.add(Command.ItermScript, e);
    if (differ(a.script_events[e], b.script_events[e])) items.add(Command.ItermRemoteInoutput, e);
  }
}

/**
 * The save items {instr, index, labels} that turn `old` (the last read record, or an empty one) into
 * `edited`. Visibility is not consulted: a value the form hides is still written when it changed.
 */
export function collectChanges(old: ConfigRecord | null | undefined, edited: ConfigRecord | null | undefined): SaveItem[] {
  const before: ConfigRecord = old ?? {};
  const after: ConfigRecord = edited ?? {};
  const type = changeDeviceType(before, after);
  const items = new SaveItemList();

  walkCommandFields(CHANGE_TABLES, type, ({ def }) => {
    const code = def.instruction as number;
    if (!isCommandWritten(code, type, after)) return;
    if (code === Command.SensorData) {
      collectSensorChannel(items, def as Record<string, unknown>, type, before, after);
      return;
    }
    if (!def.dataPath || isOutsideDtuProfile(def, type)) return;
    if (getByPath(before, def.dataPath) !== getByPath(after, def.dataPath)) items.add(code, itemIndexOfPath(def.dataPath), def.label);
  });

  if (isRtuDeviceType(type)) collectRtu(items, type, before, after);

  const plan = getByPath(after, 'dtu_round');
  if (supportsDtuRound(asParam(before)) && isRecord(plan) && dtuRoundPlansDiffer(getByPath(before, 'dtu_round'), plan)) {
    items.add(Command.DtuRoundControl, 0, 'dtuRound.title');
  }
  return items.list();
}
