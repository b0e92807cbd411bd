import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { mountWithFrame } from '@/test-support/frame';
import { installKit } from '@/test-support/kit';
import type { UpdateRecord } from '@/platform/native';
import BarMenu from '@/components/bar/BarMenu.vue';
import AppUpdater from './AppUpdater.vue';
import { AUTO_CHECK_DELAY_MS, LAST_CHECKED_KEY } from './updaterRules';

const RECORD: UpdateRecord = {
  rid: 7,
  currentVersion: '26.10.16-951',
  version: '26.10.17',
  date: '2026-10-17T08:00:00Z',
  body: '## Fixes\n- **faster** reads',
  rawJson: {},
};

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
let offer: UpdateRecord | null;

beforeAll(() => installKit());
beforeEach(() => {
  localStorage.clear();
  setLang('en');
  if (!document.getElementById('app')) document.body.appendChild(Object.assign(document.createElement('div'), { id: 'app' }));
  offer = RECORD;
  shell = installFakeShell({
    'plugin:app|name': () => 'OVTools',
    'plugin:app|version': () => '26.10.16-951',
    'plugin:window|is_always_on_top': () => false,
    'plugin:log|log': () => null,
    'plugin:updater|check': () => offer,
    'plugin:updater|download': () => null,
    'plugin:updater|install': () => null,
    'plugin:dialog|message': () => false,
    'plugin:process|restart': () => new Promise(() => undefined),
  });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
  vi.useRealTimers();
  // A card or dialog still leaving (its fade ends on a timer after the next frames) would still be
  // in the document for the next case, which looks for dialogs.
  document.body.querySelectorAll('.app-updater-card, .mask-dialog').forEach((e) => e.remove());
});

type UpdaterVm = {
  checkForUpdates(silent?: boolean): Promise<void>;
  downloadAndInstall(): Promise<void>;
  updateAvailable: boolean;
  update: UpdateRecord | null;
  downloading: boolean;
};
const vm = () => wrapper!.vm as unknown as UpdaterVm;
const logs = (level: number) => shell.calls.filter((c) => c.name === 'plugin:log|log' && c.args.level === level).map((c) => c.args.message as string);
const dialog = (kind: string) => document.querySelector(`.app-updater--${kind}`);
const calls = (name: string) => shell.calls.filter((c) => c.name === name);

async function mountUpdater() {
  const mounted = await mountWithFrame(AppUpdater);
  wrapper = mounted.wrapper;
  await flushPromises();
}

describe('AppUpdater checks', () => {
  it('an interactive check that finds an update opens the dialog with both versions and the notes', async () => {
    await mountUpdater();
    await vm().checkForUpdates();
    await vi.waitFor(() => expect(dialog('update')).not.toBeNull());
    const d = dialog('update')!;
    expect(d.textContent).toContain('New Version Available');
    expect(d.querySelector('.app-updater__current')?.textContent).toBe('26.10.16-951');
    expect(d.querySelector('.app-updater__latest')?.textContent).toBe('26.10.17');
    expect(d.textContent).toContain('Current Version:');
    expect(d.textContent).toContain('Latest Version:');
    expect(d.querySelector('.release-notes h4')?.textContent).toBe('Fixes');
    expect(d.querySelector('.release-notes li strong')?.textContent).toBe('faster');
    expect(vm().updateAvailable).toBe(false); // shown, so seen
    expect(logs(3)).toContain('Update found: 26.10.17');
  });

  it('an interactive check that finds nothing forgets the kept update and says so', async () => {
    await mountUpdater();
    await vm().checkForUpdates(true);
    expect(vm().updateAvailable).toBe(true);
    offer = null;
    await vm().checkForUpdates();
    await vi.waitFor(() => expect(dialog('latest')).not.toBeNull());
    expect(dialog('latest')!.textContent).toContain('Already up to date');
    expect(dialog('latest')!.textContent).toContain('26.10.16-951');
    expect(vm().update).toBeNull();
    expect(vm().updateAvailable).toBe(false);
  });

  it.each([
    [false, true],
    [true, false],
  ])('a failed check (silent %s) logs it, the dialog shows only when asked', async (silent, shown) => {
    shell.on('plugin:updater|check', () => {
      throw new Error('cannot read the release manifest from https://h/latest.json: Could not resolve host');
    });
    await mountUpdater();
    await vm().checkForUpdates(silent);
    await flushPromises();
    if (shown) await vi.waitFor(() => expect(dialog('failed')).not.toBeNull());
    expect(dialog('failed') !== null).toBe(shown);
    if (shown) {
      expect(dialog('failed')!.textContent).toContain('Update check failed');
      expect(dialog('failed')!.textContent).toContain('Verify update settings or try again later.');
      expect(dialog('failed')!.querySelector('.app-updater__error')?.textContent).toContain('Could not resolve host');
    }
    expect(logs(5).some((m) => m.startsWith('Update check failed:'))).toBe(true);
  });

  it('a second check while one runs is skipped with a warning', async () => {
    let answer!: (v: UpdateRecord | null) => void;
    shell.on('plugin:updater|check', () => new Promise((r) => (answer = r)));
    await mountUpdater();
    const first = vm().checkForUpdates();
    await vm().checkForUpdates();
    answer(null);
    await first;
    expect(calls('plugin:updater|check')).toHaveLength(1);
    expect(logs(4)).toContain('Update check already running, skip.');
  });
});

