// The home page's serial side: its routes, scan delays, records and the store, commands and page services it is built on.
import type { EntryStorage } from '../serialConfigHomeEntry';
import type { HomeCandidate, SerialLine } from './homeCandidates';

export const SERIAL_CONFIG_PATH = '/desktop/serial-config';
export const SERIAL_ASSISTANT_PATH = '/desktop/serial-assistant';

// Delays of the automatic search, in ms.
export const SCAN_DELAY = {
  entry: 350, // a normal entry: let the page settle before probing
  afterReset: 1000, // the device reboots after a factory reset or a dropped link
  newPorts: 800, // a freshly plugged adapter needs a moment before it answers
  retry: 1500, // the one retry after a scan that found nothing
} as const;

export type HomeModule = 'serialAssistant' | 'serialConfig' | 'bluetoothConfig' | 'toolbox';
export type SafeSerialMode = 'production' | 'safe-bound' | 'invalid';

// What the host answers of the safe-startup state; its mode is one of SafeSerialMode when known.
export type { RovalineSafeSerialStatus } from '../../../protocol/generated/recordTypes';

export type Lookup = (key: string, params?: Record<string, unknown>) => string;

/** What the page uses of the serial store (its setup store with refs unwrapped). */
export interface HomeSerialStore {
  connected: boolean;
  connecting: boolean;
  autoDetecting: boolean;
  autoDetectCanceling: boolean;
  effectiveConnected: boolean;
  serialCfg: SerialLine;
  ports: string[];
  autoDetectCandidates: HomeCandidate[];
  getDeviceType: number;
  protocolParam: unknown;
  taskProgress: number | null;
  initProgress: number | null;
  rovalineSafeSerialBound: boolean;
  loadPorts(t: Lookup | null): Promise<void>;
  startPortWatcher(): void;
  stopPortWatcher(): void;
  startAutoDetect(options: { ports?: string[] | null; silent?: boolean }): Promise<void>;
  cancelAutoDetect(): Promise<void>;
  stopAutoDetect(limitMs?: number): Promise<void>;
  clearAutoDetectCandidates(): void;
  connectSerial(t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  connectSerialCandidate(candidate: HomeCandidate, t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  wakeDevice(): Promise<boolean>;
  wakeAndRead(): Promise<boolean>;
  disconnect(): Promise<void>;
  toggleConnection(t: Lookup | null): Promise<void>;
  isTaskCanceledError(error: unknown): boolean;
}

export interface SafeSerialApi {
  getRovalineSafeSerialStatus(): Promise<unknown>;
  authorizeRovalineSafeSerialConnect(): Promise<unknown>;
  revokeRovalineSafeSerialConnect(): Promise<unknown>;
}

export interface HomeSerialDeps {
  serial: HomeSerialStore;
  api: SafeSerialApi;
  navigate(path: string, query?: Record<string, string>): unknown;
  storage: EntryStorage;
  notify: { warning(text: string): void; error(text: string): void };
  t: Lookup;
  browserMode: boolean;
}

export interface ScanRequest {
  ports?: string[] | null;
  delay?: number;
  retryOnEmpty?: boolean;
}

export interface ManualForm extends SerialLine {}

/** The harness's view of the safe-bound "Disconnect Device" button. */
export interface HomeOperation {
  state: 'ready' | 'busy' | 'succeeded' | 'failed';
  id: string;
  errorCode: string;
}

export const SAFE_DISCONNECT_ERRORS = {
  disconnect: 'safe-serial-disconnect-failed',
  revoke: 'safe-serial-revoke-failed',
} as const;

export const parityCode = (parity: unknown): number => (parity === 'odd' ? 1 : parity === 'even' ? 2 : 0);
export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
