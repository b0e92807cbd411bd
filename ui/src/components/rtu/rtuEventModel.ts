// The RTU event panel's rules without the view: the edited event and script models taken from a
// configuration record and turned back into the partial record the panel emits, the checks that
// keep a record from being emitted, the report check boxes, the analog limit pair, the output menu's
// decision and the change marks against the last read record.

import {
  analogMonitorMode,
  analogRange,
  changeFlagsForSource,
  clampAnalogLimits,
  clampInt,
  discreteChangeFlags,
  discreteMonitorMode,
  ScriptPort,
  toNumber,
  type RtuProfile,
} from '../../../protocol';
import type { RtuAnalogConfig, RtuEventConfig, RtuInputConfig, RtuLinkageRule, RtuRelayConfig } from '../../../protocol/generated/recordTypes';
import { normalizeAnalog, normalizeInput, normalizeRelayGeneral, normalizeRelayRules, RTU_SLOTS } from '@/config/rtuComparable';
import { HEARTBEAT_MAX_S, HEARTBEAT_MIN_S, HYSTERESIS_MAX, PERIOD_MAX_S, PULSE_ACTIONS } from '@/config/rtuRules';

type Rec = Record<string, unknown>;

const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const entry = (list: unknown, i: number): Rec => (Array.isArray(list) && isRec(list[i]) ? list[i] : {});
const range = (n: number) => Array.from({ length: n }, (_, i) => i);
const numOr = (v: unknown, fallback: number) => {
  const n = toNumber(v);
  return Number.isFinite(n) ? n : fallback;
};
const boolOr = (v: unknown, fallback: boolean) => (v === undefined || v === null ? fallback : !!v);

export const RULES_PER_OUTPUT = 4;
export const SCRIPT_ENTRIES = 5;
export { HEARTBEAT_MAX_S, HEARTBEAT_MIN_S, HYSTERESIS_MAX, PERIOD_MAX_S, PULSE_ACTIONS, PULSE_MAX_MS } from '@/config/rtuRules';
export const RTU_ACTIONS = [0, 1, 2, 3, 4, 5] as const;
export const ACTION_KEYS = ['off', 'on', 'toggle', 'pulse_on', 'pulse_off', 'pulse_toggle'] as const;

// ---- event model ----

function ruleFrom(raw: Rec): RtuLinkageRule {
  const source = numOr(raw.source_index, 0);
  // The panel creates a missing rule with action On: a rule switched on then does something visible.
  return { enable: boolOr(raw.enable, false), source_index: source, action: numOr(raw.action, 1), change_flags: changeFlagsForSource(source, raw.change_flags) };
}

function relayFrom(raw: Rec): RtuRelayConfig {
  // Older records name the remote switch `allow_remote` and keep one `timer_ms` for period and pulse.
  return {
    enabled: boolOr(raw.enabled, true),
    default_mode: numOr(raw.default_mode, 0),
    allow_remote_ctrl: boolOr(raw.allow_remote_ctrl ?? raw.allow_remote, true),
    timer_enabled: boolOr(raw.timer_enabled, false),
    timer_action: numOr(raw.timer_action, 0),
    timer_period_ms: numOr(raw.timer_period_ms ?? raw.timer_ms, 1000),
    pulse_ms: numOr(raw.pulse_ms ?? raw.timer_ms, 1000),
    monitor_mode: discreteMonitorMode(raw.monitor_mode),
    change_flags: discreteChangeFlags(raw.change_flags),
    rules: range(RULES_PER_OUTPUT).map((r) => ruleFrom(entry(raw.rules, r))),
  };
}

function analogFrom(raw: Rec, slot: number): RtuAnalogConfig {
  const { max } = analogRange(slot);
  const limits = clampAnalogLimits(slot, raw.upper_limit, raw.lower_limit);
  return {
    enabled: boolOr(raw.enabled, true),
    upper_limit: limits.upper_limit,
    lower_limit: limits.lower_limit,
    delta_threshold: clampInt(raw.delta_threshold, 0, max, slot < 2 ? 1000 : 500),
    hysteresis: clampInt(raw.hysteresis, 0, HYSTERESIS_MAX, 50),
    monitor_mode: analogMonitorMode(raw.monitor_mode),
  };
}

