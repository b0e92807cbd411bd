import { describe, expect, it } from 'vitest';

import {
  Command,
  CommandMeta,
  commandCodes,
  commandFromName,
  commandName,
  ExtraCommandMeta,
  formatCommandLabel,
  getCommandFixedReplyDataLength,
  getCommandMeta,
  listCommandMetas,
} from './commands';
import {
  defaultHeartbeatCommand,
  DeviceType,
  DeviceTypeMeta,
  deviceTypeCodes,
  deviceTypeTextKey,
  dtuDeviceTypes,
  getDeviceTypeMeta,
  isDtuDeviceType,
  isDtuOrRtuDeviceType,
  isRtuDeviceType,
  isSensorDeviceType,
  rtuDeviceTypes,
  sensorDeviceTypes,
} from './deviceTypes';
import { describeReplyErrors, REPLY_ERROR_KEYS, replyErrorCode } from './replyErrors';

// The label of every row is the snake case of its member name.
const snake = (name: string) => name.replace(/(?<!^)([A-Z])/g, '_$1').toLowerCase();

describe('command catalogue', () => {
  it('has 79 members in declaration order, 132 before 56', () => {
    const codes = commandCodes();
    expect(codes).toHaveLength(79);
    expect(codes.slice(0, 3)).toEqual([0, 1, 2]);
    expect(codes.indexOf(Command.TimeoutOrder) + 1).toBe(codes.indexOf(Command.DtuRoundCapabilities));
    expect(codes[78]).toBe(Command.Batch);
  });

  it('gives every member a row whose code and label match the member', () => {
    for (const code of commandCodes()) {
      const row = getCommandMeta(code)!;
      const name = commandName(code)!;
      expect(row.code, name).toBe(code);
      expect(row.label, name).toBe(snake(name));
      expect(row.name, name).not.toBe('');
      expect(commandFromName(name)).toBe(code);
    }
  });

  it('spells the Bluetooth length key len, and only there', () => {
    const withLen = commandCodes().filter((c) => getCommandMeta(c)!.len !== undefined);
    expect(withLen).toEqual([Command.Bluetooth]);
    expect(CommandMeta[Command.Bluetooth]).toEqual({ len: '20', name: '蓝牙', label: 'bluetooth', code: 74 });
  });

  it.each([
    ['a fixed length', Command.AppKey, 16],
    ['the len key of Bluetooth', Command.Bluetooth, 20],
    ['a variable length marked 245', Command.ExtendFreq, 245],
    ['an extra row', 9, 8],
    ['code 161 from the extra rows', 161, 32],
    ['a code without a row', 133, 1],
    ['another code without a row', 0x22, 1],
  ])('reply data length of %s', (_name, code, length) => {
    expect(getCommandFixedReplyDataLength(code)).toBe(length);
  });

  it.each([
    [Command.WakeOrGetConfig, '唤醒或获取配置(0x02)'],
    [133, 'ChannelScan(0x85)'],
    [134, 'LorawanTxNotify(0x86)'],
    [161, '设备专属配置(0xA1)'],
    [0x22, 'Unknown(0x22)'],
  ])('log label of %i', (code, label) => {
    expect(formatCommandLabel(code)).toBe(label);
  });

  it('lists the catalogue then the extra rows, one per code', () => {
    const rows = listCommandMetas();
    expect(rows.map((r) => r.code)).toEqual([...commandCodes(), 9, 32, 161, 134, 146]);
    expect(rows.filter((r) => r.code === 98)).toEqual([ExtraCommandMeta[98]]);
    expect(rows.indexOf(ExtraCommandMeta[98])).toBe(commandCodes().indexOf(Command.MulticastTxSchedule));
  });
});

