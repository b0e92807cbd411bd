// The structure a device type needs in the model, brought in when the type is learned or changes.

import { toNumber } from '../bytes';
import { resolveScriptPort, scriptSlotCount } from '../deviceProfiles';
import { isDtuDeviceType, isDtuOrRtuDeviceType, isRtuDeviceType } from '../deviceTypes';
import { ProtocolParam, Script, ScriptPort, UartCfg } from '../generated/recordTypes';
import type { ScriptEventTrigger } from '../generated/recordTypes';

export const RTU_SCRIPT_SLOTS = 5;

export const defaultScript = (slot: number): Script =>
  new Script({ script: '', is_open: false, hex: '', period: 0, port: slot === 0 ? ScriptPort.LORA : ScriptPort.RS485 });

export const defaultScriptEvent = (): ScriptEventTrigger => ({ enable: false, source_index: 0, change_flags: 1 });

/** Script slots of a DTU or RTU type (5 for RTUs); other types have none. */
export function scriptSlotsOf(type: unknown): number {
  if (isRtuDeviceType(type)) return RTU_SCRIPT_SLOTS;
  return isDtuDeviceType(type) ? scriptSlotCount(type) : 0;
}

/** Creates the script slots up to `slot` (with their defaults) and returns that slot. */
export function ensureScriptSlot(param: ProtocolParam, slot: number): Script {
  if (!Array.isArray(param.script)) param.script = [];
  while (param.script.length <= slot) param.script.push(defaultScript(param.script.length));
  if (!param.script[slot] || typeof param.script[slot] !== 'object') param.script[slot] = defaultScript(slot);
  return param.script[slot];
}

export function ensureScriptEvent(param: ProtocolParam, slot: number): ScriptEventTrigger {
  if (!Array.isArray(param.script_events)) param.script_events = [];
  while (param.script_events.length <= slot) param.script_events.push(defaultScriptEvent());
  if (!param.script_events[slot] || typeof param.script_events[slot] !== 'object') param.script_events[slot] = defaultScriptEvent();
  return param.script_events[slot];
}

/** The slot's script, or none when the slot does not exist (a write then sends [slot] unchanged). */
export function existingScript(param: ProtocolParam, slot: number): Script | undefined {
  const s = Array.isArray(param.script) ? param.script[slot] : undefined;
  return s && typeof s === 'object' ? s : undefined;
}

/**
 * Two UART entries for every type; for DTU and RTU types their script slots (and, for RTUs, the
 * script triggers), with every DTU slot's port inside the set its profile allows.
 */
export function applyDeviceTypeDefaults(param: ProtocolParam): void {
  const type = param.info.dev_type;
  if (!Array.isArray(param.uart.cfg)) param.uart.cfg = [];
  while (param.uart.cfg.length < 2) param.uart.cfg.push(new UartCfg());
  if (!isDtuOrRtuDeviceType(type)) return;
  const slots = scriptSlotsOf(type);
  if (slots > 0) ensureScriptSlot(param, slots - 1);
  if (isDtuDeviceType(type)) {
    param.script.forEach((s, slot) => {
      if (s && typeof s === 'object') s.port = resolveScriptPort(type, toNumber(s.port), slot);
    });
  }
  if (isRtuDeviceType(type)) ensureScriptEvent(param, slots - 1);
}
