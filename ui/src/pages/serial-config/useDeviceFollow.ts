// The serial link that drops by itself: the device-connected indicator goes out, the dialogs
// close and the modern view goes home.
import { watch } from 'vue';
import { storageKeys } from '@/utils/storage-keys';
import type { SerialConfigPageOptions } from './serialTypes';
import type { PageState } from '../config-page/usePageState';

export function useDeviceFollow(options: SerialConfigPageOptions, page: PageState, stop: () => void) {
  const { store, session } = options;
  const { deviceOnline, shown, flags, onRoute, closeDialogs } = page;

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
}
