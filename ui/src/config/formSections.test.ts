import { beforeEach, describe, expect, it } from 'vitest';
import { DeviceType, ProtocolParam, ScriptPort, applyDeviceTypeDefaults, ensureRtuDefaults } from '../../protocol';
import i18n, { setLang } from '@/i18n';
import { setByPath } from '@/utils/data-path';
import { FieldRegistry, lorawanMoreFields } from './fieldRegistry';
import { buildFormSections, collectGroup, isValueChanged, type FormField, type FormInput, type FormSection } from './formSections';
import { buildFormTabs, searchSections, searchTabs } from './formTabs';

const translator = { t: (k: string, p?: Record<string, unknown>) => i18n.global.t(k, p ?? {}), te: (k: string) => i18n.global.te(k) };

function device(type: number, setup: Record<string, unknown> = {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  ensureRtuDefaults(p);
  for (const [path, value] of Object.entries(setup)) setByPath(p, path, value);
  return p;
}

function sections(config: ProtocolParam, extra: Partial<FormInput> = {}): FormSection[] {
  return buildFormSections({ meta: FieldRegistry, config, configOld: extra.configOld ?? config, deviceType: config.info.dev_type, translator, ...extra });
}

const section = (list: FormSection[], key: string) => list.find((s) => s.key === key);
const allFields = (s: FormSection | undefined): FormField[] => (s ? [...s.fields, ...s.subgroups.flatMap((g) => g.fields)] : []);
const paths = (list: FormSection[], key: string) => allFields(section(list, key)).map((f) => f.path);
const field = (list: FormSection[], path: string) => list.flatMap(allFields).find((f) => f.path === path);

const COMBINED = {
  'info.version.protocol': '7',
  'dtu_round_capabilities.version': 3,
  'dtu_round_capabilities.header_len': 4,
  'dtu_round.mode': 1,
};

beforeEach(() => setLang('en'));

describe('form sections', () => {
  it('shows a DtuM6 eight script rows, one serial port and no power wait', () => {
    const list = sections(device(DeviceType.DtuM6));
    expect(section(list, 'sensor')!.subgroups.map((s) => s.label)).toEqual(Array.from({ length: 8 }, (_, i) => `Script ${i + 1}`));
    expect(section(list, 'uart')!.subgroups.map((s) => s.label)).toEqual(['RS485']);
    expect(paths(list, 'collect_time')).toEqual(['uart.wait_delay']);
    expect(field(list, 'script[1].port')!.options).toEqual([
      { value: ScriptPort.RS485, label: 'RS485' },
      { value: ScriptPort.LORA, label: 'Heartbeat', disabled: true },
    ]);
  });

  it('hides the script slots and pauses transparent forwarding during combined collection', () => {
    const list = sections(device(DeviceType.Dtu, COMBINED));
    const sensor = section(list, 'sensor')!;
    expect(sensor.subgroups).toEqual([]);
    expect(sensor.isScript).toBe(true);
    const transparent = field(list, 'uart.transparent_enable')!;
    expect(transparent.readonly).toBe(true);
    expect(transparent.description).toBe(i18n.global.t('dtuRound.transparentPaused'));
    const independent = field(sections(device(DeviceType.Dtu, { ...COMBINED, 'dtu_round.mode': 0 })), 'uart.transparent_enable')!;
    expect(independent.readonly).toBe(false);
  });

  it.each([
    [true, ['lorawan.dev_eui', 'lorawan.dev_addr', 'lorawan.app_key', 'lorawan.app_eui'], true],
    [false, ['lorawan.dev_eui', 'lorawan.dev_addr', 'lorawan.app_s_key', 'lorawan.nw_s_key', 'lorawan.app_eui'], false],
  ])('activation %s shows its keys (DevAddr read only: %s)', (otaa, keys, devAddrReadonly) => {
    const list = sections(device(DeviceType.Sht3x, { 'lorawan.activate': otaa }));
    expect(paths(list, 'lorawanKey')).toEqual(['lorawan.class_mode', 'lorawan.activate', ...keys]);
    expect(field(list, 'lorawan.dev_addr')!.readonly).toBe(devAddrReadonly);
    expect(allFields(section(list, 'lorawanKey')).filter((f) => f.sensitive === 'secret').map((f) => f.key)).toEqual(keys.filter((k) => /s?_?key$/.test(k)).map((k) => k.split('.')[1]));
  });

  it.each([
    ['5.9', false],
    ['6', true],
  ])('protocol %s shows the multicast uplink delay: %s', (protocol, shown) => {
    const list = sections(device(DeviceType.Sht3x, { 'info.version.protocol': protocol, 'lorawan.multicast.enable': true }));
    expect(paths(list, 'lorawanMulticast').includes('lorawan.multicast.tx_schedule.delay_ms')).toBe(shown);
  });

  it('hides the multicast details while multicast is off', () => {
    expect(paths(sections(device(DeviceType.Sht3x)), 'lorawanMulticast')).toEqual(['lorawan.multicast.enable']);
  });

  it.each([
    [{ 'info.region': 1, 'lorawan.channel.start': 0 }, '915.2', ['SF12(DR0)', 'SF11(DR1)', 'SF10(DR2)', 'SF9(DR3)', 'SF8(DR4)', 'SF7(DR5)', 'SF12(DR8)']],
    [{ 'info.region': 8 }, '902.3', ['SF10(DR2)', 'SF9(DR3)', 'SF8(DR4)', 'SF7(DR5)', 'SF12(DR8)']],
    [{ 'info.region': 18 }, undefined, ['SF12(DR0)', 'SF11(DR1)', 'SF10(DR2)', 'SF9(DR3)', 'SF8(DR4)', 'SF7(DR5)']],
    [{ 'info.region': 2, 'extend.extend_freq': [470300000, 0] }, '470.3', undefined],
    [{ 'info.region': 2, 'extend.extend_freq': [0, 470300000] }, undefined, undefined],
  ])('%j labels channel 0 and offers its spreading factors', (setup, prefix, sfLabels) => {
    const list = sections(device(DeviceType.Sht3x, setup));
    expect(field(list, 'lorawan.channel.start')!.prefix).toBe(prefix);
    if (sfLabels) expect(field(list, 'lorawan.sf')!.options.map((o) => o.label)).toEqual(sfLabels);
  });

  it('rebuilds the sensor section from the device type of the moment', () => {
    const labels = (type: number) => section(sections(device(type)), 'sensor')!.subgroups.map((s) => s.label);
    expect(labels(DeviceType.Soil)).toEqual(['Soil Temperature', 'Soil Humidity']);
    expect(labels(DeviceType.Pm2510)).toEqual(['PM2.5', 'PM10', 'Temperature', 'Humidity']);
    expect(section(sections(device(DeviceType.Fan)), 'sensor')).toBeUndefined();
  });

  it('gives channel values the channel unit and starts Sht3x channels collapsed', () => {
    const sht = section(sections(device(DeviceType.Sht3x)), 'sensor')!;
    expect(sht.subgroups[0].fields.map((f) => [f.key, f.unit, f.min, f.max])).toEqual([
      ['up', '°C', -30, 125],
      ['down', '°C', -30, 125],
      ['vtp', '°C', 0, 50],
      ['k', undefined, undefined, undefined],
      ['b', undefined, undefined, undefined],
    ]);
    expect(sht.subgroups.map((s) => s.expanded)).toEqual([false, false]);
    expect(section(sections(device(DeviceType.Soil)), 'sensor')!.subgroups[0].expanded).toBe(true);
  });

  it('makes the RTU event panel a custom section that compares the RTU records', () => {
    const k34 = device(DeviceType.RtuK34);
    const panel = section(sections(k34), 'sensor')!;
    expect(panel).toMatchObject({ isCustom: true, customViewPath: '@/components/rtu/DesktopRtuEventConfigPanel', fields: [], frameless: false, hasChanges: false });
    const edited = structuredClone(k34);
    edited.relays[0].pulse_ms = 4321;
    expect(section(sections(edited, { configOld: k34 }), 'sensor')!.hasChanges).toBe(true);
  });

  it('shows only the subgroups of a group that also names a custom panel', () => {
    const meta = {
      extra: {
        _group: { label: 'group.extend' },
        panel: { type: 'custom', customViewPath: '@/components/auto-form/DtuRoundPanel' },
        lone: { type: 'number', dataPath: 'extend.freq_group' },
        sub: { _group: { label: 'group.uart1' }, a: { type: 'number', dataPath: 'uart.wait_delay' } },
      },
    } as const;
    const [extra] = sections(device(DeviceType.Dtu), { meta: meta as never });
    expect(extra).toMatchObject({ isCustom: false, fields: [], frameless: true });
    expect(extra.subgroups.map((g) => g.fields.map((f) => f.path))).toEqual([['uart.wait_delay']]);
  });

  it('shows the Bluetooth group only on the types that advertise', () => {
    expect(section(sections(device(DeviceType.Sht3x)), 'bluetooth')).toBeUndefined();
    expect(paths(sections(device(DeviceType.Sos)), 'bluetooth')).toEqual(['bluetooth.name', 'bluetooth.broadcast_cycle', 'bluetooth.power']);
  });

  it('never shows the LoRaWAN-more group or the heartbeat group as sections', () => {
    const keys = sections(device(DeviceType.Dtu)).map((s) => s.key);
    expect(keys).toEqual(['sensor', 'lorawanKey', 'lorawanBase', 'lorawanMulticast', 'timeout', 'collect_time', 'uart', 'debug']);
  });

  it('takes the description of the chosen option', () => {
    const list = sections(device(DeviceType.Sht3x, { 'lorawan.class_mode': 1 }));
    expect(field(list, 'lorawan.class_mode')!.description).toBe(i18n.global.t('options.class_c_desc'));
  });

  it('marks an edit, and clears the mark when the value returns', () => {
    const old = device(DeviceType.Sht3x);
    const overview = (config: ProtocolParam) => buildFormTabs(sections(config, { configOld: old }), translator)[0];
    const edited = device(DeviceType.Sht3x, { 'lorawan.channel.start': 4 });
    expect(overview(edited).hasChanges).toBe(true);
    expect(field(sections(edited, { configOld: old }), 'lorawan.channel.start')!.isChanged).toBe(true);
    edited.lorawan.channel.start = 0;
    expect(overview(edited).hasChanges).toBe(false);
  });

  it('never marks a value the read copy lacks', () => {
    const old = device(DeviceType.Sht3x);
    delete (old.lorawan as Partial<typeof old.lorawan>).dev_eui;
    const edited = device(DeviceType.Sht3x, { 'lorawan.dev_eui': '0011223344556677' });
    expect(field(sections(edited, { configOld: old }), 'lorawan.dev_eui')!.isChanged).toBe(false);
  });
});

describe('the LoRaWAN-more fields', () => {
  const more = (setup: Record<string, unknown>) => {
    const config = device(DeviceType.Sht3x, setup);
    return collectGroup({ meta: FieldRegistry, config, configOld: config, deviceType: DeviceType.Sht3x, translator }, 'lorawanMore', lorawanMoreFields);
  };

  it.each([
    [{ 'info.region': 16 }, true],
    [{ 'info.region': 2 }, false],
    // An unknown region cannot rule the choice out.
    [{ 'info.region': undefined }, true],
  ])('%j offers the AS923 frequency choice: %s', (setup, offered) => {
    expect(more(setup).fields.map((f) => f.key).includes('lora_freq')).toBe(offered);
  });

  it('lists its direct fields, then its subgroups, without the hidden bandwidth', () => {
    const { fields, subgroups } = more({ 'info.region': 2 });
    expect(fields.map((f) => f.key)).toEqual(['join_number', 'nb_trials', 'adr']);
    expect(subgroups.map((s) => [s.key, s.fields.length])).toEqual([['rx2', 2], ['window', 4], ['extend', 7]]);
  });
});

describe('confirmed uplinks', () => {
  it.each([
    [DeviceType.Sht3x, true],
    [DeviceType.Sos, false],
    [DeviceType.RtuK31Pa, false],
  ])('type %i shows the ACK switch: %s', (type, shown) => {
    expect(field(sections(device(type)), 'lorawan.ack') !== undefined).toBe(shown);
  });
});

describe('isValueChanged', () => {
  it.each<[unknown, unknown, boolean]>([
    [undefined, 5, false],
    [5, 5, false],
    [5, '5', false],
    [null, 'null', false],
    [5, 6, true],
    [false, true, true],
    [[1, 2], [1, 2], false],
    [{ a: 1 }, { a: 2 }, true],
    [{ a: 1n }, { a: 1n }, true],
  ])('case %#: %s -> %s', (old, value, changed) => {
    expect(isValueChanged(old, value)).toBe(changed);
  });
});

describe('tabs and search', () => {
  const sht = device(DeviceType.Sht3x);
  const tabs = () => buildFormTabs(sections(sht), translator);

  it('gathers the sections into Overview, App Params and Ext Params', () => {
    expect(tabs().map((t) => [t.key, t.label, t.blocks.map((b) => b.key)])).toEqual([
      ['__tab_overview', 'Overview', ['__section_lorawanKey', '__section_lorawanBase', '__section_lorawanMulticast']],
      ['__tab_app', 'App Params', ['__section_sensor', '__section_timeout']],
      ['__tab_ext', 'Ext Params', ['__section_debug']],
    ]);
  });

  it('names the subgroups of a section made only of subgroups after the section', () => {
    const base = tabs()[0].blocks[1];
    expect(base.title).toBe('');
    expect(base.childSubgroups.map((s) => s.label)).toEqual(['LoRaWAN Base Info (RF Parameters)']);
  });

  it.each([
    ['', ['__tab_overview', '__tab_app', '__tab_ext']],
    ['  APP params ', ['__tab_app']],
    ['eui', ['__tab_overview']],
    // "Temperature" names only fields inside the sensor's channel subgroups.
    ['upper limit', []],
    ['lorawan.dev_eui', ['__tab_overview']],
  ])('query %j keeps %j', (query, kept) => {
    expect(searchTabs(tabs(), query).map((t) => t.key)).toEqual(kept);
  });

  it('keeps a matching section whole and reduces another to its matching fields', () => {
    const [overview] = searchTabs(tabs(), 'keys');
    expect(overview.blocks.map((b) => b.key)).toEqual(['__section_lorawanKey']);
    expect(overview.blocks[0].fields.length).toBe(tabs()[0].blocks[0].fields.length);
    const [byField] = searchTabs(tabs(), 'devaddr');
    expect(byField.blocks[0].fields.map((f) => f.key)).toEqual(['dev_addr']);
  });

  it('searches the sidebar sections through their subgroups', () => {
    const found = searchSections(sections(sht), 'upper limit');
    expect(found.map((s) => s.key)).toEqual(['sensor']);
    expect(found[0].subgroups.map((g) => g.fields.map((f) => f.key))).toEqual([['up'], ['up']]);
  });
});
