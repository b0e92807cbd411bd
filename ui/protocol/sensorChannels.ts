// Sensor channels: a sensor device reports one value per channel, and the model keeps each channel's
// record twice, as `sensor.data[index]` and as `sensor.<name>`.

import { Command } from './commands';
import { DeviceType, deviceTypeValue } from './deviceTypes';
import { SensorData } from './generated/recordTypes';
import type { ProtocolParam } from './generated/recordTypes';
import { sensorRecords } from './params';

export const SENSOR_CHANNEL_NAMES: Readonly<Record<number, readonly string[]>> = {
  [DeviceType.Sht3x]: ['temp', 'humi'],
  [DeviceType.Soil]: ['temp', 'humi'],
  [DeviceType.Pm2510]: ['pm25', 'pm10', 'temp', 'humi'],
  [DeviceType.Ds18b20]: ['temp'],
  [DeviceType.Pt100]: ['temp'],
  [DeviceType.Bh1750]: ['light'],
  [DeviceType.Kyi2c]: ['pressure'],
  [DeviceType.InfraredRect]: ['trigger'],
  [DeviceType.InfraredCircle]: ['trigger'],
  [DeviceType.WaterLeak]: ['trigger'],
  [DeviceType.DoorMagnet]: ['door_status'],
  [DeviceType.Ch2o]: ['ch2o'],
  [DeviceType.Distance]: ['distance'],
  [DeviceType.AirIntegrated]: ['temp', 'humi', 'tvoc', 'pressure', 'co2', 'pm25', 'hcho'],
  [DeviceType.ResidualChlorine]: ['temp', 'ph', 'hclo', 'residual_chlorine'],
  [DeviceType.Q117]: ['accel_x', 'accel_y', 'accel_z', 'roll', 'pitch'],
};

export type SensorKey = 'up' | 'down' | 'vtp' | 'k' | 'b' | 'value';

const channelsOf = (type: unknown): readonly string[] => SENSOR_CHANNEL_NAMES[deviceTypeValue(type)] ?? [];

export const sensorChannelCount = (type: unknown): number => channelsOf(type).length;
export const sensorChannelName = (type: unknown, index: number): string | undefined => channelsOf(type)[index];
export const sensorChannelIndex = (type: unknown, name: string): number => channelsOf(type).indexOf(name);

/** The write command that carries a channel key, or none. */
export function sensorKeyCommand(key: string): Command | undefined {
  if (key === 'up' || key === 'down') return Command.UpDown;
  if (key === 'k' || key === 'b') return Command.Liner;
  if (key === 'vtp') return Command.Bias;
  return undefined;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A channel key for a write: from `sensor.<name>` when it has it, else from `sensor.data[index]`, else 0. */
export function readSensorKey(param: ProtocolParam, type: unknown, index: number, key: SensorKey): number {
  const name = sensorChannelName(type, index);
  const named = name !== undefined ? sensorRecords(param)[name] : undefined;
  if (isObject(named) && named[key] !== undefined) return Number(named[key]);
  const entry = param.sensor.data?.[index] as unknown;
  if (isObject(entry) && entry[key] !== undefined) return Number(entry[key]);
  return 0;
}

/** Stores a channel key in `sensor.data` (padded with default records) and in `sensor.<name>`. */
export function storeSensorKey(param: ProtocolParam, type: unknown, index: number, key: SensorKey, value: number): void {
  if (!Array.isArray(param.sensor.data)) param.sensor.data = [];
  while (param.sensor.data.length <= index) param.sensor.data.push(new SensorData());
  if (!isObject(param.sensor.data[index])) param.sensor.data[index] = new SensorData();
  (param.sensor.data[index] as unknown as Record<string, unknown>)[key] = value;
  const name = sensorChannelName(type, index);
  if (name === undefined) return;
  const records = sensorRecords(param);
  if (!isObject(records[name])) records[name] = {};
  (records[name] as Record<string, unknown>)[key] = value;
}
