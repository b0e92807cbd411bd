// The serial store's public records, names and small helpers, shared by its parts and its callers.
import type { SessionStorageKeys, TerminalLogEntry } from '@/link';
import { errorText } from '@/link';
import { formatLocalDateTime } from '@/utils/time';
import type { ChannelScanReport } from '../../../protocol/reports';

export type { SerialConfig } from '../../../protocol/generated/recordTypes';

export enum SerialFlowState {
  Idle = 'idle',
  Connecting = 'connecting',
  Connected = 'connected',
  Initializing = 'initializing',
  Disconnecting = 'disconnecting',
}

export type SerialTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';
export type SerialInitStage = 'wake' | 'read';

/** The page's message lookup; toasts are shown only when one is given. */
export type Lookup = (key: string, params?: Record<string, unknown>) => string;

export interface ConnectOptions {
  silent?: boolean;
}
export interface AutoDetectOptions {
  ports?: string[] | null;
  bauds?: number[] | null;
  silent?: boolean;
}
export interface SendOptions {
  data?: string;
  isHex?: boolean;
  addCrlf?: boolean;
}
export interface TaskTimeoutOptions {
  timeoutMs?: number;
}

/** A channel-scan result as kept per channel and spreading factor. */
export type ChannelScanResult = Extract<ChannelScanReport, { frameType: 'result' }>;
export type ChannelScanStatus = Extract<ChannelScanReport, { frameType: 'status' }>;
export type ChannelScanRound = Extract<ChannelScanReport, { frameType: 'round_done' }>;

/** What the firmware upgrade needs of the serial link. */
export interface OtaBridge {
  kind: 'serial';
  wake(): Promise<boolean>;
  prepareExclusive(): Promise<void>;
  suspendProtocol(): void;
  resumeProtocol(): void;
  sendRaw(bytes: Uint8Array): Promise<void>;
  onData(listener: (chunk: ArrayLike<number>) => void): () => void;
}

export type { TerminalLogEntry };

export const TASK_CANCELED_MESSAGE = 'task canceled by user';
export const SERIAL_STORAGE_KEYS: SessionStorageKeys = {
  configs: 'serial_configs',
  lastDeviceId: 'serial_last_device',
  lastDeviceName: 'serial_last_device_name',
};

/** Actions a browser may run through the browser bridge. */
export const SERIAL_REMOTE_ACTIONS = [
  'loadPorts',
  'connectSerial',
  'connectSerialCandidate',
  'disconnectSerial',
  'disconnect',
  'toggleConnection',
  'startAutoDetect',
  'cancelAutoDetect',
  'stopAutoDetect',
  'clearAutoDetectCandidates',
  'sendData',
  'clearLogs',
  'saveLogs',
  'wakeDevice',
  'wakeAndRead',
  'readAll',
  'writeConfig',
  'buildWriteCommands',
  'factoryReset',
  'reboot',
  'rtuRelayControl',
  'calibrateSensor',
  'refreshRealtimeDataOnce',
  'runPostReadStartupSequence',
  'lorawanLinkTest',
  'scriptLinkTest',
  'dtuRoundTest',
  'lifecycleStatistics',
  'startChannelScan',
  'stopChannelScan',
  'queryChannelScan',
  'resetChannelScanData',
  'resetLinkTestState',
  'clearProtocolSnapshot',
  'cancelCurrentTask',
  'acquireExclusiveSerialSession',
  'releaseExclusiveSerialSession',
  'sendRaw',
] as const;

/** State fields a browser may write through the browser bridge. */
export const SERIAL_REMOTE_WRITABLE = ['serialCfg', 'rxShowHex', 'rxShowTime', 'rxShowYear', 'txSendHex', 'txAddCrlf', 'inputValue', 'classicMode'] as const;

/** A port name as compared: trimmed, its COMn word when it has one, upper case. */
export function normalizePortName(name: string): string {
  const trimmed = String(name ?? '').trim();
  const com = /\bCOM\d+\b/i.exec(trimmed);
  return (com ? com[0] : trimmed).toUpperCase();
}

export function isTaskCanceledError(error: unknown): boolean {
  return errorText(error) === TASK_CANCELED_MESSAGE;
}

/** The default log file name: the local time with separators made safe, then ".log". */
export function defaultLogFileName(time?: Date | number): string {
  return `${formatLocalDateTime(time).replace(/[: /\\-]/g, '_')}.log`;
}

export function withLogExtension(path: string): string {
  return path.toLowerCase().endsWith('.log') ? path : `${path}.log`;
}

export const trimmedError = (e: unknown) => errorText(e).trim();
