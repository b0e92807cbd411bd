// Following the device: the working copy takes what the device publishes, the device-connected
// indicator lights with each snapshot and fades after a heartbeat window, and a link that drops by
// itself closes the dialogs (and takes the modern view home).
import { watch } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import type { SerialConfigPageOptions } from './pageTypes';
import { useSnapshotFollow } from './useSnapshotFollow';
import type { PageState } from './usePageState';

export function useDeviceFollow(options: SerialConfigPageOptions, page: PageState) {
  const { store, session, timers } = options;
  const { deviceOnline, shown, flags, onRoute, closeDialogs } = page;
  const { stop } = useSnapshotFollow({
    state: page,
    snapshot: () => store.protocolParam,
    linked: () => store.connected,
    timers,
    heartbeatPeriodMs: options.heartbeatPeriodMs,
  });

  watch(
    () => store.connected,
    (now, before) => {
      if (now || !before) return;
      stop();
      deviceOnline.value = false;
      if (flags.closingLink || !shown.value || !onRoute()) return;
      // The link went away by itself: every dialog closes; the modern view goes home.
      closeDialogs();
      if (options.isClassic.value) return;
      session.setItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN, '1');
      void options.replaceRoute(options.homeRoute);
    },
  );

  return { stop };
}
