// The one link session the store runs every device operation through, made on first use and kept
// in step with the store's connection flags and snapshots.
import { t as i18nT } from '@/i18n';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import { ConnectionState, createTransport, DeviceSession, engineLoaded, NATIVE_SERIAL_TRANSPORT, subscribeSession, type KeyValueStorage } from '@/link';
import type { ChannelScanReport, LorawanTxNotify } from '../../../protocol/reports';
import type { ProtocolLogger } from '../../../protocol/transport';
import { SERIAL_STORAGE_KEYS } from './model';
import type { SerialState } from './state';

export interface SerialDevice {
  id: string;
  name: string;
}

/** What the session reports to the other parts of the store. */
export interface SessionHooks {
  onLinkLost(): void;
  /** A link opened for a connect that had already been given up. */
  onLateLink(): void;
  onChannelScanReport(report: ChannelScanReport): void;
  onLorawanTxNotify(report: LorawanTxNotify): void;
}

export interface SerialSessionOwner {
  /** The session, or null before the first use. */
  current(): DeviceSession<SerialDevice> | null;
  ensureSession(): DeviceSession<SerialDevice>;
  requireConnected(): DeviceSession<SerialDevice>;
}

const localStorageKv: KeyValueStorage = {
  get: (key) => localStorage.getItem(key),
  set: (key, value) => localStorage.setItem(key, value),
  remove: (key) => localStorage.removeItem(key),
};

function commandLabel(label: string): string {
  return label ? ` (${label})` : '';
}

// Protocol lines go to the application log; received and sent ones tagged with their direction.
const sessionLogger: ProtocolLogger = {
  info: (text) => appLogger.info(text),
  warn: (text) => appLogger.warn(text),
  error: (text) => appLogger.error(text),
  rx: (text, _hex, label) => appLogger.info(`[RX] ${text}${commandLabel(label)}`),
  tx: (text, _hex, label) => appLogger.info(`[TX] ${text}${commandLabel(label)}`),
};

export function createSessionOwner(state: SerialState, hooks: SessionHooks): SerialSessionOwner {
  const { serialCfg, connected, connecting, autoDetecting, attempts, protocolParam, deviceState, recomputeFlowState } = state;
  let session: DeviceSession<SerialDevice> | null = null;

  function ensureSession(): DeviceSession<SerialDevice> {
    if (session) return session;
    const s = new DeviceSession<SerialDevice>({
      transport: createTransport(NATIVE_SERIAL_TRANSPORT),
      logger: sessionLogger,
      translate: (key, params) => i18nT(key, params ?? {}),
      notify: { warning: (text, ms) => notify.warning(text, ms) },
      storage: localStorageKv,
      storageKeys: SERIAL_STORAGE_KEYS,
      resolveDeviceId: (d) => d.id,
      resolveDeviceName: (d) => d.name,
      buildConnectOptions: (id) => ({ ...serialCfg.value, port: id }),
      onEngine: (engine) => {
        engine.on_channel_scan_report(hooks.onChannelScanReport);
        engine.on_lorawan_tx_notify(hooks.onLorawanTxNotify);
      },
    });
    session = s;
    // The first call only repeats the new session's idle state; the flags may already describe a
    // link the back end held before this page started.
    let subscribing = true;
    subscribeSession(s, {
      onStateChange: (linkState) => {
        if (subscribing || autoDetecting.value) return;
        // A link opening for a connect already given up, and its closing, leave the flags alone.
        if (attempts.lateOpen() && linkState.connectionState !== ConnectionState.DISCONNECTED) {
          if (linkState.connected) hooks.onLateLink();
          return;
        }
        const wasConnected = connected.value;
        // A link being closed is still open: the view says "disconnecting" until it is gone.
        connected.value = linkState.connected || (linkState.connectionState === ConnectionState.DISCONNECTING && wasConnected);
        connecting.value = linkState.connectionState === ConnectionState.CONNECTING || linkState.connectionState === ConnectionState.DISCONNECTING;
        if (wasConnected && linkState.connectionState === ConnectionState.DISCONNECTED) hooks.onLinkLost();
        recomputeFlowState();
      },
      onParamChange: (param) => {
        if (!subscribing) protocolParam.value = param;
      },
      onDeviceStateChange: (device) => {
        if (!subscribing) deviceState.value = device;
      },
    });
    subscribing = false;
    // The serial session has its engine from the start, also for a link the back end held before
    // this page started; it comes once the engine's module is in (after the first frame).
    void engineLoaded().then(() => s.getProtocolManager());
    return s;
  }

  function requireConnected(): DeviceSession<SerialDevice> {
    if (!connected.value) throw new Error('Device not connected');
    return ensureSession();
  }

  return { current: () => session, ensureSession, requireConnected };
}
