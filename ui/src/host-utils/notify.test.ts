import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installKit, notifications, settle } from '@/test-support/kit';
import { setLang } from '@/i18n';
import * as notify from './notify';

beforeAll(() => installKit());
beforeEach(() => {
  vi.useFakeTimers();
  setLang('en');
});
afterEach(async () => {
  notify.dismissRestartRequired();
  vi.runAllTimers();
  vi.useRealTimers();
  document.documentElement.classList.remove('platform-mobile');
  await settle();
});

describe('toasts', () => {
  // call, kind class, colour class, icon, time-out before it starts to leave (ms)
  const kinds: Array<[string, () => void, string, string, string, number]> = [
    ['success', () => notify.success('ok'), 'app-toast--success', 'bg-positive', 'check_circle', 500],
    ['warning', () => notify.warning('careful'), 'app-toast--warning', 'bg-warning', 'warning', 500],
    ['error', () => notify.error('bad'), 'app-toast--error', 'bg-negative', 'error', 1000],
    ['info', () => notify.info('fyi'), 'app-toast--info', 'bg-info', 'info', 500],
    ['errorDetail', () => notify.errorDetail('bad', 'because'), 'app-toast--error', 'bg-negative', 'error', 3000],
  ];

  it.each(kinds)('%s', async (_name, show, kindClass, colour, icon, timeout) => {
    show();
    await settle();
    const [toast] = notifications();
    expect(toast.classList).toContain('app-toast');
    expect(toast.classList).toContain(kindClass);
    expect(toast.classList).toContain(colour);
    expect(toast.classList).toContain('text-white');
    expect(toast.querySelector('.q-icon')?.textContent).toBe(icon);
    expect(toast.querySelector('.q-notification__progress')).toBeNull();
    // the kit adds one second of show time to the time-out
    vi.advanceTimersByTime(timeout + 999);
    expect(notifications()).toContain(toast);
    vi.advanceTimersByTime(2);
    await settle();
    vi.runAllTimers();
    await settle();
    expect(notifications()).not.toContain(toast);
  });

  it('shows the caption of an error with detail in multi-line form', async () => {
    notify.errorDetail('Serial connection failed', 'port busy');
    await settle();
    const [toast] = notifications();
    expect(toast.classList).toContain('app-toast--multiline');
    expect(toast.querySelector('.q-notification__caption')?.textContent).toBe('port busy');
  });

  it('keeps a toast with time-out 0 until it is closed', async () => {
    notify.info('stays', 0);
    await settle();
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(notifications().map((n) => n.textContent)).toContain('infostays');
  });

  it.each([
    [true, 'top', true],
    [true, 'top-right', true],
    [true, 'bottom', false],
    [false, 'top', false],
  ] as const)('mobile %s at %s moves below the safe area: %s', (mobile, position, safe) => {
    if (mobile) document.documentElement.classList.add('platform-mobile');
    expect(notify.toastClasses('info', false, position).split(' ').includes('app-toast--safe-top')).toBe(safe);
  });
});

describe('restart-required notice', () => {
  const shown = () => notifications().filter((n) => n.classList.contains('app-toast--restart-required'));

  it('shows the saved message, its hint and two actions, and stays', async () => {
    notify.restartRequired({ onRestart: () => undefined });
    await settle();
    vi.advanceTimersByTime(60_000);
    await settle();
    const [notice] = shown();
    expect(notice.textContent).toContain('Saved successfully');
    expect(notice.textContent).toContain('Restart the device to apply the new settings.');
    expect(notice.querySelector('.app-toast__action--later')?.textContent).toBe('Restart Later');
    expect(notice.querySelector('.app-toast__action--restart')?.textContent).toBe('Restart Now');
  });

  it('replaces an earlier notice', async () => {
    const first = vi.fn();
    const second = vi.fn();
    notify.restartRequired({ onRestart: first });
    notify.restartRequired({ onRestart: second });
    await settle();
    vi.runAllTimers();
    await settle();
    expect(shown()).toHaveLength(1);
    shown()[0].querySelector<HTMLElement>('.app-toast__action--restart')!.click();
    await settle();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it('"Restart Now" runs the restart action, closes the notice and logs a failure of the action', async () => {
    const failure = new Error('link lost');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    notify.restartRequired({ onRestart: () => Promise.reject(failure) });
    await settle();
    shown()[0].querySelector<HTMLElement>('.app-toast__action--restart')!.click();
    await settle();
    expect(consoleError).toHaveBeenCalledWith('Restart after saving configuration failed:', failure);
    expect(notify.isRestartRequiredShown()).toBe(false);
    consoleError.mockRestore();
  });

  it('"Restart Later" only closes the notice', async () => {
    const onRestart = vi.fn();
    notify.restartRequired({ onRestart });
    await settle();
    shown()[0].querySelector<HTMLElement>('.app-toast__action--later')!.click();
    await settle();
    expect(onRestart).not.toHaveBeenCalled();
    expect(notify.isRestartRequiredShown()).toBe(false);
  });

  it('re-renders in the new language in place', async () => {
    notify.restartRequired({ onRestart: () => undefined });
    await settle();
    setLang('zh');
    notify.refreshRestartRequired();
    await settle();
    expect(shown()).toHaveLength(1);
    expect(shown()[0].textContent).toContain('保存成功');
    expect(notify.isRestartRequiredShown()).toBe(true);
  });

  it('dismiss closes the notice and refresh then does nothing', async () => {
    notify.restartRequired({ onRestart: () => undefined });
    await settle();
    notify.dismissRestartRequired();
    notify.refreshRestartRequired();
    vi.runAllTimers();
    await settle();
    expect(shown()).toHaveLength(0);
    expect(notify.isRestartRequiredShown()).toBe(false);
  });
});
