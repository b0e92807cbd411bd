// The Bluetooth LE link adaptor and scanner. The adaptor carries the engine's frames over the
// host's transport commands with source 1 and feeds it the bytes of Bluetooth records only; the
// scanner drives the streaming scan. Registered as "native-ble"; a mock adaptor sits under "mock".
import type { BluetoothConfigDto, BluetoothDeviceDto, ConnectionStatus, TransportData } from '../../protocol/generated/recordTypes';

export type { BluetoothDeviceDto };
import { CallbackTransport } from './callbackTransport';
import { BluetoothApi, DataSource, DeviceLinkApi } from './commandApis';
import type { DeviceScanner } from './DeviceSession';
import { ConnectionState, type LinkTransport } from './linkTransport';
import { bytesToLowerHex, hexRecordBytes } from './NativeSerialTransport';
import { hasTransport, registerTransport } from './transportRegistry';

export const NATIVE_BLE_TRANSPORT = 'native-ble';
export const MOCK_BLE_TRANSPORT = 'mock';
const NOMINAL_BAUD = 115200;

// The connect settings: the device, and the service hints a caller may leave out.
type ConnectOptions = Pick<BluetoothConfigDto, 'device_id'> & Partial<BluetoothConfigDto>;

export interface BluetoothLinkLogger {
  info(text: string): void;
  warn(text: string): void;
}

const silentLogger: BluetoothLinkLogger = { info: () => {}, warn: () => {} };
const uuidOrNull = (value: string | null | undefined) => (typeof value === 'string' && value.trim() !== '' ? value : null);

export class NativeBluetoothTransport extends CallbackTransport implements LinkTransport {
  readonly transportKind = 'bluetooth';
  readonly linkBaudRate = NOMINAL_BAUD;
  private listeners: Array<() => void> | null = null;

  constructor(public log: BluetoothLinkLogger = silentLogger) {
    super();
  }

  async connect(options: ConnectOptions): Promise<void> {
    this.log.info(`[Bluetooth] connect ${options.device_id}`);
    await this.attach();
    this.setState(ConnectionState.CONNECTING);
    this.log.info('[Bluetooth] transport_connect');
    // A failure leaves the state at CONNECTING: the store closes the link after it.
    await DeviceLinkApi.connectTransport({
      source: DataSource.Bluetooth,
      serial: null,
      bluetooth: {
        device_id: options.device_id,
        device_name: null,
        service_uuid: uuidOrNull(options.service_uuid),
        rx_characteristic_uuid: uuidOrNull(options.rx_characteristic_uuid),
        tx_characteristic_uuid: uuidOrNull(options.tx_characteristic_uuid),
      },
    });
    this.log.info(`[Bluetooth] connected ${options.device_id}`);
    this.device_id = options.device_id;
    this.setState(ConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    if (this.state === ConnectionState.DISCONNECTED) return;
    this.setState(ConnectionState.DISCONNECTING);
    await DeviceLinkApi.disconnectTransport(DataSource.Bluetooth);
    this.onLinkGone();
  }

  async send(bytes: Uint8Array): Promise<void> {
    await DeviceLinkApi.sendTransportData(bytesToLowerHex(bytes), true, DataSource.Bluetooth);
  }

  release(): void {
    this.detach();
  }

  /** Whether the three event listeners are attached. */
  get isListening(): boolean {
    return this.listeners !== null;
  }

  private async attach(): Promise<void> {
    if (this.listeners) return;
    const taken: Array<() => void> = [];
    try {
      taken.push(await DeviceLinkApi.onTransportData((record) => this.onTransportData(record)));
      taken.push(await DeviceLinkApi.onTransportStatus((status) => this.onTransportStatus(status)));
      taken.push(await BluetoothApi.onBluetoothDisconnect(() => this.onLinkGone()));
    } catch (e) {
      for (const off of taken) off();
      throw e;
    }
    this.listeners = taken;
  }

  private detach(): void {
    for (const off of this.listeners ?? []) off();
    this.listeners = null;
  }

  // Serial records share the event: only Bluetooth receive records reach the engine.
  private onTransportData(record: TransportData): void {
    if (record?.source !== DataSource.Bluetooth) return;
    if (record.direction && record.direction !== 'rx') return;
    const bytes = hexRecordBytes(record.hex);
    if (!bytes || bytes.length === 0) return;
    this.emitData(bytes);
  }

  private onTransportStatus(status: ConnectionStatus): void {
    if (status?.source === DataSource.Bluetooth && !status.connected) this.onLinkGone();
  }

  private onLinkGone(): void {
    this.setState(ConnectionState.DISCONNECTED);
    this.device_id = undefined;
    this.detach();
  }
}

/** An adaptor without a host, for tests and demonstrations; the store never uses it. */
export class MockBluetoothTransport extends CallbackTransport implements LinkTransport {
  readonly transportKind = 'bluetooth';
  readonly linkBaudRate = NOMINAL_BAUD;

  async connect(options: { name?: string } = {}): Promise<void> {
    this.device_id = options.name || 'mock-device';
    this.setState(ConnectionState.CONNECTING);
    this.setState(ConnectionState.CONNECTED);
  }
  async disconnect(): Promise<void> {
    this.setState(ConnectionState.DISCONNECTING);
    this.device_id = undefined;
    this.setState(ConnectionState.DISCONNECTED);
  }
  async send(_bytes: Uint8Array): Promise<void> {}
  emitRx(buffer: ArrayLike<number>): void {
    this.emitData(buffer);
  }
}

/** The whole streaming scan's limit: the scan itself and a margin for the host to finish it. */
export const scanLimitMs = (seconds: number) => Math.max(1, seconds) * 1000 + 1200;
export const SCAN_TIMEOUT = 'scan timeout';

export class BluetoothScanner implements DeviceScanner<BluetoothDeviceDto> {
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly log: BluetoothLinkLogger = silentLogger,
    /** An Android host ends its own scans; elsewhere the call is bounded. */
    private readonly unbounded: () => boolean = () => false,
  ) {}

  async startScan(seconds: number, onDevices: (devices: BluetoothDeviceDto[]) => void): Promise<void> {
    this.removeListener();
    const off = await BluetoothApi.onBluetoothScanUpdate((payload) => onDevices(payload));
    this.unlisten = off;
    const limit = scanLimitMs(seconds);
    let timer: ReturnType<typeof setTimeout> | null = null;
    try {
      const scan = BluetoothApi.scanBluetoothStream(seconds);
      if (this.unbounded()) {
        await scan;
      } else {
        await Promise.race([
          scan,
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(SCAN_TIMEOUT)), limit);
          }),
        ]);
      }
    } catch (e) {
      if (!(e instanceof Error && e.message === SCAN_TIMEOUT)) throw e;
      this.log.warn(`[Bluetooth] scan timeout after ${limit}ms, forcing stop`);
      await BluetoothApi.stopScan().catch(() => undefined);
    } finally {
      if (timer !== null) clearTimeout(timer);
      if (this.unlisten === off) this.removeListener();
    }
  }

  async stopScan(): Promise<void> {
    await BluetoothApi.stopScan();
    this.removeListener();
  }

  private removeListener(): void {
    this.unlisten?.();
    this.unlisten = null;
  }
}

if (!hasTransport(NATIVE_BLE_TRANSPORT)) registerTransport(NATIVE_BLE_TRANSPORT, () => new NativeBluetoothTransport());
if (!hasTransport(MOCK_BLE_TRANSPORT)) registerTransport(MOCK_BLE_TRANSPORT, () => new MockBluetoothTransport());
