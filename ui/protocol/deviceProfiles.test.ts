import { describe, expect, it } from 'vitest';

import {
  analogRange,
  clampAnalogLimits,
  deviceTypeFromName,
  getRtuProfile,
  modelCodes,
  modelLabels,
  modelsForType,
  RTU_FULL_PROFILE,
  RTU_K31_PROFILE,
  rtuAnalogCounts,
  rtuSlotIndex,
} from './deviceModels';
import {
  debugPortLabel,
  deviceGroupLabelKey,
  dtuProfileOf,
  isCommandSupported,
  isScriptSlotHidden,
  isUartPortHidden,
  modbusTiming,
  protocolMajorVersion,
  resolveScriptPort,
  scriptPortOptions,
  serialPortLabel,
  supportsDtuRound,
  supportsDtuRoundProtocol,
  supportsProtocolV6,
} from './deviceProfiles';
import { DeviceType } from './deviceTypes';
import { DtuRoundCapabilities, ProtocolParam, ScriptPort } from './generated/recordTypes';
import { sfOptionsForRegion, txPowerOptions } from './options';
import { fromPrivateProtocolQuery, toPrivateProtocolEntry, toPrivateProtocolQuery } from './privateProtocolEntry';
import { channelFrequencyLabel, formatFrequencyMHz, regionChannelPlan, regionSingleChannelTable, singleChannelOptions } from './regions';

const param = (type: number, protocol = '', extra: Partial<ProtocolParam> = {}) => {
  const p = new ProtocolParam(extra);
  p.info.dev_type = type;
  p.info.version.protocol = protocol;
  return p;
};

describe('device models', () => {
  it.each([
    ['  n-k31-pa-0012  ', DeviceType.RtuK31Pa],
    ['N-K31-0012', DeviceType.RtuK31],
    ['N-K34-PA-01', DeviceType.RtuK34Pa],
    ['N-Q41-7F3A', DeviceType.Sht3x],
    [' n-q50-x ', DeviceType.Sht3x],
    ['N-Q117-1', DeviceType.Q117],
    ['N-M6P-1', DeviceType.DtuM6P],
    ['N-Q4-1', undefined],
    ['N-Q5-1', undefined],
    ['N-Q41', undefined],
    ['Q41-7F3A', undefined],
    ['   ', undefined],
  ])('the name %j announces %s', (name, type) => {
    expect(deviceTypeFromName(name)).toBe(type);
  });

  it('lists codes and labels', () => {
    expect(modelCodes(DeviceType.Sht3x)).toBe('Q41/Q50/Q61');
    expect(modelLabels(DeviceType.RtuK31)).toBe('K31');
    expect(modelLabels(DeviceType.Sos)).toBe('Q57 紧急呼叫器');
    expect(modelLabels(DeviceType.SwitchPanel)).toBe('Q53 空调面板 / Q59 通断器 / Q63 智能插座');
    expect(modelsForType(DeviceType.Idle)).toEqual([]);
    expect(modelsForType('x')).toEqual([]);
    expect(modelsForType(NaN)).toEqual([]);
  });
});

describe('RTU profiles', () => {
  it.each([
    [DeviceType.RtuK31, RTU_K31_PROFILE],
    [DeviceType.RtuK31Pa, RTU_K31_PROFILE],
    [DeviceType.RtuK34, RTU_FULL_PROFILE],
    [DeviceType.Sht3x, RTU_FULL_PROFILE],
    ['no number', RTU_FULL_PROFILE],
    [RTU_K31_PROFILE, RTU_K31_PROFILE],
  ])('type %s', (type, profile) => {
    expect(getRtuProfile(type)).toBe(profile);
  });

  it('describes the terminals', () => {
    expect(RTU_K31_PROFILE).toMatchObject({ aiSlots: [0], avSlots: [2], inputSlots: [0, 1], outputKind: 'power12v', relayCount: 2, diCount: 2 });
    expect(RTU_FULL_PROFILE).toMatchObject({ aiCount: 2, avCount: 2, relayCount: 4, outputKind: 'relay', scriptCount: 5 });
    expect(rtuAnalogCounts(DeviceType.RtuK31)).toEqual({ ai: 1, av: 1 });
  });

  it.each([
    [[DeviceType.RtuK31, 'av', 0], 2],
    [[DeviceType.RtuK31, 'av', 1], -1],
    [[DeviceType.RtuK31, 'ai', 0], 0],
    [[RTU_K31_PROFILE, 'av', 0], 2],
    [['av', 1], 3],
    [['ai', 2], -1],
  ])('slot of %j', (args, slot) => {
    expect((rtuSlotIndex as (...a: unknown[]) => number)(...args)).toBe(slot);
  });

  it('ranges by slot number alone and keeps upper above lower', () => {
    expect(analogRange(1)).toEqual({ unit: 'uA', min: 4000, max: 20000 });
    expect(analogRange(2)).toEqual({ unit: 'mV', min: 0, max: 10000 });
    expect(clampAnalogLimits(0, 30000, 25000)).toEqual({ upper_limit: 20000, lower_limit: 19999 });
    expect(clampAnalogLimits(2, 0, 0)).toEqual({ upper_limit: 1, lower_limit: 0 });
    expect(clampAnalogLimits(0, 3000, 1000)).toEqual({ upper_limit: 4001, lower_limit: 4000 });
    expect(clampAnalogLimits(3, 'x', null)).toEqual({ upper_limit: 10000, lower_limit: 0 });
  });
});

