// The rules of the live-data cards that follow from their inputs alone: the freshness badge, how the
// sensor card presents its items (one status tile, focused values or a grid), its pictures and range
// states, and the rows of the sound-light alarm card.

import { DeviceType, SOUND_LIGHT_ALARM_CHANNELS, type SoundLightAlarmChannel } from '../../../protocol';
import { NO_VALUE, type DataPanel, type PanelItem, type Tone } from '@/config/liveData';

// ---- freshness badge ----

export interface FreshnessInput {
  now: number;
  lastHeartbeatTs?: number | null;
  /** 0 when unknown. */
  nextHeartbeatAt?: number | null;
  nextHeartbeatStatus?: string | null;
  /** The text for heartbeats switched off. */
  disabledText: string;
  /** What shows before the first heartbeat was seen. */
  unseenText?: string;
}

/** The next heartbeat's countdown while it lies ahead, else the age of the last one. */
export function freshnessText(input: FreshnessInput): string {
  const { now } = input;
  if (input.nextHeartbeatStatus === 'disabled') return input.disabledText;
  const next = Number(input.nextHeartbeatAt) || 0;
  if (next > now) return `${Math.ceil((next - now) / 1000)}s`;
  if (input.nextHeartbeatStatus === 'unknown') return NO_VALUE;
  const last = Number(input.lastHeartbeatTs) || 0;
  if (last <= 0) return input.unseenText ?? NO_VALUE;
  const age = Math.max(0, Math.floor((now - last) / 1000));
  if (age < 60) return `${age}s`;
  if (age < 3600) return `${Math.floor(age / 60)}m`;
  return `${Math.floor(age / 3600)}h`;
}

/** The heartbeat mapping card shows this before the first heartbeat, when the next one's time is unknown. */
export const MAPPING_UNSEEN_TEXT = '12s';

// ---- sensor card ----

const HIDDEN_KEYS: ReadonlySet<string> = new Set(['battery', 'devType', 'packetType']);

/** The items the sensor card shows: no battery, header or reserved rows. */
export function sensorCardItems(panel: DataPanel): PanelItem[] {
  return panel.items.filter((i) => !HIDDEN_KEYS.has(i.key) && !i.key.startsWith('reserved_'));
}

export type PresentationMode = 'status' | 'focus' | 'grid';

/** None when nothing is left to show. */
export function presentationMode(variant: DataPanel['variant'], count: number): PresentationMode | null {
  if (count === 0) return null;
  if (variant === 'status' && count === 1) return 'status';
  return count <= 2 ? 'focus' : 'grid';
}

export const sensorIconUrl = (name: string): string => `/sensor-icons/${name}.svg`;

/** Normal and alarm pictures of the single-state devices. */
const STATUS_ICONS: Readonly<Record<number, readonly [string, string]>> = {
  [DeviceType.DoorMagnet]: ['door-closed', 'door-open'],
  [DeviceType.InfraredRect]: ['motion-normal', 'motion-alarm'],
  [DeviceType.InfraredCircle]: ['motion-normal', 'motion-alarm'],
  [DeviceType.Smoke]: ['smoke-normal', 'smoke-alarm'],
  [DeviceType.SwitchPanel]: ['switch-off', 'switch-on'],
  [DeviceType.WaterLeak]: ['water-leak-normal', 'water-leak-alarm'],
  [DeviceType.Fan]: ['fan', 'fan'],
  [DeviceType.Sos]: ['sos', 'sos'],
};

const STATUS_LABELS: Readonly<Record<number, readonly [string, string]>> = {
  [DeviceType.WaterLeak]: ['fields.sensor_values.no_water_leak', 'fields.sensor_values.water_leak_detected'],
  [DeviceType.Smoke]: ['fields.sensor_values.no_smoke', 'fields.sensor_values.smoke_detected'],
  [DeviceType.InfraredRect]: ['fields.sensor_values.no_motion', 'fields.sensor_values.motion_detected'],
  [DeviceType.InfraredCircle]: ['fields.sensor_values.no_motion', 'fields.sensor_values.motion_detected'],
};

