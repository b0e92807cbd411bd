// The device tasks: wake, read, save, reset and reboot, each under its time limit with progress and
// cancellable by the user, then the engine's other operations passed through and the snapshot resets.
import { t as i18nT } from '@/i18n';
import { logger as appLogger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import { beginTask, bindProgress, endTask, errorText, heartbeatIntervalForDeviceType, sleep, withTimeout, type WriteResult } from '@/link';
import { supportsDtuRound } from '../../../protocol/deviceProfiles';
import { LinkTest, ProtocolParam } from '../../../protocol/generated/recordTypes';
import type { PostReadStartupResult } from '../../../protocol/ProtocolManager';
import type { LifecycleStatistics } from '../../../protocol/reports';
import { TASK_CANCELED_MESSAGE, type SerialTask, type TaskTimeoutOptions } from './model';
import type { SerialSessionOwner } from './session';
import type { SerialState } from './state';

const WAKE_LIMIT_MS = 7_000;
const READ_LIMIT_MS = 32_000;
const WRITE_LIMIT_MS = 32_000;
const DTU_PLAN_STEP_MS = 3_000;
const RESET_LIMIT_MS = 12_000;
// The device ignores a wake that follows the port opening too closely.
const SETTLE_AFTER_CONNECT_MS = 180;
const PAUSE_AFTER_TASK_MS = 120;

export function createDeviceTasks(state: SerialState, owner: SerialSessionOwner) {
  const { protocolParam, taskProgress, initProgress, isInitializing, activeTask, taskCells, shared, recomputeFlowState, dropSnapshots } = state;
  const { ensureSession, requireConnected } = owner;

  function checkCanceled(): void {
    if (shared.taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
  }

  async function step<T>(work: Promise<T>): Promise<T> {
    const value = await work;
    checkCanceled();
    return value;
  }

  function finishTask(unbind: () => void): void {
    unbind();
    shared.taskCancel = false;
    endTask(taskCells, 'none');
    recomputeFlowState();
  }

  function applyHeartbeatInterval(): void {
    owner.current()?.protocolManager?.set_heartbeat_interval(heartbeatIntervalForDeviceType(protocolParam.value?.info?.dev_type));
  }

  async function settleAfterConnect(limit: (stageMs: number) => number): Promise<void> {
    const since = Date.now() - shared.lastConnectAt;
    if (since < SETTLE_AFTER_CONNECT_MS) await step(sleep(Math.min(SETTLE_AFTER_CONNECT_MS - since, limit(SETTLE_AFTER_CONNECT_MS))));
  }

  async function wakeAndRead(options: TaskTimeoutOptions = {}): Promise<boolean> {
    const s = requireConnected();
    const engine = await s.engineReady();
    shared.taskCancel = false;
    const timeoutMs = options.timeoutMs;
    const deadline = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Date.now() + Math.max(1, timeoutMs) : null;
    const limit = (stageMs: number) => {
      if (deadline === null) return stageMs;
      const remaining = deadline - Date.now();
      if (remaining <= 0) throw new Error('serial initialization deadline exceeded');
      return Math.min(stageMs, remaining);
    };
    let unbind: () => void = () => engine.set_progress_callback(null);
    try {
      beginTask(taskCells, { task: 'wake', initializing: true, initStage: 'wake', progress: null });
      recomputeFlowState();
      engine.set_progress_callback(null);
      await settleAfterConnect(limit);
      const wakeLimit = limit(WAKE_LIMIT_MS);
      const woke = await step(withTimeout(engine.wake_up(), wakeLimit, 'wake timeout'));
      if (!woke) {
        appLogger.warn('Serial wakeAndRead returned false at wake stage');
        return false;
      }
      beginTask(taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
      unbind = bindProgress(engine, taskProgress, initProgress);
      const readLimit = limit(READ_LIMIT_MS);
      const readOk = await step(withTimeout(engine.read_data(), readLimit, 'read timeout'));
      if (!readOk) {
        appLogger.warn('Serial wakeAndRead returned false at read stage');
        return false;
      }
      applyHeartbeatInterval();
      taskProgress.value = 100;
      initProgress.value = 100;
      const pause = deadline === null ? PAUSE_AFTER_TASK_MS : Math.min(PAUSE_AFTER_TASK_MS, Math.max(0, deadline - Date.now()));
      await step(sleep(pause));
      return readOk;
    } catch (e) {
      engine.terminate();
      if (shared.taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
      appLogger.error('Serial wakeAndRead failed', errorText(e));
      throw e;
    } finally {
      finishTask(unbind);
    }
  }

  async function wakeDevice(): Promise<boolean> {
    const s = requireConnected();
    const engine = await s.engineReady();
    shared.taskCancel = false;
    try {
      beginTask(taskCells, { task: 'wake', initializing: true, initStage: 'wake', progress: null });
      recomputeFlowState();
      engine.set_progress_callback(null);
      await settleAfterConnect((ms) => ms);
      const woke = await step(withTimeout(engine.wake_up(), WAKE_LIMIT_MS, 'wake timeout'));
      if (!woke) appLogger.warn('Serial wakeDevice returned false');
      await step(sleep(PAUSE_AFTER_TASK_MS));
      return woke;
    } catch (e) {
      if (shared.taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
      appLogger.error('Serial wakeDevice failed', errorText(e));
      throw e;
    } finally {
      finishTask(() => {});
    }
  }

  async function readAll(options: TaskTimeoutOptions = {}): Promise<boolean> {
    const s = requireConnected();
    const engine = await s.engineReady();
    shared.taskCancel = false;
    const timeoutMs = options.timeoutMs;
    const limitMs = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Math.max(1, timeoutMs) : READ_LIMIT_MS;
    let unbind: () => void = () => {};
    try {
      beginTask(taskCells, { task: 'read', initializing: true, initStage: 'read', progress: 0, initProgress: 0 });
      recomputeFlowState();
      unbind = bindProgress(engine, taskProgress, initProgress);
      const ok = await step(withTimeout(s.readAll(), limitMs, 'read timeout'));
      applyHeartbeatInterval();
      taskProgress.value = 100;
      initProgress.value = 100;
      await step(sleep(PAUSE_AFTER_TASK_MS));
      return ok;
    } catch (e) {
      if (shared.taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
      appLogger.error('Serial readAll failed', errorText(e));
      throw e;
    } finally {
      finishTask(unbind);
    }
  }

  function writeLimitMs(param: ProtocolParam): number {
    if (!supportsDtuRound(protocolParam.value)) return WRITE_LIMIT_MS;
    const plan = param?.dtu_round;
    const items = (plan?.tasks?.length ?? 0) + (plan?.fields?.length ?? 0);
    return WRITE_LIMIT_MS + (4 + 2 * items) * DTU_PLAN_STEP_MS;
  }

  // Save, reset and reboot: one engine step under its limit with progress, then a short pause.
  async function runSimpleTask<T>(task: SerialTask, limitMs: number, timeoutText: string, work: () => Promise<T>, after?: (value: T) => void): Promise<T> {
    const s = requireConnected();
    const engine = await s.engineReady();
    shared.taskCancel = false;
    let unbind: () => void = () => {};
    try {
      beginTask(taskCells, { task, progress: 0 });
      recomputeFlowState();
      unbind = bindProgress(engine, taskProgress);
      const value = await step(withTimeout(work(), limitMs, timeoutText));
      after?.(value);
      taskProgress.value = 100;
      await step(sleep(PAUSE_AFTER_TASK_MS));
      return value;
    } catch (e) {
      if (shared.taskCancel) throw new Error(TASK_CANCELED_MESSAGE);
      throw e;
    } finally {
      finishTask(unbind);
    }
  }

  function writeConfig(param: ProtocolParam): Promise<WriteResult> {
    return runSimpleTask(
      'save',
      writeLimitMs(param),
      'write timeout',
      () => requireConnected().writeConfig(param),
      (result) => {
        if (!result.changed) notify.warning(i18nT('msg.no_changes'));
      },
    );
  }

  function buildWriteCommands(param: ProtocolParam): Promise<string[]> {
    return ensureSession().buildWriteCommands(param);
  }

  function factoryReset(): Promise<boolean> {
    return runSimpleTask('reset', RESET_LIMIT_MS, 'reset timeout', () => requireConnected().reset());
  }

  function reboot(): Promise<boolean> {
    return runSimpleTask('reboot', RESET_LIMIT_MS, 'reboot timeout', () => requireConnected().reboot());
  }

  function cancelCurrentTask(): void {
    if (!isInitializing.value && activeTask.value === 'none') return;
    shared.taskCancel = true;
    const engine = owner.current()?.protocolManager;
    engine?.set_progress_callback(null);
    engine?.terminate();
    endTask(taskCells, 'none');
    recomputeFlowState();
  }

  // ---- engine pass-throughs ----

  async function rtuRelayControl(channel: number, action: number): Promise<boolean> {
    return requireConnected().rtuRelayControl(channel, action);
  }
  async function calibrateSensor(operation: number, value: unknown): Promise<boolean> {
    return ensureSession().calibrateSensor(operation, value);
  }
  async function refreshRealtimeDataOnce(): Promise<boolean> {
    return requireConnected().refreshRealtimeDataOnce();
  }
  async function runPostReadStartupSequence(): Promise<PostReadStartupResult> {
    return requireConnected().runPostReadStartupSequence();
  }
  async function lorawanLinkTest(): Promise<boolean> {
    return requireConnected().lorawanLinkTest();
  }
  async function scriptLinkTest(): Promise<unknown> {
    return requireConnected().scriptLinkTest();
  }
  async function dtuRoundTest(index = 0): Promise<unknown> {
    return requireConnected().dtuRoundTest(index);
  }
  async function lifecycleStatistics(clear = false): Promise<LifecycleStatistics | null> {
    return requireConnected().lifecycleStatistics(clear);
  }
  async function sendRaw(bytes: Uint8Array): Promise<void> {
    await ensureSession().sendRaw(bytes);
  }

  // ---- snapshots ----

  function resetLinkTestState(): void {
    const current = protocolParam.value;
    if (!current) return;
    protocolParam.value = Object.assign(new ProtocolParam(), current, { link_test: new LinkTest() });
  }

  function clearProtocolSnapshot(): void {
    dropSnapshots();
  }

  return {
    wakeDevice,
    wakeAndRead,
    readAll,
    writeConfig,
    buildWriteCommands,
    factoryReset,
    reboot,
    cancelCurrentTask,
    rtuRelayControl,
    calibrateSensor,
    refreshRealtimeDataOnce,
    runPostReadStartupSequence,
    lorawanLinkTest,
    scriptLinkTest,
    dtuRoundTest,
    lifecycleStatistics,
    sendRaw,
    resetLinkTestState,
    clearProtocolSnapshot,
  };
}

export type SerialDeviceTasks = ReturnType<typeof createDeviceTasks>;
