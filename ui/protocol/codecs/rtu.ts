// RTU configuration codecs (commands 0xB0 to 0xB4). The model always holds four outputs, four analog
// inputs, four discrete inputs and four linkage rules per output; values are normalised both when
// read and before they are written.

import { clampInt, flag, i32, readI32, readU16, readU24, readU32, toNumber, u16, u24, u32 } from '../bytes';
import { Command } from '../commands';
import { clampAnalogLimits } from '../deviceModels';
import type { ProtocolParam, RtuAnalogConfig, RtuInputConfig, RtuLinkageRule, RtuRelayConfig } from '../generated/recordTypes';
import { byteOf, indexOf } from './config';
import type { CommandHandlerRegistry } from './registry';

const RTU_SLOTS = 4;

/** 1 stays `Change`, anything else is `Off`. */
export const discreteMonitorMode = (v: unknown): number => (toNumber(v) === 1 ? 1 : 0);
/** Masked with 3; 0 (or no value) means both edges. */
export const discreteChangeFlags = (v: unknown): number => (toNumber(v) & 3) || 3;
/** High, low and delta bits; a negative value counts as 0. */
export const analogMonitorMode = (v: unknown): number => Math.max(0, toNumber(v) || 0) & 7;
/** Flags of a rule or script trigger, read by the class of its source: analog sources 0 to 3 default to a high alarm. */
export function changeFlagsForSource(source: unknown, flags: unknown): number {
  const s = toNumber(source);
  const masked = toNumber(flags) & 3;
  return s >= 0 && s <= 3 ? masked || 1 : masked || 3;
}

export const defaultRelay = (): RtuRelayConfig => ({
  enabled: true,
  default_mode: 0,
  allow_remote_ctrl: true,
  timer_enabled: false,
  timer_action: 0,
  timer_period_ms: 1000,
  pulse_ms: 1000,
  monitor_mode: 0,
  change_flags: 3,
  rules: [],
});

export const defaultAnalog = (slot: number): RtuAnalogConfig =>
  slot < 2
    ? { enabled: true, upper_limit: 20000, lower_limit: 4000, delta_threshold: 1000, hysteresis: 50, monitor_mode: 0 }
    : { enabled: true, upper_limit: 10000, lower_limit: 0, delta_threshold: 500, hysteresis: 50, monitor_mode: 0 };

export const defaultInput = (): RtuInputConfig => ({ enabled: true, monitor_mode: 0, change_flags: 3 });

export const defaultRule = (): RtuLinkageRule => ({ enable: false, source_index: 0, action: 0, change_flags: 1 });

const isObject = (v: unknown): boolean => typeof v === 'object' && v !== null;

function pad<T>(list: T[] | undefined, make: (i: number) => T): T[] {
  const out = Array.isArray(list) ? list : [];
  for (let i = 0; i < RTU_SLOTS; i++) if (!isObject(out[i])) out[i] = make(i);
  return out;
}

/** Brings the RTU part of the model into its normalised shape. */
export function ensureRtuDefaults(p: ProtocolParam): void {
  p.relays = pad(p.relays, defaultRelay);
  p.analogs = pad(p.analogs, defaultAnalog);
  p.inputs = pad(p.inputs, defaultInput);
  if (typeof p.heartbeat_interval !== 'number' || Number.isNaN(p.heartbeat_interval)) p.heartbeat_interval = 60;
  for (const relay of p.relays) relay.rules = pad(relay.rules, defaultRule);
}

/**
 * The entry a write addresses. An index outside the record list is refused rather than packed as
 * slot 0: the device would take the frame as a write to another channel.
 */
export function checkedIndex(index: number, what: string, count: number): number {
  if (!Number.isInteger(index) || index < 0 || index >= count) throw new Error(`${what} ${index} does not exist (0..${count - 1})`);
  return index;
}
const entryAt = <T>(list: T[], index: number, what: string): [T, number] => [list[checkedIndex(index, what, RTU_SLOTS)], index];

