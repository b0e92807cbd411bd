// What the serial configuration page adds to the shared page's types: the serial store's face, the
// page's options, its read's options and its dialogs.
import type { Ref } from 'vue';
import type { ChannelScanSelection } from '../../../protocol';
import type { Lookup } from '../config-page/pageRules';
import type { ConfigDialog, ConfigLinkStore, ConfigPageCommon } from '../config-page/pageTypes';

/** What the page uses of the serial store (the store's state as Pinia unwraps it, and its actions). */
export interface SerialConfigStore extends ConfigLinkStore {
  serialCfg: { port: string; baud: number };
  autoDetecting: boolean;
  /** The program is bound to one serial port for the outside harness; the home page does not scan then. */
  rovalineSafeSerialBound?: boolean;
  autoDetectCandidates: ReadonlyArray<{ port: string; deviceModel?: string }>;
  lorawanTxNotifyLast: { nextHeartbeatAt?: number; nextHeartbeatStatus?: string } | null;
  bindTransportListeners(): Promise<void>;
  loadPorts(t?: Lookup | null): Promise<void>;
  connectSerial(t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  connectSerialCandidate(candidate: never, t: Lookup | null, options?: { silent?: boolean }): Promise<boolean>;
  disconnect(t?: Lookup | null): Promise<void>;
  startAutoDetect(options: { ports?: string[] | null; bauds?: number[] | null; silent?: boolean }): Promise<void>;
  cancelAutoDetect(): Promise<void>;
  clearAutoDetectCandidates(): void;
  readAll(options?: { timeoutMs?: number }): Promise<boolean>;
  cancelCurrentTask(): void;
  startChannelScan(options: ChannelScanSelection): Promise<boolean>;
  stopChannelScan(): Promise<boolean>;
  resetChannelScanData(): void;
}

export interface SerialConfigPageOptions extends ConfigPageCommon {
  store: SerialConfigStore;
  /** The classic view is in use (its rules differ in a few flows). */
  isClassic: Ref<boolean>;
}

export interface ReadOptions {
  silent?: boolean;
  raiseCancel?: boolean;
  timeoutMs?: number;
  skipWake?: boolean;
}

/** The serial page's dialogs. */
export type DialogName = Exclude<ConfigDialog, 'logs'>;
