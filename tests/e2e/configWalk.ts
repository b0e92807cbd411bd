// The configuration pages walked as a user walks them, on a small (1024×700) and a large
// (1920×1080) window: every field of every tab is brought into view with the mouse wheel and
// reached with the Tab key, the toolbar staying in place and uncovered throughout; one value near
// the bottom is typed in and saved with pointer presses, and the device receives it; on the window
// size between them the last field of every tab is reached with the wheel. Each device's file
// connects once and runs these steps as tests of their own on that page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { KEY, PAGE_HELPERS, resizeWindow, user, type User } from '../harness/user.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, dtuProfile, rtuProfile, sensorProfile, type DeviceProfile, type DeviceSimulator } from '../sim/device/index.ts';
import { cleanUp, connectAndRead, js, pageAtRest, q, rig } from './configPage.ts';

export const SIZES = [
  { width: 1024, height: 700 },
  { width: 1920, height: 1080 },
] as const;
type Size = (typeof SIZES)[number];

const SCROLL = '.config-layout__scroll';
const TOOLBAR = [q('config-disconnect'), q('config-read'), q('config-write')];
// The shown section's fields: each outermost field box or control with a test id of its own.
const FIELDS = `const section = [...document.querySelectorAll('.config-layout__section')].find((e) => e.offsetParent !== null);
  const all = section ? [...section.querySelectorAll('[data-testid^="config-field-"], [data-testid^="rv-parameter--"]')].filter((e) => e.offsetParent !== null) : [];
  const fields = all.filter((e) => !all.some((o) => o !== e && o.contains(e)));`;

const fieldIds = (s: Session) => js<string[]>(s, `${FIELDS} return fields.map((e) => e.dataset.testid);`);
const tabIds = (s: Session) => js<string[]>(s, "return [...document.querySelectorAll('.config-layout__tab')].map((e) => e.dataset.testid);");
// The toolbar buttons' boxes, read with the page at rest.
async function toolbarRects(s: Session): Promise<string> {
  await pageAtRest(s);
  return js<string>(s, 'return arguments[0].map((c) => { const r = document.querySelector(c)?.getBoundingClientRect(); return r ? [r.left, r.top, r.width, r.height].map(Math.round).join(" ") : "none"; }).join(" | ");', TOOLBAR);
}

async function openTab(s: Session, u: User, tab: string) {
  await u.assertOnScreenAndUncovered(q(tab), { timeoutMs: 15_000 });
  await u.click(q(tab));
  await waitFor(() => js<boolean>(s, 'return document.querySelector(arguments[0]).classList.contains("is-active")', q(tab)), `the tab ${tab}`);
  // The section slides in: its fields are placed once it is at rest.
  await waitFor(() => js<boolean>(s, "return !document.querySelector('.config-layout__sections [class*=\"-enter-\"], .config-layout__sections [class*=\"-leave-\"]')"), 'the section at rest');
}

async function toolbarInPlace(s: Session, u: User, expected: string) {
  expect(await toolbarRects(s)).toBe(expected);
  for (const b of TOOLBAR) await u.assertOnScreenAndUncovered(b, { whole: true });
}

/** Every field of every tab brought into view with the wheel, the toolbar staying in place. */
export async function wheelToEveryField(s: Session, u: User) {
  const toolbar = await toolbarRects(s);
  for (const tab of await tabIds(s)) {
    await openTab(s, u, tab);
    const fields = await fieldIds(s);
    expect(fields.length, tab).toBeGreaterThan(0);
    for (const id of fields) await u.scrollIntoViewWithWheel(SCROLL, q(id));
    await toolbarInPlace(s, u, toolbar);
  }
}

/**
 * Every tab's form walked with Tab from its tab button, from the top: each focused control shows
 * uncovered, and every field that holds a control gets the focus.
 */
