// The `sensor` group of the registry: one subtable per device type code with what that type
// configures itself (report periods, sensor channels, event settings, the DTU script items, the RTU
// event panel). Types without a subtable configure nothing here.

import {
  Command,
  DEVICE_CONFIG,
  DeviceType,
  deviceGroupLabelKey,
  dtuDeviceTypes,
  eventModeOptions,
  isDtuDeviceType,
  rtuDeviceTypes,
} from '../../protocol';
import { field, type FieldDefinition, type RegistryGroup } from './fieldTypes';
import { scriptItemFields } from './scriptFields';

export const RTU_EVENT_PANEL_VIEW = '@/components/rtu/DesktopRtuEventConfigPanel';

interface ChannelSpec {
  name: string;
  /** Message key or literal; "fields.sensor_names.<name>" when absent. */
  label?: string;
  unit: string;
  min: number;
  max: number;
  /** Largest change threshold. */
  vtpMax: number;
}

interface PeriodSpec {
  label?: string;
  min: number;
  max: number;
}

interface SensorTypeSpec {
  label: string;
  send?: PeriodSpec;
  collect?: PeriodSpec;
  channels?: readonly ChannelSpec[];
  /** Channel subgroups start collapsed (the types with many axes or a display of their own). */
  collapsedChannels?: boolean;
  extra?: Record<string, FieldDefinition>;
}

const ch = (name: string, unit: string, min: number, max: number, vtpMax: number, label?: string): ChannelSpec => ({ name, unit, min, max, vtpMax, label });

const STANDARD_PERIODS = { send: { min: 10, max: 86400 }, collect: { min: 5, max: 86400 } };
const HEARTBEAT_CYCLE: PeriodSpec = { label: 'fields.sensor.heartbeat_cycle', min: 10, max: 86400 };

/** A status value the device reports; shown by the live data panels, never written. */
const statusField = (label: string): FieldDefinition => ({ type: 'switch', label, dataPath: 'sensor.trigger', readonly: true, hidden: true });

const CELSIUS = '°C';
const MICROGRAM = 'μg/m³';

