import { describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { useBluetoothConfigPage, type BluetoothConfigStore } from './useBluetoothConfigPage';

const ROUTE = '/desktop/bluetooth-config';
const PARAM = { info: { dev_type: 1, region: 1 }, lorawan: { channel: { start: 8, end: 15 } } };

function rig(over: Partial<BluetoothConfigStore> = {}) {
  const store = reactive({
    isConnected: true,
    isInitializing: false,
    activeTask: 'none',
    taskProgress: null,
    initProgress: null,
    initStage: 'wake',
    protocolParam: null as unknown,
    devices: [{ id: 'x' }] as unknown[],
    pendingAutoRead: true,
    initRuntime: vi.fn(),
    consumePendingAutoRead: vi.fn(() => {
      const p = store.pendingAutoRead;
      store.pendingAutoRead = false;
      return p;
    }),
    wakeAndRead: vi.fn(async () => {
      store.protocolParam = JSON.parse(JSON.stringify(PARAM));
      return true;
    }),
    writeConfig: vi.fn(async () => ({ changed: true, count: 1 })),
    buildWriteCommands: vi.fn(async (): Promise<string[]> => []),
    reboot: vi.fn(async () => true),
    factoryReset: vi.fn(async () => true),
    disconnect: vi.fn(async () => {}),
    cancelReadOperation: vi.fn(),
    clearProtocolSnapshot: vi.fn(),
    runPostReadStartupSequence: vi.fn(async () => ({})),
    isTaskCanceledError: (e: unknown) => (e as Error)?.message === 'task canceled by user',
    ...over,
  }) as unknown as BluetoothConfigStore & { pendingAutoRead: boolean };
  const storage = new Map<string, string>();
  const session = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v), removeItem: (k: string) => void storage.delete(k) };
  const notify = { success: vi.fn(), warning: vi.fn(), error: vi.fn(), errorDetail: vi.fn(), restartRequired: vi.fn(), dismissRestartRequired: vi.fn() };
  const replaceRoute = vi.fn();
  let path = ROUTE;
  const later: Array<() => void> = [];
  const page = useBluetoothConfigPage({
    store,
    t: (k) => k,
    notify,
    logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    session,
    later: (fn) => later.push(fn),
    timers: { setTimeout: (fn: () => void) => fn, clearTimeout: () => {}, now: () => 0 } as never,
    heartbeatPeriodMs: () => 5000,
    currentPath: () => path,
    replaceRoute,
    route: ROUTE,
    homeRoute: '/desktop/home',
    resetForm: vi.fn(),
    copyText: vi.fn(async () => {}),
  });
  const fromHome = (force = false) => {
    storage.set('bluetooth_config_entry_from_home', '1');
    if (force) storage.set('bluetooth_config_force_dialog', '1');
  };
  return { store, page, storage, notify, replaceRoute, later, fromHome, setPath: (p: string) => (path = p) };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick();
};

describe('entry from the home page', () => {
  it.each([
    ['a new page', false],
    ['a cached page shown again', true],
  ])('reads exactly once on %s', async (_n, cached) => {
    const r = rig();
    r.page.mount();
    if (cached) {
      r.page.activate();
      await settle();
      r.page.deactivate();
      r.store.wakeAndRead = vi.fn(async () => true);
      (r.store as { pendingAutoRead: boolean }).pendingAutoRead = true;
    }
    r.fromHome();
    r.page.activate();
    r.page.activate();
    await settle();
    for (const fn of r.later) fn();
    await settle();
    expect(r.store.wakeAndRead).toHaveBeenCalledTimes(1);
    expect(r.storage.size).toBe(0);
  });

  it('with the force flag and nothing connected reads nothing and empties the device list', async () => {
    const r = rig({ isConnected: false });
    r.fromHome(true);
    r.page.activate();
    await settle();
    expect(r.store.wakeAndRead).not.toHaveBeenCalled();
    expect(r.store.devices).toEqual([]);
  });

  it('reads when the link comes up later, on the next turn', async () => {
    const r = rig({ isConnected: false });
    r.page.activate();
    r.store.isConnected = true;
    await settle();
    expect(r.store.wakeAndRead).not.toHaveBeenCalled();
    r.later.forEach((fn) => fn());
    await settle();
    expect(r.store.wakeAndRead).toHaveBeenCalledTimes(1);
  });
});

