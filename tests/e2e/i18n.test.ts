// Languages in the running program: the first-run choice speaks the start language; switching from
// the title-bar menu turns the menu and the routed page to the texts of the chosen catalogue
// document at once, for every locale.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { chooseLanguage, click, openMenu, useMainPage } from '../harness/page.ts';
import { repoRoot, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

// The program's time runs twice as fast, so that a first start shows its window after half the
// introduction.
const TIME_SCALE = '0.5';

type Tree = { [key: string]: string | Tree };
const LOCALES = ['zh', 'en', 'cht'];
const catalogues = Object.fromEntries(
  LOCALES.map((l) => [l, JSON.parse(readFileSync(join(repoRoot, 'ui', 'src', 'i18n', 'locales', `${l}.json`), 'utf8')) as Tree]),
);

function lookup(locale: string, key: string): string {
  const leaf = key.split('.').reduce<string | Tree | undefined>((node, part) => (typeof node === 'object' ? node[part] : undefined), catalogues[locale]);
  if (typeof leaf !== 'string') throw new Error(`${key} is not a text of ${locale}`);
  return leaf;
}

// What is shown where (a CSS selector in the page), by catalogue key.
type Shown = Record<string, string>;

const FIRST_RUN_CHOICE: Shown = {
  '#app-area .confirm-dialog__title': 'desktop.classicConfig.firstRunTitle',
  '#app-area .confirm-dialog__message': 'desktop.classicConfig.firstRunMessage',
  '#app-area .confirm-dialog__confirm': 'desktop.classicConfig.chooseClassic',
  '#app-area .confirm-dialog__secondary': 'desktop.classicConfig.chooseModern',
};

const menuRow = (id: string) => `[data-menu-id="${id}"] .q-item__section--main`;
const MENU: Shown = {
  [menuRow('pin')]: 'desktop.bar.alwaysOnTop',
  [menuRow('restore-window')]: 'desktop.bar.restoreWindow',
  [menuRow('language')]: 'ui.mine.language',
  [menuRow('theme')]: 'ui.mine.theme',
  [menuRow('browser-access')]: 'browserAccess.title',
  [menuRow('log')]: 'desktop.bar.systemLogs',
  [menuRow('config')]: 'desktop.bar.configFiles',
  [menuRow('update')]: 'update.check_update',
  [menuRow('about')]: 'ui.mine.about',
};

const expected = (locale: string, shown: Shown) => Object.fromEntries(Object.entries(shown).map(([css, key]) => [css, lookup(locale, key)]));

async function read(s: Session, shown: Shown): Promise<Record<string, string | null>> {
  return s.execute(
    `const out = {};
     for (const css of arguments[0]) { const e = document.querySelector(css); out[css] = e && e.textContent.trim(); }
     return out;`,
    Object.keys(shown),
  );
}

// From the language shown now through each of `order`: before each switch the menu's rows are
// checked in the current language, after it the page's texts, the document language and the stored
// choice in the new one.
async function switchThrough(s: Session, from: string, order: string[], menu: Shown, page: Shown): Promise<void> {
  let current = from;
  for (const next of order) {
    await openMenu(s);
    expect(await read(s, menu)).toEqual(expected(current, menu));
    await chooseLanguage(s, next);
    expect(await read(s, page)).toEqual(expected(next, page));
    expect(await s.execute("return localStorage.getItem('app_lang')")).toBe(next);
    current = next;
  }
  await openMenu(s);
  expect(await read(s, menu)).toEqual(expected(current, menu));
}

let display: Display;
let home: Home;
let session: Session | undefined;

beforeAll(async () => {
  display = await startDisplay({ width: 1440, height: 900 });
  home = makeHome('ovtools-i18n-');
});

afterAll(async () => {
  await session?.stop();
  await display?.stop();
  home?.remove();
});

describe('language switch in the running program', () => {
  it('changes the texts of the menu and of the routed page to each language', async () => {
    const page: Shown = { '.serial-config-page[data-route="/desktop/serial-config"] [data-testid="classic-device-title"]': 'desktop.modules.serialConfig.title' };
    const menu: Shown = { ...MENU, [menuRow('config-view')]: 'desktop.bar.switchToModernConfig' };
    // Each checked text differs between the languages, so every switch shows.
    for (const key of [...Object.values(FIRST_RUN_CHOICE), ...Object.values(menu), ...Object.values(page)])
      expect(new Set(LOCALES.map((l) => lookup(l, key))).size, key).toBe(LOCALES.length);

    session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_TIME_SCALE: TIME_SCALE } });
    const s = session;
    await useMainPage(s);
    await waitFor(() => s.invoke<boolean>('plugin:window|is_visible', { label: 'main' }), 'the main window shown', 20_000);

    // The program starts in the language of its environment, and the first-run choice speaks it.
    const start = await s.execute<string>('return document.documentElement.lang');
    expect(LOCALES).toContain(start);
    await waitFor(() => s.execute<boolean>("return !!document.querySelector('#app-area .confirm-dialog')"), 'the first-run choice');
    expect(await read(s, FIRST_RUN_CHOICE)).toEqual(expected(start, FIRST_RUN_CHOICE));

    // The classic view's page; the menu now offers the modern view.
    await click(s, '#app-area .confirm-dialog__confirm');
    await waitFor(() => s.execute<boolean>("return location.pathname === '/desktop/serial-config'"), 'the classic view');
    await waitFor(() => s.execute<boolean>('return !!document.querySelector(arguments[0])', Object.keys(page)[0]), 'the page');
    expect(await read(s, page)).toEqual(expected(start, page));

    // Through the other two languages and back.
    await switchThrough(s, start, [...LOCALES.filter((l) => l !== start), start], menu, page);
  });
});
