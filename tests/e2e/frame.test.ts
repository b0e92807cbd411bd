// The front-end frame in the real window: splash and start delay, window size restore and
// centring, the title bar's window buttons, the menu (language, theme, folders, About) and a
// Chinese screenshot without missing glyphs; a start in the dark theme, nested routes loaded
// directly (also in browser mode), the title bar under real pointer input and the locked tooltip.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { ovtoolsBinary, repoRoot, start, waitFor } from '../harness/proc.ts';
import { chooseLanguage, click, openMenu, reloadPage, switchBrowserAccess, text, useMainPage } from '../harness/page.ts';
import { chromium } from 'playwright-core';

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
    // The long first-start delay (3.5 s from the load event) must not have run: visible before it
    // could have ended. The sizing and showing after the short delay are a dozen calls to the
    // host, which take seconds of their own on a loaded machine, so no margin is taken off.
    expect(shown.elapsed).toBeLessThan(3500);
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

    const cjkText = '.desktop-home__module[data-module="serialConfig"] .home-tile__title';
    await waitFor(() => js<boolean>(s, 'return !!document.querySelector(arguments[0])', cjkText), 'home page');
    expect(await js(s, 'return document.documentElement.lang')).toBe('zh');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'frame-home-zh.png'), await s.screenshot());
    // What the screen shows of the window, not the page's own snapshot: a compositor that redraws
    // only what last changed leaves the rest of the window black on this display.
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

  it('a later start without the driver shows the whole page on the screen, not only what last changed', async () => {
    // Started as a user starts it: the driver's session changes how the engine paints.
    const app = start(ovtoolsBinary(), [], { env: { ...process.env, ...display.env, ...profile.env, DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/ovtools-test-system-bus', OVTOOLS_UPDATER_ENDPOINT: 'https://127.0.0.1:9/latest.json' } });
    try {
      // Searched again after an X error: the splash closing during the search's walk of the window
      // tree makes xdotool fail with BadWindow.
      const id = await waitFor(() => {
        if (app.proc.exitCode !== null || app.proc.signalCode !== null) throw new Error(`the program ended (${app.proc.exitCode ?? app.proc.signalCode})`);
        try {
          return xdotool('search', '--onlyvisible', '--name', '^OVTools$').trim().split('\n')[0] || undefined;
        } catch {
          return undefined;
        }
      }, 'the main window', 60_000).catch((e: Error) => {
        throw new Error(`${e.message}; the program wrote: ${app.output().slice(-2000) || 'nothing'}`);
      });
      const geometry = xdotool('getwindowgeometry', '--shell', id);
      const value = (k: string) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(geometry)?.[1]);
      const area = { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
      // The page animates its idle status line: once the whole window was painted, a later frame
      // (the screen changed) must still show all of it.
      let share = 0;
      let painted: Buffer | undefined;
      await waitFor(async () => {
        painted = screenShot(area, area);
        share = litShareOf(painted);
        return share > 0.9;
      }, 'the whole window painted on the screen', 20_000).catch(() => {
        throw new Error(`the screen shows only ${(share * 100).toFixed(1)}% of the window painted`);
      });
      const later = await waitFor(() => {
        const shot = screenShot(area, area);
        return shot.equals(painted!) ? undefined : shot;
      }, 'a later frame on the screen', 20_000);
      expect(litShareOf(later)).toBeGreaterThan(0.9);
    } finally {
      await app.stop();
    }
    // A start beside a full machine takes its time before the window maps.
  }, 120_000);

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
    await quit(s);
  });
});

// ---- real pointer input and window geometry ----

interface Point {
  x: number;
  y: number;
}
interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

// Drives the display's real pointer, so that the window manager sees the input as a user's.
const xdotool = (...args: string[]) => execFileSync('xdotool', args, { env: display.env }).toString();
const windowState = (s: Session, op: string) => s.invoke<boolean>(`plugin:window|${op}`, { label: 'main' });
const windowOrigin = (s: Session) => s.invoke<Point>('plugin:window|inner_position', { label: 'main' });
// The share of an area of the screen brighter than near-black.
// The pixels only (no time stamps), so that two shots compare equal when the screen did.
function screenShot(at: Point, size: { width: number; height: number }): Buffer {
  return execFileSync('import', ['-window', 'root', '-crop', `${size.width}x${size.height}+${at.x}+${at.y}`, 'ppm:-'], { env: display.env, maxBuffer: 64 << 20 });
}
function litShareOf(shot: Buffer): number {
  const mean = execFileSync('convert', ['ppm:-', '+repage', '-colorspace', 'Gray', '-threshold', '2%', '-format', '%[fx:mean]', 'info:'], { input: shot });
  return Number(mean.toString());
}

