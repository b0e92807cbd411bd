// Codecs of the device's own configuration items: LoRaWAN identity and radio, serial ports, debug,
// base information, multicast, extended frequencies, Bluetooth, event mode, device slots and the
// activation back-off.

import {
  clampInt,
  flag,
  readI8,
  readU16,
  readU24,
  readU24LE,
  readU32,
  toHexText,
  toNumber,
  tryParseHexBytes,
  u16,
  u24,
  u32,
  utf8Encode,
} from '../bytes';
import { Command, DEVICE_CONFIG, MULTICAST_TX_SCHEDULE } from '../commands';
import { isDtuOrRtuDeviceType } from '../deviceTypes';
import { MULTICAST_TX_DELAY_MAX_MS } from '../deviceProfiles';
import { MulticastTxSchedule, ProtocolParam, UartCfg } from '../generated/recordTypes';
import { extendFreqBaseList } from '../regions';
import type { CommandHandlerRegistry, HandlerCommand, HandlerContext } from './registry';
import { applyDeviceTypeDefaults } from './structure';

/** A byte of a numeric model value: non-numbers give 0, others are kept inside 0..255. */
export const byteOf = (value: unknown): number => {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.min(255, Math.max(0, Math.trunc(n))) : 0;
};

/** The item index a write command was created with. */
export const indexOf = (command: HandlerCommand): number => command.data[0] ?? 0;

interface OneByteField {
  kind: 'flag' | 'byte';
  get(p: ProtocolParam): unknown;
  set(p: ProtocolParam, v: number | boolean): void;
}

/** An accessor of the model field at a dotted path. */
function field(path: string, kind: OneByteField['kind']): OneByteField {
  const keys = path.split('.');
  const last = keys.pop() as string;
  const parent = (p: ProtocolParam) =>
    keys.reduce<Record<string, unknown>>((o, k) => o[k] as Record<string, unknown>, p as unknown as Record<string, unknown>);
  return {
    kind,
    get: (p) => parent(p)[last],
    set: (p, v) => {
      parent(p)[last] = v;
    },
  };
}

/** Items of one byte: a flag (1/0, any non-zero byte reads true) or a plain byte. */
export const ONE_BYTE_ITEMS: ReadonlyArray<[number, OneByteField]> = [
  [Command.JoinNet, field('lorawan.activate', 'flag')],
  [Command.Class, field('lorawan.class_mode', 'byte')],
  [Command.Ack, field('lorawan.ack', 'flag')],
  [Command.Adr, field('lorawan.adr', 'flag')],
  [Command.Sf, field('lorawan.sf', 'byte')],
  [Command.SendPower, field('lorawan.tx_power', 'byte')],
  [Command.JoinAgainCount, field('lorawan.join_number', 'byte')],
  [Command.NbTrials, field('lorawan.nb_trials', 'byte')],
  [Command.MulticastEnable, field('lorawan.multicast.enable', 'flag')],
  [Command.SleepEnable, field('extend.sleep', 'flag')],
  [Command.Fast, field('extend.fast', 'flag')],
  [Command.HotLoad, field('extend.hot_load', 'flag')],
  [Command.SimpleFcnt, field('extend.simple_fcnt', 'flag')],
  [Command.RxContiunous, field('extend.rx_continuous', 'flag')],
  [Command.Region, field('info.region', 'byte')],
  [Command.ChannelActivity, field('extend.channel_activity', 'flag')],
  [Command.FcntUpHold, field('extend.fcntup_hold', 'flag')],
];

/** Keys and identifiers, held as lower-case hex text. */
const HEX_ITEMS: ReadonlyArray<[number, keyof ProtocolParam['lorawan']]> = [
  [Command.DevAddress, 'dev_addr'],
  [Command.DevEui, 'dev_eui'],
  [Command.AppEui, 'app_eui'],
  [Command.AppKey, 'app_key'],
  [Command.AppsKey, 'app_s_key'],
  [Command.NwsKey, 'nw_s_key'],
];

const UART_ITEMS: ReadonlyArray<[number, keyof UartCfg]> = [
  [Command.Baud, 'baud'],
  [Command.DataBit, 'data'],
  [Command.StopBit, 'stop'],
  [Command.ParityBit, 'parity'],
];

const isSwitchValue = (v: unknown) => v === true || v === false || v === 0 || v === 1;

