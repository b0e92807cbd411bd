// The process-wide hub that always points at the most recently activated link adaptor, so raw
// senders (the firmware upgrade) reach whichever link the user is working on.
import { ConnectionState, type LinkTransport } from './linkTransport';

export interface ActiveLinkState {
  state: ConnectionState;
  connected: boolean;
  deviceId: string | undefined;
}

export type ActiveLinkStateListener = (state: ActiveLinkState) => void;
export type ActiveLinkDataListener = (chunk: ArrayLike<number>) => void;

class ActiveLinkHub {
  transport: LinkTransport | null = null;
  state: ActiveLinkState = { state: ConnectionState.DISCONNECTED, connected: false, deviceId: undefined };
  readonly stateListeners = new Set<ActiveLinkStateListener>();
  readonly dataListeners = new Set<ActiveLinkDataListener>();
  // Adaptors keep their callbacks for life, so the hub registers once per adaptor and forwards
  // only while that adaptor is the current one.
  private readonly wired = new WeakSet<LinkTransport>();

  setTransport(transport: LinkTransport): void {
    if (transport === this.transport) return;
    this.transport = transport;
    if (!this.wired.has(transport)) {
      this.wired.add(transport);
      transport.on_state_change((state) => {
        if (this.transport === transport) this.update(state);
      });
      transport.on_data_received((chunk) => {
        if (this.transport !== transport) return;
        for (const listener of [...this.dataListeners]) listener(chunk);
      });
    }
    this.update(transport.state);
  }

  getState(): ActiveLinkState {
    return { ...this.state };
  }

  getDeviceId(): string | undefined {
    return this.transport?.device_id;
  }

  onStateChange(listener: ActiveLinkStateListener): () => void {
    this.stateListeners.add(listener);
    listener(this.getState());
    return () => this.stateListeners.delete(listener);
  }

  onData(listener: ActiveLinkDataListener): () => void {
    this.dataListeners.add(listener);
    return () => this.dataListeners.delete(listener);
  }

  async connect(options: unknown): Promise<void> {
    const transport = this.transport;
    if (!transport) throw new Error('Transport not set');
    this.update(ConnectionState.CONNECTING);
    await transport.connect(options);
    if (transport.state === ConnectionState.CONNECTED) this.update(ConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    const transport = this.transport;
    if (!transport) return;
    this.update(ConnectionState.DISCONNECTING);
    await transport.disconnect();
  }

  async send(bytes: Uint8Array): Promise<void> {
    if (!this.transport) throw new Error('Transport not set');
    await this.transport.send(bytes);
  }

  private update(state: ConnectionState): void {
    this.state = { state, connected: state === ConnectionState.CONNECTED, deviceId: this.transport?.device_id };
    for (const listener of [...this.stateListeners]) listener(this.getState());
  }
}

export type { ActiveLinkHub };

export const activeLink = new ActiveLinkHub();
