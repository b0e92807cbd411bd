// What the live-data areas of the configuration pages show of a connected device: its latest
// measured values (the sensor mirror of the model) and the payload of its last heartbeat or data
// push, laid out per device type as named, labelled items; and the region and battery summary of
// the device card. Pure functions of their arguments, recomputed whenever the model changes.

import {
  DeviceType,
  decodeRtuStatusPacket,
  getDeviceTypeMeta,
  getRtuProfile,
  isRtuDeviceType,
  isSensorDeviceType,
  readI16,
  readU16,
  readU32,
  regionOptions,
  rtuStatusLayout,
} from '../../protocol';

export type Tone = 'ok' | 'warn';

/** A coded value: its message key, the text shown when the key has no translation, its tone. */
export interface DataPanelOption {
  value: number;
  labelKey: string;
  description: string;
  tone?: Tone;
}

/** Reads a value from the report (stripped of a length byte); none when it cannot. */
export type BufferReader = (report: readonly number[], deviceType: number) => number | null;

export interface DataPanelField {
  key: string;
  source: 'sensor' | 'buffer';
  /** Name in the sensor mirror; the key when left out. */
  sensorKey?: string;
  bufferReader?: BufferReader;
  /** Position in the report counted from the device-type byte, and the byte count. */
  byteOffset?: number;
  byteSize?: number;
  /** No key: the fallback is the label in every language. */
  labelKey?: string;
  fallback: string;
  tooltipKey?: string;
  tooltipFallback?: string;
  unit?: string;
  options?: readonly DataPanelOption[];
}

export interface DataPanelLayout {
  variant: 'sensor' | 'status';
  fields: readonly DataPanelField[];
}

export interface PanelItem {
  key: string;
  label: string;
  /** "--" when unknown. */
  value: string | number;
  tooltip?: string;
  /** Only when a value is present. */
  unit?: string;
  tone?: Tone;
  size?: number;
  /** Upper-case byte pairs separated by spaces. */
  hex?: string;
}

export interface DataPanel {
  variant: 'sensor' | 'status' | 'empty';
  items: PanelItem[];
}

/** The text of a key, or the fallback when the key has no translation (or the lookup fails). */
export type PanelTranslate = (key: string, fallback: string) => string;

export const NO_VALUE = '--';

// ---- readers ----

/** The report belongs to the type when it starts with the type byte. */
const belongs = (report: readonly number[], type: number) => report.length > 0 && report[0] === type;

function reader(size: number, read: (r: readonly number[], at: number) => number, offset: number, divisor = 1): BufferReader {
  return (report, type) => {
    if (!belongs(report, type) || offset + size > report.length) return null;
    return read(report, offset) / divisor;
  };
}

export const u8Reader = (offset: number): BufferReader => reader(1, (r, at) => r[at], offset);
export const i16Reader = (offset: number, divisor = 1): BufferReader => reader(2, readI16, offset, divisor);
export const u16Reader = (offset: number, divisor = 1): BufferReader => reader(2, readU16, offset, divisor);
export const u32Reader = (offset: number, divisor = 1): BufferReader => reader(4, readU32, offset, divisor);

/** A named value of the RTU status packet; none when the packet does not decode or the value is no number. */
export function rtuFieldReader(name: string): BufferReader {
  return (report, type) => {
    if (!belongs(report, type)) return null;
    const packet = decodeRtuStatusPacket(report) as Record<string, unknown> | null;
    const value = packet?.[name];
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  };
}

// ---- coded value sets ----

const option = (value: number, key: string, description: string, tone?: Tone): DataPanelOption => ({
  value,
  labelKey: key,
  description,
  tone,
});
const sv = (name: string) => `fields.sensor_values.${name}`;

export const CONTACT_STATE = [option(0, sv('door_closed'), 'Closed', 'ok'), option(1, sv('door_open'), 'Open', 'warn')];
export const OUTPUT_12V_STATE = [option(0, sv('output_0v'), 'Off'), option(1, sv('output_12v'), 'On', 'ok')];
export const NORMAL_ALARM = [option(0, sv('normal'), 'Normal', 'ok'), option(1, sv('alarm_excl'), 'Alarm!', 'warn')];
export const ACTIVITY = [option(0, sv('no_activity'), 'No activity', 'ok'), option(1, sv('activity_detected'), 'Activity detected', 'warn')];
export const BATTERY_LEVELS = ['0', '25', '50', '75', '100'].map((p, i) => option(i, sv(`battery_${p}`), `${p}%`));