export async function tabToEveryField(s: Session, u: User) {
  const toolbar = await toolbarRects(s);
  for (const tab of await tabIds(s)) {
    await openTab(s, u, tab);
    const fields = await fieldIds(s);
    expect(fields.length, tab).toBeGreaterThan(0);
    await u.scrollIntoViewWithWheel(SCROLL, q(fields[0]));
    await u.click(q(tab));
    const reached = new Set<string>();
    const focusable = new Set(
      await js<string[]>(
        s,
        `${FIELDS} return fields.filter((f) => f.matches('input, button, [tabindex]') || f.querySelector('input:not([type=hidden]), button, [tabindex]:not([tabindex="-1"])')).map((f) => f.dataset.testid);`,
      ),
    );
    for (let presses = 0; reached.size < focusable.size && presses < fields.length * 8 + 20; presses++) {
      await u.press(KEY.Tab);
      // The focused control, or its field when the control is too small to hit (a switch's own
      // box inside its card), marked and looked at in one go: it shows and nothing covers it.
      const at = await js<{ field: string | null; ok: boolean }>(
        s,
        `${FIELDS}${PAGE_HELPERS}
         const f = document.activeElement; const owner = fields.find((e) => e.contains(f));
         if (!owner) return { field: null, ok: true };
         const r = f.getBoundingClientRect();
         const judged = r.width < 4 || r.height < 4 ? owner : f;
         judged.setAttribute('data-walk-focus', '');
         const box = shownBox(judged);
         const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
         return { field: owner.dataset.testid, ok: box.right > box.left && box.bottom > box.top && !!hit && judged.contains(hit) };`,
      );
      if (at.field === null) continue;
      reached.add(at.field);
      if (!at.ok) await u.assertOnScreenAndUncovered('[data-walk-focus]');
      await js(s, "document.querySelector('[data-walk-focus]')?.removeAttribute('data-walk-focus')");
    }
    expect([...focusable].filter((f) => !reached.has(f)), `fields of ${tab} never focused with Tab`).toEqual([]);
    await toolbarInPlace(s, u, toolbar);
  }
}

// Records, for each toast that comes up from now on, the controls it covers once it has moved in
// (short toasts are gone within a second, before a test could look).
const watchToasts = (s: Session) =>
  js(
    s,
    `${PAGE_HELPERS}
     window.__toastCovers = [];
     new MutationObserver((changes) => {
       for (const c of changes) for (const n of c.addedNodes) {
         if (n.nodeType !== 1 || !n.matches('.q-notification')) continue;
         setTimeout(() => {
           if (!n.isConnected) return;
           const under = controlsUnder(n, ['.bar']);
           window.__toastCovers.push({ text: n.textContent.trim().slice(0, 60), restart: n.classList.contains('app-toast--restart-required'), under });
         }, 300);
       }
     }).observe(document.body, { childList: true, subtree: true });`,
  );
const toastCovers = (s: Session) => js<Array<{ text: string; restart: boolean; under: string[] }>>(s, 'return window.__toastCovers;');

/** Types a number into a field as a user does: a press into it, select all, the digits, Tab. */
async function typeNumber(u: User, input: string, value: number) {
  await u.scrollIntoViewWithWheel(SCROLL, input);
  await u.click(input);
  await u.press(KEY.Control, 'a');
  await u.type(String(value));
  await u.press(KEY.Tab);
}

export interface Walk {
  name: string;
  profile: () => DeviceProfile;
  tab: string;
  // A number field near the bottom of the tab, the item code its save writes, and that item's
  // payload holding the value.
  input: string;
  code: number;
  holds: (payload: number[], value: number) => boolean;
  values: [number, number];
}

const be16 = (p: number[], at: number) => (p[at] << 8) | p[at + 1];

export const WALKS = {
  sensor: {
    name: 'sensor',
    profile: sensorProfile,
    tab: 'config-tab-app',
    input: `${q('rv-parameter--timeout.activate_backoff_max')} input, input${q('rv-parameter--timeout.activate_backoff_max')}`,
    code: Code.TimeoutOrder,
    holds: (p, v) => p.some((_, i) => i + 1 < p.length && be16(p, i) === v),
    values: [77, 99],
  },
  rtu: {
    name: 'RTU K32',
    profile: () => rtuProfile(20),
    tab: 'config-tab-app',
    input: `${q('rv-parameter--uart.power_wait_time')} input, input${q('rv-parameter--uart.power_wait_time')}`,
    code: Code.PowerWaitTime,
    holds: (p, v) => p.some((_, i) => i + 1 < p.length && be16(p, i) === v),
    values: [321, 654],
  },
  dtu: {
    name: 'DTU with 17 scripts',
    profile: dtuProfile,
    tab: 'config-tab-app',
    input: `${q('rv-parameter--script.slot_16.period')} input, input${q('rv-parameter--script.slot_16.period')}`,
    code: Code.ItermPeriod,
    holds: (p, v) => p.some((_, i) => i + 1 < p.length && be16(p, i) === v),
    values: [45, 67],
  },
} satisfies Record<string, Walk>;

