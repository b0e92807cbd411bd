import { describe, expect, it } from 'vitest';

import { bytesToHex, f32, parseHexBytes } from './bytes';
import { build_frame } from './frame';
import {
  applyDeviceTypeDefaults,
  commandHandlerRegistry,
  copyTimeoutOrderMemo,
  createHandlerContext,
  replyCommand,
  timeoutOrderMemo,
  writeCommand,
} from './codecs';
import type { HandlerContext } from './codecs';
import { Command } from './commands';
import { DeviceType } from './deviceTypes';
import { ProtocolParam, Script, ScriptPort, UartCfg } from './generated/recordTypes';
import { live, sensorRecords } from './params';

/** The time the contexts' clock reads; handlers stamp what they store with it. */
const NOW = 1_700_000_000_000;

const hex = (t: string) => parseHexBytes(t);

function device(type: number, init: (p: ProtocolParam) => void = () => {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  init(p);
  return p;
}

function context(p: ProtocolParam, overrides: Partial<HandlerContext> = {}) {
  const warnings: string[] = [];
  const infos: string[] = [];
  const errors: [number, number][] = [];
  let updates = 0;
  const ctx = {
    ...createHandlerContext(p, {
      now: () => NOW,
      log: { info: (m) => infos.push(m), warn: (m) => warnings.push(m) },
      onUpdate: () => updates++,
      onError: (c, code) => errors.push([c, code]),
      canAcceptLorawanLinkTestResult: () => true,
    }),
    ...overrides,
  };
  return { ctx, warnings, infos, errors, updates: () => updates };
}

/** The payload a write of `code` (index `index`) sends for the model. */
function encode(code: number, p: ProtocolParam, index = 0): number[] {
  return encodeWrite(code, p, index).data;
}

/** Also tells whether the handler filled the payload at all (it leaves [index] as it was otherwise). */
function encodeWrite(code: number, p: ProtocolParam, index = 0) {
  const cmd = writeCommand(code, index);
  const untouched = cmd.data;
  commandHandlerRegistry.dispatch(context(p).ctx, cmd);
  return { data: cmd.data, filled: cmd.data !== untouched };
}

/** Stores a reply into the model. */
function decode(code: number, data: number[], p: ProtocolParam = new ProtocolParam(), responseIndex?: number) {
  const c = context(p);
  commandHandlerRegistry.dispatch(c.ctx, replyCommand(code, data, responseIndex));
  return { param: p, ...c };
}

describe('codec round trips', () => {
  // Each case edits a model, encodes the write and stores it as a reply into a fresh model of the
  // same type: what was written must come back.
  type Case = [string, number, number, number, (p: ProtocolParam) => void, (p: ProtocolParam) => unknown];
  const cases: Case[] = [
    ['activation', Command.JoinNet, 0, DeviceType.Sht3x, (p) => (p.lorawan.activate = true), (p) => p.lorawan.activate],
    ['class', Command.Class, 0, DeviceType.Sht3x, (p) => (p.lorawan.class_mode = 1), (p) => p.lorawan.class_mode],
    ['spreading factor', Command.Sf, 0, DeviceType.Sht3x, (p) => (p.lorawan.sf = 140), (p) => p.lorawan.sf],
    ['region', Command.Region, 0, DeviceType.Sht3x, (p) => (p.info.region = 48), (p) => p.info.region],
    ['extend flag', Command.FcntUpHold, 0, DeviceType.Sht3x, (p) => (p.extend.fcntup_hold = true), (p) => p.extend.fcntup_hold],
    ['multicast enable', Command.MulticastEnable, 0, DeviceType.Sht3x, (p) => (p.lorawan.multicast.enable = true), (p) => p.lorawan.multicast.enable],
    ['frequency mode', Command.Placeholder, 0, DeviceType.Sht3x, (p) => (p.lorawan.freq_mode = true), (p) => p.lorawan.freq_mode],
    ['transparent forwarding', Command.TransparentEnable, 0, DeviceType.Dtu, (p) => (p.uart.transparent_enable = false), (p) => p.uart.transparent_enable],
    ['DevEUI, upper-case text read back lower', Command.DevEui, 0, DeviceType.Sht3x, (p) => (p.lorawan.dev_eui = '00 11 22 33 44 55 66 AA'), (p) => p.lorawan.dev_eui.replace(/ /g, '').toLowerCase()],
    ['AppKey', Command.AppKey, 0, DeviceType.Sht3x, (p) => (p.lorawan.app_key = '000102030405060708090a0b0c0d0e0f'), (p) => p.lorawan.app_key],
    ['baud of port 1', Command.Baud, 1, DeviceType.Dtu, (p) => (p.uart.cfg[1].baud = 11), (p) => p.uart.cfg[1].baud],
    ['parity of port 0', Command.ParityBit, 0, DeviceType.Dtu, (p) => (p.uart.cfg[0].parity = 2), (p) => p.uart.cfg[0].parity],
    ['collection latency', Command.CollectionLatency, 0, DeviceType.Dtu, (p) => (p.uart.wait_delay = 65535), (p) => p.uart.wait_delay],
    ['channel range', Command.Channel, 0, DeviceType.Sht3x, (p) => Object.assign(p.lorawan.channel, { start: 8, end: 15 }), (p) => p.lorawan.channel],
    ['RX2', Command.Rx2FrequencySf, 0, DeviceType.Sht3x, (p) => Object.assign(p.lorawan.rx2, { channel: 3, sf: 9 }), (p) => p.lorawan.rx2],
    ['receive windows', Command.Window, 0, DeviceType.Sht3x, (p) => Object.assign(p.lorawan.window, { rx1_delay: 1000, rx1_wait: 500, rx2_delay: 10000, rx2_wait: 3000 }), (p) => p.lorawan.window],
    ['debug switches', Command.Debug, 0, DeviceType.Sht3x, (p) => (p.info.debug.state1 = true), (p) => p.info.debug],
    ['multicast session', Command.MulticastCfg, 0, DeviceType.Sht3x, (p) => Object.assign(p.lorawan.multicast, { channel: 2, sf: 10, id: 7, addr: '01020304', appskey: '11'.repeat(16), nwskey: '22'.repeat(16) }), (p) => p.lorawan.multicast],
    ['multicast uplink delay', 98, 0, DeviceType.Sht3x, (p) => (p.lorawan.multicast.tx_schedule.delay_ms = 60000), (p) => p.lorawan.multicast.tx_schedule.delay_ms],
    ['Bluetooth', Command.Bluetooth, 0, DeviceType.Sht3x, (p) => Object.assign(p.bluetooth, { name: '温湿度-01', broadcast_cycle: 2500, power: -17 }), (p) => p.bluetooth],
    ['event mode', Command.EventOrder, 0, DeviceType.Sos, (p) => Object.assign(p.event, { mode: 2, pkg_period: 30, cycle_period: 86400, sostimeout: 600 }), (p) => p.event],
    ['script text', Command.ItermScript, 2, DeviceType.Dtu, (p) => (p.script[2].script = 'AT+READ\r\n'), (p) => p.script[2].script],
    ['script switch', Command.ItermSwitch, 4, DeviceType.Dtu, (p) => (p.script[4].is_open = true), (p) => p.script[4].is_open],
    ['script period', Command.ItermPeriod, 1, DeviceType.Dtu, (p) => (p.script[1].period = 3600), (p) => p.script[1].period],
    ['script port', Command.ItermPort, 1, DeviceType.Dtu, (p) => (p.script[1].port = ScriptPort.RS232), (p) => p.script[1].port],
    ['script trigger', Command.ItermRemoteInoutput, 3, DeviceType.RtuK34, (p) => (p.script_events[3] = { enable: true, source_index: 9, change_flags: 2 }), (p) => p.script_events[3]],
    ['sensor periods', Command.Period, 0, DeviceType.Sht3x, (p) => Object.assign(p.sensor, { send_period: 600, collect_period: 60 }), (p) => [p.sensor.send_period, p.sensor.collect_period]],
    ['RTU heartbeat', Command.RtuBase, 0, DeviceType.RtuK34, (p) => (p.heartbeat_interval = 300), (p) => p.heartbeat_interval],
    ['activation back-off', Command.TimeoutOrder, 0, DeviceType.Sht3x, (p) => Object.assign(p.timeout, { activate_backoff_min: 30, activate_backoff_max: 3600 }), (p) => [p.timeout.activate_backoff_min, p.timeout.activate_backoff_max]],
  ];

  it.each(cases)('%s', (_name, code, index, type, edit, read) => {
    const source = device(type, edit);
    const { data: payload, filled } = encodeWrite(code, source, index);
    expect(filled).toBe(true);
    const target = device(type);
    decode(code, payload, target);
    expect(read(target)).toEqual(read(source));
  });

  it.each([
    ['up/down', Command.UpDown, { up: 35.5, down: -10 }],
    ['k/b', Command.Liner, { k: 1.25, b: -0.5 }],
    ['change threshold', Command.Bias, { vtp: 0.75 }],
  ])('sensor %s of the third channel', (_name, code, values) => {
    const source = device(DeviceType.Pm2510);
    sensorRecords(source).temp = { ...values };
    const payload = encode(code, source, 2);
    expect(payload[0]).toBe(DeviceType.Pm2510);
    const target = device(DeviceType.Pm2510);
    decode(code, payload, target, 2);
    expect(sensorRecords(target).temp).toEqual(values);
    expect(target.sensor.data[2]).toMatchObject(values);
  });

  it.each([
    ['relay general', Command.RtuRelayGeneral, 2, (p: ProtocolParam) => Object.assign(p.relays[2], { enabled: false, allow_remote_ctrl: false, default_mode: 2, pulse_ms: 250, timer_enabled: true, timer_action: 5, timer_period_ms: 7000, monitor_mode: 1, change_flags: 2 }), (p: ProtocolParam) => ({ ...p.relays[2], rules: undefined })],
    ['linkage rule', Command.RtuRelayLinkage, 13, (p: ProtocolParam) => (p.relays[3].rules[1] = { enable: true, source_index: 5, action: 3, change_flags: 1 }), (p: ProtocolParam) => p.relays[3].rules[1]],
    ['analog', Command.RtuAnalog, 1, (p: ProtocolParam) => (p.analogs[1] = { enabled: false, upper_limit: 18000, lower_limit: 5000, delta_threshold: 250, hysteresis: 20, monitor_mode: 5 as never }), (p: ProtocolParam) => p.analogs[1]],
    ['input', Command.RtuInput, 3, (p: ProtocolParam) => (p.inputs[3] = { enabled: false, monitor_mode: 1, change_flags: 1 }), (p: ProtocolParam) => p.inputs[3]],
  ])('RTU %s', (_name, code, index, edit, read) => {
    const source = device(DeviceType.RtuK34);
    decode(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0], source);
    edit(source);
    const target = device(DeviceType.RtuK34);
    decode(code, encode(code, source, index), target);
    expect(read(target)).toEqual(read(source));
  });
});

