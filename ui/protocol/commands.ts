// The command catalogue: the back end's exported `Command` enumeration and `CommandMeta` rows, the
// rows of the codes the device uses outside the enumeration, and the lookups built on them.

import { Command, CommandMeta } from './generated/recordTypes';

export { Command, CommandMeta };

/** One catalogue row; the Bluetooth row spells its length key `len`. */
export interface CommandMetaRow {
  readonly length?: string;
  readonly len?: string;
  readonly name: string;
  readonly label: string;
  readonly code: number;
}

/** Codes the device answers or reports with that `Command` does not list. */
export const DEVICE_INFO = 9;
export const RETAIN = 32;
export const MULTICAST_TX_SCHEDULE = 98;
export const CHANNEL_SCAN = 133;
export const LORAWAN_TX_NOTIFY = 134;
export const OTA_PROGRESS = 146;
export const DEVICE_CONFIG = 161;

const EXTRA_COMMAND_ROWS: readonly CommandMetaRow[] = [
  { length: '8', name: '设备型号', label: 'device_info', code: DEVICE_INFO },
  { length: '5', name: '保留指令', label: 'retain', code: RETAIN },
  { length: '4', name: '组播上行延迟', label: 'multicast_tx_schedule', code: MULTICAST_TX_SCHEDULE },
  { length: '32', name: '设备专属配置', label: 'device_config', code: DEVICE_CONFIG },
  { length: '7', name: 'LoRaWAN发送通知', label: 'lorawan_tx_notify', code: LORAWAN_TX_NOTIFY },
  { length: '2', name: 'OTA进度', label: 'ota_progress', code: OTA_PROGRESS },
];

export const ExtraCommandMeta: Readonly<Record<number, CommandMetaRow>> = Object.fromEntries(
  EXTRA_COMMAND_ROWS.map((row) => [row.code, row]),
);

const commandRows = CommandMeta as Readonly<Record<number, CommandMetaRow>>;

/** The `CommandMeta` row of a code, else its `ExtraCommandMeta` row, else none. */
export function getCommandMeta(code: number): CommandMetaRow | undefined {
  return commandRows[code] ?? ExtraCommandMeta[code];
}

/** The enumeration members in declaration order (a numeric-keyed object would iterate by value). */
export function commandCodes(): Command[] {
  return Object.keys(Command)
    .filter((key) => !/^\d+$/.test(key))
    .map((key) => (Command as unknown as Record<string, Command>)[key]);
}

/**
 * Every `CommandMeta` row in declaration order, then every extra row; one row per code, a later row
 * with the same code replacing the earlier one in its place.
 */
export function listCommandMetas(): CommandMetaRow[] {
  const byCode = new Map<number, CommandMetaRow>();
  for (const code of commandCodes()) byCode.set(code, commandRows[code]);
  for (const row of EXTRA_COMMAND_ROWS) byCode.set(row.code, row);
  return [...byCode.values()];
}

/** The code of a `Command` member name (as the device types name their heartbeat command), or none. */
export function commandFromName(name: string): Command | undefined {
  const value = (Command as unknown as Record<string, unknown>)[name];
  return typeof value === 'number' ? (value as Command) : undefined;
}

/** The member name of a code, or none for codes outside the enumeration. */
export function commandName(code: number): string | undefined {
  const name = (Command as unknown as Record<number, unknown>)[code];
  return typeof name === 'string' ? name : undefined;
}

/**
 * The reply data length of a code: its row's length text as a decimal integer; a missing row, a text
 * that does not parse, or 0 gives 1. For a read request the reply length is that of the item read.
 */
export function getCommandFixedReplyDataLength(code: number): number {
  const row = getCommandMeta(code);
  const text = row?.length ?? row?.len;
  const n = text === undefined ? NaN : parseInt(text, 10);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

/** Log text of a code: its name followed by "(0x", two upper-case hex digits and ")". */
export function formatCommandLabel(code: number): string {
  const hex = `(0x${(code & 0xff).toString(16).toUpperCase().padStart(2, '0')})`;
  if (code === CHANNEL_SCAN) return `ChannelScan${hex}`;
  if (code === LORAWAN_TX_NOTIFY) return `LorawanTxNotify${hex}`;
  return `${getCommandMeta(code)?.name ?? 'Unknown'}${hex}`;
}

/** The six DTU-round codes, framed by their fixed payload length on receive. */
export const DTU_ROUND_CODES: readonly number[] = [
  Command.DtuRoundCapabilities,
  Command.DtuRoundControl,
  Command.DtuRoundTask,
  Command.DtuRoundField,
  Command.DtuRoundStatus,
  Command.DtuRoundResult,
];

export const RTU_COMMAND_CODES: readonly number[] = [
  Command.RtuBase,
  Command.RtuRelayGeneral,
  Command.RtuRelayLinkage,
  Command.RtuAnalog,
  Command.RtuInput,
  Command.RtuRelayCtrl,
];

export function isDtuRoundCode(code: number): boolean {
  return DTU_ROUND_CODES.includes(code);
}

export function isRtuCommandCode(code: number): boolean {
  return RTU_COMMAND_CODES.includes(code);
}