/** At a size: a read, then a value typed near the bottom and saved with the pointer, seen sent;
 * the toasts of both cover no control. */
export async function typeAndSave(s: Session, u: User, device: DeviceSimulator, walk: Walk, size: Size, value: number) {
  await resizeWindow(s, size.width, size.height);
  await watchToasts(s);
  await u.assertOnScreenAndUncovered(q('config-read'), { timeoutMs: 15_000 });
  await u.click(q('config-read'));
  await waitFor(async () => (await toastCovers(s)).length > 0, 'the read toast');
  await openTab(s, u, walk.tab);
  const before = device.writes.length;
  await typeNumber(u, walk.input, value);
  await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('config-pending-bar')}')`), 'the pending changes');
  await u.assertOnScreenAndUncovered(q('config-write'));
  await u.click(q('config-write'));
  await waitFor(() => device.writes.length > before, `the saved ${walk.name} value at the device`, 30_000);
  const sent = device.writes.slice(before);
  expect(sent.map((w) => w.code), `${size.width}×${size.height}`).toContain(walk.code);
  expect(sent.filter((w) => w.code === walk.code).some((w) => walk.holds(w.payload, value)), JSON.stringify(sent)).toBe(true);
  await waitFor(() => js<boolean>(s, `return !document.querySelector('${q('config-pending-bar')}')`), 'the save to end', 30_000);
  // The toasts of the read and the save, the restart notice among them, cover no control and
  // not the title bar; the notice stays until the user closes it.
  await waitFor(async () => (await toastCovers(s)).some((t) => t.restart), 'the restart notice');
  expect((await toastCovers(s)).filter((t) => t.under.length), `${size.width}×${size.height}`).toEqual([]);
  await toolbarInPlace(s, u, await toolbarRects(s));
  await u.click('.app-toast__action--later');
  await waitFor(() => js<boolean>(s, "return !document.querySelector('.app-toast--restart-required')"), 'the restart notice closed');
}

/** On the middle window size the last field of every tab is reached with the wheel, the toolbar staying put. */
export async function reachLastFields(s: Session, u: User) {
  await resizeWindow(s, 1200, 820);
  const toolbar = await toolbarRects(s);
  for (const tab of await tabIds(s)) {
    await openTab(s, u, tab);
    const fields = await fieldIds(s);
    await u.scrollIntoViewWithWheel(SCROLL, q(fields[fields.length - 1]));
    await toolbarInPlace(s, u, toolbar);
  }
}


/** What a walk needs of the page it starts on. */
export interface WalkStart {
  s: Session;
  device: DeviceSimulator;
  env: NodeJS.ProcessEnv;
}

const START_TIMEOUT_MS = 120_000;

/** The walk's tests on the page `start` brings up once for the file (and `stop` ends). */
export function describeWalk(title: string, walk: Walk, start: () => Promise<WalkStart>, stop: () => Promise<void> = cleanUp) {
  describe(title, () => {
    let at: WalkStart;
    let u: User;
    beforeAll(async () => {
      at = await start();
      u = user(at.s, at.env);
    }, START_TIMEOUT_MS);
    afterAll(stop, START_TIMEOUT_MS);

    for (const [i, size] of SIZES.entries()) {
      const name = `${size.width}×${size.height}`;
      it(`${name}: every field of every tab comes into view with the wheel`, async () => {
        await resizeWindow(at.s, size.width, size.height);
        await wheelToEveryField(at.s, u);
      });
      it(`${name}: every field of every tab is reached with the Tab key, uncovered`, async () => {
        await resizeWindow(at.s, size.width, size.height);
        await tabToEveryField(at.s, u);
      });
      it(`${name}: a value typed near the bottom and saved with the pointer reaches the device`, async () => {
        await typeAndSave(at.s, u, at.device, walk, size, walk.values[i]);
      });
    }
    it('1200×820: the last field of every tab comes into view with the wheel', async () => {
      await reachLastFields(at.s, u);
    });
  });
}

/** A serial configuration page connected to the walk's device, read once. */
export async function serialWalkStart(walk: Walk): Promise<WalkStart> {
  const { device, session: s, env } = await rig(walk.profile());
  expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
  return { s, device, env };
}