describe('codec payloads and edge cases', () => {
  it.each([
    ['debug off sets the high bits', Command.Debug, 0, (p: ProtocolParam) => p, [0xf0]],
    ['debug state0', Command.Debug, 0, (p: ProtocolParam) => (p.info.debug.state0 = true), [0xf1]],
    ['script period 0 stays 0', Command.ItermPeriod, 1, (p: ProtocolParam) => (p.script[1].period = 0), [1, 0, 0, 0]],
    ['script period is capped at a day', Command.ItermPeriod, 1, (p: ProtocolParam) => (p.script[1].period = 100000), [1, 0x01, 0x51, 0x80]],
    ['script period above 0 is at least 1', Command.ItermPeriod, 1, (p: ProtocolParam) => (p.script[1].period = 0.4), [1, 0, 0, 1]],
    ['script hex wins over its text', Command.ItermScript, 3, (p: ProtocolParam) => Object.assign(p.script[3], { hex: '0A0B', script: 'x' }), [3, 3, 0x0a, 0x0b]],
    ['unparsable hex falls back to the text', Command.ItermScript, 3, (p: ProtocolParam) => Object.assign(p.script[3], { hex: 'zz', script: 'AB' }), [3, 3, 0x41, 0x42]],
    ['a missing script slot sends only its index', Command.ItermScript, 17, (p: ProtocolParam) => p, [17]],
    ['sensor period below 10 s', Command.Period, 0, (p: ProtocolParam) => Object.assign(p.sensor, { send_period: 5, collect_period: 1 }), [1, 0, 0, 10, 0, 0, 1]],
    ['collect period cut to the send period', Command.Period, 0, (p: ProtocolParam) => Object.assign(p.sensor, { send_period: 60, collect_period: 90 }), [1, 0, 0, 60, 0, 0, 60]],
    ['a DTU slot port outside its profile', Command.ItermPort, 2, (p: ProtocolParam) => (p.info.dev_type = DeviceType.DtuM6, p.script[2].port = ScriptPort.RS232), [2, ScriptPort.RS485]],
    ['a key that does not parse sends only the index', Command.NwsKey, 0, (p: ProtocolParam) => (p.lorawan.nw_s_key = 'xyz'), [0]],
    ['a port beyond the configured ones', Command.StopBit, 2, (p: ProtocolParam) => p, [2]],
    ['a multicast key of the wrong length', Command.MulticastCfg, 0, (p: ProtocolParam) => Object.assign(p.lorawan.multicast, { addr: '010203', appskey: '11'.repeat(16), nwskey: '22'.repeat(16) }), [0]],
    ['device slot 0 (water-leak buzzer)', 161, 0, (p: ProtocolParam) => (p.device_config.slots = [1]), [0, 1, 0, 0, 0, 1, ...new Array(26).fill(0)]],
    ['device slot index limited to 6', 161, 9, (p: ProtocolParam) => (p.device_config.slots = [0, 0, 0, 0, 0, 0, 0xabcdef01]), [0, 0x40, ...new Array(24).fill(0), 0xab, 0xcd, 0xef, 0x01, 0, 0]],
  ])('%s', (_name, code, index, edit, payload) => {
    const p = device(DeviceType.Dtu);
    p.info.dev_type = code === Command.Debug || code === Command.Period ? DeviceType.Sht3x : p.info.dev_type;
    edit(p);
    expect(encode(code, p, index)).toEqual(payload);
  });

  it.each([
    ['Bluetooth name cut to 16 letters', (p: ProtocolParam) => Object.assign(p.bluetooth, { name: 'ABCDEFGHIJKLMNOPQRST', power: -10 }), (d: number[]) => [d[0], String.fromCharCode(...d.slice(1, 17)), d[19]], [16, 'ABCDEFGHIJKLMNOP', 0xf6]],
    ['a Bluetooth name is never cut inside a character', (p: ProtocolParam) => (p.bluetooth.name = 'AB温湿度温湿度'), (d: number[]) => [d[0], d.slice(1, 17).filter((b) => b !== 0).length], [14, 14]],
  ])('%s', (_name, edit, view, expected) => {
    const p = device(DeviceType.Sht3x, edit);
    const payload = encode(Command.Bluetooth, p);
    expect(payload).toHaveLength(20);
    expect(view(payload)).toEqual(expected);
  });

  it.each([
    ['an invalid frequency mode', Command.Placeholder, DeviceType.Sht3x, (p: ProtocolParam) => ((p.lorawan as { freq_mode: unknown }).freq_mode = 2), 'Invalid frequency mode'],
    ['transparent mode on a sensor', Command.TransparentEnable, DeviceType.Sht3x, (p: ProtocolParam) => p, 'Transparent mode requires a DTU or RTU'],
    ['an invalid transparent mode', Command.TransparentEnable, DeviceType.Dtu, (p: ProtocolParam) => ((p.uart as { transparent_enable: unknown }).transparent_enable = 'yes'), 'Invalid transparent mode'],
    ['an uplink delay above the limit', 98, DeviceType.Sht3x, (p: ProtocolParam) => (p.lorawan.multicast.tx_schedule.delay_ms = 60001), 'Multicast uplink delay must be an integer between 0 and 60000 ms'],
    ['a fractional uplink delay', 98, DeviceType.Sht3x, (p: ProtocolParam) => (p.lorawan.multicast.tx_schedule.delay_ms = 1.5), 'Multicast uplink delay must be an integer between 0 and 60000 ms'],
    ['a script longer than its length byte allows', Command.ItermScript, DeviceType.Dtu, (p: ProtocolParam) => (p.script[1].script = 'x'.repeat(255)), 'Script 1 is 255 bytes long; at most 254 bytes fit'],
  ])('refuses %s', (_name, code, type, edit, message) => {
    const p = device(type, edit);
    expect(() => encode(code, p, 1)).toThrow(message);
  });

  it('writes a script of 254 bytes, the most its length byte holds', () => {
    const p = device(DeviceType.Dtu, (q) => (q.script[1].hex = 'ab'.repeat(254)));
    expect(encode(Command.ItermScript, p, 1).slice(0, 2)).toEqual([255, 1]);
  });

  it('treats a missing uplink delay as 0', () => {
    const p = device(DeviceType.Sht3x);
    (p.lorawan.multicast as { tx_schedule: unknown }).tx_schedule = undefined;
    expect(encode(98, p)).toEqual([0, 0, 0, 0]);
    decode(98, [0, 0, 0x27, 0x10], p);
    expect(p.lorawan.multicast.tx_schedule.delay_ms).toBe(10000);
  });

  it.each([
    ['the 6-byte base information', [16, 5, 2, 3, 2, 4], { dev_type: 16, protocol: '5', software: '2.3', region: 2, battery_level: 4, lorawan: '1.0.4' }],
    ['an older 6-byte form', [16, 5, 1, 9, 2, 4], { lorawan: '1.0.3' }],
    ['another 6-byte form', [19, 6, 2, 1, 5, 3], { dev_type: 19, protocol: '6', software: '2.1', region: 5, battery_level: 3, lorawan: '1.0.4' }],
    ['the long form', [16, 1, 0, 4, 3, 2, 1, 7, 0, 0, 3, 5, ...new Array(15).fill(9)], { lorawan: '1.0.4', software: '3.2.1', protocol: '7.0.0', battery_level: 3, region: 5 }],
  ])('reads %s', (_name, data, expected) => {
    const { param } = decode(Command.BaseInfo, data);
    const { version, ...info } = param.info;
    expect({ ...info, ...version }).toMatchObject(expected);
    expect(param.uart.cfg).toHaveLength(2);
  });

  it('ignores a base information reply shorter than 6 bytes', () => {
    expect(decode(Command.BaseInfo, [16, 5, 2]).updates()).toBe(0);
  });

  it.each([
    ['both flags from 0xF2', Command.Debug, [0xf2], (p: ProtocolParam) => [p.info.debug.state0, p.info.debug.state1], [false, true]],
    ['a longer flag reply', Command.Adr, [2, 9], (p: ProtocolParam) => p.lorawan.adr, true],
    ['frequency mode only from one byte of 0 or 1', Command.Placeholder, [2], (p: ProtocolParam) => p.lorawan.freq_mode, false],
    ['transparent mode only from exactly one byte', Command.TransparentEnable, [0, 0], (p: ProtocolParam) => p.uart.transparent_enable, true],
    ['a key as lower-case hex', Command.DevAddress, [0xab, 0xcd, 0x01, 0x02], (p: ProtocolParam) => p.lorawan.dev_addr, 'abcd0102'],
    ['a port beyond the list pads it', Command.Baud, [3, 4], (p: ProtocolParam) => p.uart.cfg.map((c) => c.baud), [0, 0, 0, 4]],
    ['a script read keeps zero bytes in hex only', Command.ItermScript, [4, 3, 0x41, 0x42, 0x00], (p: ProtocolParam) => [p.script[3].hex, p.script[3].script], ['414200', 'AB']],
    ['a binary script has no text', Command.ItermScript, [3, 1, 0x01, 0x41], (p: ProtocolParam) => [p.script[1].hex, p.script[1].script], ['0141', '']],
    ['the device slots', 161, [0, 1, 0, 0, 0, 1, ...new Array(24).fill(0)], (p: ProtocolParam) => [p.device_config.slot_mask, p.device_config.slots], [1, [1, 0, 0, 0, 0, 0, 0]]],
    ['a short device slot reply', 161, new Array(29).fill(1), (p: ProtocolParam) => p.device_config.slots, []],
    ['extended frequencies after the EU868 channels', Command.ExtendFreq, [7, 0x18, 0x4f, 0x84, 0xe8, 0x56, 0x84], (p: ProtocolParam) => p.extend.extend_freq, [868100000, 868300000, 868500000, 867100000, 867300000]],
    ['one extended frequency', Command.ExtendFreq, [4, 0x10, 0x27, 0x00], (p: ProtocolParam) => p.extend.extend_freq, [868100000, 868300000, 868500000, 1000000]],
    ['a frequency reply whose first byte is not its length', Command.ExtendFreq, [5, 0x10, 0x27, 0x00], (p: ProtocolParam) => p.extend.extend_freq, []],
    ['a Bluetooth reply', Command.Bluetooth, [3, 0x41, 0x00, 0x42, ...new Array(13).fill(0), 0x03, 0xe8, 0xf6], (p: ProtocolParam) => p.bluetooth, { name: 'AB', broadcast_cycle: 1000, power: -10 }],
    ['a short Bluetooth reply keeps interval and power', Command.Bluetooth, [2, 0x4e, 0x31, ...new Array(12).fill(0)], (p: ProtocolParam) => p.bluetooth, { name: 'N1', broadcast_cycle: 0, power: 0 }],
    ['a 19-byte Bluetooth reply sets the name only', Command.Bluetooth, [2, 0x4e, 0x31, ...new Array(14).fill(0), 0x03, 0xe8], (p: ProtocolParam) => p.bluetooth, { name: 'N1', broadcast_cycle: 0, power: 0 }],
    ['the DTU heartbeat report', Command.ItermHeart, [0, 0, 60, 0xff, 0x38, 0x0e, 0x10, 0, 0, 0, 5, 0, 0, 0, 1], (p: ProtocolParam) => [p.dtu_heartbeat.period, p.dtu_heartbeat.temperature, p.dtu_heartbeat.battery_mv, p.script.slice(0, 3).map((s) => s.is_open)], [60, -200, 3600, [true, false, true]]],
  ])('reads %s', (_name, code, data, read, expected) => {
    const p = device(code === Command.ExtendFreq ? DeviceType.Sht3x : DeviceType.Dtu);
    p.info.region = 5;
    expect(read(decode(code, data, p).param)).toEqual(expected);
  });

  it('creates the slots up to the one a read names, with their defaults', () => {
    const p = decode(Command.ItermSwitch, [2, 1], device(DeviceType.Sht3x)).param;
    expect(p.script.map((s) => [s.port, s.is_open])).toEqual([
      [ScriptPort.LORA, false],
      [ScriptPort.RS485, false],
      [ScriptPort.RS485, true],
    ]);
  });

  it('applies the type defaults only when the type changes', () => {
    const p = device(DeviceType.Sht3x);
    expect(decode(Command.DevType, [DeviceType.Sht3x], p).updates()).toBe(0);
    decode(Command.DevType, [DeviceType.DtuM6], p);
    expect(p.script).toHaveLength(9);
    expect(p.script.map((s) => s.port)).toEqual([ScriptPort.LORA, ...new Array(8).fill(ScriptPort.RS485)]);
    decode(Command.DevType, [DeviceType.RtuK31], p);
    expect([p.script.length, p.script_events.length]).toEqual([9, 5]);
  });

  it('brings a DTU\'s slots into its profile and gives an RTU its triggers', () => {
    const dtu = new ProtocolParam({ script: [new Script({ port: ScriptPort.RS232 }), new Script({ port: ScriptPort.RS232 })] });
    dtu.info.dev_type = DeviceType.DtuM6P;
    applyDeviceTypeDefaults(dtu);
    expect(dtu.script.map((s) => s.port).slice(0, 3)).toEqual([ScriptPort.LORA, ScriptPort.RS485, ScriptPort.RS485]);
    const rtu = device(DeviceType.RtuK32);
    expect([rtu.script.length, rtu.script_events.length, rtu.uart.cfg.length]).toEqual([5, 5, 2]);
    expect(rtu.script_events[4]).toEqual({ enable: false, source_index: 0, change_flags: 1 });
    expect(device(DeviceType.Sht3x).script).toEqual([]);
  });
});