// Script text: the box of element `e`.
const BOX_OF_E = 'const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };';
const rectOf = (s: Session, css: string) => js<Rect | null>(s, `const e = document.querySelector(arguments[0]); if (!e) return null; ${BOX_OF_E}`, css);

// An element's box once it is shown at rest: no transition running, not moved, fully opaque
// (frames can be slow in this display, so a transition may take a while).
async function settledRect(s: Session, css: string): Promise<Rect> {
  return waitFor(
    () =>
      js<Rect | null>(
        s,
        `const e = document.querySelector(arguments[0]);
         if (!e || /-(enter|leave)-/.test(e.className)) return null;
         const st = getComputedStyle(e);
         if (st.transform !== 'none' || st.opacity !== '1') return null;
         ${BOX_OF_E}`,
        css,
      ),
    `${css} at rest`,
  );
}

// The middle of an element of the page, on the screen (the display has a scale factor of 1).
async function onScreen(s: Session, css: string): Promise<Point> {
  const [origin, rect] = await Promise.all([windowOrigin(s), waitFor(() => rectOf(s, css), css)]);
  return { x: Math.round(origin.x + (rect.left + rect.right) / 2), y: Math.round(origin.y + (rect.top + rect.bottom) / 2) };
}

async function doubleClickTitle(s: Session): Promise<void> {
  const p = await onScreen(s, '.bar-title');
  xdotool('mousemove', '--sync', String(p.x), String(p.y));
  xdotool('click', '--repeat', '2', '--delay', '120', '1');
}

type Monitor = { scaleFactor: number; workArea: { position: Point; size: { width: number; height: number } } };
const centred = (m: Monitor, width: number, height: number): Point => ({
  x: m.workArea.position.x + Math.floor((m.workArea.size.width - width) / 2),
  y: m.workArea.position.y + Math.floor((m.workArea.size.height - height) / 2),
});


// Waits until the page has started again: mounted root, on the given route. (A fresh page load
// and its start take many seconds on a loaded machine.)
async function appStarted(s: Session, path: string): Promise<void> {
  await waitFor(() => js<boolean>(s, "return !!document.querySelector('#app[data-rv-id=\"terminal.desktop\"] .bar-title') && location.pathname === arguments[0]", path), `the app at ${path}`, 30_000);
}

const kitLook = (s: Session) =>
  js<{ dark: boolean; primary: string; darkBrand: string }>(
    s,
    `const style = getComputedStyle(document.body);
     return { dark: document.body.classList.contains('body--dark'), primary: style.getPropertyValue('--q-primary').trim(), darkBrand: style.getPropertyValue('--q-dark').trim() };`,
  );
const DARK_LOOK = { dark: true, primary: '#0a84ff', darkBrand: '#2c2c2e' };

