import { describe, expect, it, vi } from 'vitest';
import { ProtocolParam } from '../../../protocol/generated/recordTypes';
import { ProtocolManager } from '../../../protocol/ProtocolManager';
import { isTaskCanceledError, SerialFlowState, type SerialStore } from '../serialStore';
import { serialStoreBench } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));
const changes = vi.hoisted(() => ({ collect: vi.fn((): unknown[] => []) }));
vi.mock('@/config/collectChanges', async (original) => ({ ...(await original<object>()), collectChanges: changes.collect }));

const bench = serialStoreBench(toasts, () => changes.collect.mockReset().mockReturnValue([]));
const { freshStore, connectedStore } = bench;

describe('device tasks', () => {
  it.each([
    ['the wake stage never answering', null, 'wake timeout', 5000],
    ['the read stage getting only what is left', 3000, 'read timeout', 5000],
  ])('wakeAndRead with a 5 s deadline: %s', async (_name, wakeMs, message, failsAtMs) => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(() => new Promise((r) => wakeMs !== null && setTimeout(() => r(true), wakeMs)));
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise(() => {}));
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const store = await connectedStore();
    const started = Date.now();
    const run = store.wakeAndRead({ timeoutMs: 5000 });
    const failure = run.catch((e: Error) => [e.message, Date.now() - started]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await failure).toEqual([message, failsAtMs]);
    expect(terminate).toHaveBeenCalled();
    expect([store.activeTask, store.isInitializing, store.taskProgress, store.flowState]).toEqual(['none', false, null, SerialFlowState.Connected]);
  });

  it('fails a wakeAndRead whose deadline is used up before a stage', async () => {
    const wake = vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    const store = await connectedStore();
    const failure = store.wakeAndRead({ timeoutMs: 100 }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(200);
    expect(await failure).toBe('serial initialization deadline exceeded');
    expect(wake).not.toHaveBeenCalled();
  });

  it('wakes after the settle time, reads with progress and sets the heartbeat of the device type', async () => {
    const store = await connectedStore();
    const wakeAt: number[] = [];
    const connectedAt = Date.now();
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(async () => {
      wakeAt.push(Date.now() - connectedAt);
      return true;
    });
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(async function (this: ProtocolManager) {
      this.emit_progress(5, 10);
      expect([store.activeTask, store.initStage, store.taskProgress, store.initProgress, store.flowState]).toEqual(['read', 'read', 49, 49, SerialFlowState.Initializing]);
      const param = new ProtocolParam();
      param.info.dev_type = 5;
      this.transport.updata_param(param);
      return true;
    });
    const heartbeat = vi.spyOn(ProtocolManager.prototype, 'set_heartbeat_interval');
    const run = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(180);
    expect(store.taskProgress).toBe(100);
    await vi.advanceTimersByTimeAsync(120);
    expect(await run).toBe(true);
    expect(wakeAt).toEqual([180]);
    expect(heartbeat).toHaveBeenCalledWith(6000);
    expect([store.getDeviceType, store.activeTask, store.taskProgress]).toEqual([5, 'none', null]);
  });

  it.each([
    ['wake', false, true, false],
    ['read', true, false, false],
  ])('returns false when the %s stage says no', async (_stage, woke, read, expected) => {
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(woke);
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockResolvedValue(read);
    const store = await connectedStore();
    const run = store.wakeAndRead();
    await vi.advanceTimersByTimeAsync(400);
    expect(await run).toBe(expected);
    expect(store.activeTask).toBe('none');
  });

  it('cancels a read: readAll fails with "task canceled by user" and no task is left', async () => {
    let settle: (ok: boolean) => void = () => {};
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(() => new Promise((r) => (settle = r)));
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate').mockImplementation(() => settle(false));
    const store = await connectedStore();
    const run = store.readAll();
    const failure = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.activeTask).toBe('read');
    store.cancelCurrentTask();
    const error = await failure;
    expect([(error as Error).message, isTaskCanceledError(error), store.activeTask, store.isInitializing]).toEqual(['task canceled by user', true, 'none', false]);
    expect(terminate).toHaveBeenCalled();
  });

  it('writes with nothing changed: says so and finishes at 100', async () => {
    const store = await connectedStore();
    const run = store.writeConfig(new ProtocolParam());
    await vi.advanceTimersByTimeAsync(0);
    expect([store.activeTask, store.taskProgress]).toEqual(['save', 100]);
    await vi.advanceTimersByTimeAsync(120);
    expect(await run).toEqual({ changed: false, count: 0 });
    expect(toasts.warning).toHaveBeenCalledWith('No changes to save');
    expect(store.activeTask).toBe('none');
  });

  it.each([
    ['factoryReset', 'reset', 'reset timeout'],
    ['reboot', 'restart', 'reboot timeout'],
  ] as const)('%s runs under 12 s', async (action, method, message) => {
    vi.spyOn(ProtocolManager.prototype, method).mockImplementation(() => new Promise(() => {}));
    const store = await connectedStore();
    const failure = store[action]().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await failure).toBe(message);
  });

  const needLink: Array<[string, (s: SerialStore) => Promise<unknown>]> = [
    ['wakeAndRead', (s) => s.wakeAndRead()],
    ['wakeDevice', (s) => s.wakeDevice()],
    ['readAll', (s) => s.readAll()],
    ['writeConfig', (s) => s.writeConfig(new ProtocolParam())],
    ['factoryReset', (s) => s.factoryReset()],
    ['reboot', (s) => s.reboot()],
    ['rtuRelayControl', (s) => s.rtuRelayControl(0, 1)],
    ['refreshRealtimeDataOnce', (s) => s.refreshRealtimeDataOnce()],
    ['lorawanLinkTest', (s) => s.lorawanLinkTest()],
    ['lifecycleStatistics', (s) => s.lifecycleStatistics()],
    ['startChannelScan', (s) => s.startChannelScan()],
  ];
  it.each(needLink)('%s needs the link', async (_name, run) => {
    const store = freshStore();
    await expect(Promise.resolve().then(() => run(store))).rejects.toThrow('Device not connected');
  });
});

describe('snapshots', () => {
  it('replaces only the link-test results of a snapshot, and drops both snapshots on request', async () => {
    const store = freshStore();
    store.resetLinkTestState();
    expect(store.protocolParam).toBeNull();
    const param = new ProtocolParam();
    param.info.dev_type = 19;
    param.link_test.lorawan.status = 'success';
    store.protocolParam = param;
    store.resetLinkTestState();
    expect([store.protocolParam!.info.dev_type, store.protocolParam!.link_test.lorawan.status, param.link_test.lorawan.status]).toEqual([19, new ProtocolParam().link_test.lorawan.status, 'success']);
    store.clearProtocolSnapshot();
    expect([store.protocolParam, store.deviceState]).toEqual([null, null]);
  });
});
