// What the protocol engine needs of a link adaptor, a logger and a notifier. The serial and Bluetooth
// stores implement the adaptor over their link commands and events.

import type { DeviceState, ProtocolParam } from './generated/recordTypes';
import type { Translate } from './replyErrors';

export type { Translate };

/** Link state an adaptor reports; only DISCONNECTED matters to the engine. */
export enum ConnectionState {
  DISCONNECTED = 0,
  CONNECTING = 1,
  CONNECTED = 2,
  DISCONNECTING = 3,
}

export type TransportKind = 'serial' | 'bluetooth';

export interface ProtocolTransport {
  /** Hands one whole frame to the link; resolves once it is written, rejects when it cannot be. */
  send(bytes: Uint8Array): Promise<void> | void;
  /** Every received byte of the link, in order, in chunks of any size. */
  on_data_received(callback: (chunk: ArrayLike<number>) => void): void;
  on_state_change?(callback: (state: number) => void): void;
  /** Publishes the engine's device state after each change. */
  updata_state(state: DeviceState): void;
  /** Publishes the engine's parameter model after each change; listeners copy it. */
  updata_param(param: ProtocolParam): void;
  readonly transportKind?: TransportKind | string;
  readonly currentBaudRate?: number;
  readonly linkBaudRate?: number;
}

export interface ProtocolLogger {
  info(text: string): void;
  warn(text: string): void;
  error(text: string): void;
  rx(text: string, hex: string, label: string): void;
  tx(text: string, hex: string, label: string): void;
}

export interface ProtocolNotify {
  warning(text: string, durationMs?: number): void;
}

export interface ProgressRecord {
  completed: number;
  total: number;
  description: string;
}

export type ProgressCallback = (progress: ProgressRecord) => void;

/** The engine's log when none is given. */
export const consoleProtocolLogger: ProtocolLogger = {
  info: (text) => console.info(`[Protocol] ${text}`),
  warn: (text) => console.warn(`[Protocol] ${text}`),
  error: (text) => console.error(`[Protocol] ${text}`),
  rx: (text, hex) => console.debug(`[RX] ${text}`, hex),
  tx: (text, hex) => console.debug(`[TX] ${text}`, hex),
};