// ---- layouts ----

const name = (key: string) => `fields.sensor_names.${key}`;

function sensorField(key: string, fallback: string, unit: string, label: string | null = key): DataPanelField {
  return { key, source: 'sensor', fallback, unit, ...(label === null ? {} : { labelKey: name(label) }) };
}

function byteField(key: string, offset: number, fallback: string, options: readonly DataPanelOption[], extra: Partial<DataPanelField> = {}): DataPanelField {
  return { key, source: 'buffer', bufferReader: u8Reader(offset), byteOffset: offset, byteSize: 1, labelKey: name(key), fallback, options, ...extra };
}

export function batteryField(offset: number): DataPanelField {
  return byteField('battery', offset, 'Battery', BATTERY_LEVELS, {
    tooltipKey: 'fields.sensor_tooltips.battery_level',
    tooltipFallback: 'Battery level. 0-4 maps to 0%, 25%, 50%, 75%, 100%.',
  });
}

const temp = sensorField('temp', 'Temperature', '°C');
const humi = sensorField('humi', 'Humidity', '%');
const pm25 = sensorField('pm25', 'PM2.5', 'μg/m³');

const ANALOG_KEYS = ['current1', 'current2', 'voltage1', 'voltage2'] as const;
const ANALOG_FALLBACKS = ['电流1', '电流2', '电压1', '电压2'];
const ANALOG_UNITS = ['uA', 'uA', 'mV', 'mV'];

/** The fields of an RTU's status packet, from its capability profile, in packet order. */
export function rtuStatusFields(deviceType: unknown): DataPanelField[] {
  const profile = getRtuProfile(deviceType);
  const { offsets } = rtuStatusLayout(deviceType);
  const fields: DataPanelField[] = [];
  const add = (key: string, labelKey: string, fallback: string, size: number, extra: Partial<DataPanelField>) =>
    fields.push({ key, source: 'buffer', bufferReader: rtuFieldReader(key), byteOffset: offsets.fields[key as never], byteSize: size, labelKey, fallback, ...extra });
  for (const slot of profile.analogSlots) {
    add(ANALOG_KEYS[slot], name(ANALOG_KEYS[slot]), ANALOG_FALLBACKS[slot], 2, { unit: ANALOG_UNITS[slot] });
  }
  for (const slot of profile.inputSlots) add(`di${slot + 1}`, name(`input${slot + 1}`), `输入${slot + 1}`, 1, { options: CONTACT_STATE });
  for (const slot of profile.outputSlots) {
    const key = `relay${slot + 1}`;
    if (profile.outputKind === 'power12v') add(key, name(`output12v${slot + 1}`), `电压输出${slot + 1}`, 1, { options: OUTPUT_12V_STATE });
    else add(key, name(key), `继电器${slot + 1}`, 1, { options: CONTACT_STATE });
  }
  fields.push({
    key: 'inner_voltage',
    source: 'buffer',
    bufferReader: rtuFieldReader('innerVoltage'),
    byteOffset: offsets.innerVoltage,
    byteSize: 2,
    labelKey: name('inner_voltage'),
    fallback: '电源电压',
    unit: 'mV',
  });
  return fields;
}

