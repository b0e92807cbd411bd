// Pages on a small window (1024×700) as a user meets them: nothing cut off that tells things apart
// (a port path's end, a frame's hex), dialogs that close with their button and with Escape, error
// texts that break a URL only where it must, disabled buttons that look disabled, and the pending
// changes bar leaving the form's links uncovered.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { makePtyPair, type PtyPair } from '../harness/pty.ts';
import { KEY, resizeWindow, user, type User } from '../harness/user.ts';
import { chlorineProfile, rtuProfile, sensorProfile } from '../sim/device/index.ts';
import { cleanUp, connectAndRead, js, q, rig } from './configPage.ts';
import { openTool, startToolboxSession, type ToolboxRig } from './toolboxPage.ts';

// Script body: whether the text of element arguments[0] runs out of its box (cut or scrolled away).
const OVERFLOWS = 'const e = document.querySelector(arguments[0]); return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;';

describe('toolbox and title-bar dialogs at 1024×700', () => {
  let rigged: ToolboxRig;
  let u: User;
  let dir: string;
  let pair: PtyPair;
  // A port whose path is longer than the field: what tells it from its neighbours is its end.
  let port: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'ovtools-layout-a-rather-long-folder-name-for-serial-ports-'));
    pair = await makePtyPair(join(dir, 'ttyGATEWAY7'), join(dir, 'peer'));
    port = pair.a;
    rigged = await startToolboxSession('ovtools-layout-', { OVTOOLS_EXTRA_SERIAL_PORTS: port });
    u = user(rigged.s, rigged.env);
    await resizeWindow(rigged.s, 1024, 700);
  }, 60_000);
  afterAll(async () => {
    await rigged?.stop();
    await pair?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('the protocol document shows its read and write frames whole', async () => {
    const s = rigged.s;
    await openTool(s, '/desktop/toolbox?tool=protocolDocument', 'Communication Protocol');
    // A read frame (here the default command's eight bytes) keeps to one line rather than leaving a
    // digit alone on the next.
    const readFrame = '.protocol-doc__read-frame textarea';
    await waitFor(() => js<boolean>(s, 'return document.querySelector(arguments[0])?.value.length === 16', readFrame), 'the read frame');
    expect(await js<number>(s, 'const e = document.querySelector(arguments[0]); return e.scrollHeight / parseFloat(getComputedStyle(e).lineHeight);', readFrame)).toBeLessThan(1.5);
    // The time-out order's write frame (38 hex bytes) is far longer than the field.
    await u.scrollIntoViewWithWheel('.protocol-doc__list', '.protocol-doc__item[data-code="84"]');
    await u.click('.protocol-doc__item[data-code="84"]');
    await waitFor(() => js<boolean>(s, "return document.querySelector('.protocol-doc__write-frame textarea')?.value.length > 60"), 'the write frame');
    for (const frame of ['.protocol-doc__read-frame textarea', '.protocol-doc__write-frame textarea', '.protocol-doc__format']) {
      expect(await js<boolean>(s, OVERFLOWS, frame), frame).toBe(false);
    }
  });

  // Port paths differ at their end: each port field cut to its width keeps the end of the path.
  // `text` is the box the path is cut to; `control` (a list the page fills itself) is opened and
  // the port chosen in it first.
  const PORT_FIELDS = [
    { page: 'the gateway tool', open: ['/desktop/toolbox?tool=gatewayAddress', 'Gateway IP lookup'], text: '.gateway-address__port-text' },
    { page: 'the Modbus RTU client', open: ['/desktop/toolbox?tool=modbusRtuClient', 'Modbus RTU Client'], control: '.mb-serial__port .card-select__control', text: '.mb-serial__port .card-select__text' },
    { page: 'the Modbus RTU server', open: ['/desktop/toolbox?tool=modbusRtuServer', 'Modbus RTU Server'], control: '.mb-serial__port .card-select__control', text: '.mb-serial__port .card-select__text' },
    { page: 'the terminal', route: '/desktop/serial-assistant', control: '.sa-config__port-select', text: '.sa-config__port-select .card-select__text' },
  ];
  for (const { page, open, route, control, text } of PORT_FIELDS) it(`${page}'s port field shows the end of a long path`, async () => {
    const s = rigged.s;
    if (open) await openTool(s, open[0], open[1]);
    else {
      await s.navigate(`ovtools://localhost${route}`);
      await waitFor(() => js<boolean>(s, 'return !!document.querySelector(arguments[0])', control), 'the page');
    }
    if (control) {
      await waitFor(() => js<boolean>(s, 'return !!document.querySelector(arguments[0])?.dataset.value', control), 'a port taken');
      if ((await js<string>(s, 'return document.querySelector(arguments[0]).dataset.value', control)) !== port) {
        await u.click(control);
        await u.click(`.card-select__option[data-value="${port}"]`);
      }
    }
    await waitFor(() => js<boolean>(s, "return document.querySelector(arguments[0])?.textContent.trim() === arguments[1]", text, port), 'the port chosen');
    // The path's own box against the field's text box: cut at its start, whole at its end.
    const ends = await js<{ start: number; end: number; left: number; right: number }>(
      s,
      `const box = document.querySelector(arguments[0]);
       const path = box.querySelector('bdi').getBoundingClientRect();
       const b = box.getBoundingClientRect();
       return { start: path.left, end: path.right, left: b.left, right: b.right };`,
      text,
    );
    expect(ends.start, 'the path is longer than the field').toBeLessThan(ends.left);
    // Level with the field's end up to the text's sub-pixel advances (the path's name is random);
    // a cut end would be off by whole glyphs.
    expect(Math.abs(ends.end - ends.right)).toBeLessThan(2);
  });

  it('About closes with its close button and with Escape', async () => {
    const s = rigged.s;
    const openAbout = async () => {
      await u.click('.bar-menu__open');
      await u.assertOnScreenAndUncovered('[data-menu-id="about"]');
      await u.click('[data-menu-id="about"]');
      await u.assertOnScreenAndUncovered('.about-card__close');
    };
    const closed = () => waitFor(() => js<boolean>(s, "return !document.querySelector('.about-card')"), 'About closed');
    await openAbout();
    await u.click('.about-card__close');
    await closed();
    await openAbout();
    await u.press(KEY.Escape);
    await closed();
  });

  it('the failed update check breaks its URL only where the line ends', async () => {
    const s = rigged.s;
    await u.click('.bar-menu__open');
    await u.click('[data-menu-id="update"]');
    await waitFor(() => js<boolean>(s, "return !!document.querySelector('.app-updater--failed .app-updater__error')?.textContent.includes('https://')"), 'the failure with its URL', 30_000);
    // Each character of "https://" on the first line the URL starts on.
    const tops = await js<number[]>(
      s,
      `const box = document.querySelector('.app-updater--failed .app-updater__error');
       const text = box.firstChild; const from = text.textContent.indexOf('https://');
       return [...'https://'].map((_, i) => { const r = document.createRange(); r.setStart(text, from + i); r.setEnd(text, from + i + 1); return Math.round(r.getBoundingClientRect().top); });`,
    );
    expect(new Set(tops).size, JSON.stringify(tops)).toBe(1);
    await u.click('.app-updater--failed .app-updater__ok');
  });
});

