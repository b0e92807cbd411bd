// The Modbus RTU request builder of the command editor: the request's fields as hex text, with the
// CRC appended as the protocol wants it (low byte first).
import { crc16Modbus } from '../../../protocol/codecAlgorithms';

export interface ModbusRtuFields {
  slave: string;
  functionCode: string;
  register: string;
  data: string;
}

export const MODBUS_RTU_DEFAULTS: Readonly<ModbusRtuFields> = { slave: '01', functionCode: '03', register: '00 00', data: '00 01' };

export { crc16Modbus };

export type ModbusRtuBuild = { ok: true; text: string } | { ok: false; reason: 'empty' | 'odd' | 'invalid' };

export function buildModbusRtu(fields: ModbusRtuFields): ModbusRtuBuild {
  const hex = [fields.slave, fields.functionCode, fields.register, fields.data].join('').replace(/\s+/g, '').toUpperCase();
  if (!hex) return { ok: false, reason: 'empty' };
  if (hex.length % 2 !== 0) return { ok: false, reason: 'odd' };
  // A letter outside 0-F would otherwise become a wrong byte with a CRC that looks right.
  if (!/^[0-9A-F]+$/.test(hex)) return { ok: false, reason: 'invalid' };
  const bytes = (hex.match(/../g) ?? []).map((p) => parseInt(p, 16));
  const crc = crc16Modbus(bytes);
  bytes.push(crc & 0xff, crc >>> 8);
  return { ok: true, text: bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ') };
}
