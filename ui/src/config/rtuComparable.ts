// The RTU part of a configuration in a fixed shape: the values the device keeps, masked and clamped
// the way the device stores them, so that two configurations can be compared item by item.

import {
  ScriptPort,
  analogMonitorMode,
  changeFlagsForSource,
  clampAnalogLimits,
  discreteChangeFlags,
  discreteMonitorMode,
  getRtuProfile,
  toNumber,
  type RtuProfile,
} from '../../protocol';
import { registryDefault } from './fieldRegistry';
import { isRecord } from './registryWalk';

export const RTU_SLOTS = 4;
export const RTU_RULES_PER_RELAY = 4;
export const RTU_SCRIPT_ENTRIES = 5;

const num = (v: unknown, fallback = 0): number => {
  const n = toNumber(v);
  return Number.isFinite(n) ? n : fallback;
};
const bool = (v: unknown, fallback = false): boolean => (v === undefined || v === null ? fallback : !!v);
const entry = (list: unknown, i: number): Record<string, unknown> => (Array.isArray(list) && isRecord(list[i]) ? list[i] : {});
const range = (n: number) => Array.from({ length: n }, (_, i) => i);

export function normalizeRule(rule: Record<string, unknown>) {
  const source = num(rule.source_index);
  return { enable: bool(rule.enable), source_index: source, action: num(rule.action), change_flags: changeFlagsForSource(source, rule.change_flags) };
}

/** The settings of an output, apart from its linkage rules. */
export function normalizeRelayGeneral(relay: Record<string, unknown>) {
  return {
    enabled: bool(relay.enabled),
    default_mode: num(relay.default_mode),
    allow_remote_ctrl: bool(relay.allow_remote_ctrl ?? relay.allow_remote),
    timer_enabled: bool(relay.timer_enabled),
    timer_action: num(relay.timer_action),
    timer_period_ms: num(relay.timer_period_ms ?? relay.timer_ms),
    pulse_ms: num(relay.pulse_ms ?? relay.timer_ms),
    monitor_mode: discreteMonitorMode(relay.monitor_mode),
    change_flags: discreteChangeFlags(relay.change_flags),
  };
}

export const normalizeRelayRules = (relay: Record<string, unknown>) => range(RTU_RULES_PER_RELAY).map((r) => normalizeRule(entry(relay.rules, r)));

export function normalizeAnalog(analog: Record<string, unknown>, slot: number) {
  return {
    enabled: bool(analog.enabled),
    ...clampAnalogLimits(slot, analog.upper_limit, analog.lower_limit),
    delta_threshold: num(analog.delta_threshold),
    hysteresis: num(analog.hysteresis),
    monitor_mode: analogMonitorMode(analog.monitor_mode),
  };
}

export function normalizeInput(input: Record<string, unknown>) {
  return { enabled: bool(input.enabled), monitor_mode: discreteMonitorMode(input.monitor_mode), change_flags: discreteChangeFlags(input.change_flags) };
}

export const normalizeScriptEvent = (event: Record<string, unknown>) => {
  const source = num(event.source_index);
  return { enable: bool(event.enable), source_index: source, change_flags: changeFlagsForSource(source, event.change_flags) };
};

export interface ScriptDefaults {
  period: number;
  port: number;
}

/** What an unconfigured slot holds: the heartbeat slot runs on LoRa, the others on RS485 once a minute. */
export const scriptSlotDefaults = (slot: number): ScriptDefaults =>
  slot === 0 ? { period: 0, port: ScriptPort.LORA } : { period: 60, port: ScriptPort.RS485 };

export function normalizeScript(script: Record<string, unknown>, defaults: ScriptDefaults = { period: 0, port: 0 }) {
  return {
    script: String(script.script ?? ''),
    hex: String(script.hex ?? ''),
    is_open: bool(script.is_open),
    period: num(script.period, defaults.period),
    port: num(script.port, defaults.port),
  };
}

/** The serial settings, a value the record lacks taken at the registry's default. */
export function normalizeRtuUart(uart: unknown) {
  const u = isRecord(uart) ? uart : {};
  return {
    transparent_enable: bool(u.transparent_enable, registryDefault('uart.transparent_enable', true)),
    wait_delay: num(u.wait_delay, registryDefault('uart.wait_delay', 0)),
    power_wait_time: num(u.power_wait_time, registryDefault('uart.power_wait_time', 0)),
    cfg: range(2).map((i) => {
      const c = entry(u.cfg, i);
      const setting = (key: string) => num(c[key], registryDefault(`uart.cfg[${i}].${key}`, 0));
      return { baud: setting('baud'), data: setting('data'), stop: setting('stop'), parity: setting('parity') };
    }),
  };
}

const inactiveRelay = () => ({ ...normalizeRelayGeneral({}), rules: normalizeRelayRules({}) });

/**
 * The RTU values of a configuration as the device type can hold them: slots its profile lacks, and
 * script entries beyond its script count, read as their empty defaults whatever the record holds.
 */
export function normalizeRtuEventConfig(config: unknown, deviceType: unknown) {
  const c = isRecord(config) ? config : {};
  const profile: RtuProfile = getRtuProfile(deviceType);
  return {
    heartbeat_interval: num(c.heartbeat_interval),
    relays: range(RTU_SLOTS).map((s) => {
      if (!profile.outputSlots.includes(s)) return inactiveRelay();
      const relay = entry(c.relays, s);
      return { ...normalizeRelayGeneral(relay), rules: normalizeRelayRules(relay) };
    }),
    analogs: range(RTU_SLOTS).map((s) =>
      profile.analogSlots.includes(s)
        ? normalizeAnalog(entry(c.analogs, s), s)
        : { enabled: false, upper_limit: 0, lower_limit: 0, delta_threshold: 0, hysteresis: 0, monitor_mode: 0 },
    ),
    inputs: range(RTU_SLOTS).map((s) => (profile.inputSlots.includes(s) ? normalizeInput(entry(c.inputs, s)) : { enabled: false, monitor_mode: 0, change_flags: 0 })),
    script: range(RTU_SCRIPT_ENTRIES).map((s) =>
      normalizeScript(s < profile.scriptCount ? entry(c.script, s) : {}, scriptSlotDefaults(s)),
    ),
    script_events: range(RTU_SCRIPT_ENTRIES).map((s) =>
      s < profile.scriptCount ? normalizeScriptEvent(entry(c.script_events, s)) : { enable: false, source_index: 0, change_flags: 1 },
    ),
    uart: normalizeRtuUart(c.uart),
  };
}
export const rtuComparableConfig = normalizeRtuEventConfig;

/** Every slot as its record holds it (missing numbers as 0), for comparing two records item by item. */
export function normalizeRtuItems(config: unknown) {
  const c = isRecord(config) ? config : {};
  return {
    heartbeat_interval: num(c.heartbeat_interval),
    relays: range(RTU_SLOTS).map((s) => {
      const relay = entry(c.relays, s);
      return { general: normalizeRelayGeneral(relay), rules: normalizeRelayRules(relay) };
    }),
    analogs: range(RTU_SLOTS).map((s) => normalizeAnalog(entry(c.analogs, s), s)),
    inputs: range(RTU_SLOTS).map((s) => normalizeInput(entry(c.inputs, s))),
    script: range(RTU_SCRIPT_ENTRIES).map((s) => normalizeScript(entry(c.script, s))),
    script_events: range(RTU_SCRIPT_ENTRIES).map((s) => normalizeScriptEvent(entry(c.script_events, s))),
  };
}
