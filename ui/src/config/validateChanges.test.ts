import { beforeEach, describe, expect, it } from 'vitest';
import { Command, DeviceType, ProtocolParam, applyDeviceTypeDefaults } from '../../protocol';
import { setLang, t } from '@/i18n';
import { setByPath } from '@/utils/data-path';
import { collectChanges } from './collectChanges';
import { describeChangeProblems, validateChanges } from './validateChanges';

function device(type: number, setup: Record<string, unknown> = {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  const values: Record<string, unknown> = {
    'lorawan.app_key': '00112233445566778899aabbccddeeff',
    'lorawan.dev_eui': '0011223344556677',
    'lorawan.window': { rx1_delay: 1000, rx1_wait: 900, rx2_delay: 2000, rx2_wait: 900 },
    'bluetooth.broadcast_cycle': 1000,
    'uart.wait_delay': 100,
    ...setup,
  };
  for (const [path, value] of Object.entries(values)) setByPath(p, path, value);
  return p;
}

/** Collects the items of the edit, then checks them the way a save does. */
function problems(old: ProtocolParam, changes: Record<string, unknown>) {
  const edited = structuredClone(old);
  for (const [path, value] of Object.entries(changes)) setByPath(edited, path, value);
  return validateChanges(collectChanges(old, edited), edited, old).map(({ key, reason, size, max }) => ({
    key,
    reason,
    ...(size !== undefined ? { size } : {}),
    ...(max !== undefined ? { max } : {}),
  }));
}

const sht = device(DeviceType.Sht3x, { 'info.region': 2, 'sensor.temp': { up: 50, down: -10, vtp: 1, k: 1, b: 0 }, 'sensor.humi': { up: 90, down: 10, vtp: 5, k: 1, b: 0 } });
const dtu = device(DeviceType.Dtu, { 'script[1]': { script: '', hex: '0103', is_open: true, period: 60, port: 0 } });
const chinese = '蓝牙名称测试呀'; // seven characters, 21 bytes

describe('validateChanges', () => {
  it.each<[string, ProtocolParam, Record<string, unknown>, unknown[]]>([
    ['a valid edit', sht, { 'lorawan.sf': 9, 'lorawan.channel.start': 8 }, []],
    ['a key one byte short', sht, { 'lorawan.app_key': '00112233445566778899aabbccddee' }, [{ key: 'app_key', reason: 'hex-length', size: 16 }]],
    ['a key with a letter that is no hex digit', sht, { 'lorawan.dev_eui': '001122334455667g' }, [{ key: 'dev_eui', reason: 'hex-invalid', size: 8 }]],
    ['an odd digit count', sht, { 'lorawan.dev_eui': '001122334455667' }, [{ key: 'dev_eui', reason: 'hex-odd', size: 8 }]],
    // The device never reported multicast keys; the item would pack the empty ones.
    [
      'an unset value packed beside the edited one',
      sht,
      { 'lorawan.multicast.id': 3 },
      [
        { key: 'multicast_addr', reason: 'hex-length', size: 4 },
        { key: 'multicast_appskey', reason: 'hex-length', size: 16 },
        { key: 'multicast_nwskey', reason: 'hex-length', size: 16 },
      ],
    ],
    ['a channel above its range', sht, { 'lorawan.channel.end': 97 }, [{ key: 'end', reason: 'above-max', max: 96 }]],
    // A reported value beside the edited one is the device's own; only what packs is checked.
    ['an out-of-range value the device reported', device(DeviceType.Sht3x, { 'lorawan.channel.end': 120 }), { 'lorawan.channel.start': 3 }, []],
    ['a collection delay past its 15 s, though two bytes would hold it', device(DeviceType.Dtu), { 'uart.wait_delay': 15001 }, [{ key: 'wait_delay', reason: 'above-max', max: 15000 }]],
    // The device cuts a collect period to the send period; the save names it instead.
    ['a collect period past the send period', device(DeviceType.Sht3x, { 'sensor.send_period': 60, 'sensor.collect_period': 30 }), { 'sensor.collect_period': 120 }, [{ key: 'collect_period', reason: 'above-max', max: 60 }]],
    ['a send period lowered under the collect period', device(DeviceType.Sht3x, { 'sensor.send_period': 600, 'sensor.collect_period': 300 }), { 'sensor.send_period': 100 }, [{ key: 'collect_period', reason: 'above-max', max: 100 }]],
    ['a collect period equal to the send period', device(DeviceType.Sht3x, { 'sensor.send_period': 600, 'sensor.collect_period': 300 }), { 'sensor.collect_period': 600 }, []],
    ['a power wait under its 20 ms', device(DeviceType.Dtu), { 'uart.power_wait_time': 19 }, [{ key: 'power_wait_time', reason: 'below-min', max: 60000 }]],
    ['a name beyond 16 bytes', sht, { 'bluetooth.name': chinese }, [{ key: 'name', reason: 'too-long', size: 16 }]],
    ['a name of 16 bytes', sht, { 'bluetooth.name': '蓝牙名称a' }, []],
    ['an interval that is no option', sht, { 'bluetooth.broadcast_cycle': 300 }, [{ key: 'broadcast_cycle', reason: 'not-an-option' }]],
    ['a spreading factor the region lacks', device(DeviceType.Sht3x, { 'info.region': 8 }), { 'lorawan.sf': 12 }, [{ key: 'sf', reason: 'not-an-option' }]],
    ['the inactive SF12 at DR8 the plan lists', device(DeviceType.Sht3x, { 'info.region': 1 }), { 'lorawan.sf': 140 }, []],
    ['an RX2 channel in a region without RX2 channels', device(DeviceType.Sht3x, { 'info.region': 18 }), { 'lorawan.rx2.channel': 2 }, []],
    // The LoRaWAN-more dialog offers four of the regions; the overview card all of them.
    ['a region outside the dialog choice', sht, { 'info.region': 7 }, []],
    ['a region that is no code', sht, { 'info.region': 11 }, [{ key: 'region', reason: 'not-an-option' }]],
    ['a sensor limit above the channel range', sht, { 'sensor.temp.up': 200 }, [{ key: 'temp.up', reason: 'above-max', max: 125 }]],
    ['a calibration slope that is no number', sht, { 'sensor.humi.k': Number.NaN }, [{ key: 'humi.k', reason: 'not-a-number' }]],
    ['a period removed from the edited copy', sht, { 'sensor.send_period': undefined }, [{ key: 'send_period', reason: 'missing' }]],
    ['a switch that is no boolean', sht, { 'lorawan.adr': 'yes' }, [{ key: 'adr', reason: 'not-a-switch' }]],
    ['a script payload over 40 bytes', dtu, { 'script[1].hex': '01'.repeat(41) }, [{ key: 'script', reason: 'too-long', size: 40 }]],
    ['a script payload of 40 bytes', dtu, { 'script[1].hex': '01'.repeat(40) }, []],
    ['a script text over 40 bytes', dtu, { 'script[1].hex': '', 'script[1].script': 'x'.repeat(41) }, [{ key: 'script', reason: 'too-long', size: 40 }]],
    ['half a byte of script hex', dtu, { 'script[1].hex': '010' }, [{ key: 'script', reason: 'hex-odd' }]],
  ])('%s', (_name, old, changes, expected) => {
    expect(problems(old, changes)).toEqual(expected);
  });

  it('names the item of each problem and checks nothing for items no field describes', () => {
    const edited = structuredClone(sht);
    edited.lorawan.app_key = 'abc';
    const result = validateChanges([{ instr: Command.RtuBase, index: 0 }, { instr: Command.AppKey, index: 0 }], edited, sht);
    expect(result).toMatchObject([{ instr: Command.AppKey, index: 0, path: 'lorawan.app_key', label: 'fields.lorawan.app_key', reason: 'hex-odd' }]);
  });

  it('checks every value fully without a read record', () => {
    const edited = device(DeviceType.Sht3x, { 'lorawan.channel.end': 120 });
    expect(validateChanges([{ instr: Command.Channel, index: 0 }], edited).map((p) => p.reason)).toEqual(['above-max']);
  });
});

describe('describeChangeProblems', () => {
  beforeEach(() => setLang('en'));

  const problem = (changes: Record<string, unknown>) => {
    const edited = structuredClone(sht);
    for (const [path, value] of Object.entries(changes)) setByPath(edited, path, value);
    return validateChanges(collectChanges(sht, edited), edited, sht);
  };

  it.each([
    [{}, null],
    [{ 'lorawan.app_key': '0011' }, 'Application Key (AppKey) (Must be exactly 16 bytes of HEX)'],
    [{ 'lorawan.channel.end': 200 }, 'End Channel (Out of range)'],
    [
      { 'lorawan.channel.end': 200, 'bluetooth.broadcast_cycle': 7 },
      'These settings were not saved: End Channel (Out of range)、Advertising Interval (The parameter is invalid or cannot be changed now)',
    ],
  ])('%j', (changes, expected) => {
    expect(describeChangeProblems(problem(changes), t)).toBe(expected);
  });
});
