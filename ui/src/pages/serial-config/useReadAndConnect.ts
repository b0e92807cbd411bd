// Reading the device and connecting to it: the read (one at a time), the read that follows an entry,
// the connect button, auto-detect and the connect an entry from the home page asks for.
import {
  OPERATION_CANCELLED,
  SERIAL_CONFIG_READ_FAILED,
  SERIAL_CONNECT_FAILED,
  configReadOperation,
  newOperationId,
} from '@/config/operations';
import { textOr } from '../config-page/pageRules';
import { errorText } from '../config-page/pageTypes';
import type { ReadOptions, SerialConfigPageOptions } from './serialTypes';
import type { PageState } from '../config-page/usePageState';

export const CONNECT_MIN_BUSY_MS = 150;
export const ENTRY_READ_LIMIT_MS = 18_000;
export const AUTO_DETECT_STOP_WAIT_MS = 1_800;
export const AUTO_DETECT_STOP_POLL_MS = 80;
export const READ_SUCCESS_TOAST_MS = 1_500;

export function useReadAndConnect(options: SerialConfigPageOptions, page: PageState) {
  const { store, t, notify, logger, timers } = options;
  const { operation, hasSnapshot, flags, isCancel, sleep, adopt, finish } = page;
  let readInFlight: Promise<boolean> | null = null;

  function read_(opts: ReadOptions = {}): Promise<boolean> {
    notify.dismissRestartRequired();
    if (readInFlight) return readInFlight;
    const running = runRead(opts);
    readInFlight = running;
    const clear = () => {
      if (readInFlight === running) readInFlight = null;
    };
    running.then(clear, clear);
    return running;
  }

  async function runRead(opts: ReadOptions): Promise<boolean> {
    const silent = opts.silent ?? false;
    Object.assign(configReadOperation, { id: newOperationId(), state: 'busy' });
    if (!store.connected && !store.isInitializing) {
      configReadOperation.state = 'failed';
      if (!silent) notify.warning(textOr(t, 'desktop.serialAssistantPage.notConnected', 'Please connect serial device first'));
      return false;
    }
    try {
      const limit = opts.timeoutMs === undefined ? {} : { timeoutMs: opts.timeoutMs };
      const ok = opts.skipWake ? await store.readAll(limit) : await store.wakeAndRead(limit);
      if (ok) {
        adopt(store.protocolParam);
        await options.resetForm();
        configReadOperation.state = hasSnapshot.value ? 'succeeded' : 'failed';
        if (!silent) notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
        store.runPostReadStartupSequence().catch((e) => logger.warn(`Post-read startup sequence failed: ${errorText(e, String(e))}`));
        return true;
      }
      configReadOperation.state = 'failed';
      if (!silent) {
        logger.warn('Read config returned false without exception');
        notify.error(textOr(t, 'msg.read_failed', 'Read failed'));
      }
      return false;
    } catch (e) {
      if (isCancel(e)) {
        configReadOperation.state = 'cancelled';
        if (opts.raiseCancel) throw e;
        return false;
      }
      configReadOperation.state = 'failed';
      logger.error('Read config failed', errorText(e));
      if (!silent) notify.error(textOr(t, 'msg.read_failed', 'Read failed'));
      return false;
    }
  }

  /** The read that follows an entry: one operation, the entry's time limit, its own toasts. */
  async function entryRead(skipWake: boolean): Promise<void> {
    const id = operation.start();
    try {
      if (!(await read_({ silent: true, raiseCancel: true, timeoutMs: ENTRY_READ_LIMIT_MS, skipWake }))) throw new Error('serial configuration read failed');
      await options.resetForm();
      finish(id, 'succeeded');
      notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      finish(id, 'failed', SERIAL_CONFIG_READ_FAILED);
      notify.error(t('msg.read_failed_connected'));
    }
  }

  // ---- connect ----
  async function connect(): Promise<void> {
    if (store.connected || store.connecting || store.isInitializing) return;
    notify.dismissRestartRequired();
    const id = operation.start();
    // The busy state shows at least this long, so a fast failure is seen as one.
    await sleep(0);
    const waited = timers.now() - operation.startedAt;
    if (waited < CONNECT_MIN_BUSY_MS) await sleep(CONNECT_MIN_BUSY_MS - waited);
    if (!operation.isCurrentBusy(id)) return;
    try {
      if (!(await store.connectSerial(t, { silent: true }))) throw new Error('serial connect failed');
      if (!(await read_({ silent: true, raiseCancel: true }))) throw new Error('serial read failed');
      finish(id, 'succeeded');
      notify.success(textOr(t, 'msg.read_success', 'Read completed'), READ_SUCCESS_TOAST_MS);
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
      } else if (store.connected) {
        finish(id, 'failed', SERIAL_CONFIG_READ_FAILED);
        notify.error(t('msg.read_failed_connected'));
      } else {
        finish(id, 'failed', SERIAL_CONNECT_FAILED);
        notify.error(textOr(t, 'bluetooth.connectFailed', 'Connect failed'));
      }
    }
  }

  async function stopAutoDetect(): Promise<void> {
    if (!store.autoDetecting) return;
    const started = timers.now();
    await store.cancelAutoDetect();
    while (store.autoDetecting && timers.now() - started < AUTO_DETECT_STOP_WAIT_MS) await sleep(AUTO_DETECT_STOP_POLL_MS);
  }

  /** Auto-detect on the given ports (all, current first, when none given); a single answer is connected and read. */
  async function autoDetect(ports: string[] | null, bauds: number[] | null, connectSingle: boolean): Promise<void> {
    if (store.connected || store.connecting) return;
    try {
      await stopAutoDetect();
      store.clearAutoDetectCandidates();
      let list = ports;
      if (!list) {
        await store.loadPorts(null);
        const all = [...((store as unknown as { ports?: string[] }).ports ?? [])];
        const current = store.serialCfg.port;
        list = current && all.includes(current) ? [current, ...all.filter((p) => p !== current)] : all;
      }
      await store.startAutoDetect({ ports: list, bauds, silent: true });
      const found = store.autoDetectCandidates;
      if (!connectSingle || found.length !== 1 || store.connected) return;
      if (!(await store.connectSerialCandidate(found[0] as never, t, { silent: true }))) return;
      if (!(await read_())) notify.error(textOr(t, 'bluetooth.read_failed', 'Read failed'));
    } catch (e) {
      logger.error('Auto detect serial failed', errorText(e));
      notify.error(textOr(t, 'desktop.serialAssistantPage.connectFailed', 'Auto detect failed'));
    }
  }

  async function autoConnect(connectDirect: boolean): Promise<void> {
    if (flags.entryGuard) return;
    flags.entryGuard = true;
    if (store.connected) {
      await entryRead(false);
      return;
    }
    if (connectDirect) {
      await stopAutoDetect();
      if (!(await store.connectSerial(t, { silent: true }))) {
        await store.disconnect(null).catch(() => undefined);
        notify.error(textOr(t, 'bluetooth.connectFailed', 'Connect failed'));
        return;
      }
      await entryRead(false);
      return;
    }
    const port = store.serialCfg.port;
    if (port) await autoDetect([port], [store.serialCfg.baud], true);
    if (!store.connected) await autoDetect(null, null, true);
  }

  return { read_, entryRead, connect, autoDetect, autoConnect };
}
