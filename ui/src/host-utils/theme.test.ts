import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dark } from 'quasar';
import { loadSheet } from '@/test-support/sources';
import { applyTheme, getStoredTheme, initTheme, THEME_CHANGE_EVENT } from './theme';

beforeAll(() => loadSheet('styles/theme.css'));
beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const brand = (name: string) => document.body.style.getPropertyValue(`--q-${name}`);

describe('stored theme', () => {
  it.each([
    [null, 'light'],
    ['dark', 'dark'],
    ['gray', 'gray'],
    ['Dark', 'light'],
    ['blue', 'light'],
  ])('%j gives %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('app_theme', stored);
    expect(getStoredTheme()).toBe(expected);
  });
});

describe('applyTheme', () => {
  it.each([
    // theme, kit dark mode, primary, dark brand colour, negative
    ['dark', true, '#0a84ff', '#2c2c2e', '#ff453a'],
    ['gray', true, '#007aff', '#3a3d4c', '#ff453a'],
    ['light', false, '#007aff', '#fff', '#ff3b30'],
  ] as const)('%s', (theme, dark, primary, darkBrand, negative) => {
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    document.addEventListener(THEME_CHANGE_EVENT, listener);
    applyTheme(theme);
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
    expect(localStorage.getItem('app_theme')).toBe(theme);
    expect(Dark.isActive).toBe(dark);
    expect(seen).toEqual([]); // brand colours and the event wait for the next task
    vi.runAllTimers();
    document.removeEventListener(THEME_CHANGE_EVENT, listener);
    expect([brand('primary'), brand('dark'), brand('negative')]).toEqual([primary, darkBrand, negative]);
    expect(brand('info')).toBe(brand('accent'));
    expect(seen).toEqual([{ theme }]);
  });

  it('reads the brand colours only once the page has loaded its style sheets', () => {
    const sheet = document.querySelector('style')!;
    sheet.remove();
    const readyState = vi.spyOn(document, 'readyState', 'get').mockReturnValue('interactive');
    try {
      document.body.style.removeProperty('--q-primary');
      applyTheme('dark');
      vi.runAllTimers();
      expect(brand('primary')).toBe('');
      document.head.appendChild(sheet);
      readyState.mockReturnValue('complete');
      window.dispatchEvent(new Event('load'));
      vi.runAllTimers();
      expect([brand('primary'), brand('dark')]).toEqual(['#0a84ff', '#2c2c2e']);
    } finally {
      readyState.mockRestore();
      if (!sheet.isConnected) document.head.appendChild(sheet);
    }
  });

  it('initTheme applies the stored theme', () => {
    localStorage.setItem('app_theme', 'gray');
    initTheme();
    expect(document.documentElement.getAttribute('data-theme')).toBe('gray');
  });
});
