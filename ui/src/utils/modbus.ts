// The Modbus RTU request frame of the script builder and the frame tools: slave address, function
// code, register and data as hex text, checked part by part, with the CRC-16/MODBUS appended low
// byte first.
import { crc16Modbus } from '../../protocol/codecAlgorithms';

export interface ModbusRtuParts {
  address: string;
  functionCode: string;
  register: string;
  data: string;
}

export type ModbusFrameError = 'empty' | 'header' | 'register' | 'hex' | 'length';
export type ModbusFrameResult = { ok: true; hex: string } | { ok: false; error: ModbusFrameError };

/** Address, function, register and data before the CRC: an RTU frame holds at most 256 bytes. */
export const MODBUS_RTU_MAX_BODY_BYTES = 254;

const normalize = (part: string) => part.replace(/\s+/g, '').toUpperCase();
const isHex = (text: string) => /^[0-9A-F]*$/.test(text) && text.length % 2 === 0;

export function buildModbusRtuFrame(parts: ModbusRtuParts): ModbusFrameResult {
  const [address, fn, register, data] = [parts.address, parts.functionCode, parts.register, parts.data].map(normalize);
  if (!address || !fn || !register || !data) return { ok: false, error: 'empty' };
  if (!/^[0-9A-F]{2}$/.test(address) || !/^[0-9A-F]{2}$/.test(fn)) return { ok: false, error: 'header' };
  if (register.length !== 4) return { ok: false, error: 'register' };
  if (![register, data].every(isHex)) return { ok: false, error: 'hex' };
  const body = address + fn + register + data;
  const bytes = (body.match(/../g) ?? []).map((p) => parseInt(p, 16));
  if (bytes.length > MODBUS_RTU_MAX_BODY_BYTES) return { ok: false, error: 'length' };
  const crc = crc16Modbus(bytes);
  bytes.push(crc & 0xff, crc >>> 8);
  return { ok: true, hex: bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('') };
}