function versionText(bytes: ArrayLike<number>, from: number, to: number): string {
  return Array.from(bytes).slice(from, to).join('.');
}

// ---- activation back-off: three reply forms ----

export type TimeoutOrderForm = 'ambiguous' | 'range-u16' | 'legacy-u8';

export interface TimeoutOrderMemo {
  form: TimeoutOrderForm;
  /** The first 32 reply bytes, zero-padded. */
  bytes: number[];
}

// The form a device configuration was read in decides how its next write is laid out.
const timeoutOrderMemos = new WeakMap<object, TimeoutOrderMemo>();

export function timeoutOrderMemo(param: object): TimeoutOrderMemo | undefined {
  return timeoutOrderMemos.get(param);
}

/** Carries the read form over to a copy of the configuration (the save works on a copy). */
export function copyTimeoutOrderMemo(from: object, to: object): void {
  const memo = timeoutOrderMemos.get(from);
  if (memo) timeoutOrderMemos.set(to, { form: memo.form, bytes: [...memo.bytes] });
  else timeoutOrderMemos.delete(to);
}

export function timeoutOrderForm(d: ArrayLike<number>): TimeoutOrderForm {
  if (d[0] === 0 && d[1] === 0 && d[2] === 0 && d[3] === 0) return 'ambiguous';
  const a = readU16(d, 0);
  const b = readU16(d, 2);
  return a <= b && b <= 36000 ? 'range-u16' : 'legacy-u8';
}

function readTimeoutOrder(ctx: HandlerContext, d: number[]): void {
  if (d.length < 4) return;
  const form = timeoutOrderForm(d);
  const bytes = d.slice(0, 32);
  while (bytes.length < 32) bytes.push(0);
  timeoutOrderMemos.set(ctx.protocol_param, { form, bytes });
  ctx.update_protocol_param((p) => {
    if (form === 'range-u16') {
      p.timeout.activate_backoff_min = readU16(d, 0);
      p.timeout.activate_backoff_max = readU16(d, 2);
    } else {
      p.timeout.activate_backoff_min = d[0];
      p.timeout.activate_backoff_max = d[0];
    }
    if (d.length > 4) p.timeout.ref_3 = d.slice(4, 32);
  });
}

function writeTimeoutOrder(ctx: HandlerContext): number[] {
  const memo = timeoutOrderMemos.get(ctx.protocol_param);
  const t = ctx.protocol_param.timeout;
  if (memo?.form === 'ambiguous') return [...memo.bytes];
  if (memo?.form === 'legacy-u8') return [clampInt(t.activate_backoff_min, 0, 60, 0), ...memo.bytes.slice(1)];
  const out = new Array<number>(32).fill(0);
  const min = clampInt(t.activate_backoff_min, 0, 36000, 0);
  const max = clampInt(t.activate_backoff_max, min, 36000, min);
  out.splice(0, 4, ...u16(min), ...u16(max));
  if (Array.isArray(t.ref_3)) t.ref_3.slice(0, 28).forEach((v, i) => (out[4 + i] = byteOf(v)));
  return out;
}

// ---- Bluetooth name ----

const BLUETOOTH_NAME_BYTES = 16;
/** Length byte, name, interval (2 bytes) and power. */
const BLUETOOTH_REPLY_BYTES = 20;

/** UTF-8 of the name, cut to 16 bytes at a character boundary so no character is split. */
export function bluetoothNameBytes(name: unknown): number[] {
  const out: number[] = [];
  for (const ch of String(name ?? '')) {
    const bytes = utf8Encode(ch);
    if (out.length + bytes.length > BLUETOOTH_NAME_BYTES) break;
    out.push(...bytes);
  }
  return out;
}

const strictDecoder = new TextDecoder('utf-8', { fatal: true });

function decodeName(bytes: number[]): string {
  try {
    return strictDecoder.decode(Uint8Array.from(bytes));
  } catch {
    return String.fromCharCode(...bytes);
  }
}

