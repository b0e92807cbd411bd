// Requests and replies of the probe calibration command (`SensorCalibration`).

import { f32, toNumber } from './bytes';
import { DeviceType } from './deviceTypes';

/** Operation names by code; the labels live in the `sensor_calibration` message namespace. */
export const SENSOR_CALIBRATION_OPERATIONS = ['reset', 'zero', 'slope', 'temperature', 'ph'] as const;
export type SensorCalibrationOperation = (typeof SENSOR_CALIBRATION_OPERATIONS)[number];

/** Only residual-chlorine probes calibrate. */
const CALIBRATED_TYPE = DeviceType.ResidualChlorine;
const TEMPERATURE_MAX = 6553.5;
const PH_MAX = 14;

/** [device type, operation, value as float32 big-endian]; operations 0 and 1 send 0. */
export function encodeSensorCalibration(type: unknown, operation: unknown, value: unknown): number[] {
  const op = Number(operation);
  if (Number(type) !== CALIBRATED_TYPE || !Number.isInteger(op) || op < 0 || op > 4) {
    throw new Error('Invalid sensor calibration operation');
  }
  if (op <= 1) return [CALIBRATED_TYPE, op, 0, 0, 0, 0];
  const v = toNumber(value);
  if (!Number.isFinite(v) || !Number.isFinite(Math.fround(v))) throw new Error('Invalid sensor calibration value');
  if (v < 0 || (op === 4 && v > PH_MAX) || (op === 3 && v > TEMPERATURE_MAX)) {
    throw new Error('Calibration value outside probe range');
  }
  return [CALIBRATED_TYPE, op, ...f32(v)];
}

/** True or false for the device's answer to `operation`; none for bytes that are no such answer. */
export function decodeSensorCalibrationReply(bytes: ArrayLike<number>, operation: unknown): boolean | null {
  const d = Array.from(bytes);
  if (d.length !== 6 || d[0] !== CALIBRATED_TYPE || d[1] !== Number(operation)) return null;
  if (d[2] !== 0 || d[3] !== 0 || d[4] !== 0) return null;
  return d[5] === 1 ? true : d[5] === 0 ? false : null;
}