const SENSOR_TYPES: Readonly<Record<number, SensorTypeSpec>> = {
  [DeviceType.Q117]: {
    label: 'device.device_type.Q117',
    ...STANDARD_PERIODS,
    collapsedChannels: true,
    channels: [
      ch('accel_x', 'mg', -2000, 2000, 2000),
      ch('accel_y', 'mg', -2000, 2000, 2000),
      ch('accel_z', 'mg', -2000, 2000, 2000),
      ch('roll', '°', -180, 180, 180),
      ch('pitch', '°', -180, 180, 180),
    ],
  },
  [DeviceType.Sht3x]: {
    label: 'device.device_type.Sht3x',
    ...STANDARD_PERIODS,
    collapsedChannels: true,
    channels: [ch('temp', CELSIUS, -30, 125, 50), ch('humi', '%', 0, 100, 50)],
  },
  [DeviceType.Soil]: {
    label: 'fields.sensor_names.soil',
    ...STANDARD_PERIODS,
    channels: [ch('temp', CELSIUS, -30, 125, 30, 'fields.sensor_names.soil_temp'), ch('humi', '%', 0, 100, 30, 'fields.sensor_names.soil_humi')],
  },
  [DeviceType.Pm2510]: {
    label: 'fields.sensor_names.pm25',
    ...STANDARD_PERIODS,
    channels: [
      ch('pm25', MICROGRAM, 0, 999, 100),
      ch('pm10', MICROGRAM, 0, 1500, 100, 'PM10'),
      ch('temp', CELSIUS, -30, 125, 50),
      ch('humi', '%', 0, 100, 50),
    ],
  },
  [DeviceType.Ds18b20]: { label: 'fields.sensor_names.temp', ...STANDARD_PERIODS, channels: [ch('temp', CELSIUS, -30, 125, 50)] },
  [DeviceType.Bh1750]: { label: 'fields.sensor_names.light', ...STANDARD_PERIODS, channels: [ch('light', 'lux', 0, 200000, 10000)] },
  [DeviceType.Kyi2c]: {
    label: 'fields.sensor_names.water_pressure_sensor',
    ...STANDARD_PERIODS,
    channels: [ch('pressure', 'MPa', 0, 1000000, 1000000, 'fields.sensor_names.water_pressure')],
  },
  [DeviceType.InfraredRect]: { label: 'fields.sensor_names.infrared_rect', send: HEARTBEAT_CYCLE, extra: { trigger: statusField('fields.sensor_names.trigger') } },
  [DeviceType.InfraredCircle]: { label: 'fields.sensor_names.infrared_circle', send: HEARTBEAT_CYCLE, extra: { trigger: statusField('fields.sensor_names.trigger') } },
  [DeviceType.DoorMagnet]: { label: 'fields.sensor_names.door_magnet', send: HEARTBEAT_CYCLE },
  [DeviceType.SoundLightAlarm]: {
    label: 'sound_light_alarm.title',
    send: HEARTBEAT_CYCLE,
    collect: { label: 'fields.sensor.sound_light_alarm_period', min: 1, max: 86400 },
  },
  [DeviceType.Smoke]: { label: 'fields.sensor_names.smoke', extra: { trigger: statusField('fields.sensor_names.smoke_alarm') } },
  [DeviceType.WaterLeak]: {
    label: 'fields.sensor_names.water_leak',
    send: { label: 'fields.sensor.water_leak_check_period', min: 10, max: 86400 },
    collect: { label: 'fields.sensor.water_leak_alarm_check_period', min: 10, max: 3600 },
    extra: {
      beep_enabled: { type: 'switch', label: 'fields.sensor.water_leak_beep_enabled', instruction: DEVICE_CONFIG, dataPath: 'device_config.slots[0]' },
      trigger: statusField('fields.sensor_names.leak_alarm'),
    },
  },
  [DeviceType.Ch2o]: { label: 'fields.sensor_names.ch2o', ...STANDARD_PERIODS, channels: [ch('ch2o', 'mg/m³', 0, 5, 1)] },
  [DeviceType.Distance]: { label: 'fields.sensor_names.distance', ...STANDARD_PERIODS, channels: [ch('distance', 'mm', 200, 4000, 500)] },
  [DeviceType.AirIntegrated]: {
    label: 'fields.sensor_names.air_quality',
    ...STANDARD_PERIODS,
    channels: [
      ch('temp', CELSIUS, -40, 125, 30),
      ch('humi', '%', 0, 100, 30),
      ch('tvoc', 'ppm', 0, 50, 50, 'TVOC'),
      ch('pressure', 'hPa', 260, 1260, 1000),
      ch('co2', 'ppm', 0, 5000, 500),
      ch('pm25', MICROGRAM, 0, 996, 100),
      ch('hcho', 'ppm', 0, 5, 5, 'HCHO'),
    ],
  },
  [DeviceType.Pt100]: { label: 'fields.sensor_names.pt100', ...STANDARD_PERIODS, channels: [ch('temp', CELSIUS, -200, 450, 100)] },
  [DeviceType.ResidualChlorine]: {
    label: 'fields.sensor_names.residual_chlorine',
    ...STANDARD_PERIODS,
    channels: [ch('temp', CELSIUS, -40, 120, 100), ch('ph', 'pH', 0, 14, 14), ch('hclo', 'mg/L', 0, 5, 5), ch('residual_chlorine', 'mg/L', 0, 5, 5)],
  },
};

const numberField = (label: string, dataPath: string, min?: number, max?: number, extra: FieldDefinition = {}): FieldDefinition => ({
  type: 'number',
  label,
  dataPath,
  min,
  max,
  ...extra,
});