describe('activation back-off forms', () => {
  const reply = (head: number[]) => [...head, ...Array.from({ length: 28 }, (_, i) => i + 1)];

  it.each([
    ['a 16-bit range', [0x00, 0x0a, 0x00, 0x64], 'range-u16', [10, 100]],
    ['another range', [0, 5, 0, 20], 'range-u16', [5, 20]],
    ['a single legacy byte (a > b)', [0x3c, 0, 0, 0], 'legacy-u8', [60, 60]],
    ['a legacy byte of 30', [30, 0, 0, 0], 'legacy-u8', [30, 30]],
    ['a range beyond 36000 is legacy', [0, 1, 0x8c, 0xa1], 'legacy-u8', [0, 0]],
    ['all zero', [0, 0, 0, 0], 'ambiguous', [0, 0]],
  ])('%s', (_name, head, form, range) => {
    const { param } = decode(Command.TimeoutOrder, reply(head));
    expect(timeoutOrderMemo(param)?.form).toBe(form);
    expect([param.timeout.activate_backoff_min, param.timeout.activate_backoff_max]).toEqual(range);
    expect(param.timeout.ref_3).toEqual(Array.from({ length: 28 }, (_, i) => i + 1));
  });

  it('repeats an ambiguous reply whatever was edited', () => {
    const { param } = decode(Command.TimeoutOrder, reply([0, 0, 0, 0]));
    param.timeout.activate_backoff_min = 5;
    param.timeout.activate_backoff_max = 50;
    expect(encode(Command.TimeoutOrder, param)).toEqual(reply([0, 0, 0, 0]));
  });

  it('changes only the first byte of a legacy reply, kept inside 0..60', () => {
    const { param } = decode(Command.TimeoutOrder, reply([30, 0, 0, 0]));
    param.timeout.activate_backoff_min = 90;
    expect(encode(Command.TimeoutOrder, param)).toEqual(reply([60, 0, 0, 0]));
  });

  it('writes a range when nothing was read, max not below min', () => {
    const p = new ProtocolParam();
    Object.assign(p.timeout, { activate_backoff_min: 40000, activate_backoff_max: 10, ref_3: [7, 8] });
    expect(encode(Command.TimeoutOrder, p)).toEqual([0x8c, 0xa0, 0x8c, 0xa0, 7, 8, ...new Array(26).fill(0)]);
  });

  it('keeps the read form for the copy a save works on, and a new read replaces it', () => {
    const { param } = decode(Command.TimeoutOrder, reply([0, 0, 0, 0]));
    const copy = new ProtocolParam(structuredClone({ ...param }));
    copyTimeoutOrderMemo(param, copy);
    expect(encode(Command.TimeoutOrder, copy)).toEqual(reply([0, 0, 0, 0]));
    decode(Command.TimeoutOrder, reply([0, 1, 0, 2]), copy);
    copy.timeout.activate_backoff_min = 3;
    expect(encode(Command.TimeoutOrder, copy).slice(0, 4)).toEqual([0, 3, 0, 3]);
  });
});

