import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick, reactive, ref } from 'vue';
import { configDisconnectOperation, configReadOperation } from '@/config/operations';
import { useSerialConfigPage, type SerialConfigStore } from './useSerialConfigPage';

const CANCELLED = 'task canceled by user';
const ROUTE = '/desktop/serial-config';

function device(adr = false) {
  return { info: { dev_type: 1, region: 1, battery_level: 3 }, lorawan: { adr, sf: 9, cast_mode: 0, multicast: { enable: false } } };
}

function fakeStore() {
  const store = reactive({
    connected: false,
    connecting: false,
    isInitializing: false,
    activeTask: 'none',
    taskProgress: null,
    initProgress: null,
    initStage: 'wake',
    protocolParam: null as unknown,
    serialCfg: { port: '/dev/ttyUSB0', baud: 115200 },
    ports: ['/dev/ttyUSB0'],
    autoDetecting: false,
    autoDetectCandidates: [] as Array<{ port: string; deviceModel?: string }>,
    lorawanTxNotifyLast: null,
    bindTransportListeners: vi.fn(async () => {}),
    loadPorts: vi.fn(async () => {}),
    connectSerial: vi.fn(async () => {
      store.connected = true;
      return true;
    }),
    connectSerialCandidate: vi.fn(async () => {
      store.connected = true;
      return true;
    }),
    disconnect: vi.fn(async () => {
      store.connected = false;
      store.protocolParam = null;
    }),
    startAutoDetect: vi.fn(async () => {}),
    cancelAutoDetect: vi.fn(async () => {}),
    clearAutoDetectCandidates: vi.fn(),
    wakeAndRead: vi.fn(async () => {
      store.protocolParam = device();
      return true;
    }),
    readAll: vi.fn(async () => {
      store.protocolParam = device();
      return true;
    }),
    writeConfig: vi.fn(async () => ({ changed: true, count: 1 })),
    buildWriteCommands: vi.fn(async (): Promise<string[]> => ['CE DE 19 01 18 EC ED']),
    reboot: vi.fn(async () => true),
    factoryReset: vi.fn(async () => true),
    cancelCurrentTask: vi.fn(),
    isTaskCanceledError: (e: unknown) => e instanceof Error && e.message === CANCELLED,
    clearProtocolSnapshot: vi.fn(() => {
      store.protocolParam = null;
    }),
    runPostReadStartupSequence: vi.fn(async () => ({})),
    resetLinkTestState: vi.fn(),
    lorawanLinkTest: vi.fn(async () => true),
    scriptLinkTest: vi.fn(async () => true),
    startChannelScan: vi.fn(async () => true),
    stopChannelScan: vi.fn(async () => true),
    resetChannelScanData: vi.fn(),
    rtuRelayControl: vi.fn(async () => true),
  });
  return store;
}

function fakeSession(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

const t = (key: string) => `#${key}`;

function setup(options: { session?: Record<string, string>; classic?: boolean; path?: string } = {}) {
  const store = fakeStore();
  const notify = {
    success: vi.fn(),
    warning: vi.fn(),
    error: vi.fn(),
    errorDetail: vi.fn(),
    restartRequired: vi.fn(),
    dismissRestartRequired: vi.fn(),
  };
  const logger = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const session = fakeSession(options.session);
  const path = ref(options.path ?? ROUTE);
  const replaceRoute = vi.fn((to: string) => {
    path.value = to;
  });
  const resetForm = vi.fn();
  const scope = effectScope();
  const page = scope.run(() =>
    useSerialConfigPage({
      store: store as unknown as SerialConfigStore,
      t,
      notify,
      logger,
      session,
      timers: { now: () => Date.now(), setTimeout: (a, ms) => setTimeout(a, ms), clearTimeout: (h) => clearTimeout(h as number) },
      currentPath: () => path.value,
      replaceRoute,
      route: ROUTE,
      homeRoute: '/desktop/home',
      isClassic: ref(options.classic ?? false),
      resetForm,
      copyText: vi.fn(async () => {}),
      heartbeatPeriodMs: (type) => (type === 1 ? 1000 : 5000),
    }),
  )!;
  scopes.push(scope);
  return { page, store, notify, logger, session, replaceRoute, resetForm, path };
}

const scopes: Array<ReturnType<typeof effectScope>> = [];
beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(configReadOperation, { id: '', state: 'ready' });
  Object.assign(configDisconnectOperation, { id: '', state: 'ready' });
});
afterEach(() => {
  scopes.splice(0).forEach((s) => s.stop());
  vi.useRealTimers();
});

