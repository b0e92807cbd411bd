import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../protocol';
import en from '@/i18n/locales/en.json';
import { buildDataPanel, buildOverviewCard, type PanelItem } from './liveData';

type Tree = { [k: string]: string | Tree };
// The English catalogue, as the page's lookup gives it: a missing key falls back.
const english = (key: string, fallback: string) => {
  const text = key.split('.').reduce<string | Tree | undefined>((node, k) => (typeof node === 'object' ? node[k] : undefined), en as Tree);
  return typeof text === 'string' ? text : fallback;
};
const untranslated = (_key: string, fallback: string) => fallback;

const panel = (deviceType: number, anyBuffer: unknown, sensor: unknown = {}, translate = english) =>
  buildDataPanel({ deviceType, sensor, anyBuffer, translate });
const rows = (items: PanelItem[]) => items.map((i) => [i.key, i.value, i.tone ?? '', i.hex ?? '']);

describe('buildDataPanel for packet devices', () => {
  const SMOKE_ROWS = [
    ['devType', '烟雾', '', '0A'],
    ['packetType', 'Heartbeat', '', '00'],
    ['trigger', 'Alarm!', 'warn', '01'],
    ['battery', '75%', '', '03'],
  ];

  it.each([
    ['a smoke heartbeat', [10, 0, 1, 3]],
    ['the same behind its length byte', [4, 10, 0, 1, 3]],
    ['the same as a byte array', Uint8Array.from([10, 0, 1, 3])],
  ])('lays out %s with every byte explained', (_name, report) => {
    const { variant, items } = panel(DeviceType.Smoke, report);
    expect(variant).toBe('status');
    expect(rows(items)).toEqual(SMOKE_ROWS);
    expect(items.find((i) => i.key === 'trigger')).toMatchObject({ label: 'Smoke Alarm', size: 1, tooltip: '0x00 = Normal\n0x01 = Alarm!' });
  });

  it('reads nothing from a report of another device but still shows the bytes where its fields would sit', () => {
    expect(rows(panel(DeviceType.Smoke, [0x05, 1, 3]).items)).toEqual([
      ['devType', '烟雾', '', '0A'],
      ['packetType', '--', '', ''],
      ['trigger', '--', '', '05'],
      ['battery', '--', '', '01'],
      ['reserved_2', '--', '', '03'],
    ]);
  });

  it('lists the bytes no field explains as reserved', () => {
    const { items } = panel(DeviceType.Sos, [52, 1, 2, 1, 1, 4, 0xaa, 0xbb]);
    expect(rows(items)).toEqual([
      ['devType', 'SOS', '', '34'],
      ['packetType', 'Alarm Packet', '', '01'],
      ['mode', 'Mode 3', '', '02'],
      ['alarm_status', 'Alarm!', 'warn', '01'],
      ['key_status', 'SOS Key', '', '01'],
      ['battery', '100%', '', '04'],
      ['reserved_6', '--', '', 'AA'],
      ['reserved_7', '--', '', 'BB'],
    ]);
    expect(items[1].tooltip).toBe('0x00 = Heartbeat\n0x01 = Alarm Packet');
  });

  it('names coded values from the sensor mirror for a door contact, without bytes', () => {
    const { items } = panel(DeviceType.DoorMagnet, [9, 0, 1], { door_status: { value: 1 } });
    expect(items.find((i) => i.key === 'door_status')).toEqual({ key: 'door_status', label: 'Door Status', value: 'Open', tone: 'warn', tooltip: '0x00 = Closed\n0x01 = Open' });
  });

  it('shows an RTU from its status packet, with no header or reserved rows, and "--" where the packet fails', () => {
    // K31: analogs 0 and 2, inputs 0 and 1, two 12 V outputs, then the supply voltage.
    const packet = [19, 0, 0, 0x01, 0xf4, 0, 0x0b, 0xb8, 0, 1, 0, 0, 0, 1, 0, 0, 0x04, 0xb0];
    const { variant, items } = panel(DeviceType.RtuK31, packet);
    expect(variant).toBe('status');
    expect(items.map((i) => [i.key, i.label, i.value, i.unit ?? '', i.hex])).toEqual([
      ['current1', 'Current 1', 500, 'uA', '01 F4'],
      ['voltage1', 'Voltage 1', 3000, 'mV', '0B B8'],
      ['di1', 'Digital Input 1', 'Open', '', '01'],
      ['di2', 'Digital Input 2', 'Closed', '', '00'],
      ['relay1', 'Voltage Output 1', 'Output On', '', '01'],
      ['relay2', 'Voltage Output 2', 'No Output', '', '00'],
      ['inner_voltage', 'Supply Voltage', 1200, 'mV', '04 B0'],
    ]);
    const short = panel(DeviceType.RtuK31, packet.slice(0, 10), {}, untranslated);
    expect(short.items.map((i) => [i.label, i.value])).toContainEqual(['电流1', '--']);
    expect(short.items.some((i) => i.key === 'devType' || i.key.startsWith('reserved_'))).toBe(false);
  });

  it('shows an empty report as items without header rows', () => {
    const { items } = panel(DeviceType.Smoke, []);
    expect(rows(items)).toEqual([
      ['trigger', '--', '', ''],
      ['battery', '--', '', ''],
    ]);
  });
});

