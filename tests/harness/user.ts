/**
 * Acting on the page as a user does, rather than by script: a pointer press at the point of the
 * screen where an element shows (so whatever covers it takes the press, as it would a user's), the
 * mouse wheel turned over an element on the harness's X display (xdotool buttons 4 and 5, which the
 * engine scrolls as real wheel input), and keys typed to whatever holds the focus. The check
 * `assertOnScreenAndUncovered` fails when an element is outside the window or its scroll box, or
 * when something else is hit at its centre.
 *
 *   const u = user(session, display.env);
 *   await u.scrollIntoViewWithWheel('.config-layout__scroll', '[data-rv-id="lorawan.adr"]');
 *   await u.click('[data-rv-id="lorawan.adr"]');
 *   await u.press(KEY.Tab);
 *
 * A target is a CSS selector (its first match) or `{ css, index }` for the index-th match.
 */
import { execFileSync } from 'node:child_process';
import { waitFor } from './proc.ts';
import type { Session } from './webdriver.ts';

export type Target = string | { css: string; index?: number };

/** W3C WebDriver codes of the keys that type no character. */
export const KEY = {
  Tab: '\uE004',
  Enter: '\uE007',
  Escape: '\uE00C',
  Backspace: '\uE003',
  Delete: '\uE017',
  Shift: '\uE008',
  Control: '\uE009',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
} as const;

const describeTarget = (t: Target) => (typeof t === 'string' ? t : `${t.css} #${t.index ?? 0}`);
const parts = (t: Target) => (typeof t === 'string' ? { css: t, index: 0 } : { css: t.css, index: t.index ?? 0 });

// Script text for page scripts: `shownBox(n)`, the part of n's box that shows, cut to the viewport
// and to each ancestor that clips its overflow; `describeNode(n)`; `CONTROLS`, a selector of what a
// user can press or type into; `controlsUnder(e, extra)`, the shown controls (and matches of the
// `extra` selectors) outside e that its box overlaps, described.
export const PAGE_HELPERS = `
const shownBox = (n) => {
  const b = n.getBoundingClientRect();
  let r = { left: Math.max(b.left, 0), top: Math.max(b.top, 0), right: Math.min(b.right, innerWidth), bottom: Math.min(b.bottom, innerHeight) };
  for (let p = n.parentElement; p; p = p.parentElement) {
    const st = getComputedStyle(p);
    if (st.overflowX === 'visible' && st.overflowY === 'visible') continue;
    const c = p.getBoundingClientRect();
    r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
  }
  return r;
};
const describeNode = (n) => n ? n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + ((n.getAttribute('class') || '').trim() ? '.' + n.getAttribute('class').trim().split(/\\s+/).slice(0, 3).join('.') : '') + (n.dataset && n.dataset.testid ? '[data-testid=' + n.dataset.testid + ']' : '') : 'nothing';
const CONTROLS = 'button, input:not([type=hidden]), select, textarea, a[href], [role=tab], [role=button], [tabindex]:not([tabindex="-1"])';
const controlsUnder = (e, extra) => {
  const box = e.getBoundingClientRect();
  return [...document.querySelectorAll(CONTROLS + extra.map((c) => ', ' + c).join(''))].filter((n) => {
    if (e.contains(n) || n.contains(e) || n.getClientRects().length === 0 || getComputedStyle(n).visibility === 'hidden') return false;
    const r = shownBox(n);
    return r.right > r.left && r.bottom > r.top && r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top;
  }).map(describeNode);
};
`;

// Script text: `e` is the target (or null), from arguments[0] (selector) and arguments[1] (index).
const TARGET = 'const e = document.querySelectorAll(arguments[0])[arguments[1]] || null;';

// Script body: where `e` shows and what is hit at its centre. Its box is cut to the viewport and to
// every ancestor that clips its overflow, so a field scrolled out of its panel counts as not shown.
const PLACE = `${TARGET}${PAGE_HELPERS}
if (!e) return { found: false };
const describe = describeNode;
const r = e.getBoundingClientRect();
const box = shownBox(e);
const shown = box.right - box.left >= 1 && box.bottom - box.top >= 1;
const x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
const whole = r.width > 0 && r.height > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
const hit = shown ? document.elementFromPoint(x, y) : null;
return { found: true, shown, whole, x, y, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, hit: describe(hit), hitInside: !!hit && (hit === e || e.contains(hit)), self: describe(e) };`;

export interface Place {
  found: boolean;
  shown: boolean; // some of it is inside the window and its scroll boxes
  whole: boolean; // all of it is
  x: number; // centre of its shown part, in page pixels
  y: number;
  rect: { left: number; top: number; right: number; bottom: number };
  hit: string; // what the pointer hits at that centre
  hitInside: boolean; // the element itself or something inside it
  self: string;
}