describe('sensor replies', () => {
  it('stores the channel of each numbered reply', () => {
    const p = device(DeviceType.Pm2510);
    for (let i = 0; i < 4; i++) decode(Command.UpDown, [DeviceType.Pm2510, ...f32(i * 10), ...f32(-i)], p, i);
    expect(p.sensor.data.map((d) => d.up)).toEqual([0, 10, 20, 30]);
    expect(sensorRecords(p).temp).toEqual({ up: 20, down: -2 });
    expect(sensorRecords(p).humi).toEqual({ up: 30, down: -3 });
  });

  it('prefers the named channel record when writing', () => {
    const p = device(DeviceType.Sht3x);
    p.sensor.data = [Object.assign(p.sensor.data[0] ?? {}, { vtp: 9 }) as never];
    expect(encode(Command.Bias, p, 0)).toEqual([DeviceType.Sht3x, ...f32(9)]);
    sensorRecords(p).temp = { vtp: 2 };
    expect(encode(Command.Bias, p, 0)).toEqual([DeviceType.Sht3x, ...f32(2)]);
    expect(encode(Command.Bias, p, 1)).toEqual([DeviceType.Sht3x, ...f32(0)]);
  });

  it('records a value, its time and the infrared trigger', () => {
    const p = device(DeviceType.InfraredRect);
    decode(Command.SensorData, [DeviceType.InfraredRect, ...f32(0.75)], p);
    expect(p.sensor.data[0].value).toBe(0.75);
    expect(sensorRecords(p).trigger).toEqual({ value: 1 });
    expect(live(p).heartbeat_ts).toBe(NOW);
    decode(Command.SensorData, [DeviceType.InfraredRect, ...f32(0.25)], p);
    expect(sensorRecords(p).trigger).toEqual({ value: 0 });
  });
});