describe('buildDataPanel for sensors', () => {
  it.each([
    ['a record value', { temp: { value: 23.456 } }, [['temp', 'Temperature', '23.46', '°C'], ['humi', 'Humidity', '--', '']]],
    ['bare numbers and texts', { temp: 21, humi: 'n/a' }, [['temp', 'Temperature', 21, '°C'], ['humi', 'Humidity', 'n/a', '%']]],
    ['a cleared value', { temp: { value: null }, humi: { up: 90 } }, [['temp', 'Temperature', '--', ''], ['humi', 'Humidity', '--', '']]],
  ])('reads an Sht3x from the mirror: %s', (_name, sensor, expected) => {
    const { variant, items } = panel(DeviceType.Sht3x, [1, 0, 0xff, 0xff], sensor);
    expect(variant).toBe('sensor');
    expect(items.map((i) => [i.key, i.label, i.value, i.unit ?? ''])).toEqual(expected);
    expect(items.every((i) => i.hex === undefined && i.size === undefined)).toBe(true);
  });

  it('labels values that have no key by their fallback in every language', () => {
    const { items } = panel(DeviceType.AirIntegrated, [], { tvoc: { value: 0.5 } });
    expect(items.map((i) => i.label)).toEqual(['Temperature', 'Humidity', 'TVOC', 'Pressure', 'CO2', 'PM2.5', 'HCHO']);
    expect(items[2]).toMatchObject({ value: '0.50', unit: 'ppm' });
  });

  it.each([DeviceType.Fan, DeviceType.At, DeviceType.Dtu, 99])('gives the empty panel for type %i', (type) => {
    expect(panel(type, [type, 0, 1])).toEqual({ variant: 'empty', items: [] });
  });

  it('falls back when the lookup throws', () => {
    const broken = () => {
      throw new Error('no catalogue');
    };
    expect(panel(DeviceType.Smoke, [10, 0, 0, 1], {}, broken).items.map((i) => i.label)).toEqual(['设备类型', '包类型', 'Smoke Alarm', 'Battery']);
  });
});

describe('buildOverviewCard', () => {
  it.each([
    [34, 2.6, 'CN470B', 3, 75, '#34C759'],
    [99, 4, '--', 4, 100, '#00A86B'],
    [5, 5, 'EU868', 4, 100, '#00A86B'],
    ['x', 'x', 'AS923-1', 0, 0, '#FF3B30'],
    [1, -1, 'AU915', 0, 0, '#FF3B30'],
    [2, '1', 'CN470', 1, 25, '#FF9500'],
  ])('region %s, battery %s', (region, batteryLevel, regionLabel, level, percent, color) => {
    expect(buildOverviewCard({ region, batteryLevel, translate: english })).toEqual({ regionLabel, batteryLevel: level, batteryPercent: percent, batteryColor: color });
  });

  it('shows the key of a region that has no text', () => {
    expect(buildOverviewCard({ region: 5, batteryLevel: 2, translate: untranslated }).regionLabel).toBe('options.region_5');
  });
});