const inputFrom = (raw: Rec): RtuInputConfig => ({
  enabled: boolOr(raw.enabled, true),
  monitor_mode: discreteMonitorMode(raw.monitor_mode),
  change_flags: discreteChangeFlags(raw.change_flags),
});

const heartbeatOf = (v: unknown) => {
  const n = toNumber(v);
  return !Number.isFinite(n) || n === 0 ? 60 : clampInt(n, HEARTBEAT_MIN_S, HEARTBEAT_MAX_S, 60);
};

/** The edited event model of a configuration: four of everything, in the normalised form. */
export function eventModelFromConfig(config: unknown): RtuEventConfig {
  const c = isRec(config) ? config : {};
  return {
    relays: range(RTU_SLOTS).map((s) => relayFrom(entry(c.relays, s))),
    analogs: range(RTU_SLOTS).map((s) => analogFrom(entry(c.analogs, s), s)),
    inputs: range(RTU_SLOTS).map((s) => inputFrom(entry(c.inputs, s))),
    heartbeat_interval: heartbeatOf(c.heartbeat_interval),
  };
}

/** What the panel emits for the model: report modes only with a flag left, flags by their source's class. */
export function eventRecordFromModel(model: RtuEventConfig): RtuEventConfig {
  const discrete = <T extends { monitor_mode: number; change_flags: number }>(x: T): T => {
    const flags = toNumber(x.change_flags) & 3;
    return { ...x, monitor_mode: discreteMonitorMode(x.monitor_mode) === 1 && flags !== 0 ? 1 : 0, change_flags: discreteChangeFlags(x.change_flags) };
  };
  return {
    relays: model.relays.map((r) => ({
      ...discrete(r),
      timer_period_ms: numOr(r.timer_period_ms, 1000),
      pulse_ms: numOr(r.pulse_ms, 1000),
      rules: r.rules.map((rule) => ({ ...rule, enable: !!rule.enable, change_flags: changeFlagsForSource(rule.source_index, rule.change_flags) })),
    })),
    analogs: model.analogs.map((a) => ({
      ...a,
      upper_limit: toNumber(a.upper_limit),
      lower_limit: toNumber(a.lower_limit),
      delta_threshold: toNumber(a.delta_threshold),
      hysteresis: toNumber(a.hysteresis),
      monitor_mode: analogMonitorMode(a.monitor_mode),
    })),
    inputs: model.inputs.map(discrete),
    heartbeat_interval: heartbeatOf(model.heartbeat_interval),
  };
}

export interface ModelError {
  key: string;
  params: Record<string, string | number>;
}

/**
 * The first reason the record may not be emitted: an analog channel of the profile whose upper limit
 * is not above its lower one, then an output whose pulse timer pulses longer than its period.
 * `channelName` names an output in the error.
 */
export function validateEventModel(model: RtuEventConfig, profile: RtuProfile, channelName: (slot: number) => string): ModelError | null {
  for (const slot of profile.analogSlots) {
    const a = model.analogs[slot];
    const upper = toNumber(a.upper_limit);
    const lower = toNumber(a.lower_limit);
    if (!Number.isFinite(upper) || !Number.isFinite(lower) || upper <= lower) return { key: 'rtu_config.analog.limit_order_error', params: { id: slot + 1 } };
  }
  for (const slot of profile.outputSlots) {
    const r = model.relays[slot];
    if (r.timer_enabled && PULSE_ACTIONS.includes(toNumber(r.timer_action)) && !(toNumber(r.pulse_ms) < toNumber(r.timer_period_ms))) {
      return { key: 'rtu_config.relay.timer_pulse_conflict_error', params: { channel: channelName(slot) } };
    }
  }
  return null;
}

// ---- report check boxes ----

/** The ticked report bits: the change flags while the mode is Change, none otherwise. */
export const reportBits = (x: { monitor_mode: number; change_flags: number }): number => (discreteMonitorMode(x.monitor_mode) === 1 ? toNumber(x.change_flags) & 3 : 0);