describe('RTU configuration', () => {
  it.each([
    [5, [0, 0, 10]],
    [100000, [0x01, 0x51, 0x80]],
    ['x', [0, 0, 60]],
  ])('heartbeat interval %j is sent within 10 s .. 1 day', (interval, head) => {
    const p = device(DeviceType.RtuK34, (q) => ((q as { heartbeat_interval: unknown }).heartbeat_interval = interval));
    expect(encode(Command.RtuBase, p)).toEqual([...head, 0, 0, 0, 0, 0]);
  });

  it('sends the timer period in whole seconds', () => {
    const p = device(DeviceType.RtuK34);
    decode(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0], p);
    p.relays[0].timer_period_ms = 1500;
    p.relays[0].pulse_ms = -5;
    const payload = encode(Command.RtuRelayGeneral, p, 0);
    expect(payload.slice(4, 6)).toEqual([0, 0]);
    expect(payload.slice(8, 11)).toEqual([0, 0, 2]);
    decode(Command.RtuRelayGeneral, payload, p);
    expect(p.relays[0].timer_period_ms).toBe(2000);
  });

  it('addresses relay n / 4 and rule n % 4 of a linkage write', () => {
    expect(encode(Command.RtuRelayLinkage, device(DeviceType.RtuK34), 6).slice(0, 2)).toEqual([1, 2]);
  });

  it.each([
    [0, 30000, 25000, 20000, 19999],
    [2, 0, 0, 1, 0],
  ])('keeps analog %i limits inside its range on write', (slot, upper, lower, sentUpper, sentLower) => {
    const p = device(DeviceType.RtuK34, (q) => {
      decode(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0], q);
      Object.assign(q.analogs[slot], { upper_limit: upper, lower_limit: lower, hysteresis: 900 });
    });
    const d = encode(Command.RtuAnalog, p, slot);
    const view = new DataView(Uint8Array.from(d).buffer);
    expect([view.getInt32(4), view.getInt32(8), view.getUint16(16)]).toEqual([sentUpper, sentLower, 500]);
  });

  it.each([
    ['a rule from an analog source defaults to a high alarm', Command.RtuRelayLinkage, [0, 0, 1, 2, 0, 1], (p: ProtocolParam) => p.relays[0].rules[0].change_flags, 1],
    ['a rule from a discrete source defaults to both edges', Command.RtuRelayLinkage, [0, 1, 1, 5, 0, 1], (p: ProtocolParam) => p.relays[0].rules[1].change_flags, 3],
    ['analog rule flags are masked', Command.RtuRelayLinkage, [1, 3, 1, 0, 7, 1], (p: ProtocolParam) => p.relays[1].rules[3].change_flags, 3],
    ['analog limits are clamped on read', Command.RtuAnalog, [0, 1, 9, 0, 0, 0, 0x0b, 0xb8, 0, 0, 0x03, 0xe8, 0, 0, 0, 10, 0, 5], (p: ProtocolParam) => [p.analogs[0].upper_limit, p.analogs[0].lower_limit, p.analogs[0].monitor_mode], [4001, 4000, 1]],
    ['a voltage channel upper limit above its range', Command.RtuAnalog, [3, 1, 0, 0, 0, 0, 0x4e, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], (p: ProtocolParam) => p.analogs[3].upper_limit, 10000],
    ['a 12-byte relay reply is ignored', Command.RtuRelayGeneral, [0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0], (p: ProtocolParam) => p.relays[0].enabled, true],
    ['a relay reply for slot 4 is ignored', Command.RtuRelayGeneral, [4, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0], (p: ProtocolParam) => p.relays.map((r) => r.enabled), [true, true, true, true]],
    ['an input reply of 5 bytes is ignored', Command.RtuInput, [0, 0, 1, 1, 0], (p: ProtocolParam) => p.inputs[0], { enabled: true, monitor_mode: 0, change_flags: 3 }],
    ['discrete monitor mode other than 1 is off', Command.RtuInput, [1, 1, 7, 0], (p: ProtocolParam) => p.inputs[1], { enabled: true, monitor_mode: 0, change_flags: 3 }],
  ])('%s', (_name, code, data, read, expected) => {
    const p = device(DeviceType.RtuK34);
    decode(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0], p);
    expect(read(decode(code, data, p).param)).toEqual(expected);
  });
});