const STATIC_LAYOUTS: Readonly<Record<number, DataPanelLayout>> = {
  [DeviceType.Q117]: {
    variant: 'sensor',
    fields: [
      sensorField('accel_x', 'Acceleration X', 'mg'),
      sensorField('accel_y', 'Acceleration Y', 'mg'),
      sensorField('accel_z', 'Acceleration Z', 'mg'),
      sensorField('roll', 'Roll', '°'),
      sensorField('pitch', 'Pitch', '°'),
    ],
  },
  [DeviceType.Sht3x]: { variant: 'sensor', fields: [temp, humi] },
  [DeviceType.Soil]: {
    variant: 'sensor',
    fields: [sensorField('temp', 'Soil Temperature', '°C', 'soil_temp'), sensorField('humi', 'Soil Humidity', '%', 'soil_humi')],
  },
  [DeviceType.Pm2510]: { variant: 'sensor', fields: [temp, humi, pm25, sensorField('pm10', 'PM10', 'μg/m³', null)] },
  [DeviceType.Ds18b20]: { variant: 'sensor', fields: [temp] },
  [DeviceType.Bh1750]: { variant: 'sensor', fields: [sensorField('light', 'Light', 'lux')] },
  [DeviceType.Kyi2c]: { variant: 'sensor', fields: [sensorField('pressure', 'Water Pressure', 'MPa', 'water_pressure')] },
  [DeviceType.Ch2o]: { variant: 'sensor', fields: [sensorField('ch2o', 'Formaldehyde', 'mg/m³')] },
  [DeviceType.Distance]: { variant: 'sensor', fields: [sensorField('distance', 'Distance', 'mm')] },
  [DeviceType.AirIntegrated]: {
    variant: 'sensor',
    fields: [
      temp,
      humi,
      sensorField('tvoc', 'TVOC', 'ppm', null),
      sensorField('pressure', 'Pressure', 'hPa'),
      sensorField('co2', 'CO2', 'ppm'),
      pm25,
      sensorField('hcho', 'HCHO', 'ppm', null),
    ],
  },
  [DeviceType.Pt100]: { variant: 'sensor', fields: [temp] },
  [DeviceType.ResidualChlorine]: {
    variant: 'sensor',
    fields: [
      temp,
      sensorField('ph', 'pH', 'pH'),
      sensorField('hclo', 'Hypochlorous Acid', 'mg/L'),
      sensorField('residual_chlorine', 'Residual Chlorine', 'mg/L'),
    ],
  },
  [DeviceType.DoorMagnet]: {
    variant: 'status',
    fields: [{ key: 'door_status', source: 'sensor', labelKey: name('door_status'), fallback: 'Door Status', options: CONTACT_STATE }],
  },
  [DeviceType.Sos]: {
    variant: 'status',
    fields: [
      byteField('mode', 2, 'Alarm Mode', [1, 2, 3, 4].map((m) => option(m - 1, sv(`sos_mode_${m}`), `Mode ${m}`)), {
        labelKey: name('sos_mode'),
        tooltipKey: 'fields.sensor_tooltips.sos_mode',
      }),
      byteField('alarm_status', 3, 'Alarm Status', NORMAL_ALARM, {
        tooltipKey: 'fields.sensor_tooltips.alarm_status',
        tooltipFallback: '0 clear/no alarm, 1 alarm',
      }),
      byteField(
        'key_status',
        4,
        'Key Status',
        [option(0, sv('any_key'), 'Any Key'), option(1, name('sos_key'), 'SOS Key'), option(2, name('pull_cord_key'), 'Pull Cord Key'), option(3, sv('key_3_reserved'), 'Key 3 (Reserved)')],
        { tooltipKey: 'fields.sensor_tooltips.key_status' },
      ),
      batteryField(5),
    ],
  },
  [DeviceType.Smoke]: {
    variant: 'status',
    fields: [byteField('trigger', 2, 'Smoke Alarm', NORMAL_ALARM, { labelKey: name('smoke_alarm') }), batteryField(3)],
  },
  [DeviceType.WaterLeak]: {
    variant: 'status',
    fields: [{ key: 'trigger', source: 'sensor', labelKey: name('leak_alarm'), fallback: 'Leak Alarm', options: NORMAL_ALARM }],
  },
  [DeviceType.SwitchPanel]: {
    variant: 'status',
    fields: [byteField('switch_status', 2, 'Status', CONTACT_STATE, { labelKey: name('trigger') }), batteryField(3)],
  },
};

const INFRARED: DataPanelLayout = {
  variant: 'status',
  fields: [{ key: 'trigger', source: 'sensor', labelKey: name('trigger'), fallback: 'Status', options: ACTIVITY }, batteryField(3)],
};

/** The layout of a device type; none for a type whose live data the panels do not lay out. */
export function dataPanelLayout(deviceType: unknown): DataPanelLayout | undefined {
  const type = Number(deviceType);
  if (type === DeviceType.InfraredRect || type === DeviceType.InfraredCircle) return INFRARED;
  if (isRtuDeviceType(type)) return { variant: 'status', fields: rtuStatusFields(type) };
  return STATIC_LAYOUTS[type];
}

// ---- the builder ----