/** Ticking or clearing a box: the flags become the ticked bits, the mode Change while any is left. */
export function withReportBits<T extends { monitor_mode: number; change_flags: number }>(x: T, bits: number): T {
  const b = bits & 3;
  return { ...x, change_flags: b, monitor_mode: b ? 1 : 0 };
}

export const toggleBit = (bits: number, bit: number, on: boolean) => (on ? bits | bit : bits & ~bit);

// ---- analog limits ----

/** Sets the upper limit inside its range; at or below the lower limit it pushes the lower one down. */
export function withUpperLimit(a: RtuAnalogConfig, slot: number, value: unknown): RtuAnalogConfig {
  const { min, max } = analogRange(slot);
  const lower = toNumber(a.lower_limit);
  const upper = clampInt(value, Math.min(Math.max(min + 1, lower + 1), max), max, max);
  return { ...a, upper_limit: upper, lower_limit: upper <= lower ? Math.max(min, upper - 1) : lower };
}

/** Sets the lower limit inside its range; at or above the upper limit it pushes the upper one up. */
export function withLowerLimit(a: RtuAnalogConfig, slot: number, value: unknown): RtuAnalogConfig {
  const { min, max } = analogRange(slot);
  const upper = toNumber(a.upper_limit);
  const lower = clampInt(value, min, Math.max(Math.min(max - 1, upper - 1), min), min);
  return { ...a, lower_limit: lower, upper_limit: lower >= upper ? Math.min(max, lower + 1) : upper };
}

// ---- output menu ----

export type ControlDecision = 'send' | 'already_on' | 'already_off';

/** On for an output already on (or Off for one already off) is answered in place; the rest is sent. */
export function relayControlDecision(liveState: number | undefined, action: number): ControlDecision {
  if (liveState === undefined) return 'send';
  if (action === 1 && liveState !== 0) return 'already_on';
  if (action === 0 && liveState === 0) return 'already_off';
  return 'send';
}

// ---- change marks ----

export type ChannelKind = 'relay' | 'analog' | 'input';

/** Whether a channel's normalised record differs from the one last read. */
export function isChannelChanged(kind: ChannelKind, slot: number, config: unknown, configOld: unknown): boolean {
  const of = (c: unknown) => {
    const list = isRec(c) ? c : {};
    if (kind === 'relay') {
      const r = entry(list.relays, slot);
      return { general: normalizeRelayGeneral(r), rules: normalizeRelayRules(r) };
    }
    if (kind === 'analog') return normalizeAnalog(entry(list.analogs, slot), slot);
    return normalizeInput(entry(list.inputs, slot));
  };
  return JSON.stringify(of(config)) !== JSON.stringify(of(configOld));
}

/** The pair a monitor setting is compared by: the mode, and the flags only while it is Change. */
export const monitorPair = (x: unknown): string => {
  const r = isRec(x) ? x : {};
  const mode = discreteMonitorMode(r.monitor_mode);
  return mode === 1 ? `1:${discreteChangeFlags(r.change_flags)}` : '0';
};

// ---- script model ----

export interface RtuScriptRow {
  index: number;
  script: string;
  hex: string;
  is_open: boolean;
  period_enable: boolean;
  period: number;
  port: number;
  event_enable: boolean;
  event_source: number;
  event_change_flags: number;
}

export const emptyScriptRow = (index: number): RtuScriptRow => ({
  index,
  script: '',
  hex: '',
  is_open: false,
  period_enable: true,
  period: 60,
  port: ScriptPort.RS485,
  event_enable: false,
  event_source: 0,
  event_change_flags: 1,
});