describe('RTU write frames', () => {
  const frameOf = (code: number, p: ProtocolParam, index: number) => bytesToHex(build_frame(code, encode(code, p, index)));
  const rtu = (init: (p: ProtocolParam) => void) =>
    device(DeviceType.RtuK34, (p) => {
      decode(Command.RtuBase, [0, 0, 60, 0, 0, 0, 0, 0], p);
      init(p);
    });

  it.each([
    ['heartbeat interval 5 s is raised to 10 s', Command.RtuBase, 0, rtu((p) => (p.heartbeat_interval = 5)), 'CE DE B0 00 00 0A 00 00 00 00 00 BA EC ED'],
    ['heartbeat interval 100000 s is cut to one day', Command.RtuBase, 0, rtu((p) => (p.heartbeat_interval = 100000)), 'CE DE B0 01 51 80 00 00 00 00 00 60 EC ED'],
    ['a heartbeat interval that is no number sends 60 s', Command.RtuBase, 0, rtu((p) => ((p as { heartbeat_interval: unknown }).heartbeat_interval = 'soon')), 'CE DE B0 00 00 3C 00 00 00 00 00 8C EC ED'],
    [
      'output 1 with a 1500 ms pulse-toggle timer, reporting rising edges',
      Command.RtuRelayGeneral,
      1,
      rtu((p) => Object.assign(p.relays[1], { enabled: true, allow_remote_ctrl: false, default_mode: 2, pulse_ms: 500, timer_enabled: true, timer_action: 5, timer_period_ms: 1500, monitor_mode: 1, change_flags: 1 })),
      'CE DE B1 01 01 00 02 01 F4 01 05 00 00 02 01 01 40 EC ED',
    ],
    [
      'output 0 with a 70000 ms pulse and a 20000000 s period sent as the longest each field holds',
      Command.RtuRelayGeneral,
      0,
      rtu((p) => Object.assign(p.relays[0], { pulse_ms: 70000, timer_period_ms: 2e10 })),
      'CE DE B1 00 01 01 00 FF FF 00 00 FF FF FF 00 03 4D EC ED',
    ],
    [
      'linkage rule 2 of output 1 from AV1 with its flags masked to the alarm bits',
      Command.RtuRelayLinkage,
      6,
      rtu((p) => (p.relays[1].rules[2] = { enable: true, source_index: 2, action: 3, change_flags: 6 })),
      'CE DE B2 01 02 01 02 02 03 B3 EC ED',
    ],
    [
      'analog channel 0 with limits 18000 / 5000, delta 250 and hysteresis 900 sent as 500',
      Command.RtuAnalog,
      0,
      rtu((p) => (p.analogs[0] = { enabled: true, upper_limit: 18000, lower_limit: 5000, delta_threshold: 250, hysteresis: 900, monitor_mode: 3 as never })),
      'CE DE B3 00 01 03 00 00 00 46 50 00 00 13 88 00 00 00 FA 01 F4 33 EC ED',
    ],
    ['input 3 reporting falling edges', Command.RtuInput, 3, rtu((p) => (p.inputs[3] = { enabled: true, monitor_mode: 1, change_flags: 2 })), 'CE DE B4 03 01 01 02 B5 EC ED'],
    [
      'script 2 triggered by DI2 on both edges',
      Command.ItermRemoteInoutput,
      2,
      rtu((p) => (p.script_events[2] = { enable: true, source_index: 5, change_flags: 0 })),
      'CE DE 35 02 01 05 00 03 30 EC ED',
    ],
  ])('%s', (_name, code, index, p, frame) => {
    expect(frameOf(code, p, index)).toBe(frame);
  });

  it.each([
    [Command.RtuRelayGeneral, 4],
    [Command.RtuRelayLinkage, 16],
    [Command.RtuAnalog, 7],
    [Command.RtuInput, 4],
    [Command.ItermRemoteInoutput, 5],
  ])('refuses to pack record %i at index %i instead of writing slot 0', (code, index) => {
    expect(() => encode(code, device(DeviceType.RtuK34), index)).toThrow(/does not exist/);
  });

  it.each([
    ['heartbeat read back below the minimum', Command.RtuBase, [0, 0, 5, 0, 0, 0, 0, 0], (p: ProtocolParam) => p.heartbeat_interval, 10],
    ['a trigger reply for slot 9 is ignored', Command.ItermRemoteInoutput, [9, 1, 2, 0, 1], (p: ProtocolParam) => p.script_events.length, 5],
  ])('%s', (_name, code, data, read, expected) => {
    expect(read(decode(code, data, device(DeviceType.RtuK34)).param)).toEqual(expected);
  });
});