describe('DTU profiles and serial ports', () => {
  it.each([
    [DeviceType.DtuM6, 9, [ScriptPort.RS485]],
    [DeviceType.DtuM6P, 9, [ScriptPort.RS485]],
    [DeviceType.Dtu, 17, [ScriptPort.RS485, ScriptPort.RS232]],
    [DeviceType.Sht3x, 17, [ScriptPort.RS485, ScriptPort.RS232]],
  ])('profile of %i', (type, count, ports) => {
    expect(dtuProfileOf(type)).toEqual({ scriptCount: count, serialPorts: ports });
  });

  it.each([
    [DeviceType.DtuM6, ScriptPort.RS232, 3, ScriptPort.RS485],
    [DeviceType.Dtu, ScriptPort.RS232, 3, ScriptPort.RS232],
    [DeviceType.Dtu, ScriptPort.RS485, 0, ScriptPort.LORA],
    [DeviceType.Sht3x, ScriptPort.RS232, 0, ScriptPort.LORA],
    [DeviceType.Dtu, ScriptPort.LORA, 2, ScriptPort.RS485],
    [DeviceType.Dtu, undefined, 1, ScriptPort.RS485],
  ])('resolveScriptPort(%i, %s, %i)', (type, port, slot, resolved) => {
    expect(resolveScriptPort(type, port, slot)).toBe(resolved);
  });

  it.each([
    [DeviceType.Dtu, 'serial.RS485', 'serial.RS232'],
    [DeviceType.RtuK33, 'serial.RS485', 'serial.RS232'],
    [DeviceType.DtuLow, 'serial.RS485_2', 'serial.RS485_1'],
    [DeviceType.Sht3x, 'serial.uart2', 'serial.uart1'],
  ])('port labels of %i', (type, first, second) => {
    expect([serialPortLabel(type, 0), serialPortLabel(type, 1)]).toEqual([first, second]);
    expect(debugPortLabel(type, 1)).toBe(second.replace('serial.', 'serial.debug_'));
  });

  it('hides the ports and slots a device lacks', () => {
    expect(isUartPortHidden(param(DeviceType.DtuM6), 1)).toBe(true);
    expect(isUartPortHidden(param(DeviceType.DtuM6), 0)).toBe(false);
    expect(isUartPortHidden(param(DeviceType.RtuK31), 1)).toBe(false);
    expect(isScriptSlotHidden(param(DeviceType.DtuM6), 9)).toBe(true);
    expect(isScriptSlotHidden(param(DeviceType.DtuM6), 8)).toBe(false);
    // Combined DTU collection takes over every slot but the heartbeat.
    const combined = param(DeviceType.Dtu, '7');
    combined.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3, header_len: 4 });
    combined.dtu_round.mode = 1;
    expect(isScriptSlotHidden(combined, 1)).toBe(true);
    expect(isScriptSlotHidden(combined, 0)).toBe(false);
  });

  it('offers the profile ports and the heartbeat port, which cannot be chosen', () => {
    expect(scriptPortOptions(null, DeviceType.DtuLow)).toEqual([
      { value: ScriptPort.RS485, label: 'serial.RS485_2' },
      { value: ScriptPort.RS232, label: 'serial.RS485_1' },
      { value: ScriptPort.LORA, label: 'serial.heartbeat', disabled: true },
    ]);
    expect(scriptPortOptions(null, DeviceType.DtuM6)).toHaveLength(2);
  });

  it.each([
    [DeviceType.Idle, 'group.device'],
    [DeviceType.DtuPa, 'group.device_dtu'],
    [DeviceType.RtuK34Pa, 'group.device_rtu'],
    [DeviceType.Fan, 'group.device_sensor'],
  ])('group label of %i', (type, key) => {
    expect(deviceGroupLabelKey(type)).toBe(key);
  });

  it('supports every command today', () => {
    expect(isCommandSupported(0x62, DeviceType.Dtu)).toBe(true);
  });
});