export function registerConfigCodecs(registry: CommandHandlerRegistry): void {
  for (const [code, f] of ONE_BYTE_ITEMS) {
    registry.register(code, (ctx, cmd) => {
      if (cmd.is_set) {
        const v = f.get(ctx.protocol_param);
        cmd.data = [f.kind === 'flag' ? flag(v) : byteOf(v)];
        return;
      }
      const b = cmd.data[0];
      ctx.update_protocol_param((p) => f.set(p, f.kind === 'flag' ? b !== 0 : b));
    });
  }

  // Frequency mode and transparent forwarding: checked switches in both directions.
  registry.register(Command.Placeholder, (ctx, cmd) => {
    if (cmd.is_set) {
      const v = ctx.protocol_param.lorawan.freq_mode as unknown;
      if (!isSwitchValue(v)) throw new Error('Invalid frequency mode');
      cmd.data = [flag(v)];
      return;
    }
    if (cmd.data.length !== 1 || cmd.data[0] > 1) return;
    ctx.update_protocol_param((p) => (p.lorawan.freq_mode = cmd.data[0] === 1));
  });
  registry.register(Command.TransparentEnable, (ctx, cmd) => {
    if (cmd.is_set) {
      if (!isDtuOrRtuDeviceType(ctx.protocol_param.info.dev_type)) throw new Error('Transparent mode requires a DTU or RTU');
      const v = ctx.protocol_param.uart.transparent_enable as unknown;
      if (!isSwitchValue(v)) throw new Error('Invalid transparent mode');
      cmd.data = [flag(v)];
      return;
    }
    if (cmd.data.length !== 1 || cmd.data[0] > 1) return;
    ctx.update_protocol_param((p) => (p.uart.transparent_enable = cmd.data[0] === 1));
  });

  for (const [code, key] of HEX_ITEMS) {
    registry.register(code, (ctx, cmd) => {
      if (cmd.is_set) {
        // The form checks the length; text that does not parse leaves [index] in place.
        const bytes = tryParseHexBytes(String(ctx.protocol_param.lorawan[key] ?? ''));
        if (bytes) cmd.data = bytes;
        return;
      }
      const text = toHexText(cmd.data);
      ctx.update_protocol_param((p) => ((p.lorawan as unknown as Record<string, unknown>)[key] = text));
    });
  }

  for (const [code, key] of UART_ITEMS) {
    registry.register(code, (ctx, cmd) => {
      if (cmd.is_set) {
        const port = indexOf(cmd);
        const cfg = ctx.protocol_param.uart.cfg;
        if (Array.isArray(cfg) && port < cfg.length && cfg[port]) cmd.data = [port, byteOf(cfg[port][key])];
        return;
      }
      if (cmd.data.length < 2) return;
      const [port, value] = cmd.data;
      ctx.update_protocol_param((p) => {
        if (!Array.isArray(p.uart.cfg)) p.uart.cfg = [];
        while (p.uart.cfg.length <= port) p.uart.cfg.push(new UartCfg());
        if (!p.uart.cfg[port]) p.uart.cfg[port] = new UartCfg();
        p.uart.cfg[port][key] = value;
      });
    });
  }

  const uartTiming = (code: number, key: 'wait_delay' | 'power_wait_time') =>
    registry.register(code, (ctx, cmd) => {
      if (cmd.is_set) {
        cmd.data = u16(ctx.protocol_param.uart[key]);
        return;
      }
      if (cmd.data.length < 2) return;
      ctx.update_protocol_param((p) => (p.uart[key] = readU16(cmd.data, 0)));
    });
  uartTiming(Command.CollectionLatency, 'wait_delay');
  uartTiming(Command.PowerWaitTime, 'power_wait_time');

  registry.register(Command.Channel, (ctx, cmd) => {
    if (cmd.is_set) {
      const c = ctx.protocol_param.lorawan.channel;
      cmd.data = [byteOf(c.start), byteOf(c.end)];
      return;
    }
    if (cmd.data.length < 2) return;
    ctx.update_protocol_param((p) => {
      p.lorawan.channel.start = cmd.data[0];
      p.lorawan.channel.end = cmd.data[1];
    });
  });
  registry.register(Command.Rx2FrequencySf, (ctx, cmd) => {
    if (cmd.is_set) {
      const r = ctx.protocol_param.lorawan.rx2;
      cmd.data = [byteOf(r.channel), byteOf(r.sf)];
      return;
    }
    if (cmd.data.length < 2) return;
    ctx.update_protocol_param((p) => {
      p.lorawan.rx2.channel = cmd.data[0];
      p.lorawan.rx2.sf = cmd.data[1];
    });
  });

  registry.register(Command.Window, (ctx, cmd) => {
    const keys = ['rx1_delay', 'rx1_wait', 'rx2_delay', 'rx2_wait'] as const;
    if (cmd.is_set) {
      const w = ctx.protocol_param.lorawan.window;
      cmd.data = keys.flatMap((k) => u24(w[k]));
      return;
    }
    if (cmd.data.length < 12) return;
    ctx.update_protocol_param((p) => keys.forEach((k, i) => (p.lorawan.window[k] = readU24(cmd.data, i * 3))));
  });

  // Bits 4 to 7 are always set on a write.
  registry.register(Command.Debug, (ctx, cmd) => {
    if (cmd.is_set) {
      const d = ctx.protocol_param.info.debug;
      cmd.data = [0xf0 | flag(d.state0) | (flag(d.state1) << 1)];
      return;
    }
    const b = cmd.data[0];
    ctx.update_protocol_param((p) => {
      p.info.debug.state0 = (b & 1) !== 0;
      p.info.debug.state1 = (b & 2) !== 0;
    });
  });

  registry.register(Command.DevType, (ctx, cmd) => {
    if (cmd.is_set) {
      cmd.data = [byteOf(ctx.protocol_param.info.dev_type)];
      return;
    }
    if (cmd.data[0] === ctx.protocol_param.info.dev_type) return;
    ctx.update_protocol_param((p) => {
      p.info.dev_type = cmd.data[0];
      applyDeviceTypeDefaults(p);
    });
  });

  // Read only; the long form (27 bytes or more) and the 6-byte form.
  registry.register(Command.BaseInfo, (ctx, cmd) => {
    if (cmd.is_set) return;
    const d = cmd.data;
    if (d.length >= 27) {
      ctx.update_protocol_param((p) => {
        p.info.dev_type = d[0];
        p.info.version.lorawan = versionText(d, 1, 4);
        p.info.version.software = versionText(d, 4, 7);
        p.info.version.protocol = versionText(d, 7, 10);
        p.info.battery_level = d[10];
        p.info.region = d[11];
        applyDeviceTypeDefaults(p);
      });
      return;
    }
    if (d.length < 6) return;
    ctx.update_protocol_param((p) => {
      p.info.dev_type = d[0];
      p.info.version.protocol = String(d[1]);
      p.info.version.software = versionText(d, 2, 4);
      p.info.region = d[4];
      p.info.battery_level = d[5];
      p.info.version.lorawan = d[2] + d[3] / 10 >= 2 ? '1.0.4' : '1.0.3';
      applyDeviceTypeDefaults(p);
    });
  });

  // [channel, sf, id, addr (4), appskey (16), nwskey (16)]
  registry.register(Command.MulticastCfg, (ctx, cmd) => {
    const m = ctx.protocol_param.lorawan.multicast;
    if (cmd.is_set) {
      const addr = tryParseHexBytes(String(m.addr ?? ''));
      const appskey = tryParseHexBytes(String(m.appskey ?? ''));
      const nwskey = tryParseHexBytes(String(m.nwskey ?? ''));
      // Fields of another length would shift every later field of the fixed layout.
      if (addr?.length !== 4 || appskey?.length !== 16 || nwskey?.length !== 16) return;
      cmd.data = [byteOf(m.channel), byteOf(m.sf), byteOf(m.id), ...addr, ...appskey, ...nwskey];
      return;
    }
    const d = cmd.data;
    if (d.length < 39) return;
    ctx.update_protocol_param((p) => {
      const mc = p.lorawan.multicast;
      mc.channel = d[0];
      mc.sf = d[1];
      mc.id = d[2];
      mc.addr = toHexText(d.slice(3, 7));
      mc.appskey = toHexText(d.slice(7, 23));
      mc.nwskey = toHexText(d.slice(23));
    });
  });

  const ensureTxSchedule = (p: ProtocolParam) => {
    const m = p.lorawan.multicast;
    if (!m.tx_schedule || typeof m.tx_schedule !== 'object' || typeof m.tx_schedule.delay_ms !== 'number' || Number.isNaN(m.tx_schedule.delay_ms)) {
      m.tx_schedule = new MulticastTxSchedule({ delay_ms: 0 });
    }
  };
  registry.register(MULTICAST_TX_SCHEDULE, (ctx, cmd) => {
    if (cmd.is_set) {
      ensureTxSchedule(ctx.protocol_param);
      const v = ctx.protocol_param.lorawan.multicast.tx_schedule.delay_ms;
      if (!Number.isInteger(v) || v < 0 || v > MULTICAST_TX_DELAY_MAX_MS) {
        throw new Error(`Multicast uplink delay must be an integer between 0 and ${MULTICAST_TX_DELAY_MAX_MS} ms`);
      }
      cmd.data = u32(v);
      return;
    }
    if (cmd.data.length < 4) return;
    ctx.update_protocol_param((p) => {
      ensureTxSchedule(p);
      p.lorawan.multicast.tx_schedule.delay_ms = readU32(cmd.data, 0);
    });
  });

  // Read only: [L, groups of 3 bytes, low byte first, in units of 100 Hz], L counting itself.
  registry.register(Command.ExtendFreq, (ctx, cmd) => {
    if (cmd.is_set) return;
    const d = cmd.data;
    const total = d[0];
    if (total !== d.length || total < 1 || (total - 1) % 3 !== 0) return;
    const extra: number[] = [];
    for (let o = 1; o < total; o += 3) extra.push(readU24LE(d, o) * 100);
    ctx.update_protocol_param((p) => (p.extend.extend_freq = [...extendFreqBaseList(p.info.region), ...extra]));
  });

  // [L, name (16 bytes, zero-filled), advertising interval (16 bits at 17), power (signed byte at 19)]
  registry.register(Command.Bluetooth, (ctx, cmd) => {
    if (cmd.is_set) {
      const b = ctx.protocol_param.bluetooth;
      const name = bluetoothNameBytes(b.name);
      const out = new Array<number>(20).fill(0);
      out[0] = name.length;
      name.forEach((byte, i) => (out[1 + i] = byte));
      out.splice(17, 2, ...u16(b.broadcast_cycle));
      const power = toNumber(b.power);
      out[19] = Number.isFinite(power) ? Math.trunc(power) & 0xff : 0;
      cmd.data = out;
      return;
    }
    const d = cmd.data;
    if (d.length < 15) return;
    const n = Math.min(d[0], BLUETOOTH_NAME_BYTES);
    const name = decodeName(d.slice(1, 1 + n).filter((x) => x !== 0));
    ctx.update_protocol_param((p) => {
      p.bluetooth.name = name;
      // Interval and power only from a whole reply: a short one may end inside them, and a half
      // read interval is a wrong value, not a missing one.
      if (d.length >= BLUETOOTH_REPLY_BYTES) {
        p.bluetooth.broadcast_cycle = readU16(d, 17);
        p.bluetooth.power = readI8(d, 19);
      }
    });
  });

  // [mode, pkg_period, cycle_period (24 bits), sostimeout (24 bits)]
  registry.register(Command.EventOrder, (ctx, cmd) => {
    if (cmd.is_set) {
      const e = ctx.protocol_param.event;
      cmd.data = [byteOf(e.mode), byteOf(e.pkg_period), ...u24(e.cycle_period), ...u24(e.sostimeout)];
      return;
    }
    const d = cmd.data;
    if (d.length < 8) return;
    ctx.update_protocol_param((p) => {
      p.event.mode = d[0];
      p.event.pkg_period = d[1];
      p.event.cycle_period = readU24(d, 2);
      p.event.sostimeout = readU24(d, 5);
    });
  });

  // Device slots: mask (16 bits) + seven 32-bit values + 2 reserved bytes; one slot per write.
  registry.register(DEVICE_CONFIG, (ctx, cmd) => {
    if (cmd.is_set) {
      const k = clampInt(indexOf(cmd), 0, 6, 0);
      const out = new Array<number>(32).fill(0);
      out.splice(0, 2, ...u16(1 << k));
      const slots = ctx.protocol_param.device_config.slots;
      out.splice(2 + 4 * k, 4, ...u32(Array.isArray(slots) ? slots[k] : 0));
      cmd.data = out;
      return;
    }
    const d = cmd.data;
    if (d.length < 30) return;
    ctx.update_protocol_param((p) => {
      p.device_config.slot_mask = readU16(d, 0);
      p.device_config.slots = Array.from({ length: 7 }, (_, i) => readU32(d, 2 + 4 * i));
    });
  });

  registry.register(Command.TimeoutOrder, (ctx, cmd) => {
    if (cmd.is_set) cmd.data = writeTimeoutOrder(ctx);
    else readTimeoutOrder(ctx, cmd.data);
  });
}

