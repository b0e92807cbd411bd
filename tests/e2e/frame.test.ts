// The front-end frame in the real window: splash and start delay, window size restore and
// centring, the title bar's window buttons, the menu (language, theme, folders, About) and a
// Chinese screenshot without missing glyphs.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { repoRoot, sleep, waitFor } from '../harness/proc.ts';
import { chooseLanguage, click, openMenu, text, useMainPage } from '../harness/page.ts';

const SCREEN = { width: 1440, height: 900 };

interface Profile {
  dir: string;
  env: NodeJS.ProcessEnv;
  opened: string;
}

// A private home with XDG folders, and a stand-in file manager that records what it was asked to
// open (the default handler of directories, found through mimeapps.list).
function makeProfile(): Profile {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-frame-'));
  const env = {
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
  };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  // The configuration folder must exist for "Config Files" to open it.
  mkdirSync(join(env.XDG_CONFIG_HOME, 'com.ov.ovtools'), { recursive: true });
  const opened = join(dir, 'opened.txt');
  const recorder = join(dir, 'record-open');
  writeFileSync(recorder, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${opened}'; done\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(
    join(env.XDG_DATA_HOME, 'applications', 'ovtools-test-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test files\nExec=${recorder} %U\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ninode/directory=ovtools-test-files.desktop\n');
  return { dir, env, opened };
}

// ---- page helpers ----

const js = <T>(s: Session, body: string, ...args: unknown[]) => s.execute<T>(body, ...args);
const visible = (s: Session, label: string) => s.invoke<boolean>('plugin:window|is_visible', { label });

// Milliseconds from the page's load event to the moment the main window is seen visible, measured
// in the page; `hiddenAtFirstLook` says whether it was still hidden at the first look.
async function timeToVisible(s: Session): Promise<{ elapsed: number; hiddenAtFirstLook: boolean }> {
  return s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const load = performance.getEntriesByType('navigation')[0].loadEventStart;
    let first = true;
    const look = () => window.__OVTOOLS_INTERNALS__.invoke('plugin:window|is_visible', { label: 'main' }).then((v) => {
      const elapsed = performance.now() - load;
      if (v) done({ elapsed, hiddenAtFirstLook: !first });
      else { first = false; setTimeout(look, 20); }
    }, () => setTimeout(look, 20));
    look();`);
}

// ---- the run ----

let display: Display;
let profile: Profile;
const sessions: Session[] = [];
const artifacts = resolve(repoRoot, 'tests', '.artifacts');

async function launch(): Promise<Session> {
  const s = await startSession({ env: { ...display.env, ...profile.env } });
  sessions.push(s);
  await useMainPage(s);
  return s;
}

// The next start must find what this run stored.
async function quit(s: Session): Promise<void> {
  await s.stop({ keepData: true });
  sessions.splice(sessions.indexOf(s), 1);
}

beforeAll(async () => {
  display = await startDisplay(SCREEN);
  profile = makeProfile();
});

afterAll(async () => {
  for (const s of sessions) await s.stop();
  await display?.stop();
  if (profile) rmSync(profile.dir, { recursive: true, force: true });
});

describe('frame in the main window', () => {
  it('first start: splash, then main after the long delay, showing the choice and no page', async () => {
    const s = await launch();
    expect(await js(s, "return localStorage.getItem('startup_animation_done')")).toBeNull();
    const shown = await timeToVisible(s);
    expect(shown.elapsed).toBeGreaterThanOrEqual(3400);
    expect(await visible(s, 'waiting_window').catch(() => false)).toBe(false);
    await waitFor(() => js<string | null>(s, "return localStorage.getItem('startup_animation_done')"), 'first-start marker');
    expect(await js(s, "return !!document.querySelector('#app-area .confirm-dialog')")).toBe(true);
    expect(await js(s, "return !!document.querySelector('#app-area .unavailable-page')")).toBe(false);
    await click(s, '.confirm-dialog__secondary');
    await waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'home route');
    expect(await js(s, "return localStorage.getItem('desktop_classic_config_ui')")).toBe('0');
    // Prepare the next start: a stored size to restore, and Chinese texts.
    await js(s, "localStorage.setItem('desktop_window_size', JSON.stringify({ width: 1000, height: 760 })); localStorage.setItem('app_lang', 'zh');");
    await quit(s);
  });

  it('later start: main soon after load, its stored size restored and centred, Chinese without missing glyphs', async () => {
    const s = await launch();
    const shown = await timeToVisible(s);
    // The long first-start delay must not have run: visible well before it could have ended.
    expect(shown.elapsed).toBeLessThan(3000);
    const [inner, position, monitor] = await Promise.all([
      s.invoke<{ width: number; height: number }>('plugin:window|inner_size', { label: 'main' }),
      s.invoke<{ x: number; y: number }>('plugin:window|outer_position', { label: 'main' }),
      s.invoke<{ workArea: { position: { x: number; y: number }; size: { width: number; height: number } } }>('plugin:window|current_monitor', { label: 'main' }),
    ]);
    expect(inner).toEqual({ width: 1000, height: 760 });
    const area = monitor.workArea;
    expect(position).toEqual({
      x: area.position.x + Math.floor((area.size.width - 1000) / 2),
      y: area.position.y + Math.floor((area.size.height - 760) / 2),
    });
    expect(await js(s, "return !!document.querySelector('#app-area .confirm-dialog')")).toBe(false);

    const cjkText = '.desktop-home__module[data-module="serialConfig"] .desktop-home__module-title';
    await waitFor(() => js<boolean>(s, 'return !!document.querySelector(arguments[0])', cjkText), 'home page');
    expect(await js(s, 'return document.documentElement.lang')).toBe('zh');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'frame-home-zh.png'), await s.screenshot());
    // Two different Han characters drawn with the page's font must differ (missing glyphs all
    // draw as the same box), and each takes a full em.
    const glyphs = await js<{ same: boolean; width: number; size: number }>(
      s,
      `const el = document.querySelector(arguments[0]);
       const style = getComputedStyle(el);
       const c = document.createElement('canvas'); c.width = 80; c.height = 80;
       const ctx = c.getContext('2d');
       const size = 48;
       ctx.font = size + 'px ' + style.fontFamily;
       const draw = (ch) => { ctx.clearRect(0, 0, 80, 80); ctx.fillText(ch, 8, 60); return Array.from(ctx.getImageData(0, 0, 80, 80).data).join(','); };
       return { same: draw('模') === draw('块'), width: ctx.measureText(el.textContent).width / el.textContent.length, size };`,
      cjkText,
    );
    expect(glyphs.same).toBe(false);
    expect(glyphs.width).toBeGreaterThan(glyphs.size * 0.9);
    expect(glyphs.width).toBeLessThan(glyphs.size * 1.1);

    // Language and theme from the menu.
    await openMenu(s);
    await chooseLanguage(s, 'en');
    expect(await js(s, "return localStorage.getItem('app_lang')")).toBe('en');
    await openMenu(s);
    await click(s, '[data-menu-id="theme"]');
    await click(s, '.bar-submenu__item[data-theme-id="dark"]');
    await waitFor(() => js<boolean>(s, "return document.documentElement.dataset.theme === 'dark'"), 'dark theme');
    expect(await js(s, "return localStorage.getItem('app_theme')")).toBe('dark');

    // The log and configuration folders open in the default file manager.
    const logDir = await s.invoke<string>('get_log_dir');
    const configDir = await s.invoke<string>('get_config_dir');
    await openMenu(s);
    await click(s, '[data-menu-id="log"]');
    await openMenu(s);
    await click(s, '[data-menu-id="config"]');
    const opened = await waitFor(() => (existsSync(profile.opened) && readFileSync(profile.opened, 'utf8').split('\n').filter(Boolean).length >= 2 ? readFileSync(profile.opened, 'utf8') : ''), 'folders opened');
    const paths = opened
      .split('\n')
      .filter(Boolean)
      .map((l) => decodeURIComponent(l.replace(/^file:\/\//, '')).replace(/\/$/, ''));
    expect(paths).toEqual([logDir.replace(/\/$/, ''), configDir.replace(/\/$/, '')]);

    // About shows the application's version.
    const version = await s.invoke<string>('plugin:app|version');
    await openMenu(s);
    await click(s, '[data-menu-id="about"]');
    expect(await text(s, '.about-card__version')).toBe(`Version\u00a0${version}`);

    await js(s, "localStorage.setItem('desktop_window_size', JSON.stringify({ width: 3000, height: 2000 }))");
    await quit(s);
  });

  it('a stored size larger than the work area is clamped to it; the title-bar buttons act on the window', async () => {
    const s = await launch();
    await timeToVisible(s);
    const monitor = await s.invoke<{ scaleFactor: number; workArea: { position: { x: number; y: number }; size: { width: number; height: number } } }>('plugin:window|current_monitor', { label: 'main' });
    const inner = await s.invoke<{ width: number; height: number }>('plugin:window|inner_size', { label: 'main' });
    expect(inner).toEqual(monitor.workArea.size);
    expect(await s.invoke('plugin:window|outer_position', { label: 'main' })).toEqual(monitor.workArea.position);

    const state = (op: string) => s.invoke<boolean>(`plugin:window|${op}`, { label: 'main' });
    await click(s, '.bar-win__btn--maximize');
    await waitFor(() => state('is_maximized'), 'maximised');
    await click(s, '.bar-win__btn--maximize');
    await waitFor(async () => !(await state('is_maximized')), 'restored');
    // An iconified window draws no more frames, and the driver's own click may wait for one that
    // never comes: minimise and close are clicked by script, after the script has returned.
    const clickLater = (css: string) => js(s, 'setTimeout(() => document.querySelector(arguments[0]).click(), 0)', css);
    await clickLater('.bar-win__btn--minimize');
    await waitFor(() => state('is_minimized'), 'minimised');
    // The driver may report the page's end as an error: the program's end below is what counts.
    await clickLater('.bar-win__btn--close').catch(() => undefined);
    await waitFor(async () => {
      try {
        const handles = await s.request<string[]>('GET', '/window/handles');
        return handles.length === 0;
      } catch {
        return true;
      }
    }, 'the program to end');
    await sleep(100);
  });
});
