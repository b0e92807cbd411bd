// The device type catalogue (the back end's exported `DeviceType` and `DeviceTypeMeta`) and the
// device classes built on it.

import { Command, commandFromName } from './commands';
import { DeviceType, DeviceTypeMeta } from './generated/recordTypes';

export { DeviceType, DeviceTypeMeta };

export type DeviceCategory =
  | 'status'
  | 'sensor'
  | 'event'
  | 'control'
  | 'standard'
  | 'high_power'
  | 'low_power'
  | 'enhanced'
  | 'AT';

export interface DeviceTypeMetaRow {
  readonly category: DeviceCategory;
  readonly heartbeat_cmd: string;
  readonly name: string;
  readonly label: string;
  readonly code: number;
}

const typeRows = DeviceTypeMeta as Readonly<Record<number, DeviceTypeMetaRow>>;

export function getDeviceTypeMeta(type: unknown): DeviceTypeMetaRow | undefined {
  return typeRows[deviceTypeValue(type)];
}

/** The enumeration members in declaration order. */
export function deviceTypeCodes(): DeviceType[] {
  return Object.keys(DeviceType)
    .filter((key) => !/^\d+$/.test(key))
    .map((key) => (DeviceType as unknown as Record<string, DeviceType>)[key]);
}

/** The member name of a code, or none. */
export function deviceTypeName(type: unknown): string | undefined {
  const name = (DeviceType as unknown as Record<number, unknown>)[deviceTypeValue(type)];
  return typeof name === 'string' ? name : undefined;
}

/** Message key of the text pages show for a type. */
export function deviceTypeTextKey(type: unknown): string {
  return `device.device_type.${deviceTypeName(type) ?? 'Idle'}`;
}

/** The catalogue's heartbeat command of a type (`DevType` for an unknown one). */
export function defaultHeartbeatCommand(type: unknown): Command {
  const name = getDeviceTypeMeta(type)?.heartbeat_cmd;
  return (name !== undefined ? commandFromName(name) : undefined) ?? Command.DevType;
}

/** A missing value counts as `Idle`; anything else is compared by its numeric value. */
export function deviceTypeValue(type: unknown): number {
  if (type === undefined || type === null || type === '') return DeviceType.Idle;
  const n = Number(type);
  return Number.isFinite(n) ? n : NaN;
}

// ---- device classes ----

export const dtuDeviceTypes: ReadonlySet<number> = new Set([
  DeviceType.Dtu,
  DeviceType.DtuPa,
  DeviceType.DtuLow,
  DeviceType.DtuM6,
  DeviceType.DtuM6P,
]);

export const rtuDeviceTypes: ReadonlySet<number> = new Set([
  DeviceType.RtuK31,
  DeviceType.RtuK32,
  DeviceType.RtuK33,
  DeviceType.RtuK34,
  DeviceType.RtuK31Pa,
  DeviceType.RtuK34Pa,
]);

export const sensorDeviceTypes: ReadonlySet<number> = new Set([
  DeviceType.Sht3x,
  DeviceType.Soil,
  DeviceType.Pm2510,
  DeviceType.Ds18b20,
  DeviceType.Bh1750,
  DeviceType.Kyi2c,
  DeviceType.InfraredRect,
  DeviceType.InfraredCircle,
  DeviceType.DoorMagnet,
  DeviceType.Smoke,
  DeviceType.SwitchPanel,
  DeviceType.WaterLeak,
  DeviceType.Ch2o,
  DeviceType.Distance,
  DeviceType.AirIntegrated,
  DeviceType.SoundLightAlarm,
  DeviceType.Pt100,
  DeviceType.ResidualChlorine,
  DeviceType.Fan,
  DeviceType.Sos,
  DeviceType.Q117,
]);

export const isDtuDeviceType = (type: unknown): boolean => dtuDeviceTypes.has(deviceTypeValue(type));
export const isRtuDeviceType = (type: unknown): boolean => rtuDeviceTypes.has(deviceTypeValue(type));
export const isDtuOrRtuDeviceType = (type: unknown): boolean => isDtuDeviceType(type) || isRtuDeviceType(type);
export const isSensorDeviceType = (type: unknown): boolean => sensorDeviceTypes.has(deviceTypeValue(type));
export const isDtuParam = (param: { info?: { dev_type?: unknown } } | null | undefined): boolean =>
  isDtuDeviceType(param?.info?.dev_type);

// The same predicates under the names other modules know them by.
export const isDtuType = isDtuDeviceType;
export const isRtuType = isRtuDeviceType;
export const isDtuOrRtuType = isDtuOrRtuDeviceType;
export const isSensorLikeType = isSensorDeviceType;
