import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { installKit, notifications } from '@/test-support/kit';
import { useAppStore } from '@/stores/app';
import { usePlatformStore } from '@/stores/platform';
import { useSerialStore } from '@/stores/serialStore';
import { useBluetoothStore } from '@/stores/bluetoothStore';
import * as notify from '@/host-utils/notify';
import { setClassicConfigUi } from '@/host-utils/mode';
import { holdLateParts, releaseLateParts } from '@/host-utils/late-parts';
import Bar from './Bar.vue';
import BarMenu from './BarMenu.vue';
import LanguageMenu from './LanguageMenu.vue';
import LifecycleStatsDialog from './LifecycleStatsDialog.vue';
import { ENGINEERING_PASSWORD, type LifecycleStatistics } from './lifecycle';

let shell: FakeShell;
let wrapper: VueWrapper | undefined;

beforeAll(() => installKit());
beforeEach(() => {
  localStorage.clear();
  setLang('en');
  setClassicConfigUi(false);
  appArea();
  shell = installFakeShell({
    'plugin:app|name': () => 'OVTools',
    'plugin:app|version': () => '26.10.16-951',
    'plugin:window|is_always_on_top': () => false,
    'plugin:window|set_always_on_top': () => null,
    'plugin:window|minimize': () => null,
    'plugin:window|toggle_maximize': () => null,
    'plugin:window|close': () => null,
    'plugin:window|start_dragging': () => null,
    'plugin:log|log': () => null,
  });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  releaseLateParts();
  shell.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const windowCalls = () => shell.calls.filter((c) => c.name.startsWith('plugin:window|') && c.name !== 'plugin:window|is_always_on_top').map((c) => c.name.slice('plugin:window|'.length));

describe('Bar', () => {
  it.each([
    ['linux', false, true, { paddingLeft: '70px' }],
    ['windows', false, true, { paddingLeft: '70px' }],
    ['macos', true, false, { paddingRight: '70px' }],
    ['freebsd', true, true, {}],
  ])('on %s shows macOS group %s and Windows group %s', async (platform, mac, win, padding) => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform } }));
    expect(wrapper.find('.bar-mac').exists()).toBe(mac);
    expect(wrapper.find('.bar-win').exists()).toBe(win);
    const style = (wrapper.find('.bar-title').element as HTMLElement).style;
    expect({ ...(style.paddingLeft ? { paddingLeft: style.paddingLeft } : {}), ...(style.paddingRight ? { paddingRight: style.paddingRight } : {}) }).toEqual(padding);
  });

  it('shows the application name once rendered', async () => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'linux' } }));
    await flushPromises();
    expect(wrapper.find('.bar-title').text()).toBe('OVTools');
    expect(shell.calls.some((c) => c.name === 'plugin:app|name')).toBe(true);
  });

  it.each([
    ['minimize', 'minimize'],
    ['maximize', 'toggle_maximize'],
    ['close', 'close'],
  ])('the %s button of the Windows group calls %s', async (button, op) => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'linux' } }));
    await wrapper.find(`.bar-win__btn--${button}`).trigger('click');
    await flushPromises();
    expect(windowCalls()).toEqual([op]);
  });

  it('a macOS button acts on release over it, and not after the pointer moved off', async () => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'macos' } }));
    const close = wrapper.find('.bar-mac__btn--close');
    await close.trigger('mousedown', { button: 0 });
    expect(close.classes()).toContain('is-pressed');
    await close.trigger('mouseleave');
    await wrapper.find('.bar-mac__btn--minimize').trigger('mouseup', { button: 0 });
    await close.trigger('mouseup', { button: 0 });
    await flushPromises();
    expect(windowCalls()).toEqual([]);
    const zoom = wrapper.find('.bar-mac__btn--zoom');
    await zoom.trigger('mousedown', { button: 0 });
    await zoom.trigger('mouseup', { button: 0 });
    await flushPromises();
    expect(windowCalls()).toEqual(['toggle_maximize']);
  });

  it('colours the macOS group while hovered', async () => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'macos' } }));
    await wrapper.find('.bar-mac').trigger('mouseenter');
    expect(wrapper.find('.bar-mac').classes()).toContain('is-hover');
    await wrapper.find('.bar-mac').trigger('mouseleave');
    expect(wrapper.find('.bar-mac').classes()).not.toContain('is-hover');
  });

  // The pointer's path after a press on the title: [dx, dy, buttons held] steps from the press.
  it.each([
    ['a press and a move past 4 px', [[2, 1, 1], [5, 0, 1]], ['start_dragging']],
    ['a press and a move up and left', [[0, -4, 1]], ['start_dragging']],
    ['a press with small moves only', [[3, 3, 1], [-3, -2, 1]], []],
    ['a click', [], []],
    ['a move after the button was let go', [[0, 0, 0], [40, 0, 0]], []],
  ] as const)('%s starts %j', async (_name, path, calls) => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'linux' }, attachTo: document.body }));
    await wrapper.find('.bar-title').trigger('mousedown', { button: 0, detail: 1, screenX: 100, screenY: 10 });
    for (const [dx, dy, buttons] of path) window.dispatchEvent(new MouseEvent('mousemove', { screenX: 100 + dx, screenY: 10 + dy, buttons }));
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    window.dispatchEvent(new MouseEvent('mousemove', { screenX: 300, screenY: 10, buttons: 1 }));
    await flushPromises();
    expect(windowCalls()).toEqual(calls);
  });

  it('a double click on the title toggles maximise without a drag, also when the pointer moves', async () => {
    ({ wrapper } = await mountWithFrame(Bar, { props: { platform: 'linux' }, attachTo: document.body }));
    const title = wrapper.find('.bar-title');
    await title.trigger('mousedown', { button: 0, detail: 1, screenX: 100, screenY: 10 });
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    await title.trigger('mousedown', { button: 0, detail: 2, screenX: 100, screenY: 10 });
    window.dispatchEvent(new MouseEvent('mousemove', { screenX: 120, screenY: 10, buttons: 1 }));
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    await title.trigger('dblclick');
    await title.trigger('mousedown', { button: 2, detail: 1, screenX: 100, screenY: 10 });
    window.dispatchEvent(new MouseEvent('mousemove', { screenX: 150, screenY: 10, buttons: 2 }));
    await flushPromises();
    expect(windowCalls()).toEqual(['toggle_maximize']);
  });
});

