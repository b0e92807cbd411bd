import { describe, expect, it } from 'vitest';
import { DeviceType, ScriptPort } from '../../../protocol';
import {
  adoptSnapshot,
  applyEdit,
  dangerousActionsAllowed,
  deviceModelText,
  deviceOnlineWindowMs,
  followSnapshot,
  hasEnabledScript,
  headerSummary,
  lorawanTestStatus,
  operationReady,
  progressPercent,
  progressTitle,
  regionBatterySummary,
  scriptTestStatus,
  signalInfo,
  type ConfigCopy,
  type DeviceTask,
} from './pageRules';

const keys = (key: string) => `#${key}`;
const none = (key: string) => key; // a catalogue without the key gives the key back

describe('what the page may do', () => {
  it.each<[boolean, boolean, boolean, DeviceTask, boolean, boolean]>([
    [true, true, false, 'none', true, true],
    [false, true, false, 'none', false, false],
    [true, false, false, 'none', false, true],
    [true, true, true, 'none', false, false],
    [true, true, false, 'save', false, true],
  ])('connected %s, read %s, initializing %s, task %s: operate %s, restart %s', (connected, hasSnapshot, initializing, activeTask, ready, dangerous) => {
    expect(operationReady({ connected, hasSnapshot, initializing, activeTask })).toBe(ready);
    expect(dangerousActionsAllowed({ connected, initializing })).toBe(dangerous);
  });
});

describe('busy mask', () => {
  it.each<[DeviceTask, boolean, 'wake' | 'read', string]>([
    ['wake', true, 'wake', 'bluetooth.waking_up'],
    ['read', true, 'read', 'bluetooth.reading'],
    ['save', false, 'wake', 'config.saving'],
    ['reboot', false, 'wake', 'config.restarting'],
    ['reset', false, 'wake', 'config.resetting'],
    ['none', true, 'wake', 'bluetooth.waking_up'],
    ['none', true, 'read', 'common.loading'],
    ['none', false, 'wake', 'common.loading'],
  ])('task %s (initializing %s, stage %s) is titled %s', (task, initializing, stage, key) => {
    expect(progressTitle(keys, task, initializing, stage)).toBe(`#${key}`);
  });

  it('falls back to its own text where the catalogue has none', () => {
    const only = (key: string) => (key === 'common.reading' ? 'Lesen...' : key);
    expect(progressTitle(only, 'read', true, 'read')).toBe('Lesen...');
    expect(progressTitle(none, 'save', false, 'read')).toBe('Saving...');
  });

  it.each<[number | null, number | null, number | null]>([
    [42.4, 90, 42],
    [null, 66.6, 67],
    [null, null, null],
    [130, null, 100],
    [-3, null, 0],
    [Number.NaN, 20, 20],
  ])('progress of task %s and read %s is %s', (task, read, expected) => {
    expect(progressPercent(task, read)).toBe(expected);
  });
});

describe('what the page shows of the device', () => {
  it.each([
    ['its own model', { device_model: 'Q41' }, 'Q41'],
    ['the candidate on the port', {}, 'K31'],
    ['nothing else', null, 'K31'],
  ])('the model text is %s', (_name, param, expected) => {
    expect(deviceModelText(param, [{ port: '/dev/other', deviceModel: 'X' }, { port: '/dev/ttyUSB0', deviceModel: 'K31' }], '/dev/ttyUSB0')).toBe(expected);
  });

  it.each([
    ['testing', 'testing', null],
    ['success', 'success', { rssi: -72, snr: 6 }],
    ['failed', 'failed', null],
    ['canceled', 'idle', null],
    ['', 'idle', null],
  ])('a LoRaWAN test "%s" shows %s', (status, shown, signal) => {
    const p = { link_test: { lorawan: { status, rssi: -72, snr: 6 } } };
    expect(lorawanTestStatus(p)).toBe(shown);
    expect(signalInfo(p)).toEqual(signal);
  });

  const item = (status: string, visible = true, send = '') => ({ status, visible, send, recv: '' });
  it.each<[string, Record<string, unknown> | undefined, string]>([
    ['no test', undefined, 'idle'],
    ['a running test', { status: 'testing', items: [] }, 'testing'],
    ['an item still waiting', { status: 'success', items: [item('success'), item('idle', false, '01')] }, 'testing'],
    ['a finished test without items', { status: 'failed', items: [] }, 'failed'],
    ['all answered', { status: 'success', items: [item('success'), item('success')] }, 'success'],
    ['none answered', { status: 'failed', items: [item('failed'), item('failed')] }, 'failed'],
    ['some answered', { status: 'failed', items: [item('success'), item('failed')] }, 'partial'],
    ['hidden empty items do not count', { status: 'success', items: [item('success'), item('idle', false)] }, 'success'],
  ])('the script test with %s is %s', (_name, script, expected) => {
    expect(scriptTestStatus({ link_test: script ? { script } : undefined })).toBe(expected);
  });

  const slot = (is_open: boolean, port: number) => ({ is_open, port });
  it.each<[string, unknown, unknown, boolean]>([
    ['the heartbeat slot alone', [slot(true, ScriptPort.RS485)], [], false],
    ['a script to the LoRa port', [slot(true, ScriptPort.LORA), slot(true, ScriptPort.LORA)], [], false],
    ['a closed serial script', [slot(true, ScriptPort.LORA), slot(false, ScriptPort.RS485)], [], false],
    ['an open RS232 script', [slot(true, ScriptPort.LORA), slot(true, ScriptPort.RS232)], [], true],
    ['the read list when the edited one is empty', [], [slot(false, 2), slot(true, ScriptPort.RS485)], true],
  ])('%s: enabled script %s', (_name, edited, read, expected) => {
    expect(hasEnabledScript({ script: edited }, { script: read })).toBe(expected);
  });

  it.each([
    [0, '#FF3B30', 0],
    [2.4, '#FFCC00', 50],
    [9, '#00A86B', 100],
    ['x', '#FF3B30', 0],
  ])('battery level %s is %s at %i%%', (level, color, percent) => {
    expect(regionBatterySummary({ region: 1, batteryLevel: level, translate: (k) => `[${k}]` })).toMatchObject({ batteryColor: color, batteryPercent: percent });
  });

  it('names the region by its option, "--" for an unknown one, and takes the edited copy when nothing was read', () => {
    expect(regionBatterySummary({ region: 1, batteryLevel: 4, translate: (k) => `[${k}]` }).regionLabel).toBe('[options.region_1]');
    expect(regionBatterySummary({ region: 250, batteryLevel: 4, translate: (k) => `[${k}]` }).regionLabel).toBe('--');
    expect(headerSummary(null, { info: { region: 1, battery_level: 2 } }, (k) => `[${k}]`)).toMatchObject({ regionLabel: '[options.region_1]', batteryPercent: 50 });
    expect(headerSummary(null, {}, (k) => k).batteryLevel).toBe(4);
  });
});

