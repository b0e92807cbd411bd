// The contract every front-end link adaptor fulfils: the engine's transport plus the link state,
// identity, connect and disconnect, and the callback lists the sessions and the hub register on.
import type { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import type { ConnectionState, ProtocolTransport } from '../../protocol/transport';

export { ConnectionState } from '../../protocol/transport';

export interface LinkTransport extends ProtocolTransport {
  state: ConnectionState;
  readonly transportKind: string;
  /** The link's identity while connected (serial: the port name). */
  device_id?: string;
  /** Serial: the connected baud; absent while not connected. */
  currentBaudRate?: number;
  connect(options: unknown): Promise<void>;
  disconnect(): Promise<void>;
  send(bytes: Uint8Array): Promise<void>;
  /** Lets go of the host's events: the adaptor reports nothing more until it connects again. */
  release?(): void;
  on_state_change(callback: (state: ConnectionState) => void): void;
  on_device_state_change(callback: (state: DeviceState) => void): void;
  on_param_change(callback: (param: ProtocolParam) => void): void;
  updata_state(state: DeviceState): Promise<void> | void;
  updata_param(param: ProtocolParam): Promise<void> | void;
}
