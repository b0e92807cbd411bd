// The Bluetooth link flows: the session's reports copied into the state, the heartbeat period,
// scanning with its pre-scan teardown, connect attempts that a cancel or a later attempt makes
// harmless, the cool-down before reconnecting, and disconnect with one retry.
import { t as i18nT } from '@/i18n';
import {
  BluetoothConnectionState,
  connectAttempts,
  DataSource,
  DeviceLinkApi,
  ConnectionState,
  errorText,
  heartbeatIntervalForDeviceType,
  normalizeHeartbeatSeconds,
  sleep,
  withTimeout,
  type BluetoothDeviceDto,
} from '@/link';
import { pageRecovered } from '@/platform/native';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import { BLE_TIMING, BluetoothFlowState, scanFailureToast } from './model';
import { createSessionOwner, type BluetoothSession } from './session';
import type { BluetoothState } from './state';

/** A catalogue text, or the built-in English one when the key yields nothing. */
export function message(key: string, fallback: string): string {
  const text = i18nT(key);
  return text && text !== key ? text : fallback;
}

const withDetail = (text: string, detail: string) => (detail ? `${text}: ${detail}` : text);

export function createBluetoothLink(state: BluetoothState) {
  const s = state;
  const attempts = connectAttempts(s.connectEpoch, s.connectCancelEpoch);

  const owner = createSessionOwner(
    {
      onStateChange: (link) => {
        // A link that opens after its attempt was cancelled is closed again at once.
        if (link.connected && !s.connectAttempting.value && attempts.lateOpen()) {
          s.markDisconnected(false);
          s.pendingAutoRead.value = false;
          closeUnwantedLink();
          return;
        }
        s.connectionState.value =
          link.connectionState === ConnectionState.CONNECTING
            ? BluetoothConnectionState.Connecting
            : link.connectionState === ConnectionState.CONNECTED
              ? BluetoothConnectionState.Connected
              : BluetoothConnectionState.Disconnected;
        s.isConnected.value = link.connected;
      },
      onScanStateChange: (scanning) => (s.isScanning.value = scanning),
      onDevicesChange: (list) => (s.devices.value = list),
      onParamChange: (param) => (s.protocolParam.value = param),
      onDeviceStateChange: (device) => (s.deviceState.value = device),
    },
    (session) => {
      applyUserHeartbeat(session);
      copySaved(session);
    },
  );
  const { ensureSession, resetSession } = owner;

  function copySaved(session: BluetoothSession): void {
    s.savedConfigs.value = session.getSavedConfigs();
    const last = session.getLastDevice();
    s.lastDeviceId.value = last.id || null;
    s.lastDeviceName.value = last.name || null;
  }

  // ---- heartbeat ----
  const userHeartbeatMs = () => normalizeHeartbeatSeconds(s.heartbeatIntervalSec.value) * 1000;

  function applyUserHeartbeat(session: BluetoothSession | null = owner.current()): void {
    session?.protocolManager?.set_heartbeat_interval(userHeartbeatMs());
  }

  function applyDeviceHeartbeat(): void {
    const engine = owner.current()?.protocolManager;
    engine?.set_heartbeat_interval(heartbeatIntervalForDeviceType(s.protocolParam.value?.info?.dev_type, userHeartbeatMs()));
  }

  function initRuntime(): void {
    s.heartbeatIntervalSec.value = 5;
    applyUserHeartbeat(ensureSession());
  }

  function setHeartbeatInterval(seconds: unknown): void {
    s.heartbeatIntervalSec.value = normalizeHeartbeatSeconds(seconds);
    applyDeviceHeartbeat();
  }

  // ---- disconnect ----
  async function disconnectWithRetry(): Promise<boolean> {
    for (let attempt = 0; attempt < BLE_TIMING.disconnectAttempts; attempt++) {
      if (attempt > 0) await sleep(BLE_TIMING.disconnectRetryPauseMs);
      try {
        await withTimeout(ensureSession().disconnect(), BLE_TIMING.disconnectLimitMs, 'disconnect timeout');
        return true;
      } catch (e) {
        appLogger.warn(`[Bluetooth] disconnect attempt ${attempt + 1} failed: ${errorText(e)}`);
      }
    }
    return false;
  }

  // The closes of the link still running: the user's, and those of links no attempt wants any
  // more, which run one after the other without a caller waiting. A connect waits for them all
  // before it takes its number: ending after that connect's opening, a close would take the new
  // link down with the old, and a disconnect gives up every attempt numbered before it ends.
  const closes = new Set<Promise<void>>();
  function trackClose(close: Promise<void>): Promise<void> {
    const tracked = close.finally(() => closes.delete(tracked));
    closes.add(tracked);
    return tracked;
  }

  function closeUnwantedLink(what = 'closing an unwanted link'): void {
    // After the closes running now; not after itself.
    const closing = Promise.allSettled([...closes])
      .then(disconnectWithRetry)
      .then(
        (ok) => {
          if (ok) return;
          appLogger.warn(`[Bluetooth] ${what} failed: retries exhausted`);
          owner.resetSession();
        },
        (e) => {
          appLogger.warn(`[Bluetooth] ${what} failed unexpectedly: ${errorText(e)}`);
          owner.resetSession();
        },
      );
    void trackClose(closing);
  }

  function hadLinkOrAttempt(): boolean {
    return (
      s.isConnected.value ||
      s.connectAttempting.value ||
      s.connectionState.value === BluetoothConnectionState.Connecting ||
      s.currentConfig.value !== null ||
      s.flowState.value === BluetoothFlowState.Connected ||
      s.flowState.value === BluetoothFlowState.Connecting
    );
  }

  function disconnect(): Promise<void> {
    return trackClose(closeLink());
  }

  async function closeLink(): Promise<void> {
    const hadLink = hadLinkOrAttempt();
    s.flowState.value = BluetoothFlowState.Disconnecting;
    try {
      if (!(await disconnectWithRetry())) {
        appLogger.warn('[Bluetooth] disconnect failed: retries exhausted');
        resetSession();
      }
    } catch (e) {
      appLogger.warn(`[Bluetooth] disconnect failed unexpectedly: ${errorText(e, 'unknown disconnect error')}`);
      resetSession();
    } finally {
      s.clearLinkAndTask();
      attempts.giveUp();
      if (hadLink) s.reconnectCooldownUntil.value = Date.now() + BLE_TIMING.reconnectCooldownMs;
    }
  }

  function cancelConnectionAttempt(): void {
    const flow = s.flowState.value;
    if (!s.connectAttempting.value && flow !== BluetoothFlowState.Connecting && flow !== BluetoothFlowState.Disconnecting) return;
    s.connectCancelRequested.value = true;
    attempts.giveUp();
    s.clearLinkAndTask();
    s.connectCancelRequested.value = true;
    closeUnwantedLink('cancel connect');
  }

  // ---- scanning ----
  async function stopScan(): Promise<void> {
    await ensureSession().stopScan();
    s.isScanning.value = false;
  }

  // The running pre-scan teardown, settling when it has ended, and the connects that wait for it:
  // they follow the teardown in place of its scan.
  let teardown: Promise<void> | null = null;
  let connectsWaiting = 0;

  async function startScan(seconds = 3): Promise<void> {
    if (s.scanPrepareRunning.value) {
      appLogger.info('[BluetoothStore] startScan skipped: cleanup already running');
      return;
    }
    const session = ensureSession();
    s.scanPrepareRunning.value = true;
    let ended!: () => void;
    const mine = new Promise<void>((resolve) => (ended = resolve));
    teardown = mine;
    const finishTeardown = () => {
      if (teardown !== mine) return;
      teardown = null;
      s.scanPrepareRunning.value = false;
      ended();
    };
    try {
      // Whatever runs on the link ends before a scan: a read, a connect attempt, the link itself.
      s.readCancelRequested.value = true;
      s.taskCancelRequested.value = true;
      session.protocolManager?.set_progress_callback(null);
      session.protocolManager?.terminate();
      s.connectCancelRequested.value = true;
      attempts.giveUp();
      s.connectAttempting.value = false;
      if (s.isScanning.value) {
        try {
          await session.stopScan();
        } catch (e) {
          appLogger.warn(`[Bluetooth] stopping the previous scan failed: ${errorText(e)}`);
        }
        s.isScanning.value = false;
      }
      await disconnect();
      await sleep(BLE_TIMING.afterPrescanDisconnectMs);
      s.devices.value = [];
      s.deviceState.value = null;
      s.protocolParam.value = null;
      s.currentConfig.value = null;
      s.currentDeviceName.value = '';
      s.pendingAutoRead.value = false;
      s.readCancelRequested.value = false;
      s.taskCancelRequested.value = false;
      finishTeardown();
      if (connectsWaiting > 0) return;
      s.isScanning.value = true;
      await ensureSession().startScan(seconds);
    } catch (e) {
      const text = errorText(e);
      const toast = scanFailureToast(text);
      if (toast) {
        appLogger.error(`[Bluetooth] scan failed: ${text}`);
        const shown = message(toast.key, toast.fallback);
        notify.error(toast.withText ? withDetail(shown, text) : shown);
      }
    } finally {
      finishTeardown();
      s.isScanning.value = false;
    }
  }

  // ---- connect ----
  async function connect(device: BluetoothDeviceDto): Promise<boolean> {
    // A connect asked for while a scan is being prepared follows the teardown, which would
    // otherwise cancel it; one asked for while the link is being closed follows the close.
    for (;;) {
      if (teardown) {
        connectsWaiting++;
        try {
          await teardown;
        } finally {
          connectsWaiting--;
        }
      } else if (closes.size > 0) await Promise.allSettled([...closes]);
      else break;
    }
    // Refusals come before the attempt number: a refused call must not make the running attempt stale.
    if (s.flowState.value === BluetoothFlowState.Connecting || s.flowState.value === BluetoothFlowState.Initializing) {
      notify.info(message('msg.connecting', 'Connecting...'));
      return false;
    }
    const n = attempts.begin();
    s.connectCancelRequested.value = false;
    const cancelled = () => s.connectCancelRequested.value || attempts.isGivenUp(n);
    // A later attempt owns the link and the store's fields: this one ends without touching them.
    const superseded = () => s.connectEpoch.value !== n;
    try {
      // Taken after the closes, which may have replaced a session whose link they could not close.
      const session = ensureSession();
      if (s.flowState.value === BluetoothFlowState.Disconnecting) {
        notify.info(message('msg.disconnecting', 'Disconnecting...'));
        await disconnectWithRetry();
        s.markDisconnected(false);
        await sleep(BLE_TIMING.afterTaskMs);
      }
      if (s.isConnected.value) await disconnectWithRetry();
      s.connectAttempting.value = true;
      if (s.isScanning.value) {
        await stopScan().catch((e) => appLogger.warn(`[Bluetooth] stopping the scan before connecting failed: ${errorText(e)}`));
        await sleep(BLE_TIMING.afterScanStopMs);
      }
      if (cancelled()) return false;
      const cooldown = s.reconnectCooldownUntil.value - Date.now();
      if (cooldown > 0) await sleep(cooldown);
      if (cancelled()) return false;
      try {
        await withTimeout(session.connect(device), BLE_TIMING.connectLimitMs, 'connect timeout');
      } catch (e) {
        if (superseded()) return false;
        s.markDisconnected(false);
        s.connectAttempting.value = false;
        s.pendingAutoRead.value = false;
        if (!cancelled()) notify.error(withDetail(message('bluetooth.connectFailed', 'Connect failed'), errorText(e)));
        // The attempt goes on after a time-out: a link it opens late is closed again at once.
        attempts.giveUp(n);
        closeUnwantedLink();
        return false;
      }
      if (superseded()) return false;
      if (cancelled()) {
        await disconnectWithRetry();
        s.markDisconnected(true);
        return false;
      }
      applyUserHeartbeat(session);
      s.currentConfig.value = session.getCurrentConfig() as { device_id: string } | null;
      s.currentDeviceName.value = session.getCurrentDeviceName();
      copySaved(session);
      s.protocolParam.value = null;
      s.pendingAutoRead.value = true;
      s.reconnectCooldownUntil.value = 0;
      return true;
    } finally {
      if (s.connectEpoch.value === n) {
        s.connectAttempting.value = false;
        s.connectCancelRequested.value = false;
      }
    }
  }

  // ---- start-up sync ----
  // In a page the shell reloaded after its process died, a link the back end still holds when the
  // store starts belongs to no page. It is closed: a connected device does not advertise, so it
  // could be neither found nor connected again while the link stays. A first page (or a browser
  // page beside the desktop one) leaves the link alone: someone else may hold it.
  function releaseOrphanedLink(): void {
    if (!pageRecovered()) return;
    DeviceLinkApi.getTransportStatus(DataSource.Bluetooth)
      .then((open) => {
        if (!open || hadLinkOrAttempt()) return;
        appLogger.warn('[Bluetooth] closing the link left by an earlier page');
        return DeviceLinkApi.disconnectTransport(DataSource.Bluetooth);
      })
      .catch((e) => appLogger.warn(`[Bluetooth] start-up sync failed: ${errorText(e)}`));
  }

  return {
    owner,
    ensureSession,
    resetSession,
    applyUserHeartbeat,
    applyDeviceHeartbeat,
    initRuntime,
    setHeartbeatInterval,
    disconnectWithRetry,
    disconnect,
    cancelConnectionAttempt,
    startScan,
    stopScan,
    connect,
    releaseOrphanedLink,
  };
}

export type BluetoothLink = ReturnType<typeof createBluetoothLink>;
