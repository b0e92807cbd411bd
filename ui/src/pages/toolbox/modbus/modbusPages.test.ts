import { describe, expect, it } from 'vitest';
import {
  TCP_FRAME_HINT,
  buildModbusTcpFrame,
  clientRequest,
  frameErrorKey,
  isValidServerValue,
  nextPresetAddress,
  pageText,
  prepend,
  previewOf,
  rejectionOutcome,
  responseOutcome,
  tableRows,
  type ModbusEntry,
} from './modbusPages';
import { formatModbusHex } from '@/utils/modbus';

const tcp = (over: Partial<Record<'transactionId' | 'unitId' | 'functionCode' | 'register' | 'data', string>> = {}) => ({
  transactionId: '0001',
  unitId: '01',
  functionCode: '03',
  register: '0000',
  data: '0001',
  ...over,
});

describe('Modbus TCP frame', () => {
  it('frames the defaults with the MBAP header', () => {
    expect(formatModbusHex(buildModbusTcpFrame(tcp()))).toBe('00 01 00 00 00 06 01 03 00 00 00 01');
    expect(TCP_FRAME_HINT).toBe('TxID(2B) + ProtoID=0000 + Len(2B) + UnitID(1B) + FC+Reg+Data');
  });

  it('counts the unit id and the PDU in the length field, up to a 253-byte PDU', () => {
    const frame = buildModbusTcpFrame(tcp({ functionCode: '10', data: 'ff'.repeat(250) }));
    expect(frame.slice(0, 12)).toBe('0001000000FE');
    expect(frame.length).toBe((7 + 253) * 2);
  });

  it.each([
    [{ unitId: '' }, 'empty'],
    [{ transactionId: '001' }, 'txId'],
    [{ transactionId: '00010' }, 'txId'],
    [{ unitId: '1' }, 'header'],
    [{ functionCode: 'XY' }, 'header'],
    [{ register: '00' }, 'register'],
    [{ data: '123' }, 'hex'],
    [{ data: '00'.repeat(251) }, 'length'],
  ])('%j throws %s', (over, reason) => {
    expect(() => buildModbusTcpFrame(tcp(over))).toThrow(new Error(reason));
    expect(previewOf(buildModbusTcpFrame, tcp(over))).toBe('');
  });
});

describe('generator warnings', () => {
  it.each([
    ['empty', 'desktop.modbusRtu', 'desktop.serialSendPanel.emptyData'],
    ['txId', 'desktop.modbusTcp', 'desktop.modbusTcp.txIdError'],
    ['header', 'desktop.modbusRtu', 'fields.modbus_builder.header_error'],
    ['register', 'desktop.modbusTcp', 'desktop.modbusCommon.registerError'],
    ['length', 'desktop.modbusRtu', 'desktop.modbusCommon.frameLengthError'],
    ['hex', 'desktop.modbusRtu', 'desktop.serialAssistantPage.invalidHex'],
    ['boom', 'desktop.modbusTcp', 'desktop.serialAssistantPage.invalidHex'],
  ] as const)('%s on %s warns with %s', (reason, prefix, key) => {
    expect(frameErrorKey(new Error(reason), prefix)).toBe(key);
  });

  it('keeps the newest entries only', () => {
    let list: number[] = [];
    for (let i = 1; i <= 25; i++) list = prepend(list, i, 20);
    expect(list).toHaveLength(20);
    expect(list[0]).toBe(25);
    expect(list.at(-1)).toBe(6);
  });
});

describe('master requests and results', () => {
  const form = { unit_id: 7, function_code: 3, address: 10, quantity: 4 };

  it.each([
    [{ ...form }, undefined, { host: 'h', port: 1, unit_id: 7, function_code: 3, address: 10, quantity: 4, values: null }],
    [{ ...form, function_code: 6 }, [9], { host: 'h', port: 1, unit_id: 7, function_code: 6, address: 10, quantity: 1, values: [9] }],
    [{ ...form, function_code: 16, quantity: 2 }, [1, 2], { host: 'h', port: 1, unit_id: 7, function_code: 16, address: 10, quantity: 2, values: [1, 2] }],
  ])('%j with %j sends %j', (f, values, expected) => {
    expect(clientRequest({ host: 'h', port: 1 }, f, values)).toEqual(expected);
  });

  it.each([
    [{ success: true, data: [0, 7], error: null }, { type: 'res', msg: 'Data: [0, 7]', toast: null }],
    [{ success: true, data: [], error: null }, { type: 'res', msg: 'Data: []', toast: null }],
    [{ success: true, data: null, error: null }, { type: 'res', msg: 'OK', toast: null }],
    [{ success: false, data: null, error: 'Modbus Exception: IllegalDataAddress' }, { type: 'err', msg: 'Modbus Exception: IllegalDataAddress', toast: 'Modbus Exception: IllegalDataAddress' }],
    [{ success: false, data: null, error: '' }, { type: 'err', msg: 'Unknown error', toast: 'Request failed' }],
  ])('%j logs %j', (res, expected) => {
    expect(responseOutcome(res)).toEqual(expected);
  });

  it.each([
    ['Connection failed: Connection refused', { msg: 'Connection failed: Connection refused', toast: 'Connection error' }],
    [new Error('relay gone'), { msg: 'relay gone', toast: 'relay gone' }],
  ])('a rejection %j logs %j', (e, expected) => {
    expect(rejectionOutcome(e)).toEqual(expected);
  });
});

describe('server tables', () => {
  const entries: ModbusEntry[] = [
    { reg_type: 'HoldingRegister', address: 9, value: 1 },
    { reg_type: 'Coil', address: 2, value: 1 },
    { reg_type: 'HoldingRegister', address: 0, value: 5 },
    { reg_type: 'HoldingRegister', address: 65535, value: 3 },
  ];

  it('shows one table by address', () => {
    expect(tableRows(entries, 'HoldingRegister').map((e) => e.address)).toEqual([0, 9, 65535]);
    expect(tableRows(entries, 'InputRegister')).toEqual([]);
  });

  it.each([
    ['Coil', 0, 1, true],
    ['DiscreteInput', 0, 2, false],
    ['HoldingRegister', 65535, 65535, true],
    ['InputRegister', 65536, 0, false],
    ['HoldingRegister', 1, 1.5, false],
    ['HoldingRegister', -1, 0, false],
  ] as const)('%s address %d value %d is valid: %s', (table, address, value, valid) => {
    expect(isValidServerValue(table, address, value)).toBe(valid);
  });

  it('advances the preset address up to the last one', () => {
    expect(nextPresetAddress(0)).toBe(1);
    expect(nextPresetAddress(65535)).toBe(65535);
  });
});

describe('page texts', () => {
  it.each(['zh', 'en', 'cht'])('%s has every text, with its values in place', (locale) => {
    for (const key of ['selectPortPrompt', 'baudrate', 'add', 'listening'] as const) expect(pageText(locale, key)).not.toBe('');
    expect(pageText(locale, 'reachTcp', { port: 1502 })).toContain('127.0.0.1:1502');
    expect(pageText(locale, 'servingRtu', { port: '/dev/ttyUSB0', baud: 9600, unitId: 5 })).toMatch(/\/dev\/ttyUSB0.*9600.*5/);
  });
});
