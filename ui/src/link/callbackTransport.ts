// The callback lists every link adaptor keeps (state, data, device state, parameters) and the
// calls that feed them; the adaptors add their own connect, disconnect and send.
import type { DeviceState, ProtocolParam } from '../../protocol/generated/recordTypes';
import { ConnectionState } from './linkTransport';

export abstract class CallbackTransport {
  state = ConnectionState.DISCONNECTED;
  device_id?: string;
  private readonly stateCallbacks: Array<(state: ConnectionState) => void> = [];
  private readonly dataCallbacks: Array<(chunk: ArrayLike<number>) => void> = [];
  private readonly deviceStateCallbacks: Array<(state: DeviceState) => void> = [];
  private readonly paramCallbacks: Array<(param: ProtocolParam) => void> = [];

  on_state_change(callback: (state: ConnectionState) => void): void {
    this.stateCallbacks.push(callback);
  }
  on_data_received(callback: (chunk: ArrayLike<number>) => void): void {
    this.dataCallbacks.push(callback);
  }
  on_device_state_change(callback: (state: DeviceState) => void): void {
    this.deviceStateCallbacks.push(callback);
  }
  on_param_change(callback: (param: ProtocolParam) => void): void {
    this.paramCallbacks.push(callback);
  }
  updata_state(state: DeviceState): void {
    for (const cb of this.deviceStateCallbacks) cb(state);
  }
  updata_param(param: ProtocolParam): void {
    for (const cb of this.paramCallbacks) cb(param);
  }
  protected setState(state: ConnectionState): void {
    this.state = state;
    for (const cb of this.stateCallbacks) cb(state);
  }
  protected emitData(bytes: ArrayLike<number>): void {
    for (const cb of this.dataCallbacks) cb(bytes);
  }
}
