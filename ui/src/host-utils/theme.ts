// Three colour themes. The global sheet holds one block of custom properties per theme, picked by
// the root's data-theme attribute; the kit's brand colours are then copied from those properties.
import { Dark, setCssVar } from 'quasar';
import { storageKeys } from '@/utils/storage-keys';

export type ThemeId = 'light' | 'dark' | 'gray';
export const THEMES: readonly ThemeId[] = ['light', 'dark', 'gray'];
export const THEME_CHANGE_EVENT = 'app-theme-change';

export interface ThemeChangeDetail {
  theme: ThemeId;
}

export function getStoredTheme(): ThemeId {
  const v = localStorage.getItem(storageKeys.THEME_KEY);
  return v === 'dark' || v === 'gray' ? v : 'light';
}

// kit brand colour <- theme property
const BRAND_SOURCES: ReadonlyArray<readonly [string, string]> = [
  ['primary', '--color-primary'],
  ['secondary', '--color-accent'],
  ['accent', '--color-accent'],
  ['info', '--color-accent'],
  ['positive', '--color-success'],
  ['negative', '--color-danger'],
  ['warning', '--color-warning'],
  ['dark', '--color-bg-elevated'],
];

export function applyTheme(theme: ThemeId): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  localStorage.setItem(storageKeys.THEME_KEY, theme);
  Dark.set(theme === 'dark' || theme === 'gray');
  afterStyleSheets(() => {
    const style = getComputedStyle(root);
    for (const [brand, property] of BRAND_SOURCES) {
      const value = style.getPropertyValue(property).trim();
      if (value) setCssVar(brand, value);
    }
    document.dispatchEvent(new CustomEvent<ThemeChangeDetail>(THEME_CHANGE_EVENT, { detail: { theme } }));
  });
}

// After the current task, so that the new property values are in effect. The boot runs before the
// entry page's linked style sheets have loaded, when the theme's properties still read empty, so
// until the page's load event the colours wait for it.
function afterStyleSheets(run: () => void): void {
  if (document.readyState === 'complete') setTimeout(run, 0);
  else window.addEventListener('load', () => setTimeout(run, 0), { once: true });
}

export function initTheme(): void {
  applyTheme(getStoredTheme());
}
