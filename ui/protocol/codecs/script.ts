// Script slots of DTU and RTU devices. Slot 0 is the heartbeat item; every script command carries
// the slot index as its first byte.

import { clampInt, flag, readI16, readU16, readU24, readU32, toHexText, tryParseHexBytes, u16, u24, utf8Decode, utf8Encode } from '../bytes';
import { Command } from '../commands';
import { resolveScriptPort, scriptSlotCount } from '../deviceProfiles';
import { isDtuDeviceType } from '../deviceTypes';
import { byteOf, indexOf } from './config';
import type { CommandHandlerRegistry } from './registry';

/** Script triggers exist for slots 0 to 4. */
const SCRIPT_TRIGGER_SLOTS = 5;
import { changeFlagsForSource, checkedIndex } from './rtu';
import { ensureScriptEvent, ensureScriptSlot, existingScript, scriptSlotsOf } from './structure';

/** L is one byte and counts the slot index too. */
export const MAX_SCRIPT_BYTES = 254;

const isPrintable = (b: number) => b === 9 || b === 10 || b === 13 || (b >= 32 && b <= 126);

/** What a write sends for a slot: its hex bytes when the hex text is set and parses, else its text as UTF-8. */
export function scriptContent(script: { hex?: unknown; script?: unknown }): number[] {
  const hex = typeof script.hex === 'string' ? script.hex : '';
  const parsed = hex.trim() !== '' ? tryParseHexBytes(hex) : null;
  return parsed ?? utf8Encode(String(script.script ?? ''));
}

/** The text of raw script bytes: without zero bytes, and only when what remains is printable. */
export function scriptText(raw: readonly number[]): string {
  const kept = raw.filter((b) => b !== 0);
  return kept.length > 0 && kept.every(isPrintable) ? utf8Decode(kept) : '';
}

export function registerScriptCodecs(registry: CommandHandlerRegistry): void {
  // [L, slot, content...], L = content length + 1.
  registry.register(Command.ItermScript, (ctx, cmd) => {
    if (cmd.is_set) {
      const slot = indexOf(cmd);
      const s = existingScript(ctx.protocol_param, slot);
      if (!s) return;
      const content = scriptContent(s);
      if (content.length > MAX_SCRIPT_BYTES) {
        throw new Error(`Script ${slot} is ${content.length} bytes long; at most ${MAX_SCRIPT_BYTES} bytes fit`);
      }
      cmd.data = [content.length + 1, slot, ...content];
      return;
    }
    const d = cmd.data;
    if (d.length < 2) return;
    const slot = d[1];
    const raw = d.slice(2);
    ctx.update_protocol_param((p) => {
      const s = ensureScriptSlot(p, slot);
      s.hex = toHexText(raw);
      s.script = scriptText(raw);
    });
  });

  registry.register(Command.ItermSwitch, (ctx, cmd) => {
    if (cmd.is_set) {
      const slot = indexOf(cmd);
      const s = existingScript(ctx.protocol_param, slot);
      if (s) cmd.data = [slot, flag(s.is_open)];
      return;
    }
    if (cmd.data.length < 2) return;
    const [slot, state] = cmd.data;
    ctx.update_protocol_param((p) => (ensureScriptSlot(p, slot).is_open = state !== 0));
  });

  // [slot, period in seconds (24 bits)]; a period above 0 is kept inside 1..86400.
  registry.register(Command.ItermPeriod, (ctx, cmd) => {
    if (cmd.is_set) {
      const slot = indexOf(cmd);
      const s = existingScript(ctx.protocol_param, slot);
      if (!s) return;
      const period = Number(s.period) > 0 ? clampInt(s.period, 1, 86400, 60) : 0;
      cmd.data = [slot, ...u24(period)];
      return;
    }
    if (cmd.data.length < 4) return;
    const slot = cmd.data[0];
    ctx.update_protocol_param((p) => (ensureScriptSlot(p, slot).period = readU24(cmd.data, 1)));
  });

  // [slot, port]; a DTU's ports stay inside its profile (slot 0 is always LORA).
  registry.register(Command.ItermPort, (ctx, cmd) => {
    const type = ctx.protocol_param.info.dev_type;
    const resolve = (port: number, slot: number) => (isDtuDeviceType(type) ? resolveScriptPort(type, port, slot) : port);
    if (cmd.is_set) {
      const slot = indexOf(cmd);
      const s = existingScript(ctx.protocol_param, slot);
      if (s) cmd.data = [slot, byteOf(resolve(byteOf(s.port), slot))];
      return;
    }
    if (cmd.data.length < 2) return;
    const [slot, port] = cmd.data;
    ctx.update_protocol_param((p) => (ensureScriptSlot(p, slot).port = resolve(port, slot)));
  });

  // [slot, enable, source index, change flags (16 bits)] of the slot's script trigger.
  registry.register(Command.ItermRemoteInoutput, (ctx, cmd) => {
    if (cmd.is_set) {
      const slot = checkedIndex(indexOf(cmd), 'Script trigger', SCRIPT_TRIGGER_SLOTS);
      const e = ensureScriptEvent(ctx.protocol_param, slot);
      const source = byteOf(e.source_index);
      cmd.data = [slot, flag(e.enable), source, ...u16(changeFlagsForSource(source, e.change_flags))];
      return;
    }
    const d = cmd.data;
    // A reply for a slot beyond the five would otherwise grow the trigger list up to slot 255.
    if (d.length < 5 || d[0] >= SCRIPT_TRIGGER_SLOTS) return;
    ctx.update_protocol_param((p) => {
      const e = ensureScriptEvent(p, d[0]);
      e.enable = d[1] !== 0;
      e.source_index = d[2];
      e.change_flags = changeFlagsForSource(d[2], readU16(d, 3));
    });
  });

  // Read only: the DTU heartbeat report; bit t of the script switch mask is slot t's switch.
  registry.register(Command.ItermHeart, (ctx, cmd) => {
    if (cmd.is_set) return;
    const d = cmd.data;
    if (d.length < 15) return;
    ctx.update_protocol_param((p) => {
      const h = p.dtu_heartbeat;
      h.period = readU24(d, 0);
      h.temperature = readI16(d, 3);
      h.battery_mv = readU16(d, 5);
      h.script_switch = readU32(d, 7);
      h.script_exec_state = readU32(d, 11);
      p.any_buffer = [...d];
      const slots = Math.min(scriptSlotsOf(p.info.dev_type) || scriptSlotCount(p.info.dev_type), 32);
      for (let t = 0; t < slots; t++) {
        const s = existingScript(p, t);
        if (s) s.is_open = ((h.script_switch >>> t) & 1) === 1;
      }
    });
  });
}
