import { describe, expect, it } from 'vitest';
import { MODBUS_RTU_DEFAULTS, buildModbusRtu } from './modbus';

describe('Modbus RTU builder', () => {
  it.each([
    [MODBUS_RTU_DEFAULTS, { ok: true, text: '01 03 00 00 00 01 84 0A' }],
    [{ slave: '01', functionCode: '06', register: '0001', data: '00 03' }, { ok: true, text: '01 06 00 01 00 03 98 0B' }],
    [{ slave: '11', functionCode: '03', register: '00 06', data: '00 0a' }, { ok: true, text: '11 03 00 06 00 0A 27 5C' }],
    [{ slave: '', functionCode: ' ', register: '', data: '' }, { ok: false, reason: 'empty' }],
    [{ slave: '1', functionCode: '03', register: '00 00', data: '00 01' }, { ok: false, reason: 'odd' }],
    [{ slave: '0G', functionCode: '03', register: '00 00', data: '00 01' }, { ok: false, reason: 'invalid' }],
  ])('%j builds %j', (fields, expected) => {
    expect(buildModbusRtu(fields)).toEqual(expected);
  });
});