const hex2 = (b: number) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0');
const hexOf = (bytes: readonly number[]) => bytes.map(hex2).join(' ');
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function safeTranslate(translate: PanelTranslate, key: string | undefined, fallback: string): string {
  if (!key) return fallback;
  try {
    const text = translate(key, fallback);
    return typeof text === 'string' && text !== '' ? text : fallback;
  } catch {
    return fallback;
  }
}

/** Integers as they are, other finite numbers with two decimals, anything else unchanged. */
export function formatPanelNumber(value: unknown): unknown {
  if (typeof value !== 'number' || !Number.isFinite(value) || Number.isInteger(value)) return value;
  return value.toFixed(2);
}

/** The value of a sensor-mirror entry: the record's `value`, a bare number or text, else "--". */
export function sensorValue(entry: unknown): string | number {
  const raw = isRecord(entry) ? entry.value : entry;
  if (typeof raw === 'number' || typeof raw === 'string') return formatPanelNumber(raw) as string | number;
  return NO_VALUE;
}

const present = (value: unknown) => value !== NO_VALUE && value !== '' && value !== null && value !== undefined;

/** The report as numbers; anything that is no byte list gives none. */
export function reportBytes(buffer: unknown): number[] {
  if (buffer instanceof Uint8Array) return Array.from(buffer);
  if (!Array.isArray(buffer)) return [];
  return buffer.map((b) => Number(b) & 0xff);
}

/** A report in its length-prefixed form: its first byte is its length minus one, the second the device type. */
export function isLengthPrefixed(report: readonly number[], deviceType: number): boolean {
  return report.length >= 2 && report[0] === report.length - 1 && report[1] === deviceType;
}

export function stripLengthPrefix(report: readonly number[], deviceType: number): number[] {
  return isLengthPrefixed(report, deviceType) ? report.slice(1) : [...report];
}

function fieldTooltip(field: DataPanelField, translate: PanelTranslate): string | undefined {
  const lines: string[] = [];
  const text = field.tooltipKey
    ? safeTranslate(translate, field.tooltipKey, field.tooltipFallback ?? field.fallback)
    : (field.tooltipFallback ?? '');
  if (text) lines.push(text);
  for (const o of field.options ?? []) {
    lines.push(`0x${hex2(o.value)} = ${safeTranslate(translate, o.labelKey, o.description || String(o.value))}`);
  }
  return lines.length > 0 ? lines.join('\n') : undefined;
}

const matchOption = (field: DataPanelField, value: unknown) =>
  typeof value === 'number' ? field.options?.find((o) => o.value === value) : undefined;

export interface DataPanelInput {
  deviceType: unknown;
  sensor?: unknown;
  anyBuffer?: unknown;
  translate: PanelTranslate;
}

/**
 * The items of the live-data panel. Sensor types show their mirror values alone; packet devices
 * also get the report's header bytes and one reserved row for every byte no field explains.
 */
