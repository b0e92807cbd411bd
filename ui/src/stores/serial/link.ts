// The link's lifecycle: opening and closing the serial port, noticing a link that went away, the back
// end's data and status events, and taking over a link the back end already held at start-up.
import type { Unlisten } from '@/platform/native';
import { utf8ToHex } from '@/utils/hex';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import { ConnectionState, DataSource, DeviceLinkApi, endTask, errorText, NativeSerialTransport, withTimeout, type SerialProbeCandidate } from '@/link';
import type { ConnectionStatus, TransportData } from '../../../protocol/generated/recordTypes';
import { trimmedError, type ConnectOptions, type Lookup } from './model';
import type { SerialSessionOwner } from './session';
import type { SerialState } from './state';
import type { SerialTerminal } from './terminal';

const CONNECT_LIMIT_MS = 10_000;
const DISCONNECT_LIMIT_MS = 7_000;
const FIRST_LISTING_DELAY_MS = 100;
const SCANNING_FALLBACK = '串口扫描正在清理，请稍后重试。';

/** What the link needs of the store's other parts. */
export interface LinkParts {
  owner: SerialSessionOwner;
  resolveConnectPort(): Promise<string>;
  loadPorts(t: Lookup | null): Promise<void>;
  stopAutoDetect(): Promise<void>;
  addLog: SerialTerminal['addLog'];
  resetLinkTestState(): void;
  resetChannelScanData(): void;
  clearTxIndicator(): void;
  cancelCurrentTask(): void;
}