describe('the two copies', () => {
  it.each([
    ['unset with multicast on', { enable: true }, undefined, 1],
    ['unset with multicast off', { enable: false }, undefined, 0],
    ['zero with multicast on', { enable: true }, 0, 1],
    ['set by the page before', { enable: false }, 1, 1],
  ])('the cast mode %s becomes %i', (_name, multicast, cast, expected) => {
    const copy = adoptSnapshot({ lorawan: { multicast, cast_mode: cast } });
    expect((copy.lorawan as ConfigCopy).cast_mode).toBe(expected);
  });

  it.each<[string, string, unknown, Record<string, unknown>, Record<string, unknown>]>([
    ['multicast on means class C and cast mode 1', 'lorawan.multicast.enable', true, { class_mode: 0 }, { multicast: { enable: true }, cast_mode: 1, class_mode: 1 }],
    ['multicast off sets cast mode 0 and keeps the class', 'lorawan.multicast.enable', 0, { class_mode: 1, cast_mode: 1 }, { multicast: { enable: false }, cast_mode: 0, class_mode: 1 }],
    ['a start beyond the end moves the end', 'lorawan.channel.start', 20, { channel: { start: 8, end: 10 } }, { channel: { start: 20, end: 20 } }],
    ['an end below the start moves the start', 'lorawan.channel.end', 5, { channel: { start: 20, end: 30 } }, { channel: { start: 5, end: 5 } }],
    ['a range in order stays', 'lorawan.channel.end', 40, { channel: { start: 20, end: 30 } }, { channel: { start: 20, end: 40 } }],
    ['a bound that is no number moves nothing', 'lorawan.channel.start', 20, { channel: { end: null } }, { channel: { start: 20, end: null } }],
  ])('an edit: %s', (_name, path, value, lorawan, expected) => {
    const config: ConfigCopy = { lorawan: structuredClone(lorawan) };
    applyEdit(config, path, value);
    expect(config.lorawan).toEqual(expected);
  });

  const sensor = (sf: number, temp: number, type = DeviceType.Sht3x) => ({ info: { dev_type: type }, lorawan: { sf, cast_mode: 0 }, sensor: { temp } });

  it('keeps an edit when the device publishes again and follows it everywhere else', () => {
    const read = adoptSnapshot(sensor(7, 20));
    const edited = adoptSnapshot(sensor(9, 20));
    const next = followSnapshot({ edited, read }, sensor(7, 21.5));
    expect(next.edited).toMatchObject({ lorawan: { sf: 9 }, sensor: { temp: 21.5 } });
    expect(next.read).toMatchObject({ lorawan: { sf: 7 }, sensor: { temp: 21.5 } });
  });

  it.each([
    ['nothing published', null, {}],
    ['a device of another type', sensor(10, 5, DeviceType.Dtu), { lorawan: { sf: 10 } }],
    ['a record without a device type', { info: { dev_type: 0 }, lorawan: { sf: 12 } }, { lorawan: { sf: 12 } }],
  ])('replaces both copies for %s', (_name, param, expected) => {
    const next = followSnapshot({ edited: adoptSnapshot(sensor(9, 20)), read: adoptSnapshot(sensor(7, 20)) }, param);
    expect(next.edited).toMatchObject(expected);
    expect(next.read).toEqual(next.edited);
  });
});

describe('device-connected indicator', () => {
  it.each([
    [1000, 5000],
    [5000, 13000],
    [20000, 43000],
    [60000, 90000],
    [0, 43000],
    [Number.NaN, 43000],
  ])('with a %i ms heartbeat the device counts as online for %i ms after a snapshot', (period, window) => {
    expect(deviceOnlineWindowMs(period)).toBe(window);
  });
});