describe('device type catalogue', () => {
  it('has 34 members whose rows match them', () => {
    const codes = deviceTypeCodes();
    expect(codes).toHaveLength(34);
    expect(codes[codes.length - 1]).toBe(DeviceType.Sos);
    for (const code of codes) {
      const row = getDeviceTypeMeta(code)!;
      expect(row.code).toBe(code);
      expect(row.label).toBe(snake(DeviceType[code]));
      expect(commandFromName(row.heartbeat_cmd), row.label).toBeDefined();
    }
  });

  // The catalogue's categories and heartbeat commands against the device classes.
  it('agrees with the device classes', () => {
    for (const code of deviceTypeCodes()) {
      const row = getDeviceTypeMeta(code)!;
      if (isDtuDeviceType(code)) expect(row.heartbeat_cmd, row.label).toBe('ItermHeart');
      if (isRtuDeviceType(code)) expect(['standard', 'enhanced', 'high_power']).toContain(row.category);
      if (row.category === 'sensor') {
        expect(isSensorDeviceType(code), row.label).toBe(true);
        expect(row.heartbeat_cmd, row.label).toBe('SensorData');
      }
    }
    expect([...dtuDeviceTypes].filter((t) => rtuDeviceTypes.has(t))).toEqual([]);
    expect([...sensorDeviceTypes].filter((t) => isDtuOrRtuDeviceType(t))).toEqual([]);
  });

  it.each([
    [DeviceType.DtuM6, 'DTU', Command.ItermHeart],
    [DeviceType.DtuM6P, 'DTU-M6P', Command.ItermHeart],
    [DeviceType.Q117, 'Q117陀螺仪', Command.SensorData],
    [DeviceType.SoundLightAlarm, '声光报警器', Command.DataPush],
    [DeviceType.RtuK31Pa, 'RTU K31 PA', Command.DevType],
  ])('type %i is shown as %s with heartbeat %i', (type, name, heartbeat) => {
    expect(DeviceTypeMeta[type as DeviceType].name).toBe(name);
    expect(defaultHeartbeatCommand(type)).toBe(heartbeat);
  });

  it.each([
    [undefined, false, false, 'device.device_type.Idle'],
    [null, false, false, 'device.device_type.Idle'],
    ['16', true, false, 'device.device_type.Dtu'],
    [25, false, true, 'device.device_type.RtuK31Pa'],
    ['abc', false, false, 'device.device_type.Idle'],
  ])('class of %s', (type, dtu, rtu, key) => {
    expect(isDtuDeviceType(type)).toBe(dtu);
    expect(isRtuDeviceType(type)).toBe(rtu);
    expect(deviceTypeTextKey(type)).toBe(key);
  });
});

describe('reply errors', () => {
  const catalogue: Record<string, string> = {
    'config.save_error_partial': 'Some parameters were not saved',
    'config.save_error_unsupported': 'This feature is not supported by the device',
    'config.save_error_invalid_parameter': 'The parameter is invalid or cannot be changed now',
    'config.save_error_busy': 'The device is busy. Please try again later',
  };
  const translate = (key: string, params?: Record<string, unknown>) => {
    if (key === 'config.save_error_unsupported_fields') return `Not supported by this device: ${params?.fields}`;
    if (key === 'config.save_error_field_detail') return `${params?.field} (${params?.reason})`;
    if (key === 'config.save_error_multiple_fields') return `These settings were not saved: ${params?.items}`;
    return catalogue[key] ?? key;
  };

  it('has keys for codes 8 to 23 only', () => {
    expect(Object.keys(REPLY_ERROR_KEYS).map(Number)).toEqual(Array.from({ length: 16 }, (_, i) => i + 8));
    expect(replyErrorCode([17])).toBe(255);
    expect(replyErrorCode([17, 14])).toBe(14);
  });

  it.each([
    ['no errors', [], null],
    ['only unsupported codes join their labels', [{ command: 1, code: 9, label: 'A' }, { command: 2, code: 19, label: 'B' }], 'Not supported by this device: A、B'],
    [
      'other codes give one detail per error',
      [{ command: 1, code: 14, label: 'A' }, { command: 2, code: 20, label: 'B' }],
      'These settings were not saved: A (The parameter is invalid or cannot be changed now)、B (The device is busy. Please try again later)',
    ],
    ['one detail stands alone', [{ command: 1, code: 8, label: ' A ' }], 'A (Some parameters were not saved)'],
    ['codes without a text drop out', [{ command: 1, code: 3, label: 'A' }], null],
    ['a missing translation counts as none', [{ command: 1, code: 12, label: 'A' }], null],
    ['the catalogue name stands in for a missing label', [{ command: Command.Class, code: 14 }], '工作模式 (The parameter is invalid or cannot be changed now)'],
  ])('%s', (_name, errors, message) => {
    expect(describeReplyErrors(errors, translate)).toBe(message);
  });

  it('prefers the label the save remembered over the catalogue name', () => {
    const remembered = (command: number) => (command === Command.Class ? 'Device class' : undefined);
    expect(describeReplyErrors([{ command: Command.Class, code: 14 }], translate, remembered)).toBe(
      'Device class (The parameter is invalid or cannot be changed now)',
    );
  });
});
