// Restarting the device (the modern view closes the link after it, the classic view keeps it) and
// the factory reset, which forgets the device and goes home.
import { OPERATION_CANCELLED, SERIAL_RESTART_FAILED, configDisconnectOperation } from '@/config/operations';
import { storageKeys } from '@/utils/storage-keys';
import { textOr } from '../config-page/pageRules';
import { errorText } from '../config-page/pageTypes';
import type { SerialConfigPageOptions } from './serialTypes';
import type { PageState } from '../config-page/usePageState';

export function useRestartAndReset(options: SerialConfigPageOptions, page: PageState) {
  const { store, t, notify, logger, session } = options;
  const { operation, op, taskRunning, flags, isCancel, forgetDevice, finish } = page;

  /** Restarts the device; the engine answers false when the frame could not go out. */
  async function sendRestart(): Promise<void> {
    if (!(await store.reboot())) throw new Error('restart failed');
  }

  /** One restart operation: its steps, then its success or failure toast and record. */
  async function runRestart(id: string, steps: () => Promise<void>): Promise<void> {
    try {
      await steps();
      finish(id, 'succeeded');
      notify.success(textOr(t, 'config.restart_success', 'Restart completed'));
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      logger.warn('Restart failed:', errorText(e));
      finish(id, 'failed', SERIAL_RESTART_FAILED);
      notify.error(textOr(t, 'config.restart_failed', 'Restart failed'));
    }
  }

  async function restartAndDisconnect(observe = false): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.connected || store.connecting) return;
    const id = operation.start();
    if (observe) Object.assign(configDisconnectOperation, { id, state: 'busy' });
    await runRestart(id, async () => {
      await sendRestart();
      flags.closingLink = true;
      try {
        await store.disconnect(null);
      } finally {
        flags.closingLink = false;
      }
      forgetDevice();
    });
    if (observe) {
      const result = op.id === id && op.result !== 'none' ? op.result : 'failed';
      Object.assign(configDisconnectOperation, { id, state: result });
    }
  }

  /** The classic view's restart: the device restarts and the link stays open. */
  async function restartKeepingLink(): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.connected || store.connecting) return;
    const id = operation.start();
    await runRestart(id, async () => {
      forgetDevice();
      await sendRestart();
    });
  }

  function reboot(): Promise<void> {
    return options.isClassic.value ? restartKeepingLink() : restartAndDisconnect();
  }

  async function factoryReset(): Promise<void> {
    notify.dismissRestartRequired();
    const classic = options.isClassic.value;
    try {
      if (classic) forgetDevice();
      if (!(await store.factoryReset())) throw new Error('reset failed');
      forgetDevice();
      if (classic) {
        notify.success(textOr(t, 'config.reset_success', 'Factory reset completed'));
        return;
      }
      const delayScan = !store.rovalineSafeSerialBound;
      if (delayScan) session.setItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN, '1');
      flags.closingLink = true;
      try {
        await store.disconnect(null);
      } catch (e) {
        if (delayScan) session.removeItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
        logger.warn('Disconnect after factory reset failed:', errorText(e));
      } finally {
        flags.closingLink = false;
      }
      notify.success(textOr(t, 'config.reset_success', 'Factory reset completed'));
      void options.replaceRoute(options.homeRoute);
    } catch (e) {
      if (isCancel(e)) return;
      logger.error('Reset default failed', errorText(e));
      notify.error(textOr(t, 'config.reset_failed', 'Factory reset failed'));
    }
  }

  function cancelTask(): void {
    if (taskRunning.value) store.cancelCurrentTask();
  }

  return { restartAndDisconnect, restartKeepingLink, reboot, factoryReset, cancelTask };
}