describe('AppUpdater download and install', () => {
  it('shows progress, installs, and restarts when asked to', async () => {
    shell.on('plugin:updater|download', async (args) => {
      expect(args).toEqual({ rid: 7 });
      shell.emit('updater://progress', { rid: 7, event: 'Started', data: { contentLength: 2048 } });
      shell.emit('updater://progress', { rid: 8, event: 'Progress', data: { chunkLength: 999 } }); // another update's
      shell.emit('updater://progress', { rid: 7, event: 'Progress', data: { chunkLength: 1024 } });
      await flushPromises();
      const card = document.querySelector('.app-updater-card')!;
      expect(card.textContent).toContain('Downloading Update');
      expect(card.querySelector('.app-updater-card__size')?.textContent).toBe('1.0KB / 2.0KB');
      expect(card.querySelector('.app-updater-card__percent')?.textContent).toBe('50%');
      expect((card.querySelector('.app-updater-card__bar') as HTMLElement).style.width).toBe('50%');
      shell.emit('updater://progress', { rid: 7, event: 'Finished', data: null });
      return null;
    });
    shell.on('plugin:dialog|message', () => true);
    await mountUpdater();
    await vm().checkForUpdates();
    const done = vm().downloadAndInstall();
    await vi.waitFor(() => expect(calls('plugin:process|restart')).toHaveLength(1));
    expect(calls('plugin:updater|install')[0]!.args).toEqual({ rid: 7 });
    expect(calls('plugin:dialog|message')[0]!.args).toEqual({
      message: 'Update downloaded. Restart to finish installation.',
      title: 'App Update',
      kind: 'info',
      okLabel: 'Restart Now',
      cancelLabel: 'Restart Later',
      buttons: 'yesNo',
    });
    expect(shell.listeners('updater://progress')).toBe(0);
    void done;
  });

  it('"Restart Later" keeps the program running', async () => {
    await mountUpdater();
    await vm().checkForUpdates();
    await vm().downloadAndInstall();
    expect(calls('plugin:process|restart')).toHaveLength(0);
    expect(vm().downloading).toBe(false);
  });

  it.each([
    ['download', 'plugin:updater|download'],
    ['install', 'plugin:updater|install'],
  ])('a failing %s says "Download Failed" with the reason and keeps the update for a retry', async (_step, op) => {
    shell.on(op, () => {
      throw new Error('The update was refused: the package\'s signature does not match its contents. Nothing was installed.');
    });
    await mountUpdater();
    await vm().checkForUpdates();
    await vm().downloadAndInstall();
    const shown = calls('plugin:dialog|message');
    expect(shown).toHaveLength(1);
    expect(shown[0]!.args).toEqual({
      message: "Download Failed\n\nThe update was refused: the package's signature does not match its contents. Nothing was installed.",
      title: 'App Update',
      kind: 'error',
      okLabel: 'OK',
      buttons: 'ok',
    });
    expect(logs(5).some((m) => m.startsWith('Update failed:'))).toBe(true);
    expect(vm().update?.rid).toBe(7);
    expect(vm().downloading).toBe(false);
    // it slides out
    await vi.waitFor(() => expect(document.querySelector('.app-updater-card')).toBeNull());
  });
});

describe('BarMenu and the updater', () => {
  const menuVm = () => wrapper!.vm as unknown as { updateAvailable: boolean; runItem(i: unknown): void; items: Array<{ id: string; badge?: boolean }> };

  it('a silent automatic check marks the menu; "Check for Updates" opens the dialog and clears the marks', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const mounted = await mountWithFrame(BarMenu, { path: '/home' });
    wrapper = mounted.wrapper;
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS + 5_000);
    expect(calls('plugin:updater|check')).toHaveLength(1);
    expect(localStorage.getItem(LAST_CHECKED_KEY)).not.toBeNull();
    expect(menuVm().updateAvailable).toBe(true);
    expect(wrapper.find('.bar-menu__open .app-badge').exists()).toBe(true);
    expect(menuVm().items.find((i) => i.id === 'update')?.badge).toBe(true);
    expect(dialog('update')).toBeNull();
    vi.useRealTimers();

    menuVm().runItem(menuVm().items.find((i) => i.id === 'update'));
    await vi.waitFor(() => expect(dialog('update')).not.toBeNull());
    expect(menuVm().updateAvailable).toBe(false);
    expect(wrapper.find('.bar-menu__open .app-badge').exists()).toBe(false);
  });

  it('does not check on its own within a day of the last automatic check', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    localStorage.setItem(LAST_CHECKED_KEY, String(Date.now() - 3_600_000));
    const mounted = await mountWithFrame(BarMenu, { path: '/home' });
    wrapper = mounted.wrapper;
    await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 3);
    expect(calls('plugin:updater|check')).toHaveLength(0);
  });
});
