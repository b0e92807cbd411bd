import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../../protocol';
import type { PanelItem } from '@/config/liveData';
import {
  MAPPING_UNSEEN_TEXT,
  SENSOR_ICON_NAMES,
  alarmAction,
  alarmChannelRows,
  freshnessText,
  presentationMode,
  rangeState,
  sensorCardItems,
  statusTile,
} from './liveRules';

const NOW = 1_700_000_000_000;

describe('freshnessText', () => {
  it.each([
    ['heartbeats off wins over everything', { nextHeartbeatStatus: 'disabled', nextHeartbeatAt: NOW + 5000, lastHeartbeatTs: NOW }, 'Off'],
    ['a countdown rounds up', { nextHeartbeatStatus: 'scheduled', nextHeartbeatAt: NOW + 4001, lastHeartbeatTs: NOW - 1000 }, '5s'],
    ['an unknown next time', { nextHeartbeatStatus: 'unknown', lastHeartbeatTs: NOW - 5000 }, '--'],
    ['no heartbeat seen', { nextHeartbeatStatus: 'scheduled', lastHeartbeatTs: 0 }, '--'],
    ['seconds', { nextHeartbeatStatus: 'scheduled', nextHeartbeatAt: NOW - 1, lastHeartbeatTs: NOW - 59_999 }, '59s'],
    ['minutes', { nextHeartbeatStatus: 'scheduled', lastHeartbeatTs: NOW - 60_000 }, '1m'],
    ['hours', { nextHeartbeatStatus: 'scheduled', lastHeartbeatTs: NOW - 7_300_000 }, '2h'],
  ])('%s', (_name, input, expected) => {
    expect(freshnessText({ now: NOW, disabledText: 'Off', ...input })).toBe(expected);
  });

  it('gives the mapping card its own text before the first heartbeat, but not for an unknown status', () => {
    expect(freshnessText({ now: NOW, disabledText: 'Off', nextHeartbeatStatus: 'scheduled', unseenText: MAPPING_UNSEEN_TEXT })).toBe('12s');
    expect(freshnessText({ now: NOW, disabledText: 'Off', nextHeartbeatStatus: 'unknown', unseenText: MAPPING_UNSEEN_TEXT })).toBe('--');
  });
});

const item = (key: string, value: string | number, tone?: 'ok' | 'warn'): PanelItem => ({ key, label: key, value, ...(tone ? { tone } : {}) });

describe('sensor card presentation', () => {
  it('drops battery, header and reserved rows', () => {
    const items = [item('devType', 'x'), item('packetType', 'x'), item('trigger', 'x'), item('battery', 'x'), item('reserved_4', '--')];
    expect(sensorCardItems({ variant: 'status', items }).map((i) => i.key)).toEqual(['trigger']);
  });

  it.each([
    ['status', 1, 'status'],
    ['status', 2, 'focus'],
    ['sensor', 1, 'focus'],
    ['sensor', 2, 'focus'],
    ['sensor', 3, 'grid'],
    ['status', 4, 'grid'],
    ['sensor', 0, null],
  ] as const)('a %s panel of %i items is shown as %s', (variant, count, mode) => {
    expect(presentationMode(variant, count)).toBe(mode);
  });

  it.each([
    [DeviceType.Smoke, item('trigger', 'Alarm!', 'warn'), { icon: 'smoke-alarm', tone: 'warn', labelKey: 'fields.sensor_values.smoke_detected' }],
    [DeviceType.WaterLeak, item('trigger', 'Normal', 'ok'), { icon: 'water-leak-normal', tone: 'ok', labelKey: 'fields.sensor_values.no_water_leak' }],
    [DeviceType.DoorMagnet, item('door_status', 'Open', 'warn'), { icon: 'door-open', tone: 'warn', labelKey: null }],
    [DeviceType.Fan, item('x', 3), { icon: 'fan', tone: 'ok', labelKey: null }],
    [DeviceType.Ch2o, item('x', '--'), { icon: 'help', tone: null, labelKey: null }],
    [DeviceType.Ch2o, item('x', 1, 'warn'), { icon: 'alarm', tone: 'warn', labelKey: null }],
  ])('the status tile of type %i', (type, it_, expected) => {
    expect(statusTile(type, it_)).toEqual(expected);
  });

  it.each([
    ['inside the limits', 15, { up: 30, down: 10 }, { tone: 'ok', key: 'fields.sensor_values.normal' }],
    ['above', 31, { up: 30, down: 10 }, { tone: 'warn', key: 'fields.sensor_values.above_upper_limit' }],
    ['below', '9.5', { up: 30, down: 10 }, { tone: 'warn', key: 'fields.sensor_values.below_lower_limit' }],
    ['limits the wrong way round', 15, { up: 10, down: 20 }, { tone: 'muted', key: 'fields.sensor_values.range_not_configured' }],
    ['a missing limit', 15, { up: 10 }, { tone: 'muted', key: 'fields.sensor_values.range_not_configured' }],
    ['no reading', '--', { up: 30, down: 10 }, null],
    ['a bare mirror value', 15, 15, null],
  ])('range state %s', (_name, value, entry, expected) => {
    expect(rangeState(value, entry)).toEqual(expected);
  });

  it('has a picture for every name it asks for', () => {
    const publicDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../../public/sensor-icons');
    expect(SENSOR_ICON_NAMES.filter((n) => !existsSync(resolve(publicDir, `${n}.svg`)))).toEqual([]);
  });
});

describe('sound-light alarm rows', () => {
  it('reads each output from its entry, unknown states and sources as none', () => {
    const rows = alarmChannelRows({
      white: { source: 2, actual: 1, value: 1 },
      blue: { source: 0, value: 0 },
      green: { source: 3, actual: 2, value: 1 },
      red: { source: 1, actual: 1 },
      buzzer: 7,
    });
    expect(rows.map((r) => [r.channel, r.index, r.state, r.source])).toEqual([
      ['white', 0, 1, 2],
      ['blue', 1, 0, 0],
      ['green', 2, 1, null],
      ['yellow', 3, null, null],
      ['red', 4, 1, 1],
      ['buzzer', 5, null, null],
    ]);
    expect(rows.map(alarmAction)).toEqual([0, 1, 0, 1, 0, 1]);
  });
});
