// What the six Modbus tool pages compute, away from their templates: the TCP frame builder, the
// warnings of a failed build, the capped history and log, the master request record, the server's
// value checks and table, and the few page texts the message catalogue does not carry.
import type { ModbusEntry, ModbusRegType, ModbusResponse } from '../../../../protocol/generated/recordTypes';
import { isModbusWrite, isSingleWrite, normalizeModbusHex, type ModbusFrameError } from '@/utils/modbus';

// ---- generators ----

export const HISTORY_LIMIT = 20;

export interface ModbusTcpFrameParts {
  transactionId: string;
  unitId: string;
  functionCode: string;
  register: string;
  data: string;
}

// The MBAP length field counts the unit id and the PDU, and a PDU is at most 253 bytes.
const TCP_MAX_PDU_BYTES = 253;

/** MBAP header and PDU, no CRC; throws an Error whose message is the `ModbusFrameError`. */
export function buildModbusTcpFrame(parts: ModbusTcpFrameParts): string {
  const [transactionId, unitId, functionCode, register, data] = [parts.transactionId, parts.unitId, parts.functionCode, parts.register, parts.data].map(normalizeModbusHex);
  const fail = (reason: ModbusFrameError): never => {
    throw new Error(reason);
  };
  if ([transactionId, unitId, functionCode, register, data].some((p) => p === '')) fail('empty');
  if (!/^[0-9A-F]{4}$/.test(transactionId)) fail('txId');
  if (!/^[0-9A-F]{2}$/.test(unitId) || !/^[0-9A-F]{2}$/.test(functionCode)) fail('header');
  if (!/^[0-9A-F]{4}$/.test(register)) fail('register');
  if (!/^(?:[0-9A-F]{2})*$/.test(data)) fail('hex');
  const pdu = functionCode + register + data;
  const pduBytes = pdu.length / 2;
  if (pduBytes > TCP_MAX_PDU_BYTES) fail('length');
  return transactionId + '0000' + (pduBytes + 1).toString(16).toUpperCase().padStart(4, '0') + unitId + pdu;
}

export const TCP_FRAME_HINT = ['TxID(2B)', 'ProtoID=0000', 'Len(2B)', 'UnitID(1B)', 'FC+Reg+Data'].join(' + ');

/** The catalogue key of the warning for a failed build; `prefix` is the generator's own namespace. */
export function frameErrorKey(error: unknown, prefix: 'desktop.modbusRtu' | 'desktop.modbusTcp'): string {
  const reason = error instanceof Error ? error.message : String(error);
  switch (reason) {
    case 'empty':
      return 'desktop.serialSendPanel.emptyData';
    case 'txId':
      return prefix === 'desktop.modbusTcp' ? 'desktop.modbusTcp.txIdError' : 'desktop.serialAssistantPage.invalidHex';
    case 'header':
      return 'fields.modbus_builder.header_error';
    case 'register':
      return 'desktop.modbusCommon.registerError';
    case 'length':
      return 'desktop.modbusCommon.frameLengthError';
    default:
      return 'desktop.serialAssistantPage.invalidHex';
  }
}

/** The frame the build gives, or "" while the input is not a frame. */
export function previewOf<P>(build: (parts: P) => string, parts: P): string {
  try {
    return build(parts);
  } catch {
    return '';
  }
}

/** A new list with `item` first and at most `limit` entries. */
export function prepend<T>(list: readonly T[], item: T, limit: number): T[] {
  return [item, ...list].slice(0, limit);
}

// ---- clients ----

export const CLIENT_LOG_LIMIT = 50;

export const BAUD_RATES = [4800, 9600, 19200, 38400, 57600, 115200] as const;

export const FUNCTION_CODES: ReadonlyArray<{ label: string; value: number }> = [
  { label: '01 Read Coils', value: 1 },
  { label: '02 Read Discrete Inputs', value: 2 },
  { label: '03 Read Holding Registers', value: 3 },
  { label: '04 Read Input Registers', value: 4 },
  { label: '05 Write Single Coil', value: 5 },
  { label: '06 Write Single Register', value: 6 },
  { label: '15 Write Multiple Coils', value: 15 },
  { label: '16 Write Multiple Registers', value: 16 },
];

export type ClientLogType = 'req' | 'res' | 'err';

export interface ClientLogEntry {
  time: string;
  type: ClientLogType;
  msg: string;
}

export const LOG_TAGS: Readonly<Record<ClientLogType, string>> = { req: 'TX', res: 'RX', err: 'ERR' };

export interface ClientForm {
  unit_id: number;
  function_code: number;
  address: number;
  quantity: number;
}

