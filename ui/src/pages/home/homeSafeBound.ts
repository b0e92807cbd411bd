// The safe-bound home buttons: open the bound device in the configuration page, and close its link and safe session.
import type { Ref } from 'vue';
import { newOperationId } from '@/observations/operationId';
import { startSafeBoundEntry, type SafeSerialBinding } from '../serialConfigHomeEntry';
import { messageOf, parityCode, SAFE_DISCONNECT_ERRORS, SERIAL_CONFIG_PATH, type HomeOperation, type HomeSerialDeps } from './homeSerialTypes';

export interface SafeBoundContext {
  deps: HomeSerialDeps;
  safeBound: Ref<boolean>;
  safeEntryRunning: Ref<boolean>;
  busy: Ref<boolean>;
  safeDisconnect: HomeOperation;
  disconnectIfConnected(): Promise<void>;
}

export function createSafeBoundActions({ deps, safeBound, safeEntryRunning, busy, safeDisconnect, disconnectIfConnected }: SafeBoundContext) {
  const { serial, api, storage, notify, t } = deps;

  async function openBoundConfig(): Promise<void> {
    if (!safeBound.value || safeEntryRunning.value) return;
    safeEntryRunning.value = true;
    busy.value = true;
    try {
      const result = await startSafeBoundEntry({
        authorize: () => api.authorizeRovalineSafeSerialConnect() as Promise<SafeSerialBinding>,
        applyBinding: (b) =>
          Object.assign(serial.serialCfg, { port: b.port, baud: b.baud, data_bits: b.dataBits, stop_bits: b.stopBits, parity_bits: parityCode(b.parity) }),
        connect: () => serial.connectSerial(t, { silent: true }),
        initialize: () => serial.wakeAndRead(),
        disconnect: disconnectIfConnected,
        revoke: () => api.revokeRovalineSafeSerialConnect(),
        isCancelled: (e) => serial.isTaskCanceledError(e),
        storage,
        navigate: () => deps.navigate(SERIAL_CONFIG_PATH),
      });
      if (result.state === 'failed') notify.error(t('bluetooth.connect_wake_failed'));
    } finally {
      safeEntryRunning.value = false;
      busy.value = false;
    }
  }

  /**
   * Closes the bound link and the safe session. Both steps always run; a failure is shown, kept in
   * the operation element for the harness, and the first one is raised for the error log.
   */
  async function disconnectBound(): Promise<void> {
    const id = newOperationId();
    Object.assign(safeDisconnect, { state: 'busy', id, errorCode: '' });
    let failure: { error: unknown; code: string } | null = null;
    try {
      await disconnectIfConnected();
    } catch (error) {
      failure = { error, code: SAFE_DISCONNECT_ERRORS.disconnect };
    }
    try {
      await api.revokeRovalineSafeSerialConnect();
    } catch (error) {
      failure ??= { error, code: SAFE_DISCONNECT_ERRORS.revoke };
    }
    if (safeDisconnect.id === id) Object.assign(safeDisconnect, { state: failure ? 'failed' : 'succeeded', errorCode: failure?.code ?? '' });
    if (failure) {
      notify.error(`${t('desktop.serialAssistantPage.disconnectFailed')}: ${messageOf(failure.error)}`);
      throw failure.error;
    }
  }

  return { openBoundConfig, disconnectBound };
}
