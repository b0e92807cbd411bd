import { describe, expect, it } from 'vitest';
import { Command, DEVICE_CONFIG, DeviceType, MULTICAST_TX_SCHEDULE, ProtocolParam, applyDeviceTypeDefaults, ensureRtuDefaults } from '../../protocol';
import { setByPath } from '@/utils/data-path';
import { collectChanges } from './collectChanges';

/** A read configuration of one device type, the shape the engine leaves after a read. */
function device(type: number, setup: Record<string, unknown> = {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  if ([DeviceType.RtuK31, DeviceType.RtuK34].includes(type)) ensureRtuDefaults(p);
  for (const [path, value] of Object.entries(setup)) setByPath(p, path, value);
  return p;
}

const edit = (old: ProtocolParam, changes: Record<string, unknown>): ProtocolParam => {
  const copy = structuredClone(old);
  for (const [path, value] of Object.entries(changes)) setByPath(copy, path, value);
  return copy;
};

const items = (old: ProtocolParam, changes: Record<string, unknown>) =>
  collectChanges(old, edit(old, changes)).map(({ instr, index, labels }) => (labels ? [instr, index, labels] : [instr, index]));

const range = (n: number) => Array.from({ length: n }, (_, i) => i);

const sht = device(DeviceType.Sht3x, { 'info.region': 2, 'lorawan.multicast.enable': true, 'sensor.temp': { up: 50, down: -10, vtp: 1, k: 1, b: 0 } });
const pm = device(DeviceType.Pm2510, { 'sensor.temp': { up: 50, down: 0, vtp: 1, k: 1, b: 0 } });
const air = device(DeviceType.AirIntegrated, { 'sensor.co2': { up: 1000, down: 0, vtp: 10, k: 1, b: 0 } });
const dtu = device(DeviceType.Dtu);
const m6 = device(DeviceType.DtuM6);

describe('collectChanges', () => {
  it.each<[string, ProtocolParam, Record<string, unknown>, unknown[]]>([
    ['nothing edited', sht, {}, []],
    ['only the form-only cast mode', sht, { 'lorawan.cast_mode': 1 }, []],
    // The region is reached from the overview card and from the LoRaWAN-more dialog.
    ['the region, once with one label', sht, { 'info.region': 5 }, [[Command.Region, 0, ['fields.info.region']]]],
    [
      'both channel bounds, one item with both labels',
      sht,
      { 'lorawan.channel.start': 8, 'lorawan.channel.end': 15 },
      [[Command.Channel, 0, ['fields.lorawan.channel.start', 'fields.lorawan.channel.end']]],
    ],
    ['a window value', sht, { 'lorawan.window.rx2_wait': 900 }, [[Command.Window, 0, ['fields.extend.window.rx2_wait']]]],
    [
      'multicast values share their item; the switch has its own',
      sht,
      { 'lorawan.multicast.id': 3, 'lorawan.multicast.addr': '01020304', 'lorawan.multicast.enable': false },
      [
        [Command.MulticastEnable, 0, ['fields.extend.multicast.enable']],
        [Command.MulticastCfg, 0, ['fields.extend.multicast.id', 'fields.extend.multicast.addr']],
      ],
    ],
    ['one calibration value rewrites it for every channel', pm, { 'sensor.temp.k': 2 }, range(4).map((i) => [Command.Liner, i])],
    ['limits of a seven-channel sensor, each index once', air, { 'sensor.co2.up': 2000, 'sensor.co2.down': 10 }, range(7).map((i) => [Command.UpDown, i])],
    ['a change threshold', pm, { 'sensor.temp.vtp': 3 }, range(4).map((i) => [Command.Bias, i])],
    ['a channel the device type does not have', pm, { 'sensor.light': { up: 5 } }, []],
    ['the second port of a DTU', dtu, { 'uart.cfg[1].baud': 4 }, [[Command.Baud, 1, ['fields.uart.baud']]]],
    ['the second port of an M6, which has one', m6, { 'uart.cfg[1].baud': 4 }, []],
    ['a script slot beyond an M6 profile', m6, { 'script[12].hex': '0103' }, []],
    ['the last script slot of an M6', m6, { 'script[8].hex': '0103' }, [[Command.ItermScript, 8, ['fields.script.script']]]],
    [
      'the heartbeat slot of a DTU',
      dtu,
      { 'script[0].period': 300 },
      [[Command.ItermPeriod, 0, ['fields.script.heartbeat_period']]],
    ],
    ['the buzzer slot of a water-leak sensor', device(DeviceType.WaterLeak), { 'device_config.slots[0]': 1 }, [[DEVICE_CONFIG, 0, ['fields.sensor.water_leak_beep_enabled']]]],
    // The debug labels depend on the device type, so they name no fixed key.
    ['both debug switches, one item', sht, { 'info.debug.state0': true, 'info.debug.state1': true }, [[Command.Debug, 0]]],
    ['a value removed from the edited copy', sht, { 'bluetooth.name': undefined }, [[Command.Bluetooth, 0, ['fields.bluetooth.name']]]],
  ])('%s', (_name, old, changes, expected) => {
    expect(items(old, changes)).toEqual(expected);
  });

  it('keeps the order of first addition: overview, then the registry groups', () => {
    const result = items(sht, { 'bluetooth.power': 3, 'lorawan.adr': true, 'info.region': 8, 'bluetooth.name': 'x' });
    expect(result.map(([instr]) => instr)).toEqual([Command.Region, Command.Adr, Command.Bluetooth]);
  });

  it.each([
    ['5', false],
    ['5.9', false],
    ['6', true],
    ['6.1', true],
  ])('writes the multicast uplink delay only from protocol 6 on (%s)', (protocol, written) => {
    const old = device(DeviceType.Sht3x, { 'info.version.protocol': protocol });
    const result = items(old, { 'lorawan.multicast.tx_schedule.delay_ms': 500 });
    expect(result).toEqual(written ? [[MULTICAST_TX_SCHEDULE, 0, ['fields.extend.multicast.tx_delay_ms']]] : []);
  });

  it('takes the device type of the read record when the edited one has none', () => {
    const edited = edit(pm, { 'sensor.temp.b': 1 });
    (edited.info as { dev_type?: number }).dev_type = undefined;
    expect(collectChanges(pm, edited).map((i) => [i.instr, i.index])).toEqual(range(4).map((i) => [Command.Liner, i]));
  });

  it('compares against an empty record when nothing was read', () => {
    const edited = device(DeviceType.Sht3x, { 'lorawan.dev_eui': '0011223344556677' });
    expect(collectChanges(null, edited).map((i) => i.instr)).toContain(Command.DevEui);
  });
});

describe('collectChanges: DTU collection plans', () => {
  const task = { id: 1, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 2, timeout_ms: 1000 };
  const capable = device(DeviceType.Dtu, {
    'info.version.protocol': '7',
    'dtu_round_capabilities.version': 3,
    'dtu_round_capabilities.header_len': 4,
    'dtu_round.tasks': [task],
    'dtu_round.revision': 9,
  });

  it.each<[string, ProtocolParam, Record<string, unknown>, unknown[]]>([
    ['a new plan on a capable device', capable, { 'dtu_round.period_s': 120 }, [[Command.DtuRoundControl, 0, ['dtuRound.title']]]],
    ['only the revision differs', capable, { 'dtu_round.revision': 10 }, []],
    ['the read record lacks confirmed capabilities', device(DeviceType.Dtu, { 'info.version.protocol': '7' }), { 'dtu_round.mode': 1 }, []],
    ['a dotted protocol version', device(DeviceType.Dtu, { 'info.version.protocol': '7.1', 'dtu_round_capabilities.version': 3, 'dtu_round_capabilities.header_len': 4 }), { 'dtu_round.mode': 1 }, []],
  ])('%s', (_name, old, changes, expected) => {
    expect(items(old, changes)).toEqual(expected);
  });
});

describe('collectChanges: RTU records', () => {
  const k31 = device(DeviceType.RtuK31); // outputs 0-1, analogs 0 and 2, inputs 0-1
  const k34 = device(DeviceType.RtuK34);

  it.each<[string, ProtocolParam, Record<string, unknown>, unknown[]]>([
    ['the heartbeat interval', k34, { heartbeat_interval: 120 }, [[Command.RtuBase, 0]]],
    ['a general relay value', k34, { 'relays[3].pulse_ms': 2500 }, [[Command.RtuRelayGeneral, 3]]],
    ['one linkage rule', k34, { 'relays[1].rules[2].action': 1 }, [[Command.RtuRelayLinkage, 6]]],
    ['an output the profile lacks', k31, { 'relays[2].enabled': false }, []],
    ['an analog input the profile lacks', k31, { 'analogs[1].hysteresis': 9 }, []],
    ['an analog input of the profile', k31, { 'analogs[2].hysteresis': 9 }, [[Command.RtuAnalog, 2]]],
    // Zero change flags mean both edges, as 3 does.
    ['change flags that mean the same', k34, { 'inputs[0].change_flags': 0 }, []],
    ['an analog limit clamped to the same value', k34, { 'analogs[0].upper_limit': 99999 }, []],
    ['a script slot', k34, { 'script[3].period': 30, 'script[3].hex': '0A0B' }, [[Command.ItermPeriod, 3], [Command.ItermScript, 3]]],
    ['a script trigger', k34, { 'script_events[2].enable': true }, [[Command.ItermRemoteInoutput, 2]]],
  ])('%s', (_name, old, changes, expected) => {
    expect(items(old, changes)).toEqual(expected);
  });
});
