// The Bluetooth device tasks: wake-and-read with its time limits and one retry each, read-all,
// save, factory reset and reboot with progress, the engine's other operations passed through, and
// the firmware upgrade's view of the link.
import { beginTask, bindProgress, endTask, errorText, sleep, withTimeout, type WriteResult } from '@/link';
import { notify } from '@/host-utils/notify';
import { LinkTest, ProtocolParam } from '../../../protocol/generated/recordTypes';
import type { PostReadStartupResult } from '../../../protocol/ProtocolManager';
import type { LifecycleStatistics } from '../../../protocol/reports';
import type { BluetoothLink } from './link';
import { message } from './link';
import { BLE_TIMING, TASK_CANCELED_MESSAGE, type BluetoothOtaBridge, type BluetoothTask } from './model';
import type { BluetoothState } from './state';

const withDetail = (text: string, detail: string) => (detail ? `${text}: ${detail}` : text);

export function createBluetoothTasks(state: BluetoothState, link: BluetoothLink) {
  const s = state;
  const { owner, ensureSession } = link;
  const cancelled = () => s.readCancelRequested.value || s.taskCancelRequested.value;

  function requireConnected() {
    if (!s.isConnected.value) throw new Error('Device not connected');
    return ensureSession();
  }

  /** One wake or read, where a time-out counts as no answer so that the retry still runs. */
  async function attempt(work: () => Promise<boolean>, limitMs: number, timeoutText: string, timeoutIsFalse: boolean): Promise<boolean> {
    try {
      return await withTimeout(work(), limitMs, timeoutText);
    } catch (e) {
      if (timeoutIsFalse && errorText(e) === timeoutText) return false;
      throw e;
    }
  }

  async function wakeAndRead(): Promise<boolean> {
    s.readCancelRequested.value = false;
    s.taskCancelRequested.value = false;
    const engine = await ensureSession().engineReady();
    link.applyUserHeartbeat();
    if (!s.isConnected.value) throw new Error('Device not connected');
    let unbind = () => engine.set_progress_callback(null);
    try {
      beginTask(s.taskCells, { task: 'wake', initializing: true, initStage: 'wake', progress: null, initProgress: null });
      await sleep(BLE_TIMING.beforeFirstWakeMs);
      if (cancelled()) return false;
      let woke = await attempt(() => engine.wake_up(), BLE_TIMING.wakeLimitMs, 'wake timeout', true);
      if (cancelled()) return false;
      if (!woke) {
        await sleep(BLE_TIMING.beforeSecondWakeMs);
        if (cancelled()) return false;
        woke = await attempt(() => engine.wake_up(), BLE_TIMING.wakeLimitMs, 'wake timeout', true);
        if (cancelled()) return false;
      }
      if (!woke) {
        notify.error(message('bluetooth.wake_failed', 'Wake failed'));
        await link.disconnectWithRetry();
        s.markDisconnected(true);
        await sleep(BLE_TIMING.afterTaskMs);
        return false;
      }
      beginTask(s.taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
      unbind = bindProgress(engine, s.taskProgress, s.initProgress);
      let ok = await attempt(() => engine.read_data(), BLE_TIMING.readLimitMs, 'read timeout', false);
      if (cancelled()) return false;
      if (!ok) {
        await sleep(BLE_TIMING.beforeSecondReadMs);
        if (cancelled()) return false;
        ok = await attempt(() => engine.read_data(), BLE_TIMING.readLimitMs, 'read timeout', false);
        if (cancelled()) return false;
      }
      if (ok) {
        link.applyDeviceHeartbeat();
        s.taskProgress.value = 100;
        s.initProgress.value = 100;
        notify.success(message('bluetooth.read_success', 'Read success'));
      } else {
        notify.warning(message('bluetooth.read_failed', 'Read failed'));
      }
      await sleep(BLE_TIMING.afterTaskMs);
      return ok;
    } catch (e) {
      if (cancelled()) return false;
      notify.error(withDetail(message('bluetooth.read_failed', 'Read failed'), errorText(e)));
      await link.disconnectWithRetry();
      s.markDisconnected(false);
      return false;
    } finally {
      unbind();
      endTask(s.taskCells, 'none');
      s.readCancelRequested.value = false;
      s.taskCancelRequested.value = false;
    }
  }

  async function readAll(): Promise<boolean> {
    s.readCancelRequested.value = false;
    s.taskCancelRequested.value = false;
    const engine = await ensureSession().engineReady();
    if (!s.isConnected.value) throw new Error('Device not connected');
    beginTask(s.taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
    const unbind = bindProgress(engine, s.taskProgress, s.initProgress);
    try {
      const ok = await engine.read_data();
      if (cancelled()) return false;
      if (ok) {
        link.applyDeviceHeartbeat();
        s.taskProgress.value = 100;
        s.initProgress.value = 100;
        await sleep(BLE_TIMING.afterTaskMs);
      }
      return ok;
    } catch (e) {
      if (cancelled()) return false;
      throw e;
    } finally {
      unbind();
      endTask(s.taskCells, 'none');
      s.readCancelRequested.value = false;
      s.taskCancelRequested.value = false;
    }
  }

  async function runTask<T>(task: BluetoothTask, work: () => Promise<T>): Promise<T> {
    const engine = await ensureSession().engineReady();
    s.taskCancelRequested.value = false;
    beginTask(s.taskCells, { task, progress: 0 });
    const unbind = bindProgress(engine, s.taskProgress);
    try {
      const result = await work();
      if (s.taskCancelRequested.value) throw new Error(TASK_CANCELED_MESSAGE);
      s.taskProgress.value = 100;
      await sleep(BLE_TIMING.afterTaskMs);
      return result;
    } finally {
      unbind();
      endTask(s.taskCells, 'none');
      s.taskCancelRequested.value = false;
    }
  }

  async function writeConfig(config: ProtocolParam): Promise<WriteResult> {
    return runTask('save', async () => {
      const result = await ensureSession().writeConfig(config);
      if (!result.changed) notify.warning(message('msg.no_changes', 'No changes detected'));
      return result;
    });
  }

  const factoryReset = () => runTask('reset', () => ensureSession().reset());
  const reboot = () => runTask('reboot', () => ensureSession().reboot());

  function cancelReadOperation(): void {
    if (!s.isInitializing.value && s.activeTask.value === 'none') return;
    s.readCancelRequested.value = true;
    s.taskCancelRequested.value = true;
    const engine = owner.current()?.protocolManager;
    engine?.set_progress_callback(null);
    engine?.terminate();
    endTask(s.taskCells, 'none');
  }

  async function connectAndInit(device: Parameters<BluetoothLink['connect']>[0]): Promise<boolean> {
    if (!(await link.connect(device))) return false;
    s.pendingAutoRead.value = false;
    return wakeAndRead();
  }

  function consumePendingAutoRead(): boolean {
    const pending = s.pendingAutoRead.value;
    s.pendingAutoRead.value = false;
    return pending;
  }

  function resetLinkTestState(): void {
    const current = s.protocolParam.value;
    if (!current) return;
    s.protocolParam.value = Object.assign(new ProtocolParam(), current, { link_test: new LinkTest() });
  }

  function clearProtocolSnapshot(): void {
    s.protocolParam.value = null;
    s.deviceState.value = null;
  }

  function getOtaBridge(): BluetoothOtaBridge {
    return {
      kind: 'bluetooth',
      prepareExclusive: () => ensureSession().prepareProtocolExclusive(),
      suspendProtocol: () => {
        const session = ensureSession();
        session.suspendProtocol();
        session.protocolManager?.terminate();
      },
      resumeProtocol: () => ensureSession().resumeProtocol(),
      sendRaw: (bytes) => ensureSession().sendRaw(bytes),
      onDisconnect: (callback) => {
        let fired = false;
        return ensureSession().onStateChange((linkState) => {
          if (linkState.connected || fired) return;
          fired = true;
          callback();
        });
      },
      onData: (listener) => ensureSession().onTransportData(listener),
    };
  }

  return {
    wakeAndRead,
    readAll,
    writeConfig,
    factoryReset,
    reboot,
    cancelReadOperation,
    connectAndInit,
    consumePendingAutoRead,
    resetLinkTestState,
    clearProtocolSnapshot,
    getOtaBridge,
    buildWriteCommands: (config: ProtocolParam): Promise<string[]> => ensureSession().buildWriteCommands(config),
    rtuRelayControl: (index: number, action: number): Promise<boolean> => ensureSession().rtuRelayControl(index, action),
    calibrateSensor: (a: number, b: unknown): Promise<boolean> => ensureSession().calibrateSensor(a, b),
    sendRaw: (bytes: Uint8Array): Promise<void> => ensureSession().sendRaw(bytes),
    lorawanLinkTest: async (): Promise<boolean> => requireConnected().lorawanLinkTest(),
    runPostReadStartupSequence: async (): Promise<PostReadStartupResult> => requireConnected().runPostReadStartupSequence(),
    dtuRoundTest: async (index = 0): Promise<unknown> => requireConnected().dtuRoundTest(index),
    scriptLinkTest: async (): Promise<unknown> => requireConnected().scriptLinkTest(),
    lifecycleStatistics: async (clear = false): Promise<LifecycleStatistics | null> => requireConnected().lifecycleStatistics(clear),
  };
}
