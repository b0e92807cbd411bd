// Entering and leaving the page: the hand-overs of the home page (a woken device to read, a
// safe-bound port, a connect to make), mounting, showing and hiding.
import { safeBoundEntryOperation, takeHomeEntryResult, takeSafeBoundEntryResult } from '@/pages/serialConfigHomeEntry';
import { storageKeys } from '@/utils/storage-keys';
import { errorText } from '../config-page/pageTypes';
import type { SerialConfigPageOptions } from './serialTypes';
import type { PageState } from '../config-page/usePageState';

export const PORT_LISTING_DELAY_MS = 100;
export const HOME_ENTRY_OPERATION_ID = 'serial-config-home-entry';
export const SAFE_ENTRY_OPERATION_ID = 'rovaline-safe-entry';

export interface EntryParts {
  entryRead(skipWake: boolean): Promise<void>;
  autoConnect(connectDirect: boolean): Promise<void>;
  /** Stops the device-connected indicator's timer. */
  stopFollowing(): void;
}

export function usePageEntry(options: SerialConfigPageOptions, page: PageState, parts: EntryParts) {
  const { store, t, notify, logger, session, timers } = options;
  const { operation, operationReady, hasSnapshot, shown, flags, onRoute, adopt, closeDialogs } = page;
  const { entryRead, autoConnect } = parts;
  let pendingEntry: { normal?: ReturnType<typeof takeHomeEntryResult>; safe?: ReturnType<typeof takeSafeBoundEntryResult>; fromHome: boolean; connectDirect: boolean } | null = null;
  let listingTimer: unknown = null;

  /** Reads the hand-overs of the home page (each once); a created-on-route normal entry shows at once. */
  function takeEntry(createdOnRoute: boolean): void {
    const fromHome = session.getItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME) === '1';
    session.removeItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME);
    const connectDirect = session.getItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME) === '1';
    session.removeItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME);
    const normal = takeHomeEntryResult(session);
    const safe = takeSafeBoundEntryResult(session);
    if (fromHome) flags.entryGuard = false;
    pendingEntry = { normal, safe, fromHome, connectDirect };
    if (createdOnRoute && normal && !safe) showHomeEntry(normal);
  }

  function showHomeEntry(entry: NonNullable<ReturnType<typeof takeHomeEntryResult>>): void {
    if (entry.state === 'connected') operation.show({ state: 'busy', id: HOME_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
    else operation.show({ state: entry.state, id: HOME_ENTRY_OPERATION_ID, result: entry.state, errorCode: entry.errorCode });
  }

  async function runEntry(): Promise<void> {
    const entry = pendingEntry;
    pendingEntry = null;
    if (entry?.safe) {
      const safe = entry.safe;
      if (safe.state !== 'ready') {
        operation.show({ ...safeBoundEntryOperation(safe, operationReady.value), id: SAFE_ENTRY_OPERATION_ID });
        return;
      }
      operation.show({ state: 'busy', id: SAFE_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
      adopt(store.protocolParam);
      await options.resetForm();
      operation.show({ ...safeBoundEntryOperation(safe, operationReady.value), id: SAFE_ENTRY_OPERATION_ID });
      return;
    }
    if (entry?.normal) {
      if (entry.normal.state === 'connected') {
        // The home page has woken the device.
        operation.show({ state: 'busy', id: HOME_ENTRY_OPERATION_ID, result: 'none', errorCode: '' });
        await entryRead(true);
      } else {
        showHomeEntry(entry.normal);
      }
      return;
    }
    if (!onRoute()) return;
    if (entry?.fromHome && !store.isInitializing) {
      await autoConnect(entry.connectDirect);
      return;
    }
    if (store.connected && !hasSnapshot.value && !store.isInitializing && store.activeTask === 'none') await entryRead(false);
  }

  function mount(): void {
    store.bindTransportListeners().catch((e) => logger.warn('Binding the serial listeners failed', errorText(e)));
    listingTimer = timers.setTimeout(() => {
      listingTimer = null;
      void store.loadPorts(t);
    }, PORT_LISTING_DELAY_MS);
    if (hasSnapshot.value) adopt(store.protocolParam);
  }

  /** The page is shown (mount and every return to the kept-alive page). */
  async function activate(): Promise<void> {
    shown.value = true;
    if (!pendingEntry) takeEntry(false);
    await runEntry();
  }

  function deactivate(): void {
    notify.dismissRestartRequired();
    shown.value = false;
    flags.entryGuard = false;
    closeDialogs();
  }

  function unmount(): void {
    operation.dispose();
    if (listingTimer !== null) timers.clearTimeout(listingTimer);
    listingTimer = null;
    parts.stopFollowing();
  }

  return { takeEntry, mount, activate, deactivate, unmount };
}
