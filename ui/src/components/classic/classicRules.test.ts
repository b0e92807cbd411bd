import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../../protocol';
import { FieldRegistry } from '@/config';
import {
  batteryIcon,
  channelsAfterStart,
  classicChannelCount,
  classicFieldTable,
  hexDigitsOnly,
  isChannelInRange,
  isHexOfLength,
  isPathChanged,
  keyFieldsFor,
  keysLocked,
  regionLabelKey,
  sensorLayout,
} from './classicRules';

describe('classic view rules', () => {
  it.each<[string, number, number, { start: number; end?: number }]>([
    ['start 9 of 96 channels: end of its block', 9, 96, { start: 9, end: 15 }],
    ['start 10 of 96', 10, 96, { start: 10, end: 15 }],
    ['start 0 of 8', 0, 8, { start: 0, end: 7 }],
    ['start 8 of 10: the block stops at the plan', 8, 10, { start: 8, end: 9 }],
    ['the last of two channels', 1, 2, { start: 1, end: 1 }],
    ['beyond a two-channel plan', 3, 2, { start: 1, end: 1 }],
    ['a one-channel plan', 0, 1, { start: 0, end: 0 }],
    // A region without a channel list: no end is set at all, never a negative one.
    ['no channel list', 5, 0, { start: 5 }],
    ['no channel list, start 0', 0, 0, { start: 0 }],
  ])('channel range: %s', (_name, start, count, expected) => {
    expect(channelsAfterStart(start, count)).toEqual(expected);
  });

  it.each<[string, object, number]>([
    ['a 96-channel region', { info: { region: 2 } }, 96],
    ['a two-channel AS923 variant', { info: { region: 16 } }, 2],
    ['the extended frequency list first', { info: { region: 2 }, extend: { extend_freq: [1, 2, 3] } }, 3],
    ['an empty extended list falls back to the plan', { info: { region: 5 }, extend: { extend_freq: [] } }, 3],
    ['a region without a plan', { info: { region: 18 } }, 0],
    ['no region', {}, 0],
  ])('channel count of %s', (_name, config, count) => {
    expect(classicChannelCount(config)).toBe(count);
  });

  it.each<[unknown, number, boolean]>([
    [0, 2, true],
    [1, 2, true],
    [2, 2, false],
    [-1, 8, false],
    [1.5, 8, false],
    ['3', 8, false],
    [0, 0, false],
  ])('channel %s of %s is in range: %s', (value, count, ok) => {
    expect(isChannelInRange(value, count)).toBe(ok);
  });

  it.each<[unknown, number, boolean]>([
    ['', 8, true],
    [undefined, 8, true],
    ['0011aaFF', 8, true],
    ['0011aaF', 8, false],
    ['0011aaFF00', 8, false],
    ['0011aaGG', 8, false],
    ['00112233445566778899aabbccddeeff', 32, true],
  ])('hex %s of length %s is valid: %s', (text, length, ok) => {
    expect(isHexOfLength(text, length)).toBe(ok);
  });

  it('keeps hex digits only, upper case, within the length', () => {
    expect(hexDigitsOnly('01:ab-cd ef zz 99', 8)).toBe('01ABCDEF');
  });

  it.each<[string, object, string[], boolean]>([
    ['ABP', { lorawan: { activate: false } }, ['lorawan.dev_addr', 'lorawan.dev_eui', 'lorawan.app_eui', 'lorawan.app_s_key', 'lorawan.nw_s_key'], false],
    ['OTAA', { lorawan: { activate: true } }, ['lorawan.dev_addr', 'lorawan.dev_eui', 'lorawan.app_eui', 'lorawan.app_key'], false],
    ['OTAA with hot load', { lorawan: { activate: true }, extend: { hot_load: true } }, ['lorawan.dev_addr', 'lorawan.dev_eui', 'lorawan.app_eui', 'lorawan.app_key'], true],
    ['ABP with hot load', { lorawan: { activate: false }, extend: { hot_load: true } }, ['lorawan.dev_addr', 'lorawan.dev_eui', 'lorawan.app_eui', 'lorawan.app_s_key', 'lorawan.nw_s_key'], false],
  ])('key fields under %s', (_name, config, paths, locked) => {
    expect(keyFieldsFor(config).map((k) => k.path)).toEqual(paths);
    expect(keysLocked(config)).toBe(locked);
  });

  it.each<[unknown, string, string]>([
    [4, 'battery_std', 'positive'],
    [3, 'battery_6_bar', 'positive'],
    [2, 'battery_5_bar', 'positive'],
    [1, 'battery_3_bar', 'positive'],
    [0, 'battery_1_bar', 'negative'],
    [undefined, 'battery_1_bar', 'negative'],
  ])('battery level %s', (level, icon, color) => {
    expect(batteryIcon(level)).toEqual({ icon, color });
  });

  it('names known regions only', () => {
    expect(regionLabelKey(2)).toBe('options.region_2');
    expect(regionLabelKey(77)).toBeUndefined();
  });

  it('compares values as JSON', () => {
    expect(isPathChanged({ a: { b: [1] } }, { a: { b: [1] } }, 'a.b')).toBe(false);
    expect(isPathChanged({ a: { b: [1, 2] } }, { a: { b: [1] } }, 'a.b')).toBe(true);
    expect(isPathChanged({ a: 1 }, null, 'b')).toBe(false);
  });

  it('works from the registry without the values it does not show', () => {
    const table = classicFieldTable(FieldRegistry);
    expect(Object.keys(table)).toEqual(['lorawanKey', 'lorawanBase', 'lorawanMore', 'lorawanMulticast', 'uart', 'collect_time', 'debug', 'sensor']);
    expect(table.lorawanMore.bw).toBeUndefined();
    expect(table.lorawanMore.lora_freq).toBeUndefined();
    expect(table.lorawanMore.adr).toBeDefined();
    expect(table.lorawanMulticast.multicast_tx_delay_ms).toBeUndefined();
    expect(FieldRegistry.lorawanMore.bw).toBeDefined();
  });

  it('lays out a sensor: periods, one block per channel with its reading, visible switches', () => {
    const layout = sensorLayout(FieldRegistry.sensor, {}, DeviceType.Sht3x)!;
    expect(layout.periods.map((e) => [e.path, e.unit])).toEqual([
      ['sensor.send_period', 's'],
      ['sensor.collect_period', 's'],
    ]);
    expect(layout.channels.map((b) => b.key)).toEqual(['temp', 'humi']);
    expect(layout.channels[0].entries.map((e) => [e.key, e.unit, e.readonly])).toEqual([
      ['up', '°C', false],
      ['down', '°C', false],
      ['k', '°C', false],
      ['b', '°C', false],
      ['vtp', '°C', false],
      ['value', '°C', true],
    ]);
    expect(layout.switches).toEqual([]);
    expect(sensorLayout(FieldRegistry.sensor, {}, DeviceType.WaterLeak)!.switches.map((e) => e.path)).toEqual(['device_config.slots[0]']);
  });

  it.each([
    ['a DTU', DeviceType.Dtu],
    ['an RTU', DeviceType.RtuK34],
    ['a type without a table', 200],
  ])('gives %s no sensor layout', (_name, type) => {
    expect(sensorLayout(FieldRegistry.sensor, {}, type)).toBeNull();
  });
});
