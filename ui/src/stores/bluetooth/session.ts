// The one Bluetooth link session of the store: built on first use over a fresh "native-ble"
// adaptor and the streaming scanner, and rebuilt after a reset when a link could not be closed.
import { t as i18nT } from '@/i18n';
import {
  BLUETOOTH_STORAGE_KEYS,
  BluetoothScanner,
  createTransport,
  DeviceSession,
  NATIVE_BLE_TRANSPORT,
  NativeBluetoothTransport,
  subscribeSession,
  type BluetoothDeviceDto,
  type KeyValueStorage,
  type SessionHandlers,
} from '@/link';
import { logStore } from '@/platform/browser/runtimeStore';
import { usePlatformStore } from '@/stores/platform';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import type { ProtocolLogger } from '../../../protocol/transport';

export type BluetoothSession = DeviceSession<BluetoothDeviceDto>;

const localStorageKv: KeyValueStorage = {
  get: (key) => localStorage.getItem(key),
  set: (key, value) => localStorage.setItem(key, value),
  remove: (key) => localStorage.removeItem(key),
};

const withLabel = (text: string, label: string) => (label ? `${text} (${label})` : text);

// Protocol lines go to the application log and to the communication log the page shows.
const sessionLogger: ProtocolLogger = {
  info: (text) => {
    appLogger.info(text);
    logStore().info(text);
  },
  warn: (text) => {
    appLogger.warn(text);
    logStore().warn(text);
  },
  error: (text) => {
    appLogger.error(text);
    logStore().error(text);
  },
  rx: (text, hex, label) => {
    logStore().rx(text, hex, label || undefined);
    appLogger.info(`[RX] ${withLabel(text, label)}`);
  },
  tx: (text, hex, label) => {
    logStore().tx(text, hex, label || undefined);
    appLogger.info(`[TX] ${withLabel(text, label)}`);
  },
};

const linkLogger = { info: (text: string) => appLogger.info(text), warn: (text: string) => appLogger.warn(text) };

export function createSessionOwner(handlers: SessionHandlers<BluetoothDeviceDto>, onBuilt: (session: BluetoothSession) => void) {
  let session: BluetoothSession | null = null;
  let unsubscribe: (() => void) | null = null;

  function ensureSession(): BluetoothSession {
    if (session) return session;
    const transport = createTransport(NATIVE_BLE_TRANSPORT);
    if (transport instanceof NativeBluetoothTransport) transport.log = linkLogger;
    const s = new DeviceSession<BluetoothDeviceDto>({
      transport,
      scanner: new BluetoothScanner(linkLogger, () => usePlatformStore().isAndroid),
      storage: localStorageKv,
      storageKeys: BLUETOOTH_STORAGE_KEYS,
      logger: sessionLogger,
      translate: (key, params) => i18nT(key, params ?? {}),
      notify: { warning: (text, ms) => notify.warning(text, ms) },
      resolveDeviceId: (d) => d.id || d.address || undefined,
      resolveDeviceName: (d) => d.name,
      // Empty characteristics: the host picks the default service and characteristics itself.
      buildConnectOptions: (id) => ({ device_id: id, service_uuid: null, rx_characteristic_uuid: '', tx_characteristic_uuid: '' }),
    });
    session = s;
    unsubscribe = subscribeSession(s, handlers);
    onBuilt(s);
    return s;
  }

  /** Forgets the session and lets its adaptor go; the next use builds a new one with a new adaptor. */
  function resetSession(): void {
    try {
      unsubscribe?.();
    } catch {
      // a broken subscription must not keep the old session
    }
    try {
      session?.dispose();
    } catch (e) {
      linkLogger.warn(`[Bluetooth] releasing the old link session failed: ${String(e)}`);
    }
    unsubscribe = null;
    session = null;
  }

  return { current: () => session, ensureSession, resetSession };
}

export type BluetoothSessionOwner = ReturnType<typeof createSessionOwner>;