describe('link test replies', () => {
  it('takes a LoRaWAN result only while the test runs', () => {
    const p = new ProtocolParam();
    p.link_test.lorawan.status = 'testing';
    const r = decode(Command.Test, [0, 0xb5, 0xff, 0xf9, 7], p);
    expect(p.link_test.lorawan).toMatchObject({ status: 'success', rssi: -75, snr: -7, sf: 7, updated_at: NOW });
    expect(r.infos).toContain('[Handler] Lora test result rssi=-75, snr=-7, sf=7');
    const late = decode(Command.Test, [0, 0xa0, 0xff, 0xf0, 9], p);
    expect(late.warnings).toEqual(['[Handler] Ignore stale Lora test result after test ended']);
    expect(p.link_test.lorawan.rssi).toBe(-75);
  });

  it('reads the old result form and refuses one past the stale guard', () => {
    const p = new ProtocolParam();
    p.link_test.lorawan.status = 'testing';
    const c = context(p, { can_accept_lorawan_link_test_result: () => false });
    commandHandlerRegistry.dispatch(c.ctx, replyCommand(Command.Test, [0xb5, 0xff, 0xf9, 8]));
    expect(c.warnings).toHaveLength(1);
    decode(Command.Test, [0xb5, 0xff, 0xf9, 8], p);
    expect(p.link_test.lorawan).toMatchObject({ rssi: -75, snr: -7, sf: 8 });
  });

  it('walks the script test through its items', () => {
    const p = new ProtocolParam();
    decode(Command.Test, [1, 0, 0, 0, 0xaa], p);
    decode(Command.Test, [1, 1, 1, 0, 0xbb], p);
    decode(Command.Test, [1, 0, 0, 0, 0xcc], p);
    const s = p.link_test.script;
    expect(s.items.map((i) => [i.send, i.visible])).toEqual([
      ['aa', false],
      ['bb', false],
    ]);
    expect(s.status).toBe('testing');
    decode(Command.Test, [1, 0, 0, 1, 0x01, 0x02], p);
    expect(s.items[0]).toMatchObject({ recv: '0102', status: 'success', visible: true, updated_at: NOW, reason: '' });
    // The next item that has run becomes the one under test.
    expect(s.items[1]).toMatchObject({ visible: true, status: 'testing' });
    expect(s.status).toBe('testing');
    decode(Command.Test, [1, 1, 1, 1], p);
    expect(s.items[1]).toMatchObject({ recv: '', status: 'failed', reason: 'no_response', port: 1 });
    expect(s.status).toBe('partial');
  });

  it.each([
    [[], 'idle'],
    [[{ visible: true, status: 'success' }], 'success'],
    [[{ visible: true, status: 'failed' }, { visible: true, status: 'failed' }], 'failed'],
    [[{ visible: true, status: 'success' }, { visible: false, send: 'aa' }], 'testing'],
    [[{ visible: true, status: 'testing' }], 'testing'],
    [[{ visible: false, send: '' }], 'idle'],
  ])('script status of %j is %s', async (items, status) => {
    const { scriptLinkTestStatus } = await import('./codecs');
    expect(scriptLinkTestStatus(items as never)).toBe(status);
  });
});

