// What a configuration page is built from: the face of its link's store the shared flows use, the
// page's collaborators (toasts, log, session storage, timers, routing) and the names its parts share.
import type { Timers } from '@/config/operations';
import type { DeviceTask, Lookup } from './pageRules';

/**
 * What every configuration page uses of its link's store, whichever the link: the link and task
 * state and the device operations the shared flows run. The optional fields only one link has.
 */
export interface ConfigLinkStore {
  connected: boolean;
  connecting: boolean;
  isInitializing: boolean;
  activeTask: DeviceTask;
  taskProgress: number | null;
  initProgress: number | null;
  initStage: 'wake' | 'read';
  protocolParam: unknown;
  /** Where a device model comes from before the device is read (the serial probe's answers). */
  serialCfg?: { port: string };
  autoDetectCandidates?: ReadonlyArray<{ port: string; deviceModel?: string }>;
  lorawanTxNotifyLast?: { nextHeartbeatAt?: number; nextHeartbeatStatus?: string } | null;
  wakeAndRead(options?: { timeoutMs?: number }): Promise<boolean>;
  writeConfig(config: never): Promise<{ changed: boolean; count: number }>;
  buildWriteCommands(config: never): Promise<string[]>;
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  isTaskCanceledError(error: unknown): boolean;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  resetLinkTestState(): void;
  lorawanLinkTest(): Promise<boolean>;
  scriptLinkTest(): Promise<unknown>;
  rtuRelayControl(index: number, action: number): Promise<boolean>;
}

export interface Notifier {
  success(text: string, ms?: number): void;
  warning(text: string, ms?: number): void;
  error(text: string, ms?: number): void;
  errorDetail(text: string, detail: string): void;
  restartRequired(options: { onRestart: () => unknown }): void;
  dismissRestartRequired(): void;
}

export interface PageLogger {
  info(text: string, details?: unknown): void;
  warn(text: string, details?: unknown): void;
  error(text: string, details?: unknown): void;
}

export interface SessionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The collaborators every configuration page takes, whichever its link. */
export interface ConfigPageCommon {
  t: Lookup;
  notify: Notifier;
  logger: PageLogger;
  session: SessionStore;
  timers: Timers;
  /** The route now shown; the page acts on entries and link loss only while it is its own. */
  currentPath: () => string;
  replaceRoute(path: string): unknown;
  /** The page's own route. */
  route: string;
  homeRoute: string;
  /** Selects the form's first section. */
  resetForm(): unknown;
  /** Copies a text to the clipboard; rejects when it cannot. */
  copyText(text: string): Promise<void>;
  /** The device's heartbeat period, for the device-connected indicator. */
  heartbeatPeriodMs(deviceType: number): number;
}

/** Every dialog a configuration page may have; each link's page opens its own set. */
export type ConfigDialog = 'terminal' | 'commandPreview' | 'linkTest' | 'channelScan' | 'transfer' | 'decoder' | 'firmware' | 'confirmReset' | 'logs';

export const errorText = (e: unknown, fallback = ''): string => {
  if (e instanceof Error) return e.message || fallback;
  if (typeof e === 'string') return e || fallback;
  return fallback;
};
