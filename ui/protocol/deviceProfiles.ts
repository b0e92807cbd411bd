// Per-device-type facts shared by the codecs, the engine and the forms: DTU script and serial-port
// profiles, serial-port labels, command support, the protocol-version gates and the UART timing.

import { DeviceType, deviceTypeValue, isDtuDeviceType, isRtuDeviceType } from './deviceTypes';
import { ScriptPort } from './generated/recordTypes';
import type { FieldOption } from './options';
import type { DtuRoundCapabilities, ProtocolParam } from './generated/recordTypes';

export interface DtuProfile {
  readonly scriptCount: number;
  readonly serialPorts: readonly ScriptPort[];
}

const DTU_PROFILE_DEFAULT: DtuProfile = Object.freeze({ scriptCount: 17, serialPorts: [ScriptPort.RS485, ScriptPort.RS232] });
const DTU_PROFILE_M6: DtuProfile = Object.freeze({ scriptCount: 9, serialPorts: [ScriptPort.RS485] });

/** Every type, DTU or not, has the default profile except the M6 models. */
export function dtuProfileOf(type: unknown): DtuProfile {
  const n = deviceTypeValue(type);
  return n === DeviceType.DtuM6 || n === DeviceType.DtuM6P ? DTU_PROFILE_M6 : DTU_PROFILE_DEFAULT;
}

export const scriptSlotCount = (type: unknown): number => dtuProfileOf(type).scriptCount;
export const dtuSerialPorts = (type: unknown): readonly ScriptPort[] => dtuProfileOf(type).serialPorts;

/** The port a DTU script slot runs on: LORA for slot 0; else the port when the profile has it, else the first port. */
export function resolveScriptPort(type: unknown, port?: unknown, slot = 1): ScriptPort {
  if (Number(slot) === 0) return ScriptPort.LORA;
  const ports = dtuSerialPorts(type);
  const wanted = port === undefined || port === null ? ScriptPort.RS485 : Number(port);
  if (ports.includes(wanted as ScriptPort)) return wanted as ScriptPort;
  return ports[0] ?? ScriptPort.RS485;
}

// The same lookups under the names other modules know them by.
export const getScriptCount = scriptSlotCount;
export const getScriptSerialPorts = dtuSerialPorts;

// ---- serial ports ----

const RS_LABELS = ['serial.RS485', 'serial.RS232'] as const;
const DTU_LOW_LABELS = ['serial.RS485_2', 'serial.RS485_1'] as const;
const UART_LABELS = ['serial.uart2', 'serial.uart1'] as const;

/** Message key of a device's serial port, index 0 or 1. */
export function serialPortLabel(type: unknown, index = 0): string {
  const n = deviceTypeValue(type);
  const labels =
    n === DeviceType.DtuLow ? DTU_LOW_LABELS : isDtuDeviceType(n) || isRtuDeviceType(n) ? RS_LABELS : UART_LABELS;
  return Number(index) === 1 ? labels[1] : labels[0];
}

export function debugPortLabel(type: unknown, index = 0): string {
  return serialPortLabel(type, index).replace('serial.', 'serial.debug_');
}

export const serialPortLabelKey = serialPortLabel;
export const debugLabelKey = debugPortLabel;

type ParamLike = Partial<Pick<ProtocolParam, 'info' | 'dtu_round'>> & {
  dtu_round_capabilities?: Partial<DtuRoundCapabilities> | null;
};

/** A DTU hides the serial ports its profile lacks (index 0 is RS485, any other RS232). */
export function isUartPortHidden(config: ParamLike | null | undefined, index: number): boolean {
  const type = config?.info?.dev_type;
  if (!isDtuDeviceType(type)) return false;
  const port = Number(index) === 0 ? ScriptPort.RS485 : ScriptPort.RS232;
  return !dtuSerialPorts(type).includes(port);
}

export function deviceGroupLabelKey(type: unknown): string {
  const n = deviceTypeValue(type);
  if (n === DeviceType.Idle) return 'group.device';
  if (isDtuDeviceType(n)) return 'group.device_dtu';
  if (isRtuDeviceType(n)) return 'group.device_rtu';
  return 'group.device_sensor';
}

/** The profile's ports labelled by device, then the heartbeat LORA port, which cannot be chosen. */
export function scriptPortOptions(_config: unknown, type: unknown): FieldOption[] {
  const options: FieldOption[] = dtuSerialPorts(type).map((port) => ({
    value: port,
    label: port === ScriptPort.RS232 ? serialPortLabel(type, 1) || serialPortLabel(type, 0) : serialPortLabel(type, 0),
  }));
  options.push({ value: ScriptPort.LORA, label: 'serial.heartbeat', disabled: true });
  return options;
}