/** The request record of the master commands: the link fields, then the request itself. */
export function clientRequest<L extends object>(link: L, form: ClientForm, values: number[] | undefined) {
  const fc = form.function_code;
  return {
    ...link,
    unit_id: form.unit_id,
    function_code: fc,
    address: form.address,
    quantity: isSingleWrite(fc) ? 1 : form.quantity,
    values: isModbusWrite(fc) && values ? values : null,
  };
}

export const requestLogText = (form: ClientForm) => `FC${form.function_code} Addr:${form.address} Qty:${form.quantity}`;

export type { ModbusResponse };

/** The log entry of a result, and the error toast it calls for (null: none). */
export function responseOutcome(res: ModbusResponse): { type: ClientLogType; msg: string; toast: string | null } {
  if (res.success) return { type: 'res', msg: res.data !== null && res.data !== undefined ? `Data: [${res.data.join(', ')}]` : 'OK', toast: null };
  return { type: 'err', msg: res.error || 'Unknown error', toast: res.error || 'Request failed' };
}

/** The log entry of a rejected call, and its toast: a shell rejection is a plain text. */
export function rejectionOutcome(e: unknown): { msg: string; toast: string } {
  const message = e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string' ? (e as { message: string }).message : undefined;
  return { msg: message ?? String(e), toast: message || 'Connection error' };
}

// ---- servers ----

export type { ModbusEntry, ModbusRegType };

export const REGISTER_TABS: ReadonlyArray<{ label: string; value: ModbusRegType }> = [
  { label: 'Holding (4x)', value: 'HoldingRegister' },
  { label: 'Input (3x)', value: 'InputRegister' },
  { label: 'Coil (0x)', value: 'Coil' },
  { label: 'Discrete (1x)', value: 'DiscreteInput' },
];

export const isBitTable = (table: ModbusRegType) => table === 'Coil' || table === 'DiscreteInput';
export const maxValueOf = (table: ModbusRegType) => (isBitTable(table) ? 1 : 65535);

/** The entries of one table, by address. */
export function tableRows(entries: readonly ModbusEntry[], table: ModbusRegType): ModbusEntry[] {
  return entries.filter((e) => e.reg_type === table).sort((a, b) => a.address - b.address);
}

export function isValidServerValue(table: ModbusRegType, address: number, value: number): boolean {
  const intIn = (n: number, max: number) => Number.isInteger(n) && n >= 0 && n <= max;
  return intIn(address, 65535) && intIn(value, maxValueOf(table));
}

/** Where the next preset goes after one at `address`: the next address, up to the last one. */
export const nextPresetAddress = (address: number) => (address < 65535 ? address + 1 : address);

// The TCP server binds every interface, whatever address a master uses to reach it.
export const tcpBoundAddress = (port: number) => `0.0.0.0:${port}`;

// ---- page texts the message catalogue has no entries for ----

type PageTextKey = 'selectPortPrompt' | 'baudrate' | 'add' | 'listening' | 'reachTcp' | 'servingRtu';

const PAGE_TEXTS: Readonly<Record<string, Readonly<Record<PageTextKey, string>>>> = {
  zh: {
    selectPortPrompt: '请先选择串口',
    baudrate: '波特率',
    add: '添加',
    listening: '正在监听所有网络接口',
    reachTcp: '本机的主站连接 127.0.0.1:{port}，其他设备连接本机的 IP 地址和端口 {port}。',
    servingRtu: '正在服务 {port}，{baud} 8N1，从站地址 {unitId}',
  },
  cht: {
    selectPortPrompt: '請先選擇序列埠',
    baudrate: '鮑率',
    add: '新增',
    listening: '正在監聽所有網路介面',
    reachTcp: '本機的主站連線 127.0.0.1:{port}，其他裝置連線本機的 IP 位址與連接埠 {port}。',
    servingRtu: '正在服務 {port}，{baud} 8N1，從站位址 {unitId}',
  },
  en: {
    selectPortPrompt: 'Select a serial port first',
    baudrate: 'Baud Rate',
    add: 'Add',
    listening: 'Listening on all interfaces',
    reachTcp: 'Masters on this computer connect to 127.0.0.1:{port}; other devices use this computer’s IP address and port {port}.',
    servingRtu: 'Serving {port} at {baud} baud, 8N1, unit {unitId}',
  },
};

export function pageText(locale: string, key: PageTextKey, params: Record<string, string | number> = {}): string {
  const text = (PAGE_TEXTS[locale] ?? PAGE_TEXTS.zh)[key];
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}