describe('link loss', () => {
  it.each([
    ['shown on its route', ROUTE, false, true],
    ['while a read runs', ROUTE, true, false],
    ['on another route', '/desktop/home', false, false],
  ])('goes home when the link drops %s: %s', async (_n, path, reading, home) => {
    const r = rig();
    r.page.activate();
    r.setPath(path);
    if (reading) r.store.isInitializing = true;
    r.store.isConnected = false;
    await settle();
    expect(r.replaceRoute.mock.calls).toEqual(home ? [['/desktop/home']] : []);
  });
});

describe('editing and saving', () => {
  it('a write without changes warns and sends nothing', async () => {
    const r = rig();
    r.store.protocolParam = PARAM;
    await settle();
    await r.page.write();
    expect(r.notify.warning).toHaveBeenCalledWith('No changes to save');
    expect(r.store.writeConfig).not.toHaveBeenCalled();
  });

  it('a snapshot arriving after the user edited the region keeps the edit and takes every other value', async () => {
    const r = rig();
    r.store.protocolParam = JSON.parse(JSON.stringify(PARAM));
    await settle();
    r.page.change({ path: 'info.region', value: 5 });
    r.store.protocolParam = { ...PARAM, info: { dev_type: 1, region: 1, battery_level: 3 } };
    await settle();
    expect((r.page.edited.value.info as Record<string, unknown>).region).toBe(5);
    expect((r.page.edited.value.info as Record<string, unknown>).battery_level).toBe(3);
  });

  it('setting the channel end below the start moves the start down', async () => {
    const r = rig();
    r.store.protocolParam = JSON.parse(JSON.stringify(PARAM));
    await settle();
    r.page.change({ path: 'lorawan.channel.end', value: 3 });
    expect((r.page.edited.value.lorawan as { channel: unknown }).channel).toEqual({ start: 3, end: 3 });
  });

  it('saves a change, adopts it as read and offers the restart', async () => {
    const r = rig();
    r.store.protocolParam = JSON.parse(JSON.stringify(PARAM));
    await settle();
    r.page.change({ path: 'info.region', value: 5 });
    await r.page.write();
    expect(r.store.writeConfig).toHaveBeenCalledTimes(1);
    expect(r.page.hasPendingChanges.value).toBe(false);
    expect(r.notify.restartRequired).toHaveBeenCalled();
  });
});

describe('restart and factory reset', () => {
  it.each([
    ['restart', 'reboot', 'Restart failed'],
    ['factory reset', 'factoryReset', 'Factory reset failed'],
  ] as const)('a %s whose frame could not go out is told as failed and keeps the device', async (_n, action, failedText) => {
    const r = rig({ [action]: vi.fn(async () => false) });
    r.store.protocolParam = JSON.parse(JSON.stringify(PARAM));
    await settle();
    await (action === 'reboot' ? r.page.reboot() : r.page.factoryReset());
    expect(r.notify.success).not.toHaveBeenCalled();
    expect(r.notify.error).toHaveBeenCalledWith(failedText);
    expect(r.store.clearProtocolSnapshot).not.toHaveBeenCalled();
    expect(r.store.disconnect).not.toHaveBeenCalled();
    expect(r.replaceRoute).not.toHaveBeenCalled();
  });

  it.each([
    ['restart', 'reboot', 'Restart completed'],
    ['factory reset', 'factoryReset', 'Factory reset completed'],
  ] as const)('a %s that went out forgets the device and closes the link', async (_n, action, doneText) => {
    const r = rig();
    r.store.protocolParam = JSON.parse(JSON.stringify(PARAM));
    await settle();
    await (action === 'reboot' ? r.page.reboot() : r.page.factoryReset());
    expect(r.notify.success).toHaveBeenCalledWith(doneText);
    expect(r.store.clearProtocolSnapshot).toHaveBeenCalled();
    expect(r.store.disconnect).toHaveBeenCalledTimes(1);
  });
});