/** Slots beyond the profile are hidden, and slots above 0 while a DTU collects in combined rounds. */
export function isScriptSlotHidden(config: ParamLike | null | undefined, slot: number): boolean {
  if (slot >= scriptSlotCount(config?.info?.dev_type)) return true;
  return slot > 0 && supportsDtuRound(config) && Number(config?.dtu_round?.mode) === 1;
}

// ---- command support ----

/** Command code -> device types that do not support it. No command is excluded today. */
export const unsupportedCommands: Readonly<Record<number, readonly number[]>> = {};

export function isCommandSupported(code: number, type: unknown): boolean {
  return !(unsupportedCommands[code] ?? []).includes(deviceTypeValue(type));
}

// ---- protocol-version gates ----

export const MULTICAST_TX_DELAY_MAX_MS = 60000;

/** The integer before the first "." of a version text (or number); 0 when unreadable. */
export function protocolMajorVersion(value: unknown): number {
  const head = String(value ?? '').split('.')[0].trim();
  const n = /^\d+$/.test(head) ? parseInt(head, 10) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function protocolTextOf(paramOrVersion: unknown): unknown {
  if (paramOrVersion && typeof paramOrVersion === 'object') {
    return (paramOrVersion as ParamLike).info?.version?.protocol;
  }
  return paramOrVersion;
}

/** Protocol 6 and later: the multicast uplink delay exists. */
export function supportsProtocolV6(paramOrVersion: unknown): boolean {
  return protocolMajorVersion(protocolTextOf(paramOrVersion)) >= 6;
}

/** A DTU whose protocol text is a plain integer of at least 7 (a dotted version does not qualify). */
export function supportsDtuRoundProtocol(param: ParamLike | null | undefined): boolean {
  if (!isDtuDeviceType(param?.info?.dev_type)) return false;
  const text = String(param?.info?.version?.protocol ?? '').trim();
  return /^\d+$/.test(text) && parseInt(text, 10) >= 7;
}

export function isDtuRoundCapabilitiesV3(caps: Partial<DtuRoundCapabilities> | null | undefined): boolean {
  return !!caps && Number(caps.version) === 3 && Number(caps.header_len) === 4;
}

export function supportsDtuRound(param: ParamLike | null | undefined): boolean {
  return supportsDtuRoundProtocol(param) && isDtuRoundCapabilitiesV3(param?.dtu_round_capabilities);
}

export const parseProtocolMajor = protocolMajorVersion;
export const supportsMulticastSchedule = supportsProtocolV6;

// ---- UART codes and Modbus timing ----

/** Device baud code -> baud rate. */
export const BAUD_CODES: Readonly<Record<number, number>> = {
  16: 110,
  17: 300,
  18: 600,
  1: 1200,
  2: 2400,
  3: 4800,
  4: 9600,
  5: 14400,
  6: 19200,
  7: 38400,
  8: 43000,
  9: 57600,
  10: 76800,
  11: 115200,
};

export const bytesPerRegister = (fn: number): number => (fn === 1 || fn === 2 ? 1 : 2);

export interface ModbusTiming {
  baud: number;
  responseMs: number;
  gapMs: number;
  recommendedMs: number;
}

/** Time to read `count` items with one Modbus RTU request over a UART given as device codes. */
export function modbusTiming(
  count: number,
  uartCfg: { baud?: unknown; data?: unknown; stop?: unknown; parity?: unknown } | null | undefined,
  fn = 3,
): ModbusTiming | null {
  if (!uartCfg) return null;
  const baud = BAUD_CODES[Number(uartCfg.baud)];
  const stop = Number(uartCfg.stop);
  const parity = Number(uartCfg.parity);
  if (!baud || Number(uartCfg.data) !== 1 || (stop !== 0 && stop !== 1) || ![0, 1, 2].includes(parity)) return null;
  if (!Number.isInteger(count) || count <= 0) return null;
  const bitsPerChar = 9 + (parity !== 0 ? 1 : 0) + (stop === 1 ? 2 : 1);
  const responseBytes = fn === 1 || fn === 2 ? 5 + Math.ceil(count / 8) : 5 + 2 * count;
  const responseMs = (responseBytes * bitsPerChar * 1000) / baud;
  const gapMs = baud > 19200 ? 1.75 : (3.5 * bitsPerChar * 1000) / baud;
  const recommendedMs = Math.max(10, Math.ceil((responseMs + gapMs + 20) / 10) * 10);
  return { baud, responseMs, gapMs, recommendedMs };
}
