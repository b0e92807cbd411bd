import { beforeEach, describe, expect, it } from 'vitest';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults, ensureRtuDefaults } from '../../protocol';
import { setLang, t } from '@/i18n';
import { getByPath, setByPath } from '@/utils/data-path';
import { comparableConfig } from './comparableConfig';
import {
  ImportRefusedError,
  MAX_IMPORT_CHARS,
  SECRET_PATHS,
  TRANSFER_GROUPS,
  allowedTransferPaths,
  applyCheckedImport,
  applyImport,
  buildExportRecord,
  buildImportSelection,
  describeImportProblem,
  exportFileName,
  exportText,
  filterToAllowed,
  listTransferGroups,
  mergeConfig,
  parseImportText,
  pickPaths,
} from './configTransfer';

/** A read configuration of one device type, as the engine leaves it after a read. */
function device(type: number, setup: Record<string, unknown> = {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  if ([DeviceType.RtuK31, DeviceType.RtuK34].includes(type)) ensureRtuDefaults(p);
  const values: Record<string, unknown> = {
    'info.region': 2,
    'info.version': { software: '1.2', lorawan: '1.0.3', hardware: 'A', protocol: '7' },
    'info.battery_level': 3,
    'lorawan.dev_eui': '0011223344556677',
    'lorawan.app_eui': '8899aabbccddeeff',
    'lorawan.app_key': '00112233445566778899aabbccddeeff',
    'lorawan.window': { rx1_delay: 1000, rx1_wait: 900, rx2_delay: 2000, rx2_wait: 900 },
    'lorawan.multicast.appskey': '0102030405060708090a0b0c0d0e0f10',
    'uart.wait_delay': 100,
    ...setup,
  };
  for (const [path, value] of Object.entries(values)) setByPath(p, path, value);
  return p;
}

const V3_CAPS = {
  version: 3,
  header_len: 4,
  max_tasks: 4,
  max_fields: 8,
  max_packets: 1,
  max_registers: 32,
  port_mask: 1,
  flags: 3,
  max_output_bytes: 200,
  min_timeout_ms: 100,
  max_timeout_ms: 5000,
  max_retries: 2,
};
const plan = (over: Record<string, unknown> = {}) => ({
  mode: 1,
  period_s: 60,
  revision: 7,
  tasks: [{ id: 1, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 2, timeout_ms: 1000 }],
  fields: [{ task_id: 1, packet_id: 0, offset: 0, count: 2 }],
  ...over,
});

const sht = device(DeviceType.Sht3x, { 'sensor.temp': { up: 50, down: -10, vtp: 1, k: 1, b: 0, value: 21.5 }, 'sensor.trigger': true });
const dtu = device(DeviceType.Dtu, {
  'script[1]': { script: 'read', hex: '010300000002C40B', is_open: true, period: 60, port: 0 },
  'uart.cfg[1].baud': 4,
});
const roundDtu = device(DeviceType.Dtu, { dtu_round: plan(), dtu_round_capabilities: V3_CAPS });
const rtu = device(DeviceType.RtuK34);
const sos = device(DeviceType.Sos, { 'event.mode': 2, 'bluetooth.name': 'sos-1' });

beforeEach(() => setLang('en'));

describe('export', () => {
  it.each([
    [new Date(2026, 2, 5, 14, 7, 9, 42), 'ovtools-config-2026-03-05-14-07-09.json'],
    [new Date(2027, 11, 31, 23, 59, 59, 999), 'ovtools-config-2027-12-31-23-59-59.json'],
    [new Date(2026, 0, 1, 0, 0, 0), 'ovtools-config-2026-01-01-00-00-00.json'],
  ])('names the file after the local time %s', (time, name) => {
    expect(exportFileName(time)).toBe(name);
  });

  it('writes schema, time, type and the configuration in the record order, then whether keys are in it', () => {
    const now = new Date(2026, 2, 5, 14, 7, 9, 42);
    // A configuration whose members arrive out of order, with one the page added at run time.
    const scrambled = { extend: { sleep: true }, page_note: 'x', info: { region: 5 }, lorawan: { sf: 9 } };
    const record = buildExportRecord(scrambled, 16, null, { now });
    expect(Object.keys(record)).toEqual(['schema', 'exported_at', 'device_type', 'config', 'keys_included']);
    expect(record.schema).toBe('ovtools-config.v1');
    expect(record.exported_at).toMatch(/^2026-03-05T14:07:09\.042[+-]\d\d:\d\d$/);
    expect(new Date(record.exported_at).getTime()).toBe(now.getTime());
    expect(Object.keys(record.config)).toEqual(['info', 'lorawan', 'extend', 'page_note']);
    const lines = exportText(record).split('\n');
    expect(lines.slice(0, 4)).toEqual(['{', '  "schema": "ovtools-config.v1",', `  "exported_at": "${record.exported_at}",`, '  "device_type": 16,']);
  });

  it('orders a full record as the parameter record does', () => {
    const keys = Object.keys(buildExportRecord(new ProtocolParam(), 1).config);
    const expected = Object.keys(new ProtocolParam()).filter(
      (k) => !['link_test', 'any_buffer', 'dtu_heartbeat', 'dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'].includes(k),
    );
    expect(keys).toEqual(expected);
  });

  it.each<[string, unknown, number | undefined]>([
    ['a number', 16, 16],
    ['a numeric text', '23', 23],
    ['zero', 0, 0],
    ['nothing', undefined, undefined],
    ['an empty text', '', undefined],
    ['not a number', 'dtu', undefined],
    ['NaN', Number.NaN, undefined],
  ])('device type given as %s', (_name, given, written) => {
    const record = buildExportRecord(sht, given);
    if (written === undefined) expect('device_type' in record).toBe(false);
    else expect(record.device_type).toBe(written);
  });

  it.each([
    'info.dev_type',
    'info.battery_level',
    'info.version',
    'link_test',
    'any_buffer',
    'dtu_heartbeat',
    'dtu_round_capabilities',
    'dtu_round_status',
    'dtu_round_result',
    'sensor.temp.value',
    'sensor.trigger',
    'lorawan.app_key',
    'lorawan.app_s_key',
    'lorawan.nw_s_key',
    'lorawan.multicast.appskey',
    'lorawan.multicast.nwskey',
  ])('leaves %s out', (path) => {
    const config = structuredClone(sht) as unknown as Record<string, unknown>;
    for (const p of ['link_test', 'any_buffer', 'dtu_heartbeat']) expect(getByPath(config, p)).toBeDefined();
    expect(getByPath(buildExportRecord(config, DeviceType.Sht3x).config, path)).toBeUndefined();
  });

  it('keeps the settings around the live readings, and the keys when asked', () => {
    const record = buildExportRecord(sht, DeviceType.Sht3x, null, { includeKeys: true });
    expect(getByPath(record.config, 'sensor.temp')).toEqual({ up: 50, down: -10, vtp: 1, k: 1, b: 0 });
    expect(getByPath(record.config, 'info.region')).toBe(2);
    expect(getByPath(record.config, 'lorawan.app_key')).toBe('00112233445566778899aabbccddeeff');
    expect(getByPath(record.config, 'lorawan.multicast.appskey')).toBe('0102030405060708090a0b0c0d0e0f10');
    expect(record.keys_included).toBe(true);
    expect(buildExportRecord(sht, 1).keys_included).toBe(false);
    // The identity stays: only key material is held back.
    expect(getByPath(buildExportRecord(sht, 1).config, 'lorawan.dev_eui')).toBe('0011223344556677');
  });

  it('holds back exactly the fields marked secret', () => {
    expect([...SECRET_PATHS].sort()).toEqual(['lorawan.app_key', 'lorawan.app_s_key', 'lorawan.multicast.appskey', 'lorawan.multicast.nwskey', 'lorawan.nw_s_key']);
  });

  it.each<[string, unknown, number]>([
    ['the plan last read', { dtu_round: plan() }, 7],
    ['an edited plan', { dtu_round: plan({ period_s: 120 }) }, 0],
    ['another committed revision', { dtu_round: plan({ revision: 6 }) }, 0],
    ['no plan read', null, 0],
  ])('writes the plan revision against %s', (_name, committed, revision) => {
    const record = buildExportRecord({ dtu_round: plan() }, 16, committed as object | null);
    expect(getByPath(record.config, 'dtu_round.revision')).toBe(revision);
  });

  it('leaves the page configuration untouched', () => {
    const config = structuredClone(sht);
    buildExportRecord(config, 1);
    expect(config).toEqual(sht);
  });
});

describe('parseImportText', () => {
  it('takes a wrapped or a bare configuration alike, stripped', () => {
    const config = { info: { region: 5, dev_type: 16 }, sensor: { temp: { up: 3, value: 9 } } };
    const expected = { info: { region: 5 }, sensor: { temp: { up: 3 } } };
    expect(parseImportText(JSON.stringify({ schema: 'other', config }))).toEqual(expected);
    expect(parseImportText(JSON.stringify(config))).toEqual(expected);
  });

  it.each<[string, string, string | RegExp]>([
    ['a list', '[]', 'invalid config payload'],
    ['a number', '5', 'invalid config payload'],
    ['null', 'null', 'invalid config payload'],
    ['a text', '"config"', 'invalid config payload'],
    ['a config member that is a list', '{"config": [1, 2]}', 'invalid config payload'],
    ['no JSON', 'schema: v1', /JSON|Unexpected|token/i],
    ['a cut-off file', '{"config": {"info": ', /JSON|Unexpected|end/i],
    ['a file over the size limit', `{"pad": "${'x'.repeat(MAX_IMPORT_CHARS)}"}`, 'config file too large'],
    ['nesting without end', `${'{"a":'.repeat(40)}1${'}'.repeat(40)}`, 'config nested too deeply'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseImportText(text)).toThrow(message);
  });

  it('copies no prototype keys, so nothing reaches Object.prototype', () => {
    const text = '{"config": {"__proto__": {"polluted": 1}, "lorawan": {"constructor": {"prototype": {"polluted": 2}}, "sf": 9}, "prototype": 3}}';
    const parsed = parseImportText(text);
    expect(JSON.stringify(parsed)).toBe('{"lorawan":{"sf":9},"info":{}}');
    const merged = mergeConfig({}, JSON.parse('{"__proto__": {"polluted": 1}}')) as Record<string, unknown>;
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
  });
});

describe('paths a device may take', () => {
  const m6 = device(DeviceType.DtuM6);
  const combined = device(DeviceType.Dtu, { dtu_round: plan(), dtu_round_capabilities: V3_CAPS });
  it.each<[string, ProtocolParam, string, boolean]>([
    ['a DTU slot payload', dtu, 'script[1].hex', true],
    ['a DTU slot text (not written by itself)', dtu, 'script[1].script', false],
    ['the heartbeat switch', dtu, 'script[0].is_open', true],
    ['the heartbeat payload, which the device builds', dtu, 'script[0].hex', false],
    ['sensor values on a DTU', dtu, 'sensor.temp', false],
    ['both DTU ports', dtu, 'uart.cfg[1].baud', true],
    ['the one port of an M6', m6, 'uart.cfg[0].baud', true],
    ['the second port an M6 lacks', m6, 'uart.cfg[1].stop', false],
    ['the last slot of an M6', m6, 'script[8].hex', true],
    ['a slot beyond the M6 profile', m6, 'script[9].hex', false],
    ['slots while combined rounds run', combined, 'script[3].period', true],
    ['the plan where rounds are supported', combined, 'dtu_round', true],
    ['the plan without confirmed capabilities', dtu, 'dtu_round', false],
    ['a sensor channel', sht, 'sensor.temp', true],
    ['a sensor period', sht, 'sensor.send_period', true],
    ['the read-only value field', sht, 'sensor.temp.value', false],
    ['the region', sht, 'info.region', true],
    ['the software version', sht, 'info.version.software', false],
    ['the page-only cast mode', sht, 'lorawan.cast_mode', false],
    ['the bandwidth no command writes', sht, 'lorawan.bw', false],
    ['the multicast delay, whatever the protocol', device(DeviceType.Sht3x, { 'info.version.protocol': '3' }), 'lorawan.multicast.tx_schedule.delay_ms', true],
    ['a key hidden by the activation', sht, 'lorawan.app_s_key', true],
    ['UART on a sensor', sht, 'uart.wait_delay', false],
    ['UART on an RTU', rtu, 'uart.cfg[0].baud', true],
    ['an RTU output', rtu, 'relays[3]', true],
    ['an RTU script text', rtu, 'script[4].script', true],
    ['an RTU slot beyond its profile', rtu, 'script[5].hex', false],
    ['Bluetooth on a door sensor', device(DeviceType.DoorMagnet), 'bluetooth.name', true],
    ['Bluetooth on a DTU', dtu, 'bluetooth.name', false],
    ['SOS events', sos, 'event.sostimeout', true],
  ])('%s', (_name, config, path, allowed) => {
    expect(allowedTransferPaths(config).includes(path)).toBe(allowed);
  });

  it('takes the given device type over the configuration one', () => {
    expect(allowedTransferPaths(sht, DeviceType.Dtu)).toContain('script[1].hex');
    expect(allowedTransferPaths(null, DeviceType.DoorMagnet)).toContain('bluetooth.name');
  });

  it('lists each path once', () => {
    const paths = allowedTransferPaths(dtu);
    expect(paths.length).toBe(new Set(paths).size);
    expect(paths.filter((p) => p === 'info.region')).toHaveLength(1);
  });

  it('passes everything when neither a configuration nor a type is given', () => {
    const anything = { lorawan: { bw: 2 }, odd: [1] };
    expect(filterToAllowed(anything)).toEqual(anything);
    expect(filterToAllowed(anything, null, DeviceType.Sht3x)).toEqual({});
  });

  it('picks deep copies, lists only where an index is named', () => {
    const record = { script: [{ hex: 'A' }, { hex: 'B' }, { hex: 'C' }, { hex: 'D', port: 1 }], info: { region: 3 } };
    const picked = pickPaths(record, ['script[3].hex', 'info.region', 'missing.path']);
    expect(JSON.stringify(picked)).toBe('{"script":[null,null,null,{"hex":"D"}],"info":{"region":3}}');
    (picked.info as Record<string, unknown>).region = 9;
    expect(record.info.region).toBe(3);
  });
});

describe('groups', () => {
  const fullFile = (source: ProtocolParam) => parseImportText(exportText(buildExportRecord(source, source.info.dev_type, source, { includeKeys: true })));
  const available = (file: object, target: ProtocolParam) =>
    Object.fromEntries(listTransferGroups(file, target, target.info.dev_type).map((g) => [g.id, g.available]));
  // Every group with data, whatever the source device.
  const everything = parseImportText(
    JSON.stringify(
      mergeConfig(structuredClone(dtu), {
        dtu_round: plan(),
        sensor: { send_period: 60, temp: { up: 1 } },
        bluetooth: { name: 'b' },
        event: { mode: 1 },
        relays: [{ enabled: true }],
        extend: { sleep: true },
        timeout: { activate_backoff_min: 5 },
      }),
    ),
  );

  it('lists the twelve groups in order, addresses, keys and multicast off by default', () => {
    expect(TRANSFER_GROUPS.map((g) => g.id)).toEqual(['dtuRound', 'basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'uart', 'script', 'sensor', 'bluetooth', 'extend', 'timeout', 'event']);
    expect(TRANSFER_GROUPS.filter((g) => !g.default).map((g) => g.id)).toEqual(['lorawanMulticast', 'lorawanKeys']);
    expect(TRANSFER_GROUPS.map((g) => g.description)).toEqual([
      'dtuRound.modeHint',
      ...TRANSFER_GROUPS.slice(1).map((g) => `${g.label}_desc`),
    ]);
  });

  it.each<[string, ProtocolParam, string[]]>([
    ['a temperature sensor', sht, ['basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'sensor', 'extend', 'timeout']],
    ['a DTU', dtu, ['basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'uart', 'script', 'extend', 'timeout']],
    ['a DTU running rounds', roundDtu, ['dtuRound', 'basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'uart', 'script', 'extend', 'timeout']],
    ['an RTU', rtu, ['basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'uart', 'script', 'extend', 'timeout', 'event']],
    ['an SOS button', sos, ['basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'bluetooth', 'extend', 'timeout', 'event']],
  ])('offers into %s only what it can carry', (_name, target, ids) => {
    const groups = available(everything, target);
    expect(Object.keys(groups).filter((id) => groups[id])).toEqual(ids);
  });

  it('makes a group unavailable when the file holds only empty values for it', () => {
    const file = parseImportText(JSON.stringify({ info: { region: 1 }, relays: [], event: {}, analogs: [], inputs: [], script_events: [] }));
    expect(available(file, rtu).event).toBe(false);
    expect(available(file, rtu).basic).toBe(true);
  });

  it('takes a DTU file into an RTU without the DTU-only values', () => {
    const groups = available(fullFile(dtu), rtu);
    expect(groups.script).toBe(true);
    expect(groups.sensor).toBe(false);
    const selection = buildImportSelection(fullFile(dtu), ['script', 'uart'], rtu, rtu.info.dev_type);
    expect(getByPath(selection, 'script[1].script')).toBe('read');
    expect(getByPath(selection, 'script[5]')).toBeUndefined();
  });

  it('takes a sensor file into a DTU: script switch and period of the heartbeat slot, no sensor values', () => {
    const file = parseImportText(JSON.stringify({ script: [{ is_open: true, period: 30, hex: 'AA', script: 's' }, { hex: '01', script: 'x', is_open: true, period: 9, port: 0 }], sensor: { temp: { up: 2 } } }));
    const selection = buildImportSelection(file, ['script', 'sensor'], dtu, DeviceType.Dtu);
    expect(selection).toEqual({ script: [{ is_open: true, period: 30 }, { hex: '01', is_open: true, period: 9, port: 0 }] });
  });

  it('merges the ticked groups only, whatever order they are named in', () => {
    const selection = buildImportSelection(everything, ['timeout', 'basic'], sht, DeviceType.Sht3x);
    // Only what a command writes: other members of the timeout record stay behind.
    expect(selection).toEqual({ info: { region: 2, debug: getByPath(everything, 'info.debug') }, timeout: { activate_backoff_min: 5, activate_backoff_max: 0 } });
    expect(buildImportSelection(everything, [], sht, DeviceType.Sht3x)).toEqual({});
  });
});

describe('merge', () => {
  it.each<[string, unknown, unknown, unknown]>([
    ['a member into an object', { channel: { start: 0, end: 7 }, sf: 9 }, { channel: { start: 8 } }, { channel: { start: 8, end: 7 }, sf: 9 }],
    ['list elements at their index, null ones kept', [{ a: 1 }, { a: 2 }, { a: 3 }], [null, { a: 9 }], [{ a: 1 }, { a: 9 }, { a: 3 }]],
    ['a list into no list', { x: 1 }, [1, 2], [1, 2]],
    ['a value over an object', { channel: { start: 1 } }, { channel: 5 }, { channel: 5 }],
    ['an object over a list', [1], { a: 1 }, { a: 1 }],
    ['the plan, replaced whole', { dtu_round: { mode: 1, tasks: [{ id: 1 }, { id: 2 }] } }, { dtu_round: { mode: 0, tasks: [] } }, { dtu_round: { mode: 0, tasks: [] } }],
  ])('%s', (_name, base, patch, merged) => {
    const before = structuredClone(base);
    expect(mergeConfig(base, patch)).toEqual(merged);
    expect(base).toEqual(before);
  });
});

describe('applyImport', () => {
  it('merges the selection into the working copy, limited to the device', () => {
    const selection = { lorawan: { channel: { start: 8 }, bw: 3 }, sensor: { temp: { up: 70 } } };
    const result = applyImport(sht, selection, DeviceType.Sht3x);
    expect(getByPath(result, 'lorawan.channel.start')).toBe(8);
    expect(getByPath(result, 'lorawan.channel.end')).toBe(sht.lorawan.channel.end);
    expect(getByPath(result, 'lorawan.bw')).toBe(sht.lorawan.bw);
    expect(getByPath(result, 'sensor.temp')).toEqual({ up: 70, down: -10, vtp: 1, k: 1, b: 0, value: 21.5 });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a plan of no known mode', { dtu_round: plan({ mode: 3 }) }, 'Invalid DTU round configuration'],
    ['a task on a port the firmware lacks', { dtu_round: plan({ tasks: [{ id: 1, port: 1, slave: 1, function: 3, retries: 0, start: 0, count: 2, timeout_ms: 1000 }] }) }, 'Invalid DTU round configuration'],
    ['a task reading more than the firmware allows', { dtu_round: plan({ tasks: [{ id: 1, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 40, timeout_ms: 1000 }] }) }, 'Invalid DTU round configuration'],
  ])('refuses %s and changes nothing', (_name, selection, message) => {
    const before = structuredClone(roundDtu);
    expect(() => applyImport(roundDtu, selection, DeviceType.Dtu)).toThrow(message);
    expect(roundDtu).toEqual(before);
  });

  it.each([
    ['an empty plan in independent mode', plan({ tasks: [], fields: [], mode: 0 })],
    ['a plan of two tasks', plan({ tasks: [plan().tasks[0], { ...plan().tasks[0], id: 2, start: 10 }], fields: [{ task_id: 2, packet_id: 0, offset: 0, count: 1 }] })],
  ])('replaces the whole plan with %s', (_name, next) => {
    const result = applyImport(roundDtu, { dtu_round: next }, DeviceType.Dtu);
    expect(getByPath(result, 'dtu_round')).toEqual(next);
  });

  it('gives an exported file back unchanged to the device it came from', () => {
    for (const source of [sht, dtu, rtu, sos]) {
      const text = exportText(buildExportRecord(source, source.info.dev_type, source));
      const file = parseImportText(text);
      const ids = listTransferGroups(file, source, source.info.dev_type)
        .filter((g) => g.available)
        .map((g) => g.id);
      const result = applyCheckedImport(source, buildImportSelection(file, ids, source, source.info.dev_type), source.info.dev_type);
      expect(comparableConfig(source.info.dev_type, result)).toEqual(comparableConfig(source.info.dev_type, source));
    }
  });
});

describe('the check before the save', () => {
  const longHex = '01'.repeat(41);
  it.each<[string, ProtocolParam, Record<string, unknown>, { path: string; reason: string; min?: number; max?: number }]>([
    ['an over-long script payload', dtu, { script: [null, { hex: longHex }] }, { path: 'script[1].hex', reason: 'too-long' }],
    ['a key of the wrong size', sht, { lorawan: { dev_eui: '0011' } }, { path: 'lorawan.dev_eui', reason: 'hex-length' }],
    ['text where hex belongs', sht, { lorawan: { app_eui: 'not hex!' } }, { path: 'lorawan.app_eui', reason: 'hex-invalid' }],
    ['a power the list lacks', sht, { lorawan: { tx_power: 99 } }, { path: 'lorawan.tx_power', reason: 'not-an-option' }],
    ['a period beyond its range', sht, { sensor: { send_period: 999999 } }, { path: 'sensor.send_period', reason: 'above-max' }],
    ['a value where an object belongs', sht, { sensor: { temp: 5 } }, { path: 'sensor.temp', reason: 'wrong-shape' }],
    ['a value where an RTU record belongs', rtu, { relays: [5] }, { path: 'relays[0]', reason: 'wrong-shape' }],
    ['an object where a number belongs', sht, { lorawan: { sf: { x: 1 } } }, { path: 'lorawan.sf', reason: 'wrong-shape' }],
    // RTU records, held to their editor's bounds: the codecs would clamp what goes out.
    ['a pulse past the longest the editor sets', rtu, { relays: [{ pulse_ms: 70000 }] }, { path: 'relays[0].pulse_ms', reason: 'above-max', max: 10000 }],
    ['a timer pulse as long as its period', rtu, { relays: [null, { timer_enabled: true, timer_action: 3, timer_period_ms: 2000, pulse_ms: 2000 }] }, { path: 'relays[1].pulse_ms', reason: 'above-max', max: 1999 }],
    ['a timer period under a second', rtu, { relays: [{ timer_period_ms: 500 }] }, { path: 'relays[0].timer_period_ms', reason: 'below-min', min: 1000 }],
    ['a pulse given as text', rtu, { relays: [{ pulse_ms: '500' }] }, { path: 'relays[0].pulse_ms', reason: 'not-a-number' }],
    ['an upper limit under the lower one', rtu, { analogs: [{ upper_limit: 3000 }] }, { path: 'analogs[0].upper_limit', reason: 'below-min', min: 4001 }],
    ['a current limit past its range', rtu, { analogs: [{ upper_limit: 25000 }] }, { path: 'analogs[0].upper_limit', reason: 'above-max', max: 20000 }],
    ['a hysteresis over 500', rtu, { analogs: [null, null, { hysteresis: 900 }] }, { path: 'analogs[2].hysteresis', reason: 'above-max', max: 500 }],
    ['an upload cycle under 10 s', rtu, { heartbeat_interval: 5 }, { path: 'heartbeat_interval', reason: 'below-min', min: 10 }],
    ['a script period over a day', rtu, { script: [null, { period: 100000 }] }, { path: 'script[1].period', reason: 'above-max', max: 86400 }],
  ])('refuses %s, naming it first', (_name, current, selection, first) => {
    const before = structuredClone(current);
    let refused: ImportRefusedError | undefined;
    try {
      applyCheckedImport(current, selection, current.info.dev_type);
    } catch (e) {
      refused = e as ImportRefusedError;
    }
    expect(refused).toBeInstanceOf(ImportRefusedError);
    expect(refused!.problems[0]).toMatchObject(first);
    expect(current).toEqual(before);
  });

  it('names the field by its label', () => {
    try {
      applyCheckedImport(sht, { lorawan: { dev_eui: '0011' } }, DeviceType.Sht3x);
    } catch (e) {
      const text = describeImportProblem((e as ImportRefusedError).problems[0], t);
      expect(text).toContain(t('fields.lorawan.dev_eui'));
      expect(text).toContain(t('msg.hex_bytes_exactly', { bytes: 8 }));
      return;
    }
    throw new Error('not refused');
  });

  it('names an RTU value by its record and its label', () => {
    const refused = (() => {
      try {
        applyCheckedImport(rtu, { relays: [null, { pulse_ms: 70000 }] }, DeviceType.RtuK34);
      } catch (e) {
        return e as ImportRefusedError;
      }
    })();
    expect(refused?.problems).toHaveLength(1);
    expect(describeImportProblem(refused!.problems[0], t)).toBe(`Relay 2 · ${t('rtu_config.relay.pulse_ms')} (${t('desktop.classicConfig.outOfRange')})`);
  });

  it('lets RTU values inside their bounds through, and leaves the values the device reported alone', () => {
    const odd = device(DeviceType.RtuK34);
    setByPath(odd, 'relays[3].pulse_ms', 65535);
    const result = applyCheckedImport(odd, { relays: [{ pulse_ms: 9000, timer_period_ms: 86400000 }], analogs: [{ lower_limit: 5000, upper_limit: 19000 }], heartbeat_interval: 600 }, DeviceType.RtuK34);
    expect(getByPath(result, 'relays[0].pulse_ms')).toBe(9000);
    expect(getByPath(result, 'relays[3].pulse_ms')).toBe(65535);
  });

  it('lets a fitting import through', () => {
    const result = applyCheckedImport(sht, { lorawan: { sf: 9, dev_eui: 'a1a2a3a4a5a6a7a8' } }, DeviceType.Sht3x);
    expect(getByPath(result, 'lorawan.dev_eui')).toBe('a1a2a3a4a5a6a7a8');
  });
});