describe('frame after a restart in the dark theme', () => {
  let s: Session;

  it('puts the component kit in dark mode with the theme\'s brand colours, also after a reload', async () => {
    const first = await launch();
    await timeToVisible(first);
    await js(first, "localStorage.setItem('app_theme', 'dark'); localStorage.setItem('app_lang', 'en'); localStorage.setItem('desktop_classic_config_ui', '0');");
    await quit(first);

    s = await launch();
    await timeToVisible(s);
    expect(await waitFor(async () => ((await kitLook(s)).primary === DARK_LOOK.primary ? kitLook(s) : null), 'brand colours')).toEqual(DARK_LOOK);
    await openMenu(s);
    expect(await js(s, "return document.querySelector('.bar-menu__popup').classList.contains('q-menu--dark')")).toBe(true);
    mkdirSync(artifacts, { recursive: true });
    for (const locale of ['en', 'zh', 'cht']) {
      await chooseLanguage(s, locale);
      await openMenu(s);
      await settledRect(s, '.bar-menu__popup');
      writeFileSync(join(artifacts, `frame-dark-menu-${locale}.png`), await s.screenshot());
    }
    await chooseLanguage(s, 'en');

    await reloadPage(s);
    await appStarted(s, '/home');
    await waitFor(async () => (await kitLook(s)).primary === DARK_LOOK.primary, 'brand colours after the reload');
    expect(await kitLook(s)).toEqual(DARK_LOOK);
  });

  it('starts the app at nested routes loaded directly and reloaded', async () => {
    for (const path of ['/desktop/serial-config', '/desktop/toolbox/modbus-tcp', '/desktop/toolbox/gateway-load']) {
      await s.navigate(`ovtools://localhost${path}`);
      await appStarted(s, path);
    }
    await s.navigate('ovtools://localhost/desktop/toolbox/modbus-tcp');
    await appStarted(s, '/desktop/toolbox/modbus-tcp');
    await reloadPage(s);
    await appStarted(s, '/desktop/toolbox/modbus-tcp');
    expect(await text(s, '.module-page__title')).toBe('Modbus TCP Generator');
    expect(await kitLook(s)).toEqual(DARK_LOOK);
    writeFileSync(join(artifacts, 'frame-dark-modbus-tcp-en.png'), await s.screenshot());
  });

  it('starts the browser-mode page at nested routes of the browser service', async () => {
    const url = new URL((await switchBrowserAccess(s, true))!);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
    try {
      const page = await browser.newPage();
      for (const path of ['/desktop/serial-config', '/desktop/toolbox/modbus-tcp']) {
        const failed: string[] = [];
        page.on('response', (r) => {
          if (!r.ok()) failed.push(`${r.status()} ${r.url()}`);
        });
        await page.goto(`${url.origin}${path}${url.hash}`);
        await page.waitForFunction(() => (document.getElementById('app')?.textContent ?? '') !== '', undefined, { timeout: 10_000 });
        expect(failed, path).toEqual([]);
        page.removeAllListeners('response');
      }
    } finally {
      await browser.close();
      await switchBrowserAccess(s, false);
    }
  });

  it('centres the shown window on its new size after a reload with a too small stored size and after Restore Window, also from a maximised window', async () => {
    const monitor = await s.invoke<Monitor>('plugin:window|current_monitor', { label: 'main' });
    // The page sizes and places the window after its start delay, a dozen calls to the host that
    // take seconds on a loaded machine, and the window manager answers after that.
    const placed = async (width: number, height: number) => {
      const want = centred(monitor, width, height);
      let seen = '';
      await waitFor(async () => {
        const [inner, position] = await Promise.all([
          s.invoke<{ width: number; height: number }>('plugin:window|inner_size', { label: 'main' }),
          s.invoke<Point>('plugin:window|outer_position', { label: 'main' }),
        ]);
        seen = `${inner.width} x ${inner.height} at ${position.x}, ${position.y}, stored ${await js<string | null>(s, "return localStorage.getItem('desktop_window_size')")}`;
        return inner.width === width && inner.height === height && position.x === want.x && position.y === want.y;
      }, `a ${width} x ${height} window at ${want.x}, ${want.y}`, 30_000).catch((e: Error) => {
        throw new Error(`${e.message} (last seen: ${seen})`);
      });
    };
    // The page saves the size after every resize the window manager reports, and a report can
    // come in after the size was set: store once the page has saved the window's own size (the
    // reports are all in), then reload.
    const storeAndReload = async (size: { width: number; height: number }) => {
      await waitFor(async () => {
        const inner = await s.invoke<{ width: number; height: number }>('plugin:window|inner_size', { label: 'main' });
        const own = JSON.stringify({ width: inner.width / monitor.scaleFactor, height: inner.height / monitor.scaleFactor });
        return (await js<string | null>(s, "return localStorage.getItem('desktop_window_size')")) === own;
      }, "the window's own size stored");
      await js(s, "localStorage.setItem('desktop_window_size', arguments[0])", JSON.stringify(size));
      await reloadPage(s);
    };
    await storeAndReload({ width: 1300, height: 860 });
    await appStarted(s, '/desktop/toolbox/modbus-tcp');
    await placed(1300, 860);
    await storeAndReload({ width: 500, height: 400 });
    await appStarted(s, '/desktop/toolbox/modbus-tcp');
    await placed(960, 720);
    await openMenu(s);
    await click(s, '[data-menu-id="restore-window"]');
    await placed(1200, 820);
    // From a maximised window too: the sizing sends the unmaximise and its frame reads together.
    await click(s, '.bar-win__btn--maximize');
    await waitFor(() => s.invoke<boolean>('plugin:window|is_maximized', { label: 'main' }), 'maximised');
    await openMenu(s);
    await click(s, '[data-menu-id="restore-window"]');
    await placed(1200, 820);
  });

  it('a real double click on the title maximises and a second one restores; a press and move drags the window', async () => {
    await doubleClickTitle(s);
    await waitFor(() => windowState(s, 'is_maximized'), 'maximised by a double click');
    await doubleClickTitle(s);
    await waitFor(async () => !(await windowState(s, 'is_maximized')), 'restored by a second double click');

    // A single click leaves the window where it is and the pointer to the page.
    const before = await s.invoke<Point>('plugin:window|outer_position', { label: 'main' });
    const p = await onScreen(s, '.bar-title');
    xdotool('mousemove', '--sync', String(p.x), String(p.y));
    await js(s, "window.__titleClicked = false; document.querySelector('.bar-title').addEventListener('click', () => (window.__titleClicked = true), { once: true })");
    xdotool('click', '1');
    // A drag would have begun at the press; the page has the click after the release.
    await waitFor(() => js<boolean>(s, 'return window.__titleClicked'), 'the click at the page');
    expect(await s.invoke('plugin:window|outer_position', { label: 'main' })).toEqual(before);

    // The press is farther from the click than a double click may be apart, so that it starts a
    // drag however soon it follows.
    const from = { x: p.x + 30, y: p.y };
    xdotool('mousemove', '--sync', String(from.x), String(from.y));
    await js(s, "window.__titlePress = 0; document.querySelector('.bar-title').addEventListener('mousedown', (e) => (window.__titlePress = e.detail), { once: true })");
    xdotool('mousedown', '1');
    expect(await waitFor(() => js<number>(s, 'return window.__titlePress'), 'the press at the page')).toBe(1);
    // Away from the screen's edges, where the window manager would hold the window back.
    for (let i = 1; i <= 10; i++) {
      xdotool('mousemove', '--sync', String(from.x - 6 * i), String(from.y - 2 * i));
    }
    // The page starts the window manager's move once it has seen the pointer go past its
    // threshold, and the move follows the pointer from then on (from the press): while the window
    // has not arrived, the pointer steps off its end and back, as a hand would.
    const end = { x: from.x - 60, y: from.y - 20 };
    await waitFor(async () => {
      const after = await s.invoke<Point>('plugin:window|outer_position', { label: 'main' });
      if (after.x === before.x - 60 && after.y === before.y - 20) return true;
      xdotool('mousemove', '--sync', String(end.x + 1), String(end.y));
      xdotool('mousemove', '--sync', String(end.x), String(end.y));
      return false;
    }, 'the window dragged by 60 px left and 20 px up');
    xdotool('mouseup', '1');
    expect(await s.invoke('plugin:window|outer_position', { label: 'main' })).toEqual({ x: before.x - 60, y: before.y - 20 });
  });

  it('shows the locked tooltip bold, 12 px and at most 360 px wide, just below its button', async () => {
    await openMenu(s);
    await click(s, '[data-menu-id="about"]');
    await waitFor(() => js<boolean>(s, "return document.querySelector('.bar-menu__home').disabled === true"), 'the locked home button');
    const p = await onScreen(s, '.bar-menu__home');
    xdotool('mousemove', '--sync', String(p.x + 1), String(p.y));
    xdotool('mousemove', '--sync', String(p.x), String(p.y));
    const tip = await settledRect(s, '.bar-menu__locked-tip');
    const button = (await rectOf(s, '.bar-menu__home'))!;
    writeFileSync(join(artifacts, 'frame-dark-locked-tip-en.png'), await s.screenshot());
    const style = await js<{ size: string; weight: string; maxWidth: string }>(
      s,
      "const st = getComputedStyle(document.querySelector('.bar-menu__locked-tip')); return { size: st.fontSize, weight: st.fontWeight, maxWidth: st.maxWidth };",
    );
    expect(style).toEqual({ size: '12px', weight: '700', maxWidth: '360px' });
    expect(tip.width).toBeLessThanOrEqual(360);
    expect(tip.top - button.bottom).toBeGreaterThanOrEqual(0);
    expect(tip.top - button.bottom).toBeLessThanOrEqual(16);
    expect(tip.left).toBeLessThanOrEqual(button.right);
    expect(tip.right).toBeGreaterThanOrEqual(button.left);
    await quit(s);
  });
});