async function mountMenu(path = '/home') {
  const mounted = await mountWithFrame(BarMenu, { path });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted;
}
type MenuVm = {
  items: Array<{ id: string; label: string }>;
  runItem(item: unknown): void;
  menuOpen: boolean;
  aboutOpen: boolean;
  pinned: boolean;
};
const vm = () => wrapper!.vm as unknown as MenuVm;
const run = async (id: string) => {
  vm().runItem(vm().items.find((i) => i.id === id));
  await flushPromises();
};

describe('BarMenu', () => {
  it('offers its ten items in order on the desktop', async () => {
    await mountMenu();
    expect(vm().items.map((i) => i.id)).toEqual(['pin', 'restore-window', 'config-view', 'language', 'theme', 'browser-access', 'log', 'config', 'update', 'about']);
    expect(vm().items.map((i) => i.label)).toContain('Switch to Classic UI');
  });

  it('reads the always-on-top state when mounted and toggles it', async () => {
    shell.on('plugin:window|is_always_on_top', () => true);
    await mountMenu();
    expect(vm().pinned).toBe(true);
    await run('pin');
    expect(shell.calls.find((c) => c.name === 'plugin:window|set_always_on_top')?.args).toEqual({ label: 'main', value: false });
    expect(vm().pinned).toBe(false);
  });

  it('keeps the pin state when toggling fails', async () => {
    shell.on('plugin:window|set_always_on_top', () => {
      throw new Error('no');
    });
    await mountMenu();
    await run('pin');
    expect(vm().pinned).toBe(false);
  });

  it.each([
    [false, '/home', '/desktop/serial-config', '1'],
    [false, '/desktop/serial-config', '/desktop/serial-config', '1'],
    [true, '/desktop/serial-config', '/home', '0'],
  ])('config view (classic %s) from %s goes to %s', async (classic, from, to, stored) => {
    setClassicConfigUi(classic);
    const { router } = await mountMenu(from);
    await run('config-view');
    // The target page is loaded on demand: the navigation ends once its module is in.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(to), { timeout: 30_000 });
    expect(localStorage.getItem('desktop_classic_config_ui')).toBe(stored);
  });

  it.each([
    ['log', 'open_log_dir_native', 'Failed to open log folder', 'Failed to open log directory:'],
    ['config', 'open_config_dir_native', 'Failed to open config folder', 'Failed to open config directory:'],
  ])('%s runs %s, and shows a failure', async (id, command, toast, consoleText) => {
    await mountMenu();
    usePlatformStore().currentPlatform = 'linux';
    shell.on(command, () => null);
    await run(id);
    expect(shell.calls.filter((c) => c.name === command)).toHaveLength(1);
    expect(notifications().some((n) => n.textContent?.includes(toast))).toBe(false);
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    shell.on(command, () => {
      throw new Error('Failed to open log directory: no handler');
    });
    await run(id);
    expect(consoleError).toHaveBeenCalledWith(consoleText, 'Failed to open log directory: no handler');
    expect(notifications().some((n) => n.textContent?.includes(toast))).toBe(true);
  });

  it('restores the default window size and reports a failure', async () => {
    await mountMenu();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await run('restore-window');
    expect(consoleError).toHaveBeenCalledWith('Failed to restore window', expect.anything());
    expect(notifications().some((n) => n.textContent?.includes('Failed to restore window'))).toBe(true);
  });

  it('the home button closes the restart notice and goes home', async () => {
    const dismiss = vi.spyOn(notify, 'dismissRestartRequired');
    const { router } = await mountMenu('/desktop/toolbox');
    await wrapper!.find('.bar-menu__home').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/home');
    expect(dismiss).toHaveBeenCalled();
  });

  it('disables both buttons while a floating panel holds the lock, and closes an open menu', async () => {
    await mountMenu();
    vm().menuOpen = true;
    useAppStore().acquireDialogLock('panel');
    await nextTick();
    expect(wrapper!.find('.bar-menu__home').attributes('disabled')).toBeDefined();
    expect(wrapper!.find('.bar-menu__open').attributes('disabled')).toBeDefined();
    expect(vm().menuOpen).toBe(false);
    useAppStore().releaseDialogLock('panel');
    await nextTick();
    expect(wrapper!.find('.bar-menu__home').attributes('disabled')).toBeUndefined();
  });

  it('About shows the version; seven clicks on it open the unlock dialog and close About', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountMenu();
    await run('about');
    await vi.runOnlyPendingTimersAsync();
    const version = () => [...document.querySelectorAll<HTMLElement>('.about-card__version')].at(-1);
    expect(version()!.textContent).toBe('Version\u00a026.10.16-951');
    expect([...document.querySelectorAll('.about-card__name')].at(-1)!.textContent).toBe('OVTools');
    for (let i = 0; i < 6; i++) version()!.click();
    vi.advanceTimersByTime(5001);
    version()!.click();
    await nextTick();
    expect(vm().aboutOpen).toBe(true);
    for (let i = 0; i < 6; i++) version()!.click();
    await nextTick();
    expect(vm().aboutOpen).toBe(false);
    await vi.runOnlyPendingTimersAsync();
    expect(document.querySelector('.lifecycle-unlock')).not.toBeNull();
  });

  it.each([
    ['its close button', () => [...document.querySelectorAll<HTMLElement>('.about-card__close')].at(-1)!.click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])('About closes with %s', async (_how, close) => {
    await mountMenu();
    await run('about');
    expect(vm().aboutOpen).toBe(true);
    close();
    await nextTick();
    expect(vm().aboutOpen).toBe(false);
    // Escape while About is closed leaves it closed.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(vm().aboutOpen).toBe(false);
  });

  it('an automatic check that comes due before the updater has loaded runs once it is in', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    shell.on('plugin:updater|check', () => null);
    holdLateParts();
    await mountMenu();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(localStorage.getItem('desktop_update_last_checked_at')).not.toBeNull();
    releaseLateParts();
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.name === 'plugin:updater|check')).toHaveLength(1));
  });

  it('keeps the previous About texts when they cannot be read', async () => {
    shell.on('plugin:app|version', () => {
      throw new Error('gone');
    });
    await mountMenu();
    await run('about');
    expect([...document.querySelectorAll('.about-card__version')].at(-1)!.textContent).toBe('Version\u00a01.0.0');
  });
});

