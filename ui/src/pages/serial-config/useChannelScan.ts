// The band scan of the serial page, started and stopped from its dialog.
import type { ChannelScanSelection } from '../../../protocol';
import type { SerialConfigPageOptions } from './serialTypes';

export function useChannelScan(options: SerialConfigPageOptions) {
  const { store, t, notify } = options;

  async function startChannelScan(range: ChannelScanSelection): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.startChannelScan(range)) notify.success(t('channel_scan.started'));
      else notify.warning(t('channel_scan.start_failed'));
    } catch {
      notify.error(t('channel_scan.start_failed'));
    }
  }

  async function stopChannelScan(): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.stopChannelScan()) notify.success(t('channel_scan.stopped'));
      else notify.warning(t('channel_scan.stop_failed'));
    } catch {
      notify.error(t('channel_scan.stop_failed'));
    }
  }

  return { startChannelScan, stopChannelScan };
}
