// The behaviour both configuration pages share, run over each link's adapter: a difference that
// creeps into one link's page fails here.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick, reactive } from 'vue';
import { ScriptPort } from '../../../protocol';
import { useBluetoothConfigPage, type BluetoothConfigStore } from '../bluetooth-config/useBluetoothConfigPage';
import type { ConfigPage } from './useConfigPage';
import { useSerialConfigPage, type SerialConfigStore } from '../serial-config/useSerialConfigPage';

const DEVICE = { info: { dev_type: 1, region: 1, battery_level: 3 }, lorawan: { sf: 9, cast_mode: 0, multicast: { enable: false } } };
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** What each link's store has in common under its own names, as the fakes below give it. */
function deviceOps() {
  return {
    activeTask: 'none',
    isInitializing: false,
    taskProgress: null,
    initProgress: null,
    initStage: 'wake',
    protocolParam: null as unknown,
    wakeAndRead: vi.fn(async () => true),
    writeConfig: vi.fn(async () => ({ changed: true, count: 1 })),
    buildWriteCommands: vi.fn(async (): Promise<string[]> => []),
    reboot: vi.fn(async () => true),
    factoryReset: vi.fn(async () => true),
    isTaskCanceledError: () => false,
    clearProtocolSnapshot: vi.fn(),
    runPostReadStartupSequence: vi.fn(async () => ({})),
    resetLinkTestState: vi.fn(),
    lorawanLinkTest: vi.fn(async () => true),
    scriptLinkTest: vi.fn(async () => true),
    rtuRelayControl: vi.fn(async () => true),
  };
}

function common() {
  return {
    t: (key: string) => key,
    notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), errorDetail: vi.fn(), restartRequired: vi.fn(), dismissRestartRequired: vi.fn() },
    logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    session: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
    timers: { now: () => 0, setTimeout: () => 0, clearTimeout: () => {} },
    currentPath: () => '/elsewhere',
    replaceRoute: vi.fn(),
    homeRoute: '/desktop/home',
    resetForm: vi.fn(),
    copyText: vi.fn(async () => {}),
    heartbeatPeriodMs: () => 5000,
  };
}

interface Rig {
  page: ConfigPage;
  store: ReturnType<typeof deviceOps>;
  options: ReturnType<typeof common>;
  setLinked(up: boolean): void;
  cancel: ReturnType<typeof vi.fn>;
}

function serialRig(): Rig {
  const store = reactive({
    ...deviceOps(),
    connected: true,
    connecting: false,
    serialCfg: { port: '', baud: 115200 },
    autoDetecting: false,
    autoDetectCandidates: [],
    lorawanTxNotifyLast: null,
    cancelCurrentTask: vi.fn(),
  });
  const options = common();
  const page = useSerialConfigPage({ ...options, store: store as unknown as SerialConfigStore, route: '/desktop/serial-config', isClassic: { value: false } as never });
  return { page, store, options, setLinked: (up) => void (store.connected = up), cancel: store.cancelCurrentTask };
}

function bluetoothRig(): Rig {
  const store = reactive({ ...deviceOps(), isConnected: true, devices: [], cancelReadOperation: vi.fn() });
  const options = common();
  const page = useBluetoothConfigPage({
    ...options,
    store: store as unknown as BluetoothConfigStore,
    route: '/desktop/bluetooth-config',
    later: (fn) => fn(),
  });
  return { page, store, options, setLinked: (up) => void (store.isConnected = up), cancel: store.cancelReadOperation };
}

const scopes: Array<ReturnType<typeof effectScope>> = [];
afterEach(() => scopes.splice(0).forEach((s) => s.stop()));

async function withDevice(make: () => Rig) {
  const scope = effectScope();
  scopes.push(scope);
  const rig = scope.run(make)!;
  rig.store.protocolParam = copy(DEVICE);
  await nextTick();
  return rig;
}

describe.each([
  ['serial', serialRig],
  ['Bluetooth', bluetoothRig],
])('the %s configuration page', (_link, make) => {
  it('is dirty after an edit, clean after restore, and a panel update merges into the working copy', async () => {
    const { page } = await withDevice(make);
    expect(page.hasPendingChanges.value).toBe(false);
    page.change({ path: 'lorawan.sf', value: 10 });
    expect(page.hasPendingChanges.value).toBe(true);
    page.restore();
    expect(page.hasPendingChanges.value).toBe(false);
    page.updateConfig({ relays: [{ enable: true }] });
    expect(page.edited.value).toMatchObject({ info: { dev_type: 1 }, relays: [{ enable: true }] });
    expect(page.hasPendingChanges.value).toBe(true);
  });

  it('saves the edited copy after closing the restart notice, takes it as read and offers the restart', async () => {
    const { page, store, options } = await withDevice(make);
    await page.write();
    expect(options.notify.warning).toHaveBeenCalledWith('No changes to save');
    expect(store.writeConfig).not.toHaveBeenCalled();
    page.change({ path: 'lorawan.sf', value: 10 });
    await page.write();
    expect(options.notify.dismissRestartRequired).toHaveBeenCalled();
    expect(store.writeConfig).toHaveBeenCalledWith(expect.objectContaining({ lorawan: expect.objectContaining({ sf: 10 }) }));
    expect(page.hasPendingChanges.value).toBe(false);
    expect(options.notify.restartRequired).toHaveBeenCalledTimes(1);
  });

  it('previews the frames a save sends in its dialog, and warns when there are none', async () => {
    const { page, store, options } = await withDevice(make);
    await page.previewSave();
    expect(options.notify.warning).toHaveBeenCalledWith('No pending changes to generate commands');
    expect(page.dialogs.commandPreview).toBe(false);
    store.buildWriteCommands.mockResolvedValue(['CE DE 19 01 18 EC ED']);
    await page.previewSave();
    expect(page.previewCommands.value).toEqual(['CE DE 19 01 18 EC ED']);
    expect(page.dialogs.commandPreview).toBe(true);
  });

  it('masks the page while a task runs, closable, and closing it cancels the task', async () => {
    const { page, store, cancel } = await withDevice(make);
    expect([page.maskShown.value, page.maskClosable.value]).toEqual([false, false]);
    store.activeTask = 'save';
    await nextTick();
    expect([page.maskShown.value, page.maskClosable.value, page.maskTitle.value]).toEqual([true, true, 'Saving...']);
    page.cancelTask();
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('runs a link test only when it can: not without the link, the script test not without an enabled script', async () => {
    const { page, store, options, setLinked } = await withDevice(make);
    page.openDialog('linkTest', 'script');
    await nextTick();
    expect(page.dialogs.linkTest).toBe(true);
    expect(page.enabledScript.value).toBe(false);
    expect(store.scriptLinkTest).not.toHaveBeenCalled();
    page.change({ path: 'script', value: [{ is_open: false }, { is_open: true, port: ScriptPort.RS232 }] });
    await page.runScriptLinkTest();
    expect(store.scriptLinkTest).toHaveBeenCalledTimes(1);
    setLinked(false);
    await page.runLorawanLinkTest();
    expect(options.notify.warning).toHaveBeenCalledWith('config.link_test_connect_first');
    expect(store.lorawanLinkTest).not.toHaveBeenCalled();
  });
});