/** One row per script slot 1 .. scriptCount-1; slot 0, the LoRa heartbeat, is not the panel's. */
export function scriptRowsFromConfig(config: unknown, profile: RtuProfile): RtuScriptRow[] {
  const c = isRec(config) ? config : {};
  const hasRecord = Array.isArray(c.script) || Array.isArray(c.script_events);
  return range(profile.scriptCount - 1).map((i) => {
    const slot = i + 1;
    if (!hasRecord) return emptyScriptRow(slot);
    const s = entry(c.script, slot);
    const e = entry(c.script_events, slot);
    const period = toNumber(s.period);
    const source = numOr(e.source_index, 0);
    return {
      index: slot,
      script: String(s.script ?? ''),
      hex: String(s.hex ?? ''),
      is_open: !!s.is_open,
      period_enable: period > 0,
      period: Number.isFinite(period) && period > 0 ? clampInt(period, 1, PERIOD_MAX_S, 60) : 60,
      port: numOr(s.port, ScriptPort.RS485),
      event_enable: !!e.enable,
      event_source: source,
      event_change_flags: changeFlagsForSource(source, e.change_flags),
    };
  });
}

export interface UartSetting {
  baud: number;
  data: number;
  stop: number;
  parity: number;
}

/** The two UART settings kept as read. */
export function uartSettingsOf(config: unknown): UartSetting[] {
  const c = isRec(config) ? config : {};
  const uart = isRec(c.uart) ? c.uart : {};
  return range(2).map((i) => {
    const u = entry(uart.cfg, i);
    return { baud: numOr(u.baud, 11), data: numOr(u.data, 1), stop: numOr(u.stop, 0), parity: numOr(u.parity, 0) };
  });
}

/** The script fields the panel emits: five slots and five triggers, slot 0 untouched and never triggered. */
export function scriptRecordFromRows(rows: RtuScriptRow[], config: unknown, uartCfg: UartSetting[]) {
  const c = isRec(config) ? config : {};
  const byIndex = new Map(rows.map((r) => [r.index, r]));
  const script = range(SCRIPT_ENTRIES).map((slot) => {
    const kept = entry(c.script, slot);
    const row = byIndex.get(slot);
    if (slot === 0) return { script: '', hex: '', is_open: false, period: 0, ...kept, port: numOr(kept.port, ScriptPort.LORA) };
    if (!row) return { script: '', hex: '', is_open: false, period: 0, port: ScriptPort.RS485, ...kept };
    return {
      ...kept,
      script: row.script,
      hex: row.hex,
      is_open: row.is_open,
      period: row.period_enable ? clampInt(row.period, 1, PERIOD_MAX_S, 60) : 0,
      port: row.port,
    };
  });
  const script_events = range(SCRIPT_ENTRIES).map((slot) => {
    const row = slot === 0 ? undefined : byIndex.get(slot);
    if (!row) {
      if (slot === 0) return { enable: false, source_index: 0, change_flags: 1 };
      const e = entry(c.script_events, slot);
      const source = numOr(e.source_index, 0);
      return { enable: !!e.enable, source_index: source, change_flags: changeFlagsForSource(source, e.change_flags) };
    }
    return { enable: row.event_enable, source_index: row.event_source, change_flags: changeFlagsForSource(row.event_source, row.event_change_flags) };
  });
  const uart = { ...(isRec(c.uart) ? c.uart : {}), cfg: uartCfg.map((u) => ({ ...u })) };
  return { script, script_events, uart };
}

/** The trigger column: "Periodic", "Event", both, or none set. */
export function triggerKinds(row: RtuScriptRow): Array<'period' | 'event'> {
  const kinds: Array<'period' | 'event'> = [];
  if (row.period_enable) kinds.push('period');
  if (row.event_enable) kinds.push('event');
  return kinds;
}

const SCRIPT_PATH = /^script\[(\d+)\]\.(.+)$/;

/** The slot and field of a table path such as script[2].port. */
export function parseScriptPath(path: string): { slot: number; field: string } | null {
  const m = SCRIPT_PATH.exec(path);
  return m ? { slot: Number(m[1]), field: m[2] } : null;
}

/** The slot the serial dialog opens on: the first switched on or holding a payload, else slot 1. */
export function initialScriptSlot(rows: RtuScriptRow[]): number {
  return rows.find((r) => r.is_open || r.hex !== '' || r.script !== '')?.index ?? 1;
}