export function registerRtuCodecs(registry: CommandHandlerRegistry): void {
  // Heartbeat interval in seconds (24 bits), then five reserved zero bytes.
  registry.register(Command.RtuBase, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureRtuDefaults(ctx.protocol_param);
      cmd.data = [...u24(clampInt(ctx.protocol_param.heartbeat_interval, 10, 86400, 60)), 0, 0, 0, 0, 0];
      return;
    }
    if (cmd.data.length < 8) return;
    ctx.update_protocol_param((p) => {
      ensureRtuDefaults(p);
      p.heartbeat_interval = clampInt(readU24(cmd.data, 0), 10, 86400, 60);
    });
  });

  // [relay, enabled, allow_remote_ctrl, default_mode, pulse_ms (16), timer_enabled, timer_action,
  //  timer period in seconds (24), monitor_mode, change_flags]
  registry.register(Command.RtuRelayGeneral, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureRtuDefaults(ctx.protocol_param);
      const [r, relay] = entryAt(ctx.protocol_param.relays, indexOf(cmd), 'RTU output');
      cmd.data = [
        relay,
        flag(r.enabled),
        flag(r.allow_remote_ctrl),
        byteOf(r.default_mode),
        // Past its field a time is sent as the longest the field holds, not wrapped round to a short one.
        ...u16(Math.min(0xffff, toNumber(r.pulse_ms))),
        flag(r.timer_enabled),
        byteOf(r.timer_action),
        ...u24(Math.min(0xffffff, Math.round(toNumber(r.timer_period_ms) / 1000))),
        discreteMonitorMode(r.monitor_mode),
        discreteChangeFlags(r.change_flags),
      ];
      return;
    }
    const d = cmd.data;
    if (d.length !== 13 || d[0] >= RTU_SLOTS) return;
    ctx.update_protocol_param((p) => {
      ensureRtuDefaults(p);
      const r = p.relays[d[0]];
      r.enabled = d[1] !== 0;
      r.allow_remote_ctrl = d[2] !== 0;
      r.default_mode = d[3];
      r.pulse_ms = readU16(d, 4);
      r.timer_enabled = d[6] !== 0;
      r.timer_action = d[7];
      r.timer_period_ms = readU24(d, 8) * 1000;
      r.monitor_mode = discreteMonitorMode(d[11]);
      r.change_flags = discreteChangeFlags(d[12]);
    });
  });

  // [relay, rule, enable, source_index, change_flags, action]; index n is relay n/4, rule n%4.
  registry.register(Command.RtuRelayLinkage, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureRtuDefaults(ctx.protocol_param);
      const n = checkedIndex(indexOf(cmd), 'RTU linkage rule', RTU_SLOTS * 4);
      const relay = Math.floor(n / 4);
      const rule = n % 4;
      const r = ctx.protocol_param.relays[relay].rules[rule];
      const source = byteOf(r.source_index);
      cmd.data = [relay, rule, flag(r.enable), source, changeFlagsForSource(source, r.change_flags), byteOf(r.action)];
      return;
    }
    const d = cmd.data;
    if (d.length < 6 || d[0] >= RTU_SLOTS || d[1] >= RTU_SLOTS) return;
    ctx.update_protocol_param((p) => {
      ensureRtuDefaults(p);
      p.relays[d[0]].rules[d[1]] = {
        enable: d[2] !== 0,
        source_index: d[3],
        change_flags: changeFlagsForSource(d[3], d[4]),
        action: d[5],
      };
    });
  });

  // [slot, enabled, monitor_mode, 0, upper (i32), lower (i32), delta (u32), hysteresis (u16)]
  registry.register(Command.RtuAnalog, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureRtuDefaults(ctx.protocol_param);
      const [a, slot] = entryAt(ctx.protocol_param.analogs, indexOf(cmd), 'RTU analog channel');
      const { upper_limit, lower_limit } = clampAnalogLimits(slot, a.upper_limit, a.lower_limit);
      cmd.data = [
        slot,
        flag(a.enabled),
        analogMonitorMode(a.monitor_mode),
        0,
        ...i32(upper_limit),
        ...i32(lower_limit),
        ...u32(a.delta_threshold),
        ...u16(clampInt(a.hysteresis, 0, 500, 50)),
      ];
      return;
    }
    const d = cmd.data;
    if (d.length !== 18 || d[0] >= RTU_SLOTS) return;
    ctx.update_protocol_param((p) => {
      ensureRtuDefaults(p);
      const limits = clampAnalogLimits(d[0], readI32(d, 4), readI32(d, 8));
      p.analogs[d[0]] = {
        enabled: d[1] !== 0,
        monitor_mode: analogMonitorMode(d[2]),
        upper_limit: limits.upper_limit,
        lower_limit: limits.lower_limit,
        delta_threshold: readU32(d, 12),
        hysteresis: readU16(d, 16),
      };
    });
  });

  // [input, enabled, monitor_mode, change_flags]
  registry.register(Command.RtuInput, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureRtuDefaults(ctx.protocol_param);
      const [i, input] = entryAt(ctx.protocol_param.inputs, indexOf(cmd), 'RTU input');
      cmd.data = [input, flag(i.enabled), discreteMonitorMode(i.monitor_mode), discreteChangeFlags(i.change_flags)];
      return;
    }
    const d = cmd.data;
    if (d.length !== 4 || d[0] >= RTU_SLOTS) return;
    ctx.update_protocol_param((p) => {
      ensureRtuDefaults(p);
      p.inputs[d[0]] = { enabled: d[1] !== 0, monitor_mode: discreteMonitorMode(d[2]), change_flags: discreteChangeFlags(d[3]) };
    });
  });
}
