// The serial link adaptor: it opens and closes the host's serial link, sends frames as hex text and
// feeds the engine the bytes of the received serial records. It is registered as "native-serial".
import type { TransportData } from '../../protocol/generated/recordTypes';
import { CallbackTransport } from './callbackTransport';
import { DataSource, DeviceLinkApi } from './commandApis';
import { ConnectionState, type LinkTransport } from './linkTransport';
import { hasTransport, registerTransport } from './transportRegistry';

export const NATIVE_SERIAL_TRANSPORT = 'native-serial';
const DEFAULT_BAUD = 115200;

export interface NativeSerialConnectOptions {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

// The value of each hex digit's code (either case), -1 for any other code below 128.
const DIGIT_VALUE = Int8Array.from({ length: 128 }, (_, c) => {
  const ch = String.fromCharCode(c);
  return /[0-9a-fA-F]/.test(ch) ? parseInt(ch, 16) : -1;
});

/** Bytes of a record's hex text (white space ignored), or null when it does not decode. */
export function hexRecordBytes(hex: string): Uint8Array | null {
  let text = String(hex ?? '');
  // Every received record comes as bare digits: those decode in one pass over their codes.
  for (let pass = 0; pass < 2; pass++) {
    if (text.length % 2 === 0) {
      const out = new Uint8Array(text.length / 2);
      let i = 0;
      for (; i < out.length; i++) {
        const hi = text.charCodeAt(2 * i);
        const lo = text.charCodeAt(2 * i + 1);
        const v = hi < 128 && lo < 128 ? (DIGIT_VALUE[hi] << 4) | DIGIT_VALUE[lo] : -1;
        if (v < 0) break;
        out[i] = v;
      }
      if (i === out.length) return out;
    }
    text = text.replace(/\s+/g, '');
  }
  return null;
}

export function bytesToLowerHex(bytes: ArrayLike<number>): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += (bytes[i] & 0xff).toString(16).padStart(2, '0');
  return out;
}

export class NativeSerialTransport extends CallbackTransport implements LinkTransport {
  readonly transportKind = 'serial';
  currentBaudRate?: number;

  private unlistenData: (() => void) | null = null;
  private unlistenStatus: (() => void) | null = null;

  async connect(cfg: NativeSerialConnectOptions): Promise<void> {
    await this.subscribe();
    this.setState(ConnectionState.CONNECTING);
    await DeviceLinkApi.connectTransport({
      source: DataSource.Serial,
      serial: { port: cfg.port, baud: cfg.baud, data_bits: cfg.data_bits, stop_bits: cfg.stop_bits, parity_bits: cfg.parity_bits },
      bluetooth: null,
    });
    this.device_id = cfg.port;
    this.currentBaudRate = typeof cfg.baud === 'number' && cfg.baud > 0 ? cfg.baud : DEFAULT_BAUD;
    this.setState(ConnectionState.CONNECTED);
  }

  /**
   * Takes over a serial link the host already holds (opened before this page started): without its
   * listeners the engine would never see the device's replies on it.
   */
  async adoptOpenLink(port?: string): Promise<void> {
    await this.subscribe();
    if (port) this.device_id = port;
    if (this.state !== ConnectionState.CONNECTED) this.setState(ConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    if (this.state === ConnectionState.DISCONNECTED) {
      this.clearIdentity();
      this.unsubscribe();
      return;
    }
    this.setState(ConnectionState.DISCONNECTING);
    try {
      await DeviceLinkApi.disconnectTransport(DataSource.Serial);
    } catch (e) {
      this.setState(ConnectionState.CONNECTED);
      throw e;
    }
    this.setState(ConnectionState.DISCONNECTED);
    this.clearIdentity();
    this.unsubscribe();
  }

  async send(bytes: Uint8Array): Promise<void> {
    await DeviceLinkApi.sendTransportData(bytesToLowerHex(bytes), true, DataSource.Serial);
  }

  /** Whether both event listeners are subscribed. */
  get isListening(): boolean {
    return this.unlistenData !== null && this.unlistenStatus !== null;
  }

  private async subscribe(): Promise<void> {
    if (this.unlistenData || this.unlistenStatus) return;
    const data = await DeviceLinkApi.onTransportData((record) => this.onTransportData(record));
    try {
      this.unlistenStatus = await DeviceLinkApi.onTransportStatus((status) => {
        if (status?.source !== DataSource.Serial) return;
        if (!status.connected) this.setState(ConnectionState.DISCONNECTED);
        else if (this.state !== ConnectionState.CONNECTED) this.setState(ConnectionState.CONNECTED);
      });
    } catch (e) {
      data();
      throw e;
    }
    this.unlistenData = data;
  }

  private unsubscribe(): void {
    this.unlistenData?.();
    this.unlistenStatus?.();
    this.unlistenData = null;
    this.unlistenStatus = null;
  }

  private onTransportData(record: TransportData): void {
    if (record?.source !== DataSource.Serial) return;
    if (record.direction && record.direction !== 'rx') return;
    const bytes = hexRecordBytes(record.hex);
    if (!bytes || bytes.length === 0) return;
    this.emitData(bytes);
  }

  private clearIdentity(): void {
    this.device_id = undefined;
    this.currentBaudRate = undefined;
  }
}

if (!hasTransport(NATIVE_SERIAL_TRANSPORT)) registerTransport(NATIVE_SERIAL_TRANSPORT, () => new NativeSerialTransport());
