// Modbus helpers the toolbox pages and the script table share: hex normalising and formatting, the
// RTU frame builder with its CRC-16/MODBUS, and the checks a master request passes before it is sent.
import { crc16Modbus } from '../../protocol/codecAlgorithms';

export function normalizeModbusHex(text: string): string {
  return text.replace(/\s+/g, '').toUpperCase();
}

const isHex = (text: string) => /^(?:[0-9A-F]{2})*$/.test(text);
const bytesOf = (hex: string) => (hex.match(/../g) ?? []).map((p) => parseInt(p, 16));
const hex2 = (byte: number) => byte.toString(16).toUpperCase().padStart(2, '0');

/** The text with its CRC appended low byte first; an empty or odd-length text gets none. */
export function appendModbusCrc(hex: string): string {
  const text = normalizeModbusHex(hex);
  if (text === '' || text.length % 2 !== 0) return text;
  const crc = crc16Modbus(bytesOf(text));
  return text + hex2(crc & 0xff) + hex2(crc >>> 8);
}

export interface ModbusRtuFrameParts {
  address: string;
  functionCode: string;
  register: string;
  data: string;
}

export type ModbusFrameError = 'empty' | 'txId' | 'header' | 'register' | 'hex' | 'length';

// An RTU frame is at most 256 bytes: the address, a PDU of at most 253 bytes and the CRC.
const RTU_MAX_BODY_BYTES = 254;

/** The frame with its CRC; throws an Error whose message is the `ModbusFrameError`. */
export function buildModbusRtuFrame(parts: ModbusRtuFrameParts): string {
  const address = normalizeModbusHex(parts.address);
  const functionCode = normalizeModbusHex(parts.functionCode);
  const register = normalizeModbusHex(parts.register);
  const data = normalizeModbusHex(parts.data);
  const fail = (reason: ModbusFrameError): never => {
    throw new Error(reason);
  };
  if ([address, functionCode, register, data].some((p) => p === '')) fail('empty');
  if (!/^[0-9A-F]{2}$/.test(address) || !/^[0-9A-F]{2}$/.test(functionCode)) fail('header');
  if (!/^[0-9A-F]{4}$/.test(register)) fail('register');
  if (!isHex(data)) fail('hex');
  const body = address + functionCode + register + data;
  if (body.length / 2 > RTU_MAX_BODY_BYTES) fail('length');
  return appendModbusCrc(body);
}

/** "01 03 00 00" from any spacing and case. */
export function formatModbusHex(hex: string): string {
  return (normalizeModbusHex(hex).match(/.{1,2}/g) ?? []).join(' ');
}

/** How many coils or registers one request of the function code may carry. */
export function modbusQuantityLimit(functionCode: number): number {
  if (functionCode <= 2) return 2000;
  if (functionCode <= 4) return 125;
  if (functionCode === 15) return 1968;
  if (functionCode === 16) return 123;
  return 1;
}

export const isSingleWrite = (functionCode: number) => functionCode === 5 || functionCode === 6;
export const isModbusWrite = (functionCode: number) => isSingleWrite(functionCode) || functionCode === 15 || functionCode === 16;

export type ModbusRequestCheck = { error?: undefined; values?: number[] } | { error: 'address' | 'quantity' | 'values' };

const isIntIn = (n: number, min: number, max: number) => Number.isInteger(n) && n >= min && n <= max;

/** {} for a valid read, {values} for a valid write, else the field at fault. */
export function validateModbusRequest(functionCode: number, address: number, quantity: number, valuesText: string): ModbusRequestCheck {
  if (!isIntIn(address, 0, 65535)) return { error: 'address' };
  const q = isSingleWrite(functionCode) ? 1 : quantity;
  if (!Number.isInteger(q) || q < 1 || q > modbusQuantityLimit(functionCode) || address + q > 65536) return { error: 'quantity' };
  if (!isModbusWrite(functionCode)) return {};
  // Number() reads decimal, exponent form and the 0x/0o/0b prefixes; anything else is NaN.
  const values = valuesText
    .trim()
    .split(/[\s,，]+/)
    .filter((p) => p !== '')
    .map(Number);
  const max = functionCode === 5 || functionCode === 15 ? 1 : 65535;
  if (values.length !== q || values.some((v) => !isIntIn(v, 0, max))) return { error: 'values' };
  return { values };
}
