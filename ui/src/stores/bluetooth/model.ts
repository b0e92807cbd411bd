// The Bluetooth store's public names, time limits and small rules, shared by its parts and callers.
import { errorText } from '@/link';

export enum BluetoothFlowState {
  Idle = 'idle',
  Scanning = 'scanning',
  Connecting = 'connecting',
  Connected = 'connected',
  Initializing = 'initializing',
  Disconnecting = 'disconnecting',
}

export type BluetoothTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';
export type BluetoothInitStage = 'wake' | 'read';

export const TASK_CANCELED_MESSAGE = 'task canceled by user';

// Time limits and pauses, in milliseconds. The pauses give the radio link and the device's own
// wake logic room: frames sent right after a connect or a wake are lost on many modules.
export const BLE_TIMING = {
  wakeLimitMs: 6500,
  readLimitMs: 30000,
  disconnectLimitMs: 6000,
  disconnectAttempts: 2,
  disconnectRetryPauseMs: 80,
  reconnectCooldownMs: 1200,
  connectLimitMs: 12000,
  afterScanStopMs: 420,
  beforeFirstWakeMs: 140,
  beforeSecondWakeMs: 180,
  beforeSecondReadMs: 220,
  afterPrescanDisconnectMs: 180,
  afterTaskMs: 120,
} as const;

export const DEFAULT_HEARTBEAT_SECONDS = 5;

/** Actions a browser may run through the browser bridge. */
export const BLUETOOTH_REMOTE_ACTIONS = [
  'setHeartbeatInterval',
  'startScan',
  'stopScan',
  'connect',
  'wakeAndRead',
  'connectAndInit',
  'disconnect',
  'cancelConnectionAttempt',
  'cancelReadOperation',
  'consumePendingAutoRead',
  'readAll',
  'writeConfig',
  'buildWriteCommands',
  'rtuRelayControl',
  'calibrateSensor',
  'factoryReset',
  'reboot',
  'lorawanLinkTest',
  'runPostReadStartupSequence',
  'scriptLinkTest',
  'dtuRoundTest',
  'lifecycleStatistics',
  'resetLinkTestState',
  'clearProtocolSnapshot',
  'sendRaw',
] as const;

/** A browser writes no field of this store: every change goes through an action. */
export const BLUETOOTH_REMOTE_WRITABLE = [] as const;

export function isTaskCanceledError(error: unknown): boolean {
  return errorText(error) === TASK_CANCELED_MESSAGE;
}

/** The catalogue key and whether the error text follows it, for a scan that failed. */
export function scanFailureToast(text: string): { key: string; fallback: string; withText: boolean } | null {
  if (text.includes('Scan canceled')) return null;
  if (text.includes('Bluetooth permission denied'))
    return {
      key: 'bluetooth.permissionDenied',
      fallback: 'Bluetooth permission is required. Allow Nearby devices in system settings; Android 11 and earlier also require location permission.',
      withText: false,
    };
  if (text.includes('No Bluetooth adapters found'))
    return { key: 'bluetooth.noAdapter', fallback: 'No Bluetooth adapter found. Plug one in or switch Bluetooth on, then try again.', withText: false };
  if (text.includes('Bluetooth powered off')) return { key: 'bluetooth.poweredOff', fallback: 'System Bluetooth is off. Turn it on and try again.', withText: false };
  if (text.includes('Bluetooth adapter state unavailable'))
    return {
      key: 'bluetooth.adapterStateUnavailable',
      fallback: 'Unable to check system Bluetooth status. Check Bluetooth and app permissions, then try again.',
      withText: false,
    };
  return { key: 'bluetooth.startScanFailed', fallback: 'Scan start failed', withText: text !== '' };
}

/** What the firmware upgrade needs of the Bluetooth link. */
export interface BluetoothOtaBridge {
  kind: 'bluetooth';
  prepareExclusive(): Promise<void>;
  suspendProtocol(): void;
  resumeProtocol(): void;
  sendRaw(bytes: Uint8Array): Promise<void>;
  /** Calls back once the link is no longer connected; returns the remover. */
  onDisconnect(callback: () => void): () => void;
  onData(listener: (chunk: ArrayLike<number>) => void): () => void;
}
