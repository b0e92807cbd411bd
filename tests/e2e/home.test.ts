// The home page in the running program: a fresh start finds the native simulated device on a
// pseudo-terminal, shows its card and opens it in the configuration page; with no port the page
// settles in its empty state; bound to one port by the safe start-up it offers only its two
// buttons, probes nothing, releases the port and opens the bound device.
import { afterEach, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { makePtyPair } from '../harness/pty.ts';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { atRest, chooseLanguage, click, openMenu, useMainPage } from '../harness/page.ts';
import { repoRoot, waitFor } from '../harness/proc.ts';
import { user } from '../harness/user.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

type Tree = { [key: string]: string | Tree };
const catalogue = (locale: string) => JSON.parse(readFileSync(join(repoRoot, 'ui', 'src', 'i18n', 'locales', `${locale}.json`), 'utf8')) as Tree;
const lookup = (locale: string, key: string) => key.split('.').reduce<string | Tree>((node, part) => (node as Tree)[part], catalogue(locale)) as string;

const artifacts = resolve(repoRoot, 'tests', '.artifacts');
const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

// The program's time runs twice as fast: the first start's introduction before the window shows,
// the engine's waits and the toasts' stay are halved.
const QUICK = 0.5;

const ROOT = '[data-rv-id="terminal.home"]';
const card = (port: string) => `[data-rv-id="terminal.home.serial.candidate"][data-serial-path="${port}"]`;

// `args` gets the simulated device's port path.
// `silentPort`: one more port, with nothing behind it, made when `makeSilent` is called: a port
// that is there from the start holds up the home page's first search with its probe's waits.
// `timeScale` runs the page's time that much faster (the first start's introduction, the engine's
// wake and reply waits, the toasts' stay).
async function rig(opts: { sim?: string[]; args?: (port: string) => string[]; silentPort?: boolean; timeScale?: number } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-home-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  let sim: DeviceSim | null = null;
  if (opts.sim) {
    sim = await startDeviceSim(join(dir, 'ttySIM0'), opts.sim);
    cleanups.push(() => sim!.stop());
  }
  const silent = opts.silentPort ? join(dir, 'ttyNONE0') : null;
  const makeSilent = async () => {
    const pair = await makePtyPair(silent!, join(dir, 'none-far'));
    cleanups.push(() => pair.stop());
  };
  const display = await startDisplay({ width: 1440, height: 900 });
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-home-page-');
  cleanups.push(() => home.remove());
  const extra = [sim?.port, silent].filter(Boolean).join(':');
  const env = {
    ...display.env,
    ...home.env,
    ...(extra ? { OVTOOLS_EXTRA_SERIAL_PORTS: extra } : {}),
    ...(opts.timeScale === undefined ? {} : { OVTOOLS_TIME_SCALE: String(opts.timeScale) }),
  };
  const session = await startSession({ env, args: opts.args?.(sim?.port ?? '') });
  cleanups.push(() => session.stop());
  await useMainPage(session);
  // Hidden, the page draws no frames and its transitions wait.
  await waitFor(() => session.execute<boolean>("return document.visibilityState === 'visible'"), 'the main window shown', 20_000);
  // A fresh start: the first-run choice covers the page until the modern view is chosen (its
  // button takes clicks once the dialog has come in).
  await waitFor(() => click(session, '#app-area .confirm-dialog__secondary').then(() => true, () => false), 'the first-run choice');
  await waitFor(() => session.execute<boolean>('return !!document.querySelector(arguments[0])', ROOT), 'the home page', 20_000);
  await waitFor(() => session.execute<boolean>("return !document.querySelector('#app-area .mask-dialog')"), 'the choice gone', 20_000);
  return { sim, session, env, silent, makeSilent };
}

const attrs = (s: Session, css: string) =>
  s.execute<Record<string, string>>(
    `const e = document.querySelector(arguments[0]);
     return e ? Object.fromEntries([...e.attributes].filter((a) => a.name.startsWith('data-')).map((a) => [a.name, a.value])) : null;`,
    css,
  );
const stateOf = (s: Session, id: string) => s.execute<string | null>('const e = document.querySelector(`[data-rv-id="${arguments[0]}"]`); return e && e.dataset.state;', id);
const count = (s: Session, css: string) => s.execute<number>('return document.querySelectorAll(arguments[0]).length', css);
const store = <T>(s: Session, body: string) =>
  s.execute<T>(`const host = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__);
    const store = host.__vue_app__.config.globalProperties.$pinia._s.get('serial'); ${body}`);

async function settled(s: Session): Promise<void> {
  await waitFor(
    async () => {
      const root = await attrs(s, ROOT);
      const idle = (await stateOf(s, 'terminal.home.scan.scheduled')) === 'idle';
      return root?.['data-home-ready'] === 'true' && root['data-serial-scan-pending'] === 'false' && idle;
    },
    'the home page settled',
    20_000,
  );
}

async function shoot(s: Session, name: string): Promise<void> {
  mkdirSync(artifacts, { recursive: true });
  // Past the panel's, the cards' and the menu's transitions (the engine may draw slowly at first).
  await waitFor(() => s.execute<boolean>("return !document.querySelector('[class*=\"-enter-active\"], [class*=\"-leave-active\"], .q-menu')"), 'the page at rest');
  await atRest(s, 'body', { subtree: true, faded: true });
  writeFileSync(join(artifacts, name), await s.screenshot());
}

describe('home page', () => {
  it('a fresh start finds the simulated device, shows its card and opens it in the configuration page', async () => {
    const { sim, session: s } = await rig({ sim: ['--profile', 'config', '--baud', '115200', '--wake'], timeScale: QUICK });
    const port = sim!.port;
    await waitFor(() => count(s, card(port)), 'the device card', 30_000);
    await settled(s);

    const locale = await s.execute<string>('return document.documentElement.lang');
    const cardText = await s.execute<string>('return document.querySelector(arguments[0]).innerText', card(port));
    for (const part of [lookup(locale, 'device.device_type.Sht3x'), 'SIM-1', 'EUI: 0095690600012345', port, 'Baud: 115200 / 8N1'])
      expect(cardText).toContain(part);
    expect(await attrs(s, ROOT)).toMatchObject({
      'data-testid': 'desktop-home',
      'data-rv-kind': 'page',
      'data-rv-aliases': 'rv-page--terminal.home',
      'data-home-ready': 'true',
      'data-serial-released': 'true',
      'data-rovaline-safe-serial-mode': 'production',
      'data-rovaline-startup-gate': 'ready',
    });
    expect(await attrs(s, `${card(port)} [data-rv-id="terminal.home.serial.candidate.open_config"]`)).toMatchObject({ 'data-serial-path': port });
    expect(await count(s, '[data-rv-id="terminal.home.open_config"], [data-rv-id="terminal.home.disconnect"]')).toBe(0);
    // On the home route every access target of the port reads closed.
    const access = await s.execute<string[]>('return [...document.querySelectorAll(`[data-rv-id$=".access"][data-serial-path="${arguments[0]}"]`)].map((e) => e.dataset.state)', port);
    expect(access).toEqual(Array(21).fill('closed'));
    // Nothing else is listed as a device.
    expect(await store<Array<{ port: string }>>(s, 'return store.autoDetectCandidates.map((c) => ({ port: c.port }));')).toEqual([{ port }]);

    for (const lang of ['zh', 'en', 'cht']) {
      if (lang !== locale) {
        await openMenu(s);
        await chooseLanguage(s, lang);
        await s.execute('document.body.click()');
      }
      expect(await s.execute<string>('return document.querySelector(arguments[0]).innerText', card(port))).toContain(lookup(lang, 'desktop.serialConnectPanel.goConfig'));
      await shoot(s, `home-found-${lang}.png`);
    }
    await openMenu(s);
    await click(s, '[data-menu-id="theme"]');
    await click(s, '.bar-submenu__item[data-theme-id="dark"]');
    await waitFor(() => s.execute<boolean>("return document.documentElement.dataset.theme === 'dark'"), 'the dark theme');
    await s.execute('document.body.click()');
    await shoot(s, 'home-found-cht-dark.png');

    await click(s, `${card(port)} [data-rv-id="terminal.home.serial.candidate.open_config"]`);
    await waitFor(() => s.execute<boolean>("return location.pathname === '/desktop/serial-config'"), 'the configuration page', 20_000);
    // The configuration page took the hand-over record and read the woken device without waking it
    // again; this device answers its identity only, so the read ends failed with the link kept.
    const operation = () => s.execute<Record<string, string> | null>("const e = document.querySelector('[data-rv-id=\"terminal.config.operation\"]'); return e && e.dataset.result !== 'none' ? { ...e.dataset } : null");
    expect(await waitFor(operation, 'the entry read', 20_000)).toMatchObject({ state: 'failed', result: 'failed', errorCode: 'SERIAL_CONFIG_READ_FAILED' });
    expect(await s.execute<string | null>("return sessionStorage.getItem('serial_config_home_entry')")).toBeNull();
    expect(await store(s, 'return [store.connected, store.serialCfg.port, store.serialCfg.baud];')).toEqual([true, port, 115200]);
    expect(await sim!.ask('line')).toMatch(/^line baud=115200 /);
    // A scan, three languages with their screenshots, a theme and a page read: about 15 s on a quiet
    // machine, four times that while other files load it.
  }, 120_000);

  it('back home with the link up: the assistant panel shows that link and leads to the terminal, a rescan says why it waits, and a disconnect brings the devices back', async () => {
    const { sim, session: s, env } = await rig({ sim: ['--profile', 'config', '--baud', '115200', '--wake'], timeScale: QUICK });
    const u = user(s, env);
    const port = sim!.port;
    await waitFor(() => count(s, card(port)), 'the device card', 30_000);
    await settled(s);
    const locale = await s.execute<string>('return document.documentElement.lang');
    await u.click(`${card(port)} [data-rv-id="terminal.home.serial.candidate.open_config"]`);
    await waitFor(() => s.execute<boolean>("return location.pathname === '/desktop/serial-config'"), 'the configuration page', 20_000);
    await waitFor(() => store<boolean>(s, 'return store.connected && store.activeTask === "none" && !store.isInitializing;'), 'the link up and idle', 30_000);
    await store(s, "host.__vue_app__.config.globalProperties.$router.push('/home');");
    await waitFor(() => s.execute<boolean>('return !!document.querySelector(arguments[0])', card(port)), 'the connected card at home', 20_000);

    // A rescan would close the link: it says so. The notice is recorded as it comes, as its stay
    // is short at this time scale.
    await s.execute(`window.__notices = [];
      new MutationObserver(() => {
        for (const m of document.querySelectorAll('.q-notification__message')) if (!window.__notices.includes(m.textContent.trim())) window.__notices.push(m.textContent.trim());
      }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    await u.click('.serial-config-panel__refresh');
    const notice = lookup(locale, 'desktop.serialConnectPanel.scanWhileConnected');
    await waitFor(() => s.execute<boolean>('return window.__notices.includes(arguments[0])', notice), 'the rescan notice');
    expect(await store(s, 'return [store.connected, store.autoDetecting];')).toEqual([true, false]);

    // The assistant panel: the open link's port and settings, not the first listed port, and the way to the terminal.
    // The rescan notice may cover the module's card, and on a loaded machine its slide in starts
    // late, over a card found uncovered a moment before: the press waits until it has gone.
    await waitFor(
      () => s.execute<boolean>("return ![...document.querySelectorAll('.q-notification')].some((e) => e.textContent.includes(arguments[0]))", notice),
      'the rescan notice gone',
      20_000,
    );
    await u.assertOnScreenAndUncovered('.desktop-home__module[data-module="serialAssistant"]', { timeoutMs: 15_000 });
    await u.click('.desktop-home__module[data-module="serialAssistant"]');
    await waitFor(() => s.execute<boolean>(`return !!document.querySelector('[data-testid="assistant-open"]')`), 'the assistant panel', 20_000);
    const panel = await s.execute<Record<string, string>>(
      `const p = document.querySelector('.serial-assistant-panel');
       return { device: p.querySelector('.link-hero__device-name').textContent.trim(), status: p.querySelector('.link-hero__status').textContent.trim(),
                line: p.querySelector('[data-testid="assistant-line"]').dataset.port, readonly: p.querySelector('[data-field="port"] [role="combobox"]').getAttribute('aria-readonly') };`,
    );
    expect(panel).toEqual({ device: port, status: lookup(locale, 'desktop.serialConnectPanel.connectedStatus'), line: port, readonly: 'true' });
    await u.click('[data-testid="assistant-open"]');
    await waitFor(() => s.execute<boolean>("return location.pathname === '/desktop/serial-assistant'"), 'the serial assistant', 20_000);
    expect(await store(s, 'return [store.connected, store.serialCfg.port];')).toEqual([true, port]);

    // Home again, disconnected from the card: the list, dropped while the link was up, fills again.
    await store(s, "host.__vue_app__.config.globalProperties.$router.push('/home');");
    await waitFor(() => s.execute<boolean>('return !!document.querySelector(arguments[0])', ROOT), 'the home page', 20_000);
    await u.click('.desktop-home__module[data-module="serialConfig"]');
    await waitFor(() => s.execute<boolean>('return !!document.querySelector(arguments[0])', `${card(port)} .candidate-card__disconnect`), 'the disconnect icon');
    await u.click(`${card(port)} .candidate-card__disconnect`);
    await waitFor(() => store<boolean>(s, 'return !store.connected;'), 'the link closed');
    await waitFor(() => store<boolean>(s, 'return store.autoDetectCandidates.some((c) => c.port === arguments[0]);'.replace('arguments[0]', JSON.stringify(port))), 'the device found again', 20_000);
    await waitFor(() => count(s, card(port)), 'its card');
  }, 120_000);

  it('a manual connect to a port without a device, with a sensor card selected, shows only what that link knows', async () => {
    // The wake's tries to the silent port run on the engine's clock, twice as fast.
    const { sim, session: s, env, silent, makeSilent } = await rig({ sim: ['--profile', 'config', '--baud', '115200', '--wake'], silentPort: true, timeScale: QUICK });
    const u = user(s, env);
    const port = sim!.port;
    await waitFor(() => count(s, card(port)), 'the device card', 30_000);
    await settled(s);
    await makeSilent();
    const locale = await s.execute<string>('return document.documentElement.lang');
    await u.click(card(port));
    await u.click('.serial-config-panel__manual');
    await u.click('.desktop-home__manual [data-field="port"] [role="combobox"]');
    await u.click(`.card-select__option[data-value="${silent}"]`);
    await waitFor(() => s.execute<boolean>("return document.querySelector('.desktop-home__manual [data-field=\"port\"] [role=\"combobox\"]').dataset.value === arguments[0]", silent), 'the silent port chosen');
    await u.click('.desktop-home__manual-connect');
    // The port is open and the wake runs: the page knows the port, not the device.
    await waitFor(() => store<boolean>(s, 'return store.connected;'), 'the link up', 20_000);
    const hero = await s.execute<Record<string, string>>(
      `const p = document.querySelector('.serial-config-panel');
       return { name: p.querySelector('.link-hero__device-name').textContent.trim(), sub: p.querySelector('.link-hero__device-sub')?.textContent.trim() ?? '', status: p.querySelector('.link-hero__status').textContent.trim() };`,
    );
    expect(hero).toEqual({ name: lookup(locale, 'desktop.serialConnectPanel.unknownDevice'), sub: '', status: lookup(locale, 'msg.connecting') });
    const texts = await s.execute<string[]>("return [...document.querySelectorAll('[data-rv-id=\"terminal.home.serial.candidate\"]')].map((e) => e.innerText)");
    expect(texts.filter((t) => t.includes('0095690600012345'))).toHaveLength(1);
    const silentCard = texts.find((t) => t.includes(silent!));
    expect(silentCard).toBeDefined();
    expect(silentCard).not.toContain('0095690600012345');
    // The wake finds nobody: the link closes again.
    await waitFor(() => store<boolean>(s, 'return !store.connected && !store.connecting;'), 'the attempt over', 60_000);
  }, 120_000);

  it('with no serial port settles in its empty state', async () => {
    const { session: s } = await rig({ timeScale: QUICK });
    // Settled, the scan scheduled with the page's readiness has fired on an empty list and started
    // nothing; an entry's scan has no retry, and no other timer is armed.
    await settled(s);
    expect(await attrs(s, ROOT)).toMatchObject({
      'data-home-ready': 'true',
      'data-serial-released': 'true',
      'data-serial-scan-pending': 'false',
      'data-rovaline-safe-serial-mode': 'production',
      'data-rovaline-startup-gate': 'ready',
    });
    expect(
      await Promise.all(['terminal.home.ready', 'terminal.home.connection', 'terminal.home.scan.scheduled', 'terminal.home.scan-pending'].map((id) => stateOf(s, id))),
    ).toEqual(['ready', 'disconnected', 'idle', 'ready']);
    expect(await count(s, '[data-testid="serial-transport-disconnected"]')).toBe(1);
    expect(await count(s, '[data-rv-id="terminal.home.serial.candidate"]')).toBe(0);
    expect(await count(s, '[data-rv-id$=".access"]')).toBe(0);
    expect(await store(s, 'return [store.ports, store.autoDetecting];')).toEqual([[], false]);
    const locale = await s.execute<string>('return document.documentElement.lang');
    expect(await s.execute<string>("return document.querySelector('.link-hero__status').textContent.trim()")).toBe(lookup(locale, 'desktop.serialConnectPanel.scanHint'));
  });

  it('bound to one port by the safe start-up shows only its two buttons and probes nothing', async () => {
    const safe = (port: string) => [
      '--rovaline-safe-serial-v1',
      ...['--rovaline-serial-path', port, '--rovaline-serial-baud', '115200', '--rovaline-serial-data-bits', '8'],
      ...['--rovaline-serial-stop-bits', '1', '--rovaline-serial-parity', 'none', '--rovaline-serial-flow-control', 'none'],
    ];
    // The bound device is listed as a port too: a listing or a probe would reach it.
    const { sim, session: s } = await rig({ sim: ['--profile', 'config', '--baud', '115200'], args: safe, timeScale: QUICK });
    // Bound, the page schedules no scan and watches no ports: settled, nothing is left to probe.
    await settled(s);
    expect(await attrs(s, ROOT)).toMatchObject({ 'data-home-ready': 'true', 'data-rovaline-safe-serial-mode': 'safe-bound', 'data-rovaline-startup-gate': 'ready' });
    expect(await s.execute<string[]>("return [...document.querySelectorAll('.serial-config-panel button')].map((b) => b.dataset.rvId)")).toEqual([
      'terminal.home.open_config',
      'terminal.home.disconnect',
    ]);
    expect(await attrs(s, '[data-rv-id="terminal.home.open_config"]')).toMatchObject({ 'data-rv-kind': 'action', 'data-testid': 'rv-action--terminal.home.open_config' });
    expect(await store(s, 'return [store.ports, store.autoDetecting, store.rovalineSafeSerialBound];')).toEqual([[], false, true]);
    expect(await sim!.ask('stats')).toBe('stats sent=0 received=0');

    // Releasing the bound port: nothing open, the safe session revoked, the operation reported.
    await click(s, '[data-rv-id="terminal.home.disconnect"]');
    await waitFor(async () => (await stateOf(s, 'terminal.home.disconnect.operation')) === 'succeeded', 'the release');
    expect(await s.invoke<{ connection: string }>('get_rovaline_safe_serial_status')).toMatchObject({ connection: 'idle' });
    expect(await sim!.ask('stats')).toBe('stats sent=0 received=0');

    // Opening the bound device: authorized, connected with exactly the bound line, woken. This
    // device does not answer the wake, so the entry fails, leaves its record, closes the safe
    // session and still opens the configuration page, which reports the failure.
    await click(s, '[data-rv-id="terminal.home.open_config"]');
    await waitFor(() => s.execute<boolean>("return location.pathname === '/desktop/serial-config'"), 'the configuration page', 20_000);
    const operation = () => s.execute<Record<string, string> | null>("const e = document.querySelector('[data-rv-id=\"terminal.config.operation\"]'); return e && { ...e.dataset }");
    expect(await waitFor(operation, 'the entry operation')).toMatchObject({
      state: 'failed',
      operationId: 'rovaline-safe-entry',
      result: 'failed',
      errorCode: 'safe-serial-initialization-failed',
    });
    expect(await s.execute<string | null>("return sessionStorage.getItem('rovaline_safe_bound_config_entry')")).toBeNull();
    expect(await sim!.ask('line')).toMatch(/^line baud=115200 data=8 stop=1 parity=N/);
    expect(Number(/received=(\d+)/.exec(await sim!.ask('stats'))![1])).toBeGreaterThan(0);
    expect(await s.invoke('get_rovaline_safe_serial_status')).toMatchObject({ connection: 'idle', serialIoAllowed: false });
  });
});
