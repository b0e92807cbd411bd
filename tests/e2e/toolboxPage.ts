// The toolbox tools in the running program, driven over WebDriver: a session past the first-run
// choice, opening a tool's own route, typing into its fields, and screenshots of it in every
// language, light and dark.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { chooseLanguage, click, find, openMenu, useMainPage } from '../harness/page.ts';
import { repoRoot, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const artifacts = resolve(repoRoot, 'tests', '.artifacts');

export interface ToolboxRig {
  s: Session;
  // The environment that reaches the rig's X display.
  env: NodeJS.ProcessEnv;
  stop(): Promise<void>;
}

// The program's time runs twice as fast: the first start's introduction before the window shows,
// the engine's and the gateway console's waits and the toasts' stay are halved.
export const TIME_SCALE = 0.5;

/** The main window on the home page, in English, with the first-start choice made; `env` adds to
 * the program's environment. */
export async function startToolboxSession(homePrefix: string, env: Record<string, string> = {}): Promise<ToolboxRig> {
  const display: Display = await startDisplay({ width: 1440, height: 900 });
  const home: Home = makeHome(homePrefix);
  const s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_TIME_SCALE: String(TIME_SCALE), ...env } });
  const js = <T>(body: string) => s.execute<T>(body);
  await useMainPage(s);
  await waitFor(() => s.invoke<boolean>('plugin:window|is_visible', { label: 'main' }), 'the main window shown', 20_000);
  // The first start ends with its marker stored; only then do later page loads skip the choice.
  await waitFor(() => js<string | null>("return localStorage.getItem('startup_animation_done')"), 'the first-start marker', 20_000);
  await waitFor(() => js<boolean>("return !!document.querySelector('#app-area .confirm-dialog')"), 'the first-run choice');
  await click(s, '#app-area .confirm-dialog__secondary');
  await waitFor(() => js<boolean>("return location.pathname === '/home'"), 'the home route');
  await js('localStorage.setItem("app_lang", "en"); localStorage.setItem("desktop_window_size", JSON.stringify({ width: 1280, height: 860 }));');
  return {
    s,
    env: display.env,
    async stop() {
      await s.stop();
      await display.stop();
      home.remove();
    },
  };
}

/** Opens a route in a fresh page load and waits for the tool's page title. */
export async function openTool(s: Session, path: string, title: string): Promise<void> {
  const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);
  await s.navigate(`ovtools://localhost${path}`);
  await waitFor(() => js<boolean>('return location.pathname + location.search === arguments[0]', path), `the route ${path}`);
  await waitFor(async () => (await js<string | null>("const e = document.querySelector('.toolbox-page__title'); return e && e.textContent.trim()")) === title, `the title ${title}`);
}

/** Empties the field the way the page sees an edit (the driver's own clear leaves the kit's model as
 * it was), then types the text key by key. */
export async function typeInto(s: Session, css: string, value: string): Promise<void> {
  const id = await find(s, css);
  await s.execute("const e = document.querySelector(arguments[0]); e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true }));", css);
  if (value !== '') await s.request('POST', `/element/${id}/value`, { text: value });
}

// Through the title-bar menu, so the tool keeps what it shows.
export async function chooseTheme(s: Session, theme: string): Promise<void> {
  await openMenu(s);
  await click(s, '[data-menu-id="theme"]');
  await click(s, `.bar-submenu__item[data-theme-id="${theme}"]`);
  await waitFor(() => s.execute<boolean>("return document.body.classList.contains('body--dark') === (arguments[0] === 'dark')", theme), `the ${theme} theme`);
}

// The menu may still be leaving, or be open again after its last click: wait until none is on
// screen, closing one that stays.
export async function menusClosed(s: Session): Promise<void> {
  await waitFor(async () => {
    if (!(await s.execute<boolean>("return !!document.querySelector('.bar-menu__popup, .q-menu')"))) return true;
    await s.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    return false;
  }, 'the menus to close');
}

/** One screenshot as "toolbox-<name>.png" in tests/.artifacts, as the page is. */
export async function screenshot(s: Session, name: string): Promise<void> {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `toolbox-${name}.png`), await s.screenshot());
}

/** "toolbox-<name>-<lang>-<theme>.png" in tests/.artifacts: English and Traditional Chinese dark,
 * Chinese light; then back to English in the light theme. Each goes through the title-bar menu,
 * in an order that switches as little as it can. */
export async function screenshots(s: Session, name: string): Promise<void> {
  mkdirSync(artifacts, { recursive: true });
  for (const [theme, lang] of [
    ['dark', 'en'],
    ['dark', 'cht'],
    ['light', 'zh'],
  ] as const) {
    await showIn(s, theme, lang);
    writeFileSync(join(artifacts, `toolbox-${name}-${lang}-${theme}.png`), await s.screenshot());
  }
  await showIn(s, 'light', 'en');
}

// The page in this theme and language, each switched only if it is not so already, no menu open.
async function showIn(s: Session, theme: string, lang: string): Promise<void> {
  if (!(await s.execute<boolean>("return document.body.classList.contains('body--dark') === (arguments[0] === 'dark')", theme))) await chooseTheme(s, theme);
  if (!(await s.execute<boolean>('return document.documentElement.lang === arguments[0]', lang))) {
    await openMenu(s);
    await chooseLanguage(s, lang);
  }
  await menusClosed(s);
}