export interface User {
  /** Where the element shows and what a press at its centre would reach. */
  place(target: Target): Promise<Place>;
  /** Waits (bounded) until the element is on screen and hit at its centre; throws naming what covers it. */
  assertOnScreenAndUncovered(target: Target, opts?: { whole?: boolean; timeoutMs?: number }): Promise<Place>;
  /** Moves the pointer to the centre of the element's shown part and presses the left button there. */
  click(target: Target): Promise<void>;
  /** Turns the wheel over the element: positive notches scroll down, negative up. */
  wheel(over: Target, notches: number): Promise<void>;
  /**
   * Turns the wheel over `over` until `target` shows whole and uncovered; fails once the wheel
   * moves nothing more (the fault of a panel that does not scroll) or after `maxNotches`.
   */
  scrollIntoViewWithWheel(over: Target, target: Target, opts?: { maxNotches?: number }): Promise<Place>;
  /** Types text (characters, or KEY codes) to whatever holds the focus. */
  type(text: string): Promise<void>;
  /** Presses keys together (e.g. KEY.Shift, KEY.Tab) and lets them go in reverse order. */
  press(...keys: string[]): Promise<void>;
  /** The element holding the focus, described. */
  focused(): Promise<string>;
  /**
   * The controls (buttons, fields, links, tabs, anything focusable) outside the element that its
   * box overlaps, described; with `also`, boxes of those selectors count as controls too.
   */
  controlsUnder(target: Target, also?: string[]): Promise<string[]>;
}

type Point = { x: number; y: number };

// Script text: `scrollState()`, the scroll position of every scrolled box on the page, to tell
// when a wheel turn has ended.
const SCROLL_STATE = `const scrollState = () => {
  const out = [document.scrollingElement ? document.scrollingElement.scrollTop : 0];
  for (const n of document.querySelectorAll('*')) if (n.scrollTop || n.scrollLeft) out.push(n.scrollTop, n.scrollLeft);
  return out.join(',');
};`;