describe('data reports', () => {
  const rtuPacket = (type: number, length: number) => [type, 0, ...new Array(length - 2).fill(1)];

  it.each([
    ['a length-prefixed full packet', DeviceType.RtuK34, [32, ...rtuPacket(22, 32)], 32, DeviceType.RtuK34],
    ['the same packet without the prefix', DeviceType.RtuK34, rtuPacket(22, 32), 32, DeviceType.RtuK34],
    ['a K31 packet one byte short', DeviceType.RtuK31, rtuPacket(19, 17), 17, DeviceType.RtuK31],
    ['a whole K31 packet', DeviceType.RtuK31, [...rtuPacket(19, 18), 7, 7], 18, DeviceType.RtuK31],
    ['an RTU packet from a device read as a sensor', DeviceType.Sht3x, rtuPacket(20, 32), 32, DeviceType.RtuK32],
    // The length byte 19 is also the K31's type code; the push stays the smoke detector's own.
    ['a smoke push with its length byte', DeviceType.Smoke, [19, 10, 0, 1, 3, ...new Array(15).fill(0)], 20, DeviceType.Smoke],
  ])('%s', (_name, configured, pushed, kept, type) => {
    const p = device(configured);
    decode(Command.DataPush, pushed, p);
    expect(p.any_buffer).toHaveLength(kept);
    expect(p.info.dev_type).toBe(type);
    expect(live(p).heartbeat_ts).toBe(NOW);
  });

  it('switches to the RTU type with its defaults', () => {
    const p = device(DeviceType.Sht3x);
    decode(Command.DataPush, rtuPacket(20, 32), p);
    expect(p.script_events).toHaveLength(5);
  });

  it.each([
    ['a door contact closing', [9, 1, 0], DeviceType.DoorMagnet, 0],
    ['a water leak', [4, 12, 0, 1, 0], DeviceType.WaterLeak, 1],
    ['an infrared float', [7, ...f32(0.6)], DeviceType.InfraredRect, 1],
    ['a short infrared packet', [8, 0, 9, 0], DeviceType.InfraredCircle, 1],
  ])('stores %s as channel 0', (_name, pushed, type, value) => {
    const p = device(type);
    decode(Command.DataPush, pushed, p);
    expect(p.sensor.data[0].value).toBe(value);
  });

  it('applies a sound-light alarm status', () => {
    const p = device(DeviceType.SoundLightAlarm);
    const packet = [54, 1, 0, 1, 1, 0, 2, 1, 0, 0, 0, 0, 1, 1, 200];
    decode(Command.DataPush, [15, ...packet, 0xff], p);
    expect(p.any_buffer).toEqual(packet);
    expect(live(p).sound_light_alarm).toMatchObject({ alarm: 1, battery: 200, channels: { green: { source: 2, actual: 1 } } });
    expect(sensorRecords(p).buzzer).toEqual({ source: 1, actual: 1, value: 1 });
    expect(p.sensor.data[1]).toEqual({ source: 1, value: 0 });
  });

  it('leaves the model alone for a repeated plain push', () => {
    const p = device(DeviceType.Sht3x);
    const first = decode(Command.DataPush, [1, 2, 3], p);
    expect(first.updates()).toBe(1);
    const again = decode(Command.DataPush, [1, 2, 3], p);
    expect(again.updates()).toBe(0);
    expect(again.infos).toEqual(['[Handler] DataPush received, len=3']);
  });

  it('mirrors a confirmed output of the sound-light alarm', () => {
    const p = device(DeviceType.SoundLightAlarm);
    decode(Command.RtuRelayCtrl, [4, 0, 1, 0], p);
    expect(sensorRecords(p).red).toEqual({ actual: 1, value: 1 });
    expect(p.sensor.data[4].value).toBe(1);
    expect(decode(Command.RtuRelayCtrl, [4, 0, 2, 0], p).updates()).toBe(0);
    expect(decode(Command.RtuRelayCtrl, [6, 0, 1, 0], p).updates()).toBe(0);
    const rtu = device(DeviceType.RtuK34);
    expect(decode(Command.RtuRelayCtrl, [0, 0, 1, 0], rtu).updates()).toBe(0);
  });
});

describe('dispatch', () => {
  it('ignores empty data and names codes without a handler', () => {
    const p = new ProtocolParam();
    expect(decode(Command.DevType, [], p).updates()).toBe(0);
    expect(decode(0x22, [1], p).warnings).toEqual(['未知或未实现的指令: 0x22']);
    expect(decode(Command.WakeOrGetConfig, [1, 2], p).warnings).toEqual(['未知或未实现的指令: 0x02']);
    expect(decode(Command.DtuRoundStatus, [1], p).warnings).toEqual(['未知或未实现的指令: 0x3c']);
    for (const code of [Command.Reset, Command.Ota, Command.OtaState]) expect(decode(code, [0], p).warnings).toEqual([]);
  });

  it.each([
    ['a wake answer', [0], [], ['唤醒成功']],
    ['a reply error', [0x17, 0x0e], [[23, 14]], []],
    ['a success is recorded too', [0x11, 0x00], [[17, 0]], []],
    ['a reply without its code', [0x11], [[17, 255]], []],
  ])('routes %s', (_name, data, errors, infos) => {
    const r = decode(Command.Reply, data);
    expect(r.errors).toEqual(errors);
    expect(r.infos).toEqual(infos);
  });

  it('stores nothing for replies that are too short', () => {
    const p = device(DeviceType.Dtu);
    for (const [code, data] of [
      [Command.Window, new Array(11).fill(1)],
      [Command.MulticastCfg, new Array(38).fill(1)],
      [Command.EventOrder, new Array(7).fill(1)],
      [Command.ItermHeart, new Array(14).fill(1)],
      [Command.Period, new Array(6).fill(1)],
      [Command.UpDown, new Array(8).fill(1)],
      [Command.Channel, [1]],
      [Command.TimeoutOrder, [1, 2, 3]],
    ] as [number, number[]][]) {
      expect(decode(code, data, p).updates(), String(code)).toBe(0);
    }
    expect(p.uart.cfg).toEqual([new UartCfg(), new UartCfg()]);
  });
});
