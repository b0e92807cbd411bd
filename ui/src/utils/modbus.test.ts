import { describe, expect, it } from 'vitest';
import { appendModbusCrc, buildModbusRtuFrame, formatModbusHex, modbusQuantityLimit, normalizeModbusHex, validateModbusRequest } from './modbus';

const parts = (over: Partial<Record<'address' | 'functionCode' | 'register' | 'data', string>> = {}) => ({
  address: '01',
  functionCode: '03',
  register: '0000',
  data: '0001',
  ...over,
});

describe('CRC and hex text', () => {
  it.each([
    ['01 03 00 00 00 01', '010300000001840A'],
    ['01 03 00 01 00 01', '010300010001D5CA'],
    ['11 03 00 6b 00 03', '1103006B00037687'],
    ['', ''],
    ['0A8', '0A8'],
  ])('%j gets %j', (text, expected) => {
    expect(appendModbusCrc(text)).toBe(expected);
  });

  it('normalises and pairs any spacing and case', () => {
    expect(normalizeModbusHex(' 0a\t8b \n')).toBe('0A8B');
    expect(formatModbusHex('010300000001840a')).toBe('01 03 00 00 00 01 84 0A');
    expect(formatModbusHex('ABC')).toBe('AB C');
    expect(formatModbusHex('  ')).toBe('');
  });
});

describe('buildModbusRtuFrame', () => {
  it.each([
    [{ address: '' }, 'empty'],
    [{ data: ' ' }, 'empty'],
    [{ address: '1' }, 'header'],
    [{ functionCode: '103' }, 'header'],
    [{ address: 'G1' }, 'header'],
    [{ register: '000' }, 'register'],
    [{ data: 'ABC' }, 'hex'],
    [{ data: 'ZZ' }, 'hex'],
    [{ data: '00'.repeat(251) }, 'length'],
  ])('%j throws %s', (over, reason) => {
    expect(() => buildModbusRtuFrame(parts(over))).toThrow(new Error(reason));
  });

  it('builds up to 254 bytes before the CRC', () => {
    expect(buildModbusRtuFrame(parts())).toBe('010300000001840A');
    expect(buildModbusRtuFrame(parts({ address: '1 1', register: '00 6B', data: '00 03' }))).toBe('1103006B00037687');
    const longest = buildModbusRtuFrame(parts({ data: 'ab'.repeat(250) }));
    expect(longest.length).toBe((254 + 2) * 2);
    expect(longest).toBe(appendModbusCrc('01030000' + 'AB'.repeat(250)));
  });
});

describe('validateModbusRequest', () => {
  it.each([
    // function code, address, quantity, values text, result
    [3, 0, 1, '', {}],
    [3, -1, 1, '', { error: 'address' }],
    [3, 65536, 1, '', { error: 'address' }],
    [3, 1.5, 1, '', { error: 'address' }],
    [3, 65500, 100, '', { error: 'quantity' }],
    [3, 65535, 1, '', {}],
    [3, 0, 125, '', {}],
    [3, 0, 126, '', { error: 'quantity' }],
    [1, 0, 2000, '', {}],
    [2, 0, 2001, '', { error: 'quantity' }],
    [4, 0, 0, '', { error: 'quantity' }],
    [4, 0, 2.5, '', { error: 'quantity' }],
    [16, 0, 2, '1，2', { values: [1, 2] }],
    [16, 0, 2, ' 0x10 , 1e2 ', { values: [16, 100] }],
    [16, 0, 124, '', { error: 'quantity' }],
    [16, 0, 2, '1 2 3', { error: 'values' }],
    [16, 0, 1, '65536', { error: 'values' }],
    [16, 0, 1, 'abc', { error: 'values' }],
    [15, 0, 2, '1 2', { error: 'values' }],
    [15, 0, 3, '1,0 1', { values: [1, 0, 1] }],
    [15, 0, 1969, '', { error: 'quantity' }],
    [5, 0, 99999, '1', { values: [1] }],
    [5, 0, 1, '', { error: 'values' }],
    [5, 65535, 7, '0', { values: [0] }],
    [6, 0, 1, '65535', { values: [65535] }],
    [6, 0, 1, '-1', { error: 'values' }],
    [7, 0, 1, '', {}],
    [7, 0, 2, '', { error: 'quantity' }],
  ])('fc %i address %d quantity %d values %j gives %j', (fc, address, quantity, values, expected) => {
    expect(validateModbusRequest(fc, address, quantity, values)).toEqual(expected);
  });

  it.each([
    [1, 2000],
    [2, 2000],
    [3, 125],
    [4, 125],
    [5, 1],
    [6, 1],
    [15, 1968],
    [16, 123],
    [23, 1],
  ])('fc %i carries at most %i', (fc, limit) => {
    expect(modbusQuantityLimit(fc)).toBe(limit);
  });
});