/** Lets the flow run on the fake clock. */
async function run<T>(work: Promise<T>, ms = 2000): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return work;
}

async function connected() {
  const rig = setup();
  await run(rig.page.connect());
  await nextTick();
  return rig;
}

describe('connect and read', () => {
  it('shows the operation busy at least 150 ms, connects silently, wakes and reads, and succeeds', async () => {
    const { page, store, notify } = setup();
    const done = page.connect();
    await vi.advanceTimersByTimeAsync(100);
    expect([page.op.state, store.connectSerial.mock.calls.length]).toEqual(['busy', 0]);
    await run(done, 100);
    expect(store.connectSerial).toHaveBeenCalledWith(t, { silent: true });
    expect(store.wakeAndRead).toHaveBeenCalledTimes(1);
    expect(page.op).toMatchObject({ state: 'succeeded', result: 'succeeded', errorCode: '' });
    expect(notify.success).toHaveBeenCalledWith('#msg.read_success', 1500);
    expect(store.runPostReadStartupSequence).toHaveBeenCalledTimes(1);
    expect(configReadOperation.state).toBe('succeeded');
    expect(page.edited.value).toMatchObject({ lorawan: { adr: false } });
    await vi.advanceTimersByTimeAsync(750);
    expect(page.op).toMatchObject({ state: 'ready', result: 'succeeded' });
  });

  it.each([
    ['the port does not open', (s: ReturnType<typeof fakeStore>) => s.connectSerial.mockResolvedValue(false), 'SERIAL_CONNECT_FAILED', '#bluetooth.connectFailed'],
    ['the device does not wake', (s: ReturnType<typeof fakeStore>) => s.wakeAndRead.mockResolvedValue(false), 'SERIAL_CONFIG_READ_FAILED', '#msg.read_failed_connected'],
    ['the read raises', (s: ReturnType<typeof fakeStore>) => s.wakeAndRead.mockRejectedValue(new Error('read timeout')), 'SERIAL_CONFIG_READ_FAILED', '#msg.read_failed_connected'],
  ])('fails when %s', async (_name, arrange, code, toast) => {
    const { page, store, notify } = setup();
    arrange(store);
    await run(page.connect());
    expect(page.op).toMatchObject({ state: 'failed', result: 'failed', errorCode: code });
    expect(notify.error).toHaveBeenCalledWith(toast);
    expect(notify.success).not.toHaveBeenCalled();
    expect(configReadOperation.state).toBe(code === 'SERIAL_CONNECT_FAILED' ? 'ready' : 'failed');
  });

  it('ends a cancelled read as cancelled without an error toast', async () => {
    const { page, store, notify } = setup();
    store.wakeAndRead.mockRejectedValue(new Error(CANCELLED));
    await run(page.connect());
    expect(page.op).toMatchObject({ state: 'cancelled', result: 'cancelled', errorCode: 'OPERATION_CANCELLED' });
    expect(notify.error).not.toHaveBeenCalled();
    expect(configReadOperation.state).toBe('cancelled');
  });

  it('lets a second read join the one running', async () => {
    const { page, store } = await connected();
    store.wakeAndRead.mockClear();
    let finish!: (v: boolean) => void;
    store.wakeAndRead.mockReturnValueOnce(new Promise<boolean>((r) => (finish = r)));
    const first = page.readConfig();
    const second = page.readConfig();
    finish(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(store.wakeAndRead).toHaveBeenCalledTimes(1);
  });

  it('refuses to read without a link, warning unless silent', async () => {
    const { page, notify } = setup();
    expect(await page.readConfig()).toBe(false);
    expect(notify.warning).toHaveBeenCalledWith('#desktop.serialAssistantPage.notConnected');
    expect(await page.readConfig({ silent: true })).toBe(false);
    expect(notify.warning).toHaveBeenCalledTimes(1);
    expect(configReadOperation.state).toBe('failed');
  });
});

describe('save', () => {
  it('without changes only warns and sends nothing', async () => {
    const { page, store, notify } = await connected();
    await page.write();
    expect(notify.warning).toHaveBeenCalledWith('#msg.no_changes');
    expect(store.writeConfig).not.toHaveBeenCalled();
  });

  it('writes the edited copy, takes it as the read one and offers the restart, which restarts and disconnects', async () => {
    const { page, store, notify } = await connected();
    page.change({ path: 'lorawan.adr', value: true });
    expect(page.hasPendingChanges.value).toBe(true);
    await run(page.write());
    expect(store.writeConfig).toHaveBeenCalledWith(expect.objectContaining({ lorawan: expect.objectContaining({ adr: true }) }));
    expect([page.op.result, page.hasPendingChanges.value, page.writing.value]).toEqual(['succeeded', false, false]);
    const { onRestart } = notify.restartRequired.mock.calls[0][0] as { onRestart: () => Promise<void> };
    await run(onRestart());
    expect(store.reboot).toHaveBeenCalledTimes(1);
    expect(store.disconnect).toHaveBeenCalledTimes(1);
    expect(notify.success).toHaveBeenLastCalledWith('#config.restart_success');
  });

  it.each([
    ['the device names the failed field', new Error('ADR (busy)'), 'detail'],
    ['the store has only its generic text', new Error('write config failed'), 'plain'],
  ])('fails with CONFIG_WRITE_FAILED when %s, keeping the edit', async (_name, error, shown) => {
    const { page, store, notify } = await connected();
    page.change({ path: 'lorawan.adr', value: true });
    store.writeConfig.mockRejectedValue(error);
    await run(page.write());
    expect(page.op).toMatchObject({ state: 'failed', errorCode: 'CONFIG_WRITE_FAILED' });
    if (shown === 'detail') expect(notify.errorDetail).toHaveBeenCalledWith('#config.save_failed', 'ADR (busy)');
    else expect(notify.error).toHaveBeenCalledWith('#config.save_failed');
    expect(page.hasPendingChanges.value).toBe(true);
    expect(notify.restartRequired).not.toHaveBeenCalled();
  });

  it('previews the frames, warns when there are none, and names a refused value', async () => {
    const { page, store, notify } = await connected();
    await page.previewSave();
    expect([page.dialogs.commandPreview, page.previewCommands.value]).toEqual([true, ['CE DE 19 01 18 EC ED']]);
    store.buildWriteCommands.mockResolvedValue([]);
    await page.previewSave();
    expect(notify.warning).toHaveBeenCalledWith('#config.no_pending_changes');
    store.buildWriteCommands.mockRejectedValue(new Error('DevEUI (8 bytes)'));
    await page.previewSave();
    expect(notify.errorDetail).toHaveBeenCalledWith('#config.generate_commands_failed', 'DevEUI (8 bytes)');
  });
});

describe('import', () => {
  it('merges the groups taken from a file into the working copy', async () => {
    const { page, notify } = await connected();
    expect(page.importConfig({ lorawan: { adr: true, bw: 2 } })).toBe(true);
    expect(page.edited.value).toMatchObject({ lorawan: { adr: true, sf: 9 } });
    // The bandwidth is no setting of this device: the file cannot set it.
    expect((page.edited.value.lorawan as Record<string, unknown>).bw).toBeUndefined();
    expect(page.hasPendingChanges.value).toBe(true);
    expect(notify.errorDetail).not.toHaveBeenCalled();
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a value that does not fit its field', { lorawan: { sf: 3 } }, '#config.save_error_field_detail'],
    ['a value of the wrong shape', { lorawan: { sf: { x: 1 } } }, '#config.save_error_field_detail'],
  ])('changes nothing for %s and names it', async (_name, selection, detail) => {
    const { page, notify, logger } = await connected();
    const before = JSON.stringify(page.edited.value);
    expect(page.importConfig(selection)).toBe(false);
    expect(JSON.stringify(page.edited.value)).toBe(before);
    expect(notify.errorDetail).toHaveBeenCalledWith('#config.transfer_import_failed', detail);
    expect(logger.warn).toHaveBeenCalledWith('Import config refused', expect.stringContaining('lorawan.sf'));
  });
});

describe('link tests', () => {
  const dtu = (script: unknown[], mode = 0, status = 'idle') => ({
    info: { dev_type: 16 },
    script,
    dtu_round: { mode },
    link_test: { lorawan: { status: 'idle' }, script: { status } },
  });
  const SCRIPTS = [{ is_open: true, port: 2 }, { is_open: true, port: 0 }];

  it('starts the LoRaWAN test when its dialog opens, and warns about a failure that no other operation caused', async () => {
    const { page, store, notify } = await connected();
    store.lorawanLinkTest.mockImplementationOnce(async () => {
      store.protocolParam = { ...device(), link_test: { lorawan: { status: 'failed' } } };
      return false;
    });
    page.openDialog('linkTest', 'lorawan');
    await run(Promise.resolve());
    expect(page.dialogs.linkTest).toBe(true);
    expect(store.resetLinkTestState).toHaveBeenCalledTimes(1);
    expect(notify.warning).toHaveBeenCalledWith('#config.link_test_failed_desc');
  });

  it.each([
    ['a combined collection plan', dtu(SCRIPTS, 1), 'failed', 0, null],
    ['no enabled script', dtu([{ is_open: true, port: 2 }, { is_open: true, port: 2 }, { is_open: false, port: 0 }]), 'failed', 0, null],
    ['a failed test', dtu(SCRIPTS), 'failed', 1, '#config.link_test_script_failed_desc'],
    ['a test still waiting for results', dtu(SCRIPTS), 'testing', 1, null],
  ])('the script test with %s', async (_name, param, outcome, runs, warning) => {
    const { page, store, notify } = await connected();
    store.protocolParam = param;
    await nextTick();
    store.scriptLinkTest.mockImplementation(async () => {
      store.protocolParam = { ...param, link_test: { script: { status: outcome } } };
      return false;
    });
    page.openDialog('linkTest', 'script');
    await run(Promise.resolve());
    expect(store.scriptLinkTest).toHaveBeenCalledTimes(runs);
    if (warning) expect(notify.warning).toHaveBeenCalledWith(warning);
    else expect(notify.warning).not.toHaveBeenCalled();
  });

  it('refuses both tests while one runs or the link is closed', async () => {
    const { page, store, notify } = await connected();
    store.protocolParam = { ...device(), link_test: { lorawan: { status: 'testing' } } };
    await nextTick();
    await run(page.runScriptLinkTest());
    expect(notify.warning).toHaveBeenCalledWith('#config.link_test_running');
    store.connected = false;
    await run(page.runLorawanLinkTest());
    expect(notify.warning).toHaveBeenCalledWith('#config.link_test_connect_first');
    expect(store.lorawanLinkTest).not.toHaveBeenCalled();
    expect(store.scriptLinkTest).not.toHaveBeenCalled();
  });
});

describe('restart, reset and link loss', () => {
  it('mirrors a restart-and-disconnect in the disconnect observation, and stays on the page', async () => {
    const { page, store, replaceRoute } = await connected();
    const done = page.restartAndDisconnect(true);
    expect(configDisconnectOperation).toMatchObject({ id: page.op.id, state: 'busy' });
    await run(done);
    expect(configDisconnectOperation).toMatchObject({ id: page.op.id, state: 'succeeded' });
    expect([store.reboot.mock.calls.length, store.connected, page.hasSnapshot.value]).toEqual([1, false, false]);
    expect(replaceRoute).not.toHaveBeenCalled();
  });

  it.each([
    ['raises', (s: ReturnType<typeof fakeStore>) => s.reboot.mockRejectedValue(new Error('reboot timeout'))],
    ['could not send the frame', (s: ReturnType<typeof fakeStore>) => s.reboot.mockResolvedValue(false)],
  ])('fails a restart that %s with SERIAL_RESTART_FAILED and keeps the link', async (_name, arrange) => {
    const { page, store, notify } = await connected();
    arrange(store);
    await run(page.restartAndDisconnect(true));
    expect(page.op).toMatchObject({ state: 'failed', errorCode: 'SERIAL_RESTART_FAILED' });
    expect(configDisconnectOperation.state).toBe('failed');
    expect(notify.error).toHaveBeenCalledWith('#config.restart_failed');
    expect(store.disconnect).not.toHaveBeenCalled();
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('in the classic view %s a restart from the menu disconnects %i times', async (classic, disconnects) => {
    const { page, store } = setup({ classic });
    await run(page.connect());
    await run(page.reboot());
    expect(store.disconnect).toHaveBeenCalledTimes(disconnects);
    expect(store.reboot).toHaveBeenCalledTimes(1);
    expect(page.hasSnapshot.value).toBe(false);
  });

  it('after a confirmed factory reset asks home to delay its scan, closes the link and goes home', async () => {
    const { page, store, session, replaceRoute, notify } = await connected();
    await run(page.factoryReset());
    expect(store.factoryReset).toHaveBeenCalledTimes(1);
    expect(store.disconnect).toHaveBeenCalledTimes(1);
    expect(session.items.get('serial_config_delay_home_scan')).toBe('1');
    expect(replaceRoute).toHaveBeenCalledWith('/desktop/home');
    expect(notify.success).toHaveBeenLastCalledWith('#config.reset_success');
  });

  it('reports a factory reset whose frame could not go out as failed, and stays', async () => {
    const { page, store, notify, replaceRoute } = await connected();
    store.factoryReset.mockResolvedValue(false);
    await run(page.factoryReset());
    expect(notify.error).toHaveBeenCalledWith('#config.reset_failed');
    expect([store.disconnect.mock.calls.length, replaceRoute.mock.calls.length, page.hasSnapshot.value]).toEqual([0, 0, true]);
  });

  it('takes the delay back when the link does not close after a reset', async () => {
    const { page, store, session, logger } = await connected();
    store.disconnect.mockRejectedValue(new Error('busy'));
    await run(page.factoryReset());
    expect(session.items.has('serial_config_delay_home_scan')).toBe(false);
    expect(logger.warn).toHaveBeenCalledWith('Disconnect after factory reset failed:', 'busy');
  });

  it.each([
    ['the modern view on its route goes home', false, ROUTE, true],
    ['the classic view stays', true, ROUTE, false],
    ['a page not shown on its route stays', false, '/home', false],
  ])('when the link drops: %s', async (_name, classic, path, home) => {
    const { page, store, session, replaceRoute } = setup({ classic });
    await run(page.connect());
    await page.activate();
    page.dialogs.commandPreview = true;
    if (path !== ROUTE) page.deactivate();
    store.connected = false;
    await nextTick();
    expect(replaceRoute.mock.calls.length > 0).toBe(home);
    expect(session.items.has('serial_config_delay_home_scan')).toBe(home);
    expect(page.dialogs.commandPreview).toBe(false);
  });
});

describe('entry from the home page', () => {
  it('reads a device the home page connected and woke without waking it again', async () => {
    const { page, store } = setup({ session: { serial_config_home_entry: JSON.stringify({ state: 'connected', errorCode: '' }) } });
    store.connected = true;
    page.takeEntry(true);
    expect(page.op).toMatchObject({ state: 'busy', id: 'serial-config-home-entry' });
    await run(page.activate());
    expect(store.readAll).toHaveBeenCalledWith({ timeoutMs: 18000 });
    expect(store.wakeAndRead).not.toHaveBeenCalled();
    expect(page.op.result).toBe('succeeded');
  });

  it('shows a failed entry as it was handed over', async () => {
    const { page, store } = setup({ session: { serial_config_home_entry: JSON.stringify({ state: 'failed', errorCode: 'SERIAL_WAKE_FAILED' }) } });
    page.takeEntry(true);
    await run(page.activate());
    expect(page.op).toMatchObject({ state: 'failed', id: 'serial-config-home-entry', result: 'failed', errorCode: 'SERIAL_WAKE_FAILED' });
    expect(store.readAll).not.toHaveBeenCalled();
  });

  it.each([
    [true, { state: 'ready', result: 'none', errorCode: '' }],
    [false, { state: 'failed', result: 'failed', errorCode: 'safe-serial-entry-state-invalid' }],
  ])('maps a ready safe-bound entry by whether the device was read (%s)', async (read, expected) => {
    const { page, store, resetForm } = setup({ session: { rovaline_safe_bound_config_entry: JSON.stringify({ state: 'ready', errorCode: '' }) } });
    store.connected = true;
    if (read) store.protocolParam = device(true);
    await nextTick();
    page.takeEntry(true);
    await run(page.activate());
    expect(page.op).toMatchObject({ id: 'rovaline-safe-entry', ...expected });
    expect(resetForm).toHaveBeenCalled();
    if (read) expect(page.edited.value).toMatchObject({ lorawan: { adr: true } });
  });

  it('from the home page with a direct connect connects the set port and reads, once per entry', async () => {
    const { page, store, session } = setup({ session: { serial_config_entry_from_home: '1', serial_config_connect_from_home: '1' } });
    page.takeEntry(true);
    await run(page.activate());
    expect(store.connectSerial).toHaveBeenCalledTimes(1);
    expect(store.wakeAndRead).toHaveBeenCalledWith({ timeoutMs: 18000 });
    expect(session.items.size).toBe(0);
    await run(page.activate());
    expect(store.connectSerial).toHaveBeenCalledTimes(1);
  });

  it('from the home page without a direct connect detects on the set port first, then on every port', async () => {
    const { page, store } = setup({ session: { serial_config_entry_from_home: '1' } });
    page.takeEntry(true);
    await run(page.activate());
    expect((store.startAutoDetect.mock.calls as unknown as unknown[][]).map(([o]) => o)).toEqual([
      { ports: ['/dev/ttyUSB0'], bauds: [115200], silent: true },
      { ports: ['/dev/ttyUSB0'], bauds: null, silent: true },
    ]);
  });
});

describe('device-connected indicator', () => {
  it.each([
    [1, 5000],
    [16, 13000],
  ])('type %i drops %i ms after the last snapshot and comes back with the next', async (type, window) => {
    const { page, store } = await connected();
    store.protocolParam = { ...device(), info: { dev_type: type } };
    await nextTick();
    expect(page.deviceOnline.value).toBe(true);
    await vi.advanceTimersByTimeAsync(window - 10);
    expect(page.deviceOnline.value).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(page.deviceOnline.value).toBe(false);
    store.protocolParam = { ...device(), info: { dev_type: type } };
    await nextTick();
    expect(page.deviceOnline.value).toBe(true);
  });
});