export interface StatusTile {
  icon: string;
  tone: Tone | null;
  /** A message key; none: the item's own label. */
  labelKey: string | null;
}

export function statusTile(deviceType: number, item: PanelItem): StatusTile {
  const tone = item.tone ?? (item.value === NO_VALUE ? null : 'ok');
  const alarm = tone === 'warn' ? 1 : 0;
  const icons = STATUS_ICONS[deviceType] ?? ['help', 'alarm'];
  return { icon: icons[alarm], tone, labelKey: STATUS_LABELS[deviceType]?.[alarm] ?? null };
}

const KEY_ICONS: Readonly<Record<string, string>> = {
  temp: 'temperature',
  humi: 'humidity',
  pressure: 'pressure',
  distance: 'distance',
  light: 'illuminance',
  ch2o: 'gas',
  hcho: 'gas',
  tvoc: 'gas',
  hclo: 'chlorine',
  residual_chlorine: 'chlorine',
  ph: 'ph',
  pm25: 'particles',
  pm10: 'particles',
  co2: 'co2',
  accel_x: 'gauge',
  accel_y: 'gauge',
  accel_z: 'gauge',
  roll: 'gauge',
  pitch: 'gauge',
  mode: 'sos',
  key_status: 'sos',
  alarm_status: 'alarm',
};

export const itemIcon = (key: string): string => KEY_ICONS[key] ?? 'help';

/** Every picture the cards may ask for; each has a file under /sensor-icons/. */
export const SENSOR_ICON_NAMES: readonly string[] = [
  ...new Set([...Object.values(STATUS_ICONS).flat(), 'help', 'alarm', ...Object.values(KEY_ICONS)]),
];

export interface RangeState {
  tone: 'muted' | 'warn' | 'ok';
  key: string;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const asNumber = (v: unknown): number | null => {
  if (finite(v)) return v;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return null;
};

/** How a reading stands against the limits its sensor entry carries; none without an entry or a number. */
export function rangeState(value: unknown, entry: unknown): RangeState | null {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return null;
  const reading = asNumber(value);
  if (reading === null) return null;
  const { up, down } = entry as { up?: unknown; down?: unknown };
  if (!finite(up) || !finite(down) || up <= down) return { tone: 'muted', key: 'fields.sensor_values.range_not_configured' };
  if (reading > up) return { tone: 'warn', key: 'fields.sensor_values.above_upper_limit' };
  if (reading < down) return { tone: 'warn', key: 'fields.sensor_values.below_lower_limit' };
  return { tone: 'ok', key: 'fields.sensor_values.normal' };
}

// ---- sound-light alarm card ----

export interface AlarmChannelRow {
  channel: SoundLightAlarmChannel;
  index: number;
  /** 0 off, 1 on, none unknown. */
  state: 0 | 1 | null;
  source: 0 | 1 | 2 | null;
}

const SOURCE_KEYS = ['sound_light_alarm.sources.none', 'sound_light_alarm.sources.external', 'sound_light_alarm.sources.platform'];

/** One row per output in output order, read from the channel's entry of the sensor mirror. */
export function alarmChannelRows(sensor: unknown): AlarmChannelRow[] {
  const mirror = typeof sensor === 'object' && sensor !== null ? (sensor as Record<string, unknown>) : {};
  return SOUND_LIGHT_ALARM_CHANNELS.map((channel, index) => {
    const entry = mirror[channel];
    const record = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>) : {};
    const bit = [record.actual, record.value].find((v) => v === 0 || v === 1) as 0 | 1 | undefined;
    const source = [0, 1, 2].includes(record.source as number) ? (record.source as 0 | 1 | 2) : null;
    return { channel, index, state: bit ?? null, source };
  });
}

/** The message key of a source, or none for an unknown one ("--"). */
export const alarmSourceKey = (source: AlarmChannelRow['source']): string | null => (source === null ? null : SOURCE_KEYS[source]);

/** Switching a lit output turns it off; any other turns it on. */
export const alarmAction = (row: AlarmChannelRow): 0 | 1 => (row.state === 1 ? 0 : 1);