describe('protocol gates', () => {
  it.each([
    ['6.2', 6, true],
    ['6', 6, true],
    ['5.9', 5, false],
    ['', 0, false],
    ['abc', 0, false],
    [12, 12, true],
  ])('protocol %j', (version, major, v6) => {
    expect(protocolMajorVersion(version)).toBe(major);
    expect(supportsProtocolV6(version)).toBe(v6);
    expect(supportsProtocolV6(param(DeviceType.Dtu, String(version)))).toBe(v6);
  });

  it.each([
    [DeviceType.Dtu, '7', true],
    [DeviceType.Dtu, '12', true],
    [DeviceType.Dtu, '7.0', false],
    [DeviceType.Dtu, '7.1', false],
    [DeviceType.Dtu, '6', false],
    [DeviceType.RtuK31, '9', false],
  ])('round protocol of type %i with %j', (type, protocol, supported) => {
    expect(supportsDtuRoundProtocol(param(type, protocol))).toBe(supported);
  });

  it('needs version 3 capabilities with a 4-byte header for rounds', () => {
    const p = param(DeviceType.Dtu, '7');
    expect(supportsDtuRound(p)).toBe(false);
    p.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3, header_len: 4 });
    expect(supportsDtuRound(p)).toBe(true);
    p.dtu_round_capabilities.header_len = 5;
    expect(supportsDtuRound(p)).toBe(false);
    (p as { dtu_round_capabilities: unknown }).dtu_round_capabilities = null;
    expect(supportsDtuRound(p)).toBe(false);
  });
});

describe('options and region tables', () => {
  it('offers SF per region, DR8 inactive', () => {
    expect(sfOptionsForRegion(1).map((o) => [o.value, !!o.inactive])).toEqual([
      [12, false],
      [11, false],
      [10, false],
      [9, false],
      [8, false],
      [7, false],
      [140, true],
    ]);
    expect(sfOptionsForRegion(8).map((o) => o.label)).toEqual(['SF10(DR2)', 'SF9(DR3)', 'SF8(DR4)', 'SF7(DR5)', 'SF12(DR8)']);
    expect(sfOptionsForRegion(5).map((o) => o.value)).toEqual([12, 11, 10, 9, 8, 7]);
    expect(txPowerOptions.map((o) => o.label)).toEqual(['0 dBm', '2 dBm', '4 dBm', '6 dBm', '8 dBm', '10 dBm', '12 dBm', '14 dBm', '16 dBm', '18 dBm', '20 dBm', '22 dBm']);
  });

  it.each([
    [1, 8, '923.3', '927.5', 64, '915.2', '927.8'],
    [8, 8, '923.3', '927.5', 64, '902.3', '914.9'],
    [2, 48, '500.3', '509.7', 96, '470.3', '489.3'],
    [9, 1, '869.1', '869.1', 8, '868.9', '870.3'],
    [3, 1, '786.0', '786.0', 3, '779.5', '779.9'],
    [7, 1, '866.55', '866.55', 3, '865.0625', '865.985'],
  ])('region %i tables', (region, singles, firstSingle, lastSingle, plan, firstPlan, lastPlan) => {
    const s = regionSingleChannelTable[region];
    expect([s.length, s[0], s[s.length - 1]]).toEqual([singles, firstSingle, lastSingle]);
    const c = regionChannelPlan(region);
    expect([c.length, c[0], c[c.length - 1]]).toEqual([plan, firstPlan, lastPlan]);
  });

  it('labels single channels and has no tables for the CN470 variants', () => {
    expect(singleChannelOptions(0)).toEqual([{ value: 0, label: '0 (923.2)' }]);
    expect(singleChannelOptions(18)).toEqual([]);
    expect(regionChannelPlan(34)).toEqual([]);
  });

  it.each([
    ['an extended list wins over the region plan', { info: { region: 5 }, extend: { extend_freq: [470300000] } }, 0, '470.3'],
    ['no fallback beyond the extended list', { info: { region: 5 }, extend: { extend_freq: [470300000] } }, 1, ''],
    ['a zero entry', { info: { region: 5 }, extend: { extend_freq: [0] } }, 0, ''],
    ['the region plan', { info: { region: 5 }, extend: { extend_freq: [] } }, 2, '868.5'],
    ['beyond the plan', { info: { region: 5 }, extend: { extend_freq: [] } }, 3, ''],
    ['a negative index', { info: { region: 5 }, extend: { extend_freq: [] } }, -1, ''],
    ['a non-numeric index', { info: { region: 5 } }, 'x', ''],
  ])('channel label: %s', (_name, config, index, label) => {
    expect(channelFrequencyLabel(config, index)).toBe(label);
  });

  it('formats Hz as MHz with at most four decimals', () => {
    expect(formatFrequencyMHz(865062500)).toBe('865.0625');
    expect(formatFrequencyMHz(868100000)).toBe('868.1');
    expect(formatFrequencyMHz(-1)).toBe('');
    expect(formatFrequencyMHz(Number.NaN)).toBe('');
  });
});