export function buildDataPanel({ deviceType, sensor, anyBuffer, translate }: DataPanelInput): DataPanel {
  const type = Number(deviceType);
  const layout = dataPanelLayout(type);
  if (!layout) return { variant: 'empty', items: [] };
  const mirror = isRecord(sensor) ? sensor : {};
  const label = (f: DataPanelField) => safeTranslate(translate, f.labelKey, f.fallback);

  const sensorLike = getDeviceTypeMeta(type)?.category === 'sensor' || isSensorDeviceType(type);
  if (sensorLike && layout.variant === 'sensor') {
    const items = layout.fields
      .filter((f) => f.source === 'sensor')
      .map((f): PanelItem => {
        const value = sensorValue(mirror[f.sensorKey ?? f.key]);
        return { key: f.key, label: label(f), value, tooltip: fieldTooltip(f, translate), ...(present(value) && f.unit ? { unit: f.unit } : {}) };
      });
    return { variant: layout.variant, items };
  }

  const raw = reportBytes(anyBuffer);
  const prefix = isLengthPrefixed(raw, type) ? 1 : 0;
  const report = raw.slice(prefix);
  const typed = belongs(report, type);
  // A report without its two header bytes is laid out as if they were there.
  const shift = typed ? 0 : 2;
  const header = raw.length > 0 && !isRtuDeviceType(type);
  const covered = new Set<number>();
  if (header && typed) [0, 1].forEach((p) => covered.add(p));

  const items = layout.fields.map((f): PanelItem => {
    let size: number | undefined;
    let hex: string | undefined;
    if (f.byteOffset !== undefined && f.byteSize !== undefined && f.byteOffset - shift >= 0) {
      const position = f.byteOffset - shift;
      for (let i = 0; i < f.byteSize; i++) covered.add(position + i);
      size = f.byteSize;
      hex = hexOf(report.slice(position, position + f.byteSize));
    }
    const tooltip = fieldTooltip(f, translate);
    const value =
      f.bufferReader || f.source === 'buffer' ? (f.bufferReader?.(report, type) ?? null) : sensorValue(mirror[f.sensorKey ?? f.key]);
    const matched = matchOption(f, value);
    const base = { key: f.key, label: label(f), tooltip };
    if (matched) {
      const shown = { ...base, value: safeTranslate(translate, matched.labelKey, matched.description), ...(matched.tone ? { tone: matched.tone } : {}) };
      return f.source === 'buffer' ? { ...shown, size, hex } : shown;
    }
    const text = value === null ? NO_VALUE : (formatPanelNumber(value) as string | number);
    return { ...base, value: text, ...(present(text) && f.unit ? { unit: f.unit } : {}), size, hex };
  });
  if (!header) return { variant: layout.variant, items };

  const meta = getDeviceTypeMeta(type);
  const typeText = meta?.name ?? `0x${hex2(type)}`;
  const heartbeatText = safeTranslate(translate, 'desktop.rtu.packet.packet_types.heartbeat', '周期包');
  const eventText =
    type === DeviceType.Sos
      ? safeTranslate(translate, 'fields.sensor_values.alarm_packet', '报警包')
      : safeTranslate(translate, 'desktop.rtu.packet.packet_types.event', '事件包');
  const packetByte = typed ? report[1] : undefined;
  const packetText =
    packetByte === undefined ? NO_VALUE : packetByte === 0 ? heartbeatText : packetByte === 1 ? eventText : `0x${hex2(packetByte)}`;
  const rows: PanelItem[] = [
    {
      key: 'devType',
      label: safeTranslate(translate, 'desktop.rtu.packet.fields.devType', '设备类型'),
      value: typeText,
      tooltip: `0x${hex2(type)} = ${typeText}`,
      size: 1,
      hex: typed ? hex2(report[0]) : hex2(type),
    },
    {
      key: 'packetType',
      label: safeTranslate(translate, 'desktop.rtu.packet.fields.packetType', '包类型'),
      value: packetText,
      tooltip: `0x00 = ${heartbeatText}\n0x01 = ${eventText}`,
      size: 1,
      hex: packetByte === undefined ? '' : hex2(packetByte),
    },
    ...items,
  ];
  const reserved = safeTranslate(translate, 'fields.sensor_names.reserved_byte', 'Reserved');
  report.forEach((b, i) => {
    if (!covered.has(i)) rows.push({ key: `reserved_${i}`, label: reserved, value: NO_VALUE, size: 1, hex: hex2(b) });
  });
  return { variant: layout.variant, items: rows };
}

// ---- the device card's summary ----

export interface OverviewCard {
  regionLabel: string;
  batteryLevel: number;
  batteryPercent: number;
  batteryColor: string;
}

export const BATTERY_COLORS: readonly string[] = ['#FF3B30', '#FF9500', '#FFCC00', '#34C759', '#00A86B'];

const numeric = (v: unknown): number => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return 0;
};

/** The region's label (the key itself when it has no text; "--" for an unknown code) and the battery's level 0..4, percent and colour. */
export function buildOverviewCard(input: { region: unknown; batteryLevel: unknown; translate: PanelTranslate }): OverviewCard {
  const code = numeric(input.region);
  // The region field of the card lists these options.
  const regionOption = regionOptions.find((o) => o.value === code);
  const regionLabel = regionOption ? safeTranslate(input.translate, regionOption.label, regionOption.label) : NO_VALUE;
  const batteryLevel = Math.min(4, Math.max(0, Math.round(numeric(input.batteryLevel))));
  return { regionLabel, batteryLevel, batteryPercent: batteryLevel * 25, batteryColor: BATTERY_COLORS[batteryLevel] };
}

export const regionBatterySummary = buildOverviewCard;
