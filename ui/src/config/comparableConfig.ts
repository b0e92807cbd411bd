// What the pages compare to tell whether the edited configuration differs from the read one: the
// configuration without what the device reports on its own or the page keeps for itself, and for an
// RTU its event records in the fixed shape the device type can hold.

import { isRtuDeviceType } from '../../protocol';
import type { ConfigRecord } from './fieldTypes';
import { isRecord } from './registryWalk';
import { normalizeRtuEventConfig } from './rtuComparable';

const DEVICE_REPORTS = ['dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'] as const;
const RTU_REPLACED = ['heartbeat_interval', 'relays', 'analogs', 'inputs', 'script', 'script_events', 'uart'] as const;

/** A deep copy without the device's own reports, the plan revision and the form-only cast mode. */
export function comparableConfig(deviceType: unknown, config: ConfigRecord | null | undefined): Record<string, unknown> {
  const copy = JSON.parse(JSON.stringify(config ?? {})) as Record<string, unknown>;
  for (const key of DEVICE_REPORTS) delete copy[key];
  if (isRecord(copy.dtu_round)) delete copy.dtu_round.revision;
  if (isRecord(copy.lorawan)) delete copy.lorawan.cast_mode;
  if (isRtuDeviceType(deviceType)) {
    const rtu = normalizeRtuEventConfig(config, deviceType);
    for (const key of RTU_REPLACED) copy[key] = rtu[key];
  }
  return copy;
}
export const toComparableConfig = comparableConfig;

/** Two configurations differ when their comparison forms do; one that cannot be compared counts as unchanged. */
export function configsDiffer(deviceType: unknown, a: ConfigRecord | null | undefined, b: ConfigRecord | null | undefined): boolean {
  try {
    return JSON.stringify(comparableConfig(deviceType, a)) !== JSON.stringify(comparableConfig(deviceType, b));
  } catch {
    return false;
  }
}

export type PendingChangesState = 'clean' | 'dirty' | 'unknown';

export interface PendingChangesInput {
  /** The page can operate the device (link up, a device read, no task running). */
  operationReady: boolean;
  connecting: boolean;
  writing: boolean;
  /** The page operation or the read operation is running. */
  operationBusy: boolean;
  config: ConfigRecord | null | undefined;
  configOld: ConfigRecord | null | undefined;
}

const deviceTypeOf = (config: ConfigRecord | null | undefined): number => {
  const info = isRecord(config) ? config.info : undefined;
  return isRecord(info) ? Number(info.dev_type) || 0 : 0;
};

/** The harness's view of pending changes: judged only while nothing is under way and both copies name a device. */
export function pendingChangesState(input: PendingChangesInput): PendingChangesState {
  if (!input.operationReady || input.connecting || input.writing || input.operationBusy) return 'unknown';
  const type = deviceTypeOf(input.config);
  if (type <= 0 || deviceTypeOf(input.configOld) <= 0) return 'unknown';
  return configsDiffer(type, input.config, input.configOld) ? 'dirty' : 'clean';
}
