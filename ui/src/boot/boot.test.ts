import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dark } from 'quasar';
import { setSystemTimeScale } from '../../protocol/clock';
import { createMainApp, startDelay, startupSequence, type StartupSteps } from './boot';
import { installInputBlocks, isBlockedKey } from './input-blocks';

describe('start-up sequence', () => {
  let log: string[];
  let steps: StartupSteps;

  beforeEach(() => {
    localStorage.clear();
    log = [];
    steps = {
      sleep: async (ms) => void log.push(`sleep ${ms}`),
      restoreWindowSize: async () => void log.push('restore'),
      mounted: Promise.resolve(),
      windowStart: async () => void log.push('window_start'),
      initHostPlatform: async () => void log.push('platform'),
      storage: localStorage,
    };
  });
  afterEach(() => vi.restoreAllMocks());

  it('waits 3.5 s on the first start, then sizes, shows, sets up the platform and writes the marker', async () => {
    await startupSequence(steps);
    expect(log).toEqual(['sleep 3500', 'restore', 'window_start', 'platform']);
    expect(localStorage.getItem('startup_animation_done')).toBe('true');
  });

  it('waits 0.1 s on later starts', async () => {
    localStorage.setItem('startup_animation_done', 'true');
    await startupSequence(steps);
    expect(log).toEqual(['sleep 100', 'restore', 'window_start', 'platform']);
  });

  it('shows the window even when the size cannot be restored', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failure = new Error('no monitor');
    steps.restoreWindowSize = () => Promise.reject(failure);
    await startupSequence(steps);
    expect(log).toEqual(['sleep 3500', 'window_start', 'platform']);
    expect(warn).toHaveBeenCalledWith('Failed to restore window size', failure);
    expect(localStorage.getItem('startup_animation_done')).toBe('true');
  });

  it('sizes the hidden window while the application mounts, and shows it only once mounted', async () => {
    localStorage.setItem('startup_animation_done', 'true');
    let mount = () => {};
    steps.mounted = new Promise<void>((r) => (mount = r)).then(() => void log.push('mounted'));
    const sequence = startupSequence(steps);
    await vi.waitFor(() => expect(log).toEqual(['sleep 100', 'restore']));
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['sleep 100', 'restore']);
    mount();
    await sequence;
    expect(log).toEqual(['sleep 100', 'restore', 'mounted', 'window_start', 'platform']);
  });

  it('ends at a failing window_start: no platform set-up and no marker', async () => {
    steps.windowStart = () => Promise.reject('main window missing');
    await expect(startupSequence(steps)).rejects.toBe('main window missing');
    expect(log).toEqual(['sleep 3500', 'restore']);
    expect(localStorage.getItem('startup_animation_done')).toBeNull();
  });
});

describe('start delay', () => {
  afterEach(() => {
    setSystemTimeScale(1);
    vi.useRealTimers();
  });

  it.each([
    [1, 3500],
    [0.25, 875],
  ])('at time scale %s waits %s ms of the 3.5 s', async (scale, ms) => {
    vi.useFakeTimers();
    setSystemTimeScale(scale);
    let done = false;
    void startDelay(3500).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe('application', () => {
  // Nothing in this file installs the kit before: its first installation is the boot's own.
  it('starts the kit in dark mode for a stored dark theme', () => {
    localStorage.setItem('app_theme', 'dark');
    createMainApp();
    expect(Dark.isActive).toBe(true);
    expect(document.body.classList).toContain('body--dark');
  });
});

describe('input blocks', () => {
  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'f12', ctrlKey: true }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'c', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'J', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'F5' }, false],
    [{ key: 'q', ctrlKey: true }, false],
  ])('%j is blocked: %s', (init, blocked) => {
    expect(isBlockedKey({ ctrlKey: false, shiftKey: false, ...init })).toBe(blocked);
  });

  it('cancels the context menu and stops blocked keys before page handlers see them', () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    installInputBlocks(window);
    const seen: string[] = [];
    target.addEventListener('keydown', (e) => seen.push((e as KeyboardEvent).key));
    const f12 = new KeyboardEvent('keydown', { key: 'F12', bubbles: true, cancelable: true });
    const plain = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(f12);
    target.dispatchEvent(plain);
    target.dispatchEvent(menu);
    expect([f12.defaultPrevented, plain.defaultPrevented, menu.defaultPrevented]).toEqual([true, false, true]);
    expect(seen).toEqual(['a']);
    target.remove();
  });
});