export function user(s: Session, env: NodeJS.ProcessEnv): User {
  const xdotool = (...args: string[]) => execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  const origin = () => s.invoke<Point>('plugin:window|inner_position', { label: 'main' });
  const place = (t: Target) => {
    const { css, index } = parts(t);
    return s.execute<Place>(PLACE, css, index);
  };
  const actions = (list: unknown[]) => s.request('POST', '/actions', { actions: list });
  const scrollState = () => s.execute<string>(`${SCROLL_STATE} return scrollState();`);
  // The wheel events the page has seen (listened for once per page load).
  const wheelsSeen = () =>
    s.execute<number>(
      `if (!window.__ovtoolsWheels) {
         window.__ovtoolsWheels = { n: 0 };
         addEventListener('wheel', () => window.__ovtoolsWheels.n++, { capture: true, passive: true });
       }
       return window.__ovtoolsWheels.n;`,
    );
  // A wheel turn scrolls smoothly over some frames: it has ended once the page has seen a wheel
  // event since `before` (the engine may merge a turn's notches into one) and no scroll position
  // moves across two animation frames.
  async function settled(before: number): Promise<void> {
    await waitFor(
      () =>
        s.executeAsync<boolean>(
          `const done = arguments[arguments.length - 1];
           if (window.__ovtoolsWheels.n <= arguments[0]) return done(false);
           ${SCROLL_STATE}
           const first = scrollState();
           requestAnimationFrame(() => requestAnimationFrame(() => done(scrollState() === first)));`,
          before,
        ),
      'the scrolling to end',
      10_000,
    );
  }

  const u: User = {
    place,
    async assertOnScreenAndUncovered(target, opts = {}) {
      let p: Place | undefined;
      const ok = (q: Place) => q.found && q.shown && q.hitInside && (!opts.whole || q.whole);
      try {
        return await waitFor(async () => {
          p = await place(target);
          return ok(p) ? p : undefined;
        }, `${describeTarget(target)} on screen and uncovered`, opts.timeoutMs ?? 5_000);
      } catch {
        if (!p?.found) throw new Error(`${describeTarget(target)}: no such element`);
        if (!p.shown) throw new Error(`${describeTarget(target)} is not on screen (box ${JSON.stringify(p.rect)})`);
        if (!p.hitInside) throw new Error(`${describeTarget(target)} is covered by ${p.hit} at (${Math.round(p.x)}, ${Math.round(p.y)})`);
        throw new Error(`${describeTarget(target)} shows only in part (box ${JSON.stringify(p.rect)})`);
      }
    },
    async click(target) {
      const p = await waitFor(async () => {
        const q = await place(target);
        return q.found && q.shown ? q : undefined;
      }, `${describeTarget(target)} on screen`);
      const x = Math.round(p.x);
      const y = Math.round(p.y);
      await actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, origin: 'viewport', x, y },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]);
      await s.request('DELETE', '/actions');
    },
    async wheel(over, notches) {
      const p = await waitFor(async () => {
        const q = await place(over);
        return q.found && q.shown ? q : undefined;
      }, `${describeTarget(over)} on screen`);
      const o = await origin();
      // One xdotool run moves and turns, in order on its X connection. (`mousemove --sync` waits
      // for a motion event, which never comes when the pointer is already there.)
      const move = ['mousemove', String(Math.round(o.x + p.x)), String(Math.round(o.y + p.y))];
      const before = await wheelsSeen();
      xdotool(...move, ...(notches === 0 ? [] : ['click', '--repeat', String(Math.abs(notches)), '--delay', '15', notches > 0 ? '5' : '4']));
      if (notches !== 0) await settled(before);
    },
    async scrollIntoViewWithWheel(over, target, opts = {}) {
      const max = opts.maxNotches ?? 400;
      let turned = 0;
      let stuck = 0;
      await waitFor(async () => (await place(target)).found, `${describeTarget(target)} in the page`).catch(() => undefined);
      for (;;) {
        const p = await place(target);
        if (!p.found) throw new Error(`${describeTarget(target)}: no such element`);
        if (p.shown && p.whole && p.hitInside) return p;
        if (p.rect.right - p.rect.left === 0 && p.rect.bottom - p.rect.top === 0) throw new Error(`${describeTarget(target)} is not laid out (hidden)`);
        if (turned >= max) throw new Error(`${describeTarget(target)} not reached after ${turned} wheel notches`);
        // Below the shown part: scroll down; above it: up. A target shown but covered (by a sticky
        // bar) is moved on downwards a notch.
        const box = await place(over);
        const down = p.rect.top >= box.rect.top ? 1 : -1;
        const before = await scrollState();
        const step = p.shown ? 1 : 3;
        await u.wheel(over, down * step);
        turned += step;
        if ((await scrollState()) === before) {
          if (++stuck >= 3) throw new Error(`the wheel over ${describeTarget(over)} moves nothing; ${describeTarget(target)} stays at ${JSON.stringify(p.rect)} (hit: ${p.hit})`);
        } else stuck = 0;
      }
    },
    async type(text) {
      const list = [...text].flatMap((c) => [
        { type: 'keyDown', value: c },
        { type: 'keyUp', value: c },
      ]);
      await actions([{ type: 'key', id: 'keyboard', actions: list }]);
    },
    async press(...keys) {
      const list = [...keys.map((k) => ({ type: 'keyDown', value: k })), ...[...keys].reverse().map((k) => ({ type: 'keyUp', value: k }))];
      await actions([{ type: 'key', id: 'keyboard', actions: list }]);
      await s.request('DELETE', '/actions');
    },
    controlsUnder: (t, also = []) => {
      const { css, index } = parts(t);
      return s.execute<string[]>(UNDER, css, index, also);
    },
    focused: () =>
      s.execute<string>(
        `const n = document.activeElement; if (!n) return 'nothing';
         return n.tagName.toLowerCase() + ((n.getAttribute('class') || '').trim() ? '.' + n.getAttribute('class').trim().split(/\\s+/).join('.') : '') + (n.dataset && n.dataset.rvId ? '[data-rv-id=' + n.dataset.rvId + ']' : '');`,
      ),
  };
  return u;
}

const UNDER = `${TARGET}${PAGE_HELPERS} return e ? controlsUnder(e, arguments[2]) : [];`;

/**
 * Resizes the main window's page area to width×height, once the window is shown, and waits until the
 * page sees that size. The program's least window size is lifted first, so a small screen's window
 * can be stood in for.
 */
export async function resizeWindow(s: Session, width: number, height: number): Promise<void> {
  // The start-up gives the still hidden main window its stored or default size just before it
  // shows it, on a first start after the splash's introduction: a size set before then is lost.
  await waitFor(() => s.invoke<boolean>('plugin:window|is_visible'), 'the main window shown', 30_000);
  await s.invoke('plugin:window|set_min_size', { width: null, height: null });
  await s.invoke('plugin:window|set_size', { width, height });
  await waitFor(
    () => s.execute<boolean>('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height),
    `the window at ${width}×${height}`,
  );
}