describe('configuration page at 1024×700', () => {
  afterEach(cleanUp);

  it('the band map greys out its disabled Stop; the pending changes bar leaves the "More" link uncovered', async () => {
    const { session: s, env } = await rig(sensorProfile());
    const u = user(s, env);
    await resizeWindow(s, 1024, 700);
    expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });

    await u.assertOnScreenAndUncovered(q('config-actions'), { timeoutMs: 15_000 });
    await u.click(q('config-actions'));
    await u.assertOnScreenAndUncovered('[data-menu-id="channel-scan"]');
    await u.click('[data-menu-id="channel-scan"]');
    await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('channel-scan-stop')}')`), 'the band map');
    const look = (css: string) => js<{ opacity: number; filter: string }>(s, 'const st = getComputedStyle(document.querySelector(arguments[0])); return { opacity: Number(st.opacity), filter: st.filter };', css);
    // Not scanning: Start is live, Stop is not, and looks so.
    expect((await look(q('channel-scan-start'))).opacity).toBe(1);
    const stop = await look(q('channel-scan-stop'));
    expect(stop.opacity).toBeLessThanOrEqual(0.5);
    expect(stop.filter).toContain('grayscale');
    await u.click(`${q('channel-scan-dialog')} .config-dialog-card__header .q-btn`);
    await waitFor(() => js<boolean>(s, `return !document.querySelector('${q('channel-scan-stop')}')`), 'the band map closed');

    // A change raises the pending bar; the link above it stays reachable and uncovered.
    const input = `${q('rv-parameter--lorawan.channel--end')} input, input${q('rv-parameter--lorawan.channel--end')}`;
    await u.scrollIntoViewWithWheel('.config-layout__scroll', input);
    await u.click(input);
    await u.press(KEY.Control, 'a');
    await u.type('14');
    await u.press(KEY.Tab);
    await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('config-pending-bar')}')`), 'the pending changes');
    await u.scrollIntoViewWithWheel('.config-layout__scroll', q('config-lorawan-more'));
    await u.assertOnScreenAndUncovered(q('config-lorawan-more'), { whole: true });
  }, 120_000);

  // Texts of the device and live cards that must show whole on a narrow window, each once it has
  // its text (`ready`), and once the page shows `after` where that takes room beside it.
  const WHOLE = [
    { what: "a probe's three readings side by side", profile: chlorineProfile, texts: [{ css: `.sensor-card__primary ${q('sensor-value')}`, count: 3, ready: /\d/ }] },
    {
      what: "an RTU's heartbeat card's title beside the stale mark",
      profile: () => rtuProfile(19),
      after: q('live-stale'),
      texts: [{ css: '.live-card__title', count: 1, ready: /Heartbeat/ }],
    },
  ];
  for (const { what, profile, after, texts } of WHOLE) it(`${what} show whole`, async () => {
    const { session: s } = await rig(profile());
    await resizeWindow(s, 1024, 700);
    expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
    if (after) await waitFor(() => js<boolean>(s, 'return !!document.querySelector(arguments[0])', after), after, 30_000);
    for (const { css, count, ready } of texts) {
      await waitFor(() => js<boolean>(s, 'const v = [...document.querySelectorAll(arguments[0])]; return v.length === arguments[1] && v.every((e) => new RegExp(arguments[2]).test(e.textContent));', css, count, ready.source), css);
      const cut = await js<string[]>(s, 'return [...document.querySelectorAll(arguments[0])].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent.trim());', css);
      expect(cut, css).toEqual([]);
    }
  }, 120_000);
});
