// Helpers for the program's main-window page in a WebDriver session: find it among the windows,
// find and click elements, read texts, and work the title-bar menu.
import type { Session } from './webdriver.ts';
import { waitFor } from './proc.ts';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Switches the session to the main window's page (not the splash) and returns its handle.
export async function useMainPage(s: Session): Promise<string> {
  return waitFor(async () => {
    const handles = await s.request<string[]>('GET', '/window/handles');
    for (const h of handles) {
      await s.request('POST', '/window', { handle: h });
      const path = await s.execute<string>('return location.pathname');
      if (!path.includes('waiting')) return h;
    }
    return undefined;
  }, 'the main window page');
}

// Loads the page again through the driver, which answers once the new page has loaded; a script's
// `location.reload()` would let the next command still find the old page.
export async function reloadPage(s: Session): Promise<void> {
  await s.request('POST', '/refresh', {});
}

export async function find(s: Session, css: string): Promise<string> {
  const el = await waitFor(() => s.request<Record<string, string>>('POST', '/element', { using: 'css selector', value: css }), css);
  return el[ELEMENT];
}

// Script body: what still moves element `e` (with `subtree`, anything in it; with `faded`, a fade
// counts too), or null once it is at rest: no transition or animation of finite length still
// moving it or an ancestor, and no enter or leave class of a transition still holding one of them
// away from its place. The driver aims its click at where the element is when asked and the page
// hit-tests a moment later, and a transition's start waits for the next painted frame, which takes
// seconds on a loaded machine: a page still coming in takes the click somewhere else. (A fade
// alone moves nothing: a click reaches a transparent element.)
const MOVING = `const moves = (n) => n === e || n.contains(e) || (subtree && e.contains(n));
const describe = (n) => n.tagName.toLowerCase() + '.' + (n.getAttribute('class') || '').trim().split(/\\s+/).join('.');
const GEOMETRY = /^(transform|translate|scale|rotate|top|left|right|bottom|inset|margin|width|height|all)/;
const counts = (property) => GEOMETRY.test(property) || (faded && /^(opacity|filter|visibility)/.test(property));
const held = (n) => {
  if (!/-(enter|leave)-(from|active|to)\\b/.test(n.getAttribute('class') || '')) return false;
  const st = getComputedStyle(n);
  return st.transform !== 'none' || (faded && st.opacity !== '1');
};
for (let n = e; n; n = n.parentElement) if (held(n)) return describe(n);
const inside = subtree ? [...e.querySelectorAll('[class*="-enter-"], [class*="-leave-"]')].find(held) : null;
if (inside) return describe(inside);
const running = document.getAnimations().find((a) => {
  const effect = a.effect;
  const target = effect && effect.target;
  if (!target || effect.pseudoElement || !moves(target)) return false;
  if (!(a.pending || a.playState === 'running') || effect.getComputedTiming().endTime === Infinity) return false;
  const properties = a.transitionProperty ? [a.transitionProperty] : effect.getKeyframes().flatMap((k) => Object.keys(k));
  return properties.some(counts);
});
return running ? (running.transitionProperty || running.animationName || 'animation') + ' on ' + describe(running.effect.target) : null;`;

// Whether the page's own window is on screen (a window the page may not ask counts as shown).
const shown = (s: Session) =>
  s.executeAsync<boolean>(`const done = arguments[arguments.length - 1];
    const shell = window.__OVTOOLS_INTERNALS__;
    if (!shell) return done(true);
    shell.invoke('plugin:window|is_visible', { label: shell.label }).then((v) => done(v === true), () => done(true));`);

/** Waits until the element is at rest (see above): `subtree` includes everything inside it,
 * `faded` waits for fades as well (for a screenshot). */
export async function atRest(s: Session, css: string, opts: { subtree?: boolean; faded?: boolean } = {}): Promise<void> {
  let moving: string | null = null;
  await waitFor(async () => {
    if (!(await shown(s))) {
      moving = 'its window, not shown yet';
      return false;
    }
    moving = await s.execute<string | null>(
      `const e = document.querySelector(arguments[0]); const subtree = arguments[1]; const faded = arguments[2]; if (!e) return null; ${MOVING}`,
      css,
      opts.subtree ?? false,
      opts.faded ?? false,
    );
    return moving === null;
  }, `${css} at rest`, 30_000).catch((e: Error) => {
    throw new Error(`${e.message} (still moving: ${moving})`);
  });
}

export async function click(s: Session, css: string): Promise<void> {
  const id = await find(s, css);
  await atRest(s, css);
  await s.request('POST', `/element/${id}/click`, {});
}

export async function text(s: Session, css: string): Promise<string> {
  return waitFor(() => s.execute<string | null>('const e = document.querySelector(arguments[0]); return e && e.textContent', css), css);
}

export async function openMenu(s: Session): Promise<void> {
  await click(s, '.bar-menu__open');
  await find(s, '[data-menu-id="about"]');
}

// Chooses a language from the title-bar menu (which must be open) and waits for the document to
// speak it.
export async function chooseLanguage(s: Session, locale: string): Promise<void> {
  await click(s, '[data-menu-id="language"]');
  await click(s, `.bar-submenu__item[data-locale="${locale}"]`);
  await waitFor(() => s.execute<boolean>('return document.documentElement.lang === arguments[0]', locale), `language ${locale}`);
}

// Switches browser access on or off in its title-bar dialog and returns the shown address (null
// when off). The dialog is closed again afterwards.
export async function switchBrowserAccess(s: Session, on: boolean): Promise<string | null> {
  await openMenu(s);
  await click(s, '[data-menu-id="browser-access"]');
  await find(s, '.browser-access__switch');
  const isOn = () => s.execute<boolean>("return document.querySelector('.browser-access__switch')?.getAttribute('aria-checked') === 'true'");
  if ((await isOn()) !== on) await click(s, '.browser-access__switch');
  await waitFor(async () => (await isOn()) === on && (await s.execute<boolean>("return !document.querySelector('.browser-access__switch[aria-disabled=\"true\"]')")), `browser access ${on ? 'on' : 'off'}`);
  const url = on ? await text(s, '.browser-access__url') : null;
  await click(s, '.browser-access__close');
  await waitFor(() => s.execute<boolean>("return !document.querySelector('.browser-access')"), 'the browser access dialog closed');
  return url;
}