describe('UART timing', () => {
  it('estimates one Modbus read', () => {
    const t = modbusTiming(10, { baud: 4, data: 1, stop: 0, parity: 0 }, 3)!;
    expect(t.baud).toBe(9600);
    expect(t.responseMs).toBeCloseTo(26.04, 2);
    expect(t.gapMs).toBeCloseTo(3.65, 2);
    expect(t.recommendedMs).toBe(50);
    expect(modbusTiming(10, { baud: 11, data: 1, stop: 0, parity: 0 })!.gapMs).toBe(1.75);
    // Coils: one byte per eight; even parity and two stop bits make 12 bits per character.
    expect(modbusTiming(16, { baud: 4, data: 1, stop: 1, parity: 2 }, 1)!.responseMs).toBeCloseTo((7 * 12 * 1000) / 9600, 6);
  });

  it.each([
    [10, null],
    [10, { baud: 12, data: 1, stop: 0, parity: 0 }],
    [10, { baud: 4, data: 0, stop: 0, parity: 0 }],
    [10, { baud: 4, data: 1, stop: 2, parity: 0 }],
    [10, { baud: 4, data: 1, stop: 0, parity: 3 }],
    [0, { baud: 4, data: 1, stop: 0, parity: 0 }],
    [1.5, { baud: 4, data: 1, stop: 0, parity: 0 }],
  ])('has no estimate for %j, %j', (count, cfg) => {
    expect(modbusTiming(count, cfg)).toBeNull();
  });
});

describe('point-to-point DTU hand-over', () => {
  const candidate = { port: ' /dev/ttyUSB0 ', baud: 0, dataBits: 9, stopBits: 3, parityBits: 2, devEui: ' 00AA ', deviceType: '', deviceModel: ' corvo-dtu ' };

  it('fills the defaults and survives the route query', () => {
    const entry = toPrivateProtocolEntry(candidate);
    expect(entry).toEqual({
      kind: 'private-protocol',
      port: '/dev/ttyUSB0',
      baud: 115200,
      dataBits: 8,
      stopBits: 1,
      parityBits: 2,
      devEui: '00AA',
      deviceType: null,
      deviceModel: 'corvo-dtu',
    });
    const query = toPrivateProtocolQuery(candidate);
    expect(query.deviceType).toBe('');
    expect(fromPrivateProtocolQuery({ ...query, port: ['', query.port] })).toEqual(entry);
  });

  it('is none for another model or an empty port', () => {
    expect(toPrivateProtocolEntry({ ...candidate, deviceModel: 'M6' })).toBeNull();
    expect(toPrivateProtocolEntry({ ...candidate, port: '  ' })).toBeNull();
    expect(toPrivateProtocolQuery({ ...candidate, deviceModel: 'M6' })).toEqual({});
  });
});