describe('LanguageMenu', () => {
  type LanguageVm = { locales: string[]; label(id: string): string; choose(id: string): void };
  it('lists the three locales and re-renders an open restart notice after switching', async () => {
    const refresh = vi.spyOn(notify, 'refreshRestartRequired');
    ({ wrapper } = await mountWithFrame(LanguageMenu));
    const menu = wrapper.vm as unknown as LanguageVm;
    expect(menu.locales.map((id) => [id, menu.label(id)])).toEqual([
      ['zh', '简体中文'],
      ['en', 'English'],
      ['cht', '繁體中文'],
    ]);
    menu.choose('zh');
    await flushPromises();
    expect([document.documentElement.lang, localStorage.getItem('app_lang')]).toEqual(['zh', 'zh']);
    expect(refresh).toHaveBeenCalledOnce();
    expect(wrapper.find('.bar-menu__row--language').text()).toContain('语言');
    menu.choose('fr');
    expect(refresh).toHaveBeenCalledOnce();
  });
});

describe('LifecycleStatsDialog', () => {
  type DialogVm = { openUnlock(): void; statsOpen: boolean; unlockOpen: boolean; record: LifecycleStatistics | null };
  const dvm = () => wrapper!.vm as unknown as DialogVm;
  const record = { txCount: 5, txTimeoutCount: 0, rxCount: 1, joinAttemptCount: 2, joinSuccessCount: 1, activeTimeS: 59, lowPowerTimeS: 90061, hardwareResetCount: 0, softwareResetCount: 0, watchdogResetCount: 0, factoryResetCount: 0, clearCount: 1, reserved: 0 };

  async function unlocked() {
    ({ wrapper } = await mountWithFrame(LifecycleStatsDialog, { attachTo: document.body }));
    dvm().openUnlock();
    await flushPromises();
    const input = document.querySelector<HTMLInputElement>('.lifecycle-unlock__password input')!;
    return input;
  }

  it('keeps the unlock dialog open on a wrong password, and asks again each time', async () => {
    const input = await unlocked();
    input.value = 'wrong';
    input.dispatchEvent(new Event('input'));
    await flushPromises();
    document.querySelector<HTMLElement>('.lifecycle-unlock__confirm')!.click();
    await flushPromises();
    expect(document.querySelector('.lifecycle-unlock')!.textContent).toContain('Incorrect password');
    expect([dvm().unlockOpen, dvm().statsOpen]).toEqual([true, false]);
    dvm().openUnlock();
    await flushPromises();
    expect(input.value).toBe('');
    expect(document.querySelector('.lifecycle-unlock__password')!.classList).not.toContain('q-field--error');
  });

  it('opens the statistics with the empty text after the right password', async () => {
    const input = await unlocked();
    input.value = ENGINEERING_PASSWORD;
    input.dispatchEvent(new Event('input'));
    await flushPromises();
    input.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', keyCode: 13, bubbles: true } as KeyboardEventInit));
    await flushPromises();
    expect([dvm().unlockOpen, dvm().statsOpen]).toEqual([false, true]);
    expect(document.querySelector('.lifecycle-stats__empty')!.textContent).toBe('Statistics have not been read yet');
  });

  it('defaults the engineering password to the built-in value', () => {
    expect(ENGINEERING_PASSWORD).toBe('Kqv807392');
  });

  async function statsOpen() {
    ({ wrapper } = await mountWithFrame(LifecycleStatsDialog, { attachTo: document.body }));
    dvm().statsOpen = true;
    await flushPromises();
  }

  it('warns and reads nothing without a connected device', async () => {
    await statsOpen();
    const read = vi.spyOn(useSerialStore(), 'lifecycleStatistics');
    document.querySelector<HTMLElement>('.lifecycle-stats__read')!.click();
    await flushPromises();
    expect(read).not.toHaveBeenCalled();
    expect(notifications()[0].textContent).toContain('Connect a device first');
  });

  it('reads over the serial link when both links are connected and shows the twelve rows', async () => {
    await statsOpen();
    const serial = useSerialStore();
    const bt = useBluetoothStore();
    serial.connected = true;
    bt.isConnected = true;
    const serialRead = vi.spyOn(serial, 'lifecycleStatistics').mockResolvedValue(record);
    const btRead = vi.spyOn(bt, 'lifecycleStatistics').mockResolvedValue(record);
    document.querySelector<HTMLElement>('.lifecycle-stats__read')!.click();
    await flushPromises();
    expect(serialRead).toHaveBeenCalledWith(false);
    expect(btRead).not.toHaveBeenCalled();
    const rows = [...document.querySelectorAll('.lifecycle-stats__row')].map((r) => r.textContent);
    expect(rows).toHaveLength(12);
    expect(rows[0]).toBe('Physical transmissions5');
    expect(rows[5]).toBe('Active time59s (0d 0h 0m 59s)');
    expect(notifications()[0].textContent).toContain('Lifecycle statistics read successfully');
  });

  it('clears only after confirming, and keeps the last record after a failure', async () => {
    await statsOpen();
    const bt = useBluetoothStore();
    bt.isConnected = true;
    const read = vi.spyOn(bt, 'lifecycleStatistics').mockResolvedValueOnce(record).mockResolvedValueOnce(null);
    document.querySelector<HTMLElement>('.lifecycle-stats__read')!.click();
    await flushPromises();
    document.querySelector<HTMLElement>('.lifecycle-stats__clear')!.click();
    await flushPromises();
    expect(read).toHaveBeenCalledTimes(1);
    const confirm = [...document.querySelectorAll<HTMLElement>('.confirm-dialog__confirm')].at(-1)!;
    expect(confirm.textContent).toBe('Clear Statistics');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    confirm.click();
    await flushPromises();
    expect(read).toHaveBeenLastCalledWith(true);
    expect(consoleError).toHaveBeenCalledWith('Lifecycle statistics operation failed', expect.any(Error));
    expect(notifications()[0].textContent).toContain('Operation failed, response invalid, or device unsupported');
    expect(dvm().record).toEqual(record);
  });
});