export function createLink(state: SerialState, parts: LinkParts) {
  const { serialCfg, connected, connecting, autoDetecting, exclusiveSessionActive, channelScanRunning, taskCells, shared, attempts, recomputeFlowState, dropSnapshots } = state;
  const { owner, addLog } = parts;
  let userClosing = false;
  let firstListing: ReturnType<typeof setTimeout> | null = null;
  let unlistenData: Unlisten | null = null;
  let unlistenStatus: Unlisten | null = null;
  let listenersBound = false;

  async function connectSerial(t: Lookup | null = null, options: ConnectOptions = {}): Promise<boolean> {
    const toast = t && !options.silent ? t : null;
    if (exclusiveSessionActive.value) {
      appLogger.warn('[SerialStore] connect skipped: serial is owned by an exclusive session');
      return false;
    }
    const port = await parts.resolveConnectPort();
    if (!port) {
      if (toast) notify.warning(toast('desktop.serialAssistantPage.pleaseSelectPort'));
      return false;
    }
    if (autoDetecting.value) {
      await parts.stopAutoDetect();
      if (autoDetecting.value) {
        appLogger.warn('[SerialStore] connect skipped: auto-detect backend cleanup is still pending');
        if (toast) notify.warning(toast('desktop.serialConnectPanel.scanning') || SCANNING_FALLBACK);
        return false;
      }
    }
    const attempt = attempts.begin();
    connecting.value = true;
    recomputeFlowState();
    try {
      await closingLateLink;
      await bindTransportListeners();
      const s = owner.ensureSession();
      await withTimeout(s.connectWithOptions({ ...serialCfg.value }, port, port), CONNECT_LIMIT_MS, 'serial connect timeout');
      connected.value = true;
      shared.lastConnectAt = Date.now();
      addLog('sys', utf8ToHex('[connected]'));
      if (toast) notify.success(toast('desktop.serialAssistantPage.connectSuccess'));
      return true;
    } catch (e) {
      // A connect past its time limit goes on in the host: a link it opens late is closed again.
      attempts.giveUp(attempt);
      connected.value = false;
      if (toast) notify.error(`${toast('desktop.serialAssistantPage.connectFailed')}: ${trimmedError(e)}`);
      return false;
    } finally {
      connecting.value = false;
      recomputeFlowState();
    }
  }

  async function connectSerialCandidate(candidate: SerialProbeCandidate, t: Lookup | null = null, options: ConnectOptions = {}): Promise<boolean> {
    const cfg = serialCfg.value;
    cfg.port = candidate.port;
    cfg.baud = candidate.baud;
    if (candidate.dataBits !== undefined && candidate.dataBits !== null) cfg.data_bits = candidate.dataBits;
    if (candidate.stopBits !== undefined && candidate.stopBits !== null) cfg.stop_bits = candidate.stopBits;
    if (candidate.parityBits !== undefined && candidate.parityBits !== null) cfg.parity_bits = candidate.parityBits;
    return connectSerial(t, options);
  }

  async function disconnectSerial(t: Lookup | null = null): Promise<void> {
    connecting.value = true;
    userClosing = true;
    recomputeFlowState();
    try {
      // A link the back end held before this page started is unknown to the adaptor: close it
      // directly, or it would stay open behind a page that shows it closed.
      const session = owner.current();
      const viaSession = session !== null && session.transport.state !== ConnectionState.DISCONNECTED;
      if (!viaSession) session?.protocolManager?.terminate();
      const closing = viaSession ? session!.disconnect() : DeviceLinkApi.disconnectTransport(DataSource.Serial);
      await withTimeout(closing, DISCONNECT_LIMIT_MS, 'serial disconnect timeout');
      parts.resetLinkTestState();
      parts.resetChannelScanData();
      parts.clearTxIndicator();
      channelScanRunning.value = false;
      parts.cancelCurrentTask();
      connected.value = false;
      dropSnapshots();
    } catch (e) {
      if (t) notify.error(`${t('desktop.serialAssistantPage.disconnectFailed')}: ${errorText(e)}`);
      throw e;
    } finally {
      userClosing = false;
      connecting.value = false;
      shared.taskCancel = false;
      endTask(taskCells, 'none');
      recomputeFlowState();
    }
  }

  async function toggleConnection(t: Lookup | null = null): Promise<void> {
    if (connecting.value) return;
    if (!connected.value) {
      await connectSerial(t);
      return;
    }
    try {
      await disconnectSerial(t);
    } catch (e) {
      // the toast has told the user; the button stays usable
      appLogger.warn('[SerialStore] disconnect failed:', errorText(e));
    }
  }

  // Closes a link that opened only after its connect had been given up; the store stays disconnected.
  // A connect waits for this close: ending after that connect's opening, it would let go of the
  // adaptor's events and leave the new link unheard.
  let closingLateLink: Promise<void> | null = null;
  function closeLateLink(): void {
    if (closingLateLink) return;
    appLogger.warn('[SerialStore] closing a link that opened after its connect had failed');
    closingLateLink = withTimeout(owner.ensureSession().disconnect(), DISCONNECT_LIMIT_MS, 'serial disconnect timeout')
      .catch((e) => appLogger.warn(`[SerialStore] closing the late link failed: ${errorText(e)}`))
      .finally(() => (closingLateLink = null));
  }

  // A link that went away without the user closing it.
  function onLinkLost(): void {
    if (userClosing || exclusiveSessionActive.value) return;
    addLog('sys', utf8ToHex('[serial disconnected]'));
    parts.resetChannelScanData();
    parts.clearTxIndicator();
    channelScanRunning.value = false;
    void parts.loadPorts(null);
  }

  // ---- transport listeners ----

  function onTransportData(record: TransportData): void {
    if (record?.source !== DataSource.Serial || exclusiveSessionActive.value) return;
    const direction = record.direction === 'tx' ? 'tx' : 'rx';
    if (!connected.value) return;
    if (direction === 'rx' && channelScanRunning.value) return;
    addLog(direction, record.hex, record.datatime, record.segments, record.time_diff);
  }

  function onTransportStatus(status: ConnectionStatus): void {
    if (status?.source !== DataSource.Serial || exclusiveSessionActive.value || autoDetecting.value) return;
    if (status.connected && attempts.lateOpen()) return;
    const wasConnected = connected.value;
    connected.value = !!status.connected;
    if (wasConnected && !connected.value) onLinkLost();
    recomputeFlowState();
  }

  async function bindTransportListeners(): Promise<void> {
    if (listenersBound) return;
    owner.ensureSession();
    listenersBound = true;
    firstListing = setTimeout(() => {
      firstListing = null;
      void parts.loadPorts(null);
    }, FIRST_LISTING_DELAY_MS);
    try {
      unlistenData = await DeviceLinkApi.onTransportData(onTransportData);
      unlistenStatus = await DeviceLinkApi.onTransportStatus(onTransportStatus);
    } catch (e) {
      unbindTransportListeners();
      throw e;
    }
  }

  function unbindTransportListeners(): void {
    unlistenData?.();
    unlistenStatus?.();
    unlistenData = null;
    unlistenStatus = null;
    if (firstListing !== null) clearTimeout(firstListing);
    firstListing = null;
    listenersBound = false;
  }

  // ---- start-up sync ----

  function syncWithBackend(): void {
    DeviceLinkApi.getSerialConnectionInfo().then(
      (info) => {
        if (!info?.connected) return;
        connected.value = true;
        const port = typeof info.port === 'string' && info.port ? info.port : undefined;
        if (port) serialCfg.value.port = port;
        if (typeof info.baud === 'number' && info.baud > 0) serialCfg.value.baud = info.baud;
        recomputeFlowState();
        bindTransportListeners()
          .then(() => {
            const transport = owner.ensureSession().transport;
            if (transport instanceof NativeSerialTransport && connected.value) return transport.adoptOpenLink(port);
          })
          .catch((e) => console.warn('Failed to sync with backend:', e));
      },
      (e) => console.warn('Failed to sync with backend:', e),
    );
  }

  return {
    connectSerial,
    connectSerialCandidate,
    disconnectSerial,
    toggleConnection,
    onLinkLost,
    closeLateLink,
    bindTransportListeners,
    unbindTransportListeners,
    syncWithBackend,
  };
}

export type SerialLink = ReturnType<typeof createLink>;
