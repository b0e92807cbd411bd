// Following the device: the working copy takes what the device publishes, the device-connected
// indicator lights with each snapshot and fades after a heartbeat window, and a link that drops by
// itself closes the dialogs (and takes the modern view home).
import { watch } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import { deviceOnlineWindowMs, deviceTypeOf, followSnapshot } from './pageRules';
import type { SerialConfigPageOptions } from './pageTypes';
import type { PageState } from './usePageState';

export function useDeviceFollow(options: SerialConfigPageOptions, page: PageState) {
  const { store, session, timers } = options;
  const { edited, configOld, lastDeviceType, deviceOnline, hasSnapshot, deviceType, taskRunning, shown, flags, onRoute, closeDialogs } = page;
  let onlineTimer: unknown = null;

  watch(
    () => store.protocolParam,
    (param) => {
      const type = deviceTypeOf(param);
      if (type > 0) lastDeviceType.value = type;
      const next = followSnapshot({ edited: edited.value, read: configOld.value }, param);
      edited.value = next.edited;
      configOld.value = next.read;
      stampDeviceOnline();
    },
  );

  function stampDeviceOnline(): void {
    if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
    onlineTimer = null;
    if (!store.connected || !hasSnapshot.value) {
      deviceOnline.value = false;
      return;
    }
    deviceOnline.value = true;
    const window = deviceOnlineWindowMs(options.heartbeatPeriodMs(deviceType.value));
    const expire = () => {
      onlineTimer = null;
      // A running task holds the link: the device is not silent, it is not asked.
      if (taskRunning.value && store.connected) onlineTimer = timers.setTimeout(expire, window);
      else deviceOnline.value = false;
    };
    onlineTimer = timers.setTimeout(expire, window);
  }

  watch(
    () => store.connected,
    (now, before) => {
      if (now || !before) return;
      if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
      onlineTimer = null;
      deviceOnline.value = false;
      if (flags.closingLink || !shown.value || !onRoute()) return;
      // The link went away by itself: every dialog closes; the modern view goes home.
      closeDialogs();
      if (options.isClassic.value) return;
      session.setItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN, '1');
      void options.replaceRoute(options.homeRoute);
    },
  );

  function stop(): void {
    if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
    onlineTimer = null;
  }

  return { stop };
}
