// The bounds the RTU event editor keeps its values in, and the check of an RTU record that did not
// come through the editor (an imported file) against the same bounds. The device's own codecs clamp
// whatever they are given, so a value past its bound would otherwise go out changed.

import { analogRange, getRtuProfile, isRtuDeviceType, toNumber } from '../../protocol';
import { getByPath } from '@/utils/data-path';
import type { ConfigRecord } from './fieldTypes';

export const HEARTBEAT_MIN_S = 10;
export const HEARTBEAT_MAX_S = 86400;
export const PERIOD_MAX_S = 86400;
export const PULSE_MAX_MS = 10000;
export const HYSTERESIS_MAX = 500;
/** RtuRelayAction values whose timer action is a pulse. */
export const PULSE_ACTIONS: readonly number[] = [3, 4, 5];

/** One value past its bound: where it is, the editor's label of it and the record it belongs to. */
export interface RtuValueProblem {
  path: string;
  label: string;
  /** The record the value belongs to, by its editor's title and its number from 1. */
  owner?: { label: string; number: number };
  reason: 'not-a-number' | 'below-min' | 'above-max';
  min: number;
  max: number;
}

interface Bound {
  path: string;
  label: string;
  owner?: RtuValueProblem['owner'];
  min: number;
  max: number;
}

/** The bounds of the RTU values a configuration of this type carries, as the editor sets them. */
function rtuBounds(config: ConfigRecord, deviceType: number): Bound[] {
  const profile = getRtuProfile(deviceType);
  const at = (path: string) => toNumber(getByPath(config, path));
  const bounds: Bound[] = [{ path: 'heartbeat_interval', label: 'rtu_config.heartbeat_interval', min: HEARTBEAT_MIN_S, max: HEARTBEAT_MAX_S }];
  for (const s of profile.outputSlots) {
    const owner = { label: 'rtu_config.relay.title', number: s + 1 };
    const base = `relays[${s}]`;
    const period = at(`${base}.timer_period_ms`);
    // A pulse run by the timer ends before the next period starts.
    const pulseTimer = getByPath(config, `${base}.timer_enabled`) === true && PULSE_ACTIONS.includes(at(`${base}.timer_action`));
    const pulseMax = pulseTimer && Number.isFinite(period) ? Math.min(PULSE_MAX_MS, period - 1) : PULSE_MAX_MS;
    bounds.push(
      { path: `${base}.pulse_ms`, label: 'rtu_config.relay.pulse_ms', owner, min: 1, max: pulseMax },
      { path: `${base}.timer_period_ms`, label: 'rtu_config.relay.timer_period_ms', owner, min: 1000, max: PERIOD_MAX_S * 1000 },
    );
  }
  for (const s of profile.analogSlots) {
    const { min, max } = analogRange(s);
    const owner = { label: s < 2 ? 'rtu_config.analog.sampling_i' : 'rtu_config.analog.sampling_v', number: (s % 2) + 1 };
    const base = `analogs[${s}]`;
    const upper = at(`${base}.upper_limit`);
    const lower = at(`${base}.lower_limit`);
    // The upper limit stays above the lower one, each inside the channel's range.
    bounds.push(
      { path: `${base}.upper_limit`, label: 'rtu_config.analog.upper_limit', owner, min: Math.min(max, Math.max(min + 1, Number.isFinite(lower) ? lower + 1 : min + 1)), max },
      { path: `${base}.lower_limit`, label: 'rtu_config.analog.lower_limit', owner, min, max: Math.max(min, Math.min(max - 1, Number.isFinite(upper) ? upper - 1 : max - 1)) },
      { path: `${base}.delta_threshold`, label: 'rtu_config.analog.delta_threshold', owner, min: 0, max },
      { path: `${base}.hysteresis`, label: 'rtu_config.analog.hysteresis', owner, min: 0, max: HYSTERESIS_MAX },
    );
  }
  // Slot 0 carries the heartbeat; a period of 0 leaves the periodic trigger off.
  for (let slot = 1; slot < profile.scriptCount; slot++) {
    bounds.push({ path: `script[${slot}].period`, label: 'fields.script.period', owner: { label: 'fields.script.item_label', number: slot }, min: 0, max: PERIOD_MAX_S });
  }
  return bounds;
}

/**
 * The RTU values of `edited` that the editor would not have let through, in record order; empty for
 * other device types. Only values that differ from `old` (the device's own record) are checked.
 */
export function rtuValueProblems(edited: ConfigRecord, old: ConfigRecord | null | undefined, deviceType: number): RtuValueProblem[] {
  if (!isRtuDeviceType(deviceType)) return [];
  const problems: RtuValueProblem[] = [];
  for (const bound of rtuBounds(edited, deviceType)) {
    const value = getByPath(edited, bound.path);
    if (value === undefined || value === null || (old && getByPath(old, bound.path) === value)) continue;
    const { path, label, owner, min, max } = bound;
    const reason = typeof value !== 'number' || !Number.isFinite(value) ? 'not-a-number' : value < min ? 'below-min' : value > max ? 'above-max' : null;
    if (reason) problems.push({ path, label, ...(owner ? { owner } : {}), reason, min, max });
  }
  return problems;
}
