// The serial configuration page: the shared configuration page over the serial link. The serial
// adapter brings connect (by hand, by auto-detect, or handed over from the home page), the read that
// joins one in flight, the operation record the outside harness reads, the return home when the link
// drops, restart and factory reset (the classic view's rules among them) and the band scan. Each
// concern is a composable beside this file; the shared part is useConfigPage.
import type { DialogName, SerialConfigPageOptions } from './serialTypes';
import { useChannelScan } from './useChannelScan';
import { useConfigPage, type LinkAdapter, type LinkFlows, type SharedParts } from '../config-page/useConfigPage';
import { useDeviceFollow } from './useDeviceFollow';
import { usePageEntry } from './usePageEntry';
import { useReadAndConnect } from './useReadAndConnect';
import { useRestartAndReset } from './useRestartAndReset';
import type { PageState } from '../config-page/usePageState';

export type { Notifier, PageLogger, SessionStore } from '../config-page/pageTypes';
export type { DialogName, ReadOptions, SerialConfigPageOptions, SerialConfigStore } from './serialTypes';
export { AUTO_DETECT_STOP_POLL_MS, AUTO_DETECT_STOP_WAIT_MS, CONNECT_MIN_BUSY_MS, ENTRY_READ_LIMIT_MS, READ_SUCCESS_TOAST_MS } from './useReadAndConnect';
export { HOME_ENTRY_OPERATION_ID, PORT_LISTING_DELAY_MS, SAFE_ENTRY_OPERATION_ID } from './usePageEntry';

export const SERIAL_DIALOGS: readonly DialogName[] = ['terminal', 'commandPreview', 'linkTest', 'channelScan', 'transfer', 'decoder', 'firmware', 'confirmReset'];

function serialFlows(options: SerialConfigPageOptions, page: PageState, shared: SharedParts) {
  useDeviceFollow(options, page, shared.stopFollowing);
  const reading = useReadAndConnect(options, page);
  const restarting = useRestartAndReset(options, page);
  const scan = useChannelScan(options);
  const entry = usePageEntry(options, page, {
    entryRead: reading.entryRead,
    autoConnect: reading.autoConnect,
    stopFollowing: shared.stopFollowing,
  });
  return {
    read: () => reading.read_(),
    readConfig: reading.read_,
    entryRead: reading.entryRead,
    connect: reading.connect,
    autoDetect: reading.autoDetect,
    // The view's disconnect is observed by the harness.
    disconnect: () => restarting.restartAndDisconnect(true),
    ...restarting,
    ...scan,
    ...entry,
  } satisfies LinkFlows & Record<string, unknown>;
}

export function serialLink(options: SerialConfigPageOptions): LinkAdapter<ReturnType<typeof serialFlows>> {
  return {
    store: options.store,
    dialogs: SERIAL_DIALOGS,
    operationMask: true,
    logs: { writeFailed: 'Write config failed:', previewFailed: 'Generate save commands failed' },
    flows: (page, shared) => serialFlows(options, page, shared),
  };
}

export function useSerialConfigPage(options: SerialConfigPageOptions) {
  return useConfigPage(options, serialLink(options));
}