function channelGroup(spec: ChannelSpec, collapsed: boolean): RegistryGroup {
  const label = spec.label ?? `fields.sensor_names.${spec.name}`;
  const path = `sensor.${spec.name}`;
  const param = (key: string) => `fields.sensor_params.${key}`;
  return {
    _group: { label, collapsible: true, defaultCollapsed: collapsed },
    label,
    unit: spec.unit,
    instruction: Command.SensorData,
    dataPath: path,
    up: numberField(param('up'), `${path}.up`, spec.min, spec.max),
    down: numberField(param('down'), `${path}.down`, spec.min, spec.max),
    vtp: numberField(param('vtp'), `${path}.vtp`, 0, spec.vtpMax),
    k: numberField(param('k'), `${path}.k`),
    b: numberField(param('b'), `${path}.b`),
    value: numberField(param('value'), `${path}.value`, undefined, undefined, { readonly: true, hidden: true }),
  };
}

function periodField(spec: PeriodSpec, fallbackLabel: string, dataPath: string): FieldDefinition {
  return numberField(spec.label ?? fallbackLabel, dataPath, spec.min, spec.max, { unit: 's', instruction: Command.Period });
}

function sensorSubtable(spec: SensorTypeSpec): RegistryGroup {
  const table: RegistryGroup = { _group: { label: spec.label, collapsible: true, defaultCollapsed: true } };
  if (spec.send) table.send_period = periodField(spec.send, 'fields.sensor.send_period', 'sensor.send_period');
  // The device measures at most as often as it reports: a longer collect period is cut to the send period.
  if (spec.collect) table.collect_period = { ...periodField(spec.collect, 'fields.sensor.collect_period', 'sensor.collect_period'), ...(spec.send ? { atMostPath: 'sensor.send_period' } : {}) };
  for (const channel of spec.channels ?? []) table[channel.name] = channelGroup(channel, !!spec.collapsedChannels);
  Object.assign(table, spec.extra ?? {});
  return table;
}

const eventField = (key: string, extra: FieldDefinition): FieldDefinition => ({
  label: `device.event.${key}`,
  instruction: Command.EventOrder,
  dataPath: `event.${key}`,
  ...extra,
});

const sosSubtable: RegistryGroup = {
  _group: { label: 'fields.sensor_names.alarm', collapsible: true, defaultCollapsed: true },
  mode: eventField('mode', { type: 'select', options: eventModeOptions }),
  pkg_period: eventField('pkg_period', { type: 'number', unit: 's', min: 5, max: 60 }),
  cycle_period: eventField('cycle_period', { type: 'number', unit: 's', min: 10, max: 86400 }),
  sostimeout: eventField('sostimeout', { type: 'number', unit: 's', min: 10, max: 86400, hidden: { pathNotEquals: { path: 'event.mode', value: 2 } } }),
};

const dtuSubtable = (): RegistryGroup => ({ _group: { label: 'group.script', defaultCollapsed: false }, ...scriptItemFields(false) });

const rtuSubtable = (): RegistryGroup => ({
  _group: { label: 'desktop.modules.rtuEventConfig.title', defaultCollapsed: false },
  panel: field({ type: 'custom', customViewPath: RTU_EVENT_PANEL_VIEW }),
});

function buildSensorGroup(): RegistryGroup {
  const group: RegistryGroup = {
    _group: {
      label: (_config, type) => (isDtuDeviceType(type) ? 'fields.script.label' : deviceGroupLabelKey(type)),
      icon: 'info',
      collapsible: true,
      tabGroup: 'app',
    },
  };
  for (const [code, spec] of Object.entries(SENSOR_TYPES)) group[code] = sensorSubtable(spec);
  group[DeviceType.Sos] = sosSubtable;
  for (const code of dtuDeviceTypes) group[code] = dtuSubtable();
  for (const code of rtuDeviceTypes) group[code] = rtuSubtable();
  return group;
}

export const sensorGroup: RegistryGroup = buildSensorGroup();
