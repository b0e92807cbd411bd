// Browser mode end to end: the program under Xvfb with the simulated device on a pseudo-terminal
// pair, browser access switched on in its dialog, and headless Chromium on the service address.
// The browser page boots on the desktop's route, lists, connects, reads and saves through the
// desktop's serial store; the bridge's refusals answer their texts; the event ring keeps the newest
// 256; a page without the token and a page whose polls fail say so.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { Agent, request } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { click, switchBrowserAccess, useMainPage } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { makePtyPair, type PtyPair } from '../harness/pty.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { attachDevice, Code, sensorProfile } from '../sim/device/index.ts';

// Every call of these cases crosses the relay to the desktop's page and back, many of them to the
// device: on a loaded machine a case takes well over the default minute.
const RELAY_CASE_TIMEOUT_MS = 120_000;
const NO_DESKTOP_TEXT = '无法连接上位机，请在上位机中重新打开浏览器访问。';
const SIM_DEV_EUI = '0095690600012345';

let display: Display;
let home: Home;
let dir: string;
let pair: PtyPair;
let sim: ReturnType<typeof attachDevice>;
let session: Session;
let browser: Browser;
let page: Page;
let url: URL;

// Runs `body` in the browser page with `store` bound to its serial store; the value comes back as
// JSON (an error as its message).
async function onBrowserStore<T = unknown>(body: string, arg?: unknown): Promise<T> {
  const r = await page.evaluate(
    async ([text, a]) => {
      const host = Array.from(document.querySelectorAll('#app')).find((e) => (e as { __vue_app__?: unknown }).__vue_app__) as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, unknown> } } } } };
      const store = host.__vue_app__.config.globalProperties.$pinia._s.get('serial');
      try {
        const v = await new Function('store', 'arg', `return (async () => { ${text} })();`)(store, a);
        return { ok: true, text: JSON.stringify(v === undefined ? null : v) };
      } catch (e) {
        return { ok: false, text: String((e as Error)?.message ?? e) };
      }
    },
    [body, arg] as const,
  );
  if (!r.ok) throw new Error(r.text);
  return JSON.parse(r.text) as T;
}

// One call of the relay through curl, with the page's token; resolves with the parsed answer.
function relay(method: string, args: unknown, token = url.hash.slice(1)): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    execFile(
      'curl',
      ['-s', '--max-time', '20', '-o', '-', '-w', '\n%{http_code}', '-X', 'POST', '-H', 'Content-Type: application/json', '-H', `Authorization: Bearer ${token}`, '--data-binary', JSON.stringify({ method, args }), `${url.origin}/api/call`],
      (error, stdout) => {
        if (error) return reject(error);
        const cut = stdout.lastIndexOf('\n');
        resolve({ status: Number(stdout.slice(cut + 1)), body: stdout.slice(0, cut) });
      },
    );
  });
}

async function openBrowserPage(address: string): Promise<void> {
  // From a blank page, so that an address differing only in its fragment still loads afresh.
  await page.goto('about:blank');
  await page.goto(address);
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#app')).some((e) => (e as { __vue_app__?: unknown }).__vue_app__), undefined, { timeout: 30_000 });
}

beforeAll(async () => {
  display = await startDisplay();
  home = makeHome('ovtools-browser-mode-');
  dir = mkdtempSync(join(tmpdir(), 'ovtools-browser-mode-pty-'));
  pair = await makePtyPair(join(dir, 'ttyPROGRAM'), join(dir, 'ttyDEVICE'));
  sim = attachDevice(pair.b, sensorProfile());
  session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: pair.a } });
  await useMainPage(session);
  // The first start asks for the configuration view; the modern one stays on the home page.
  await click(session, '.confirm-dialog__secondary');
  await waitFor(() => session.execute<boolean>("return location.pathname === '/home'"), 'the home route');
  url = new URL((await switchBrowserAccess(session, true))!);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  page = await browser.newPage();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await session?.stop();
  sim?.close();
  await pair?.stop();
  await display?.stop();
  home?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('browser mode', () => {
  it('boots on the desktop route and lists, connects, reads and saves through the desktop store', async () => {
    await openBrowserPage(url.href);
    expect(await page.evaluate(() => location.pathname + location.hash)).toBe(`/home${url.hash}`);
    expect(await page.evaluate(() => localStorage.getItem('startup_animation_done'))).toBe('true');

    await onBrowserStore('await store.loadPorts(null);');
    expect(await onBrowserStore<string[]>('return store.ports;')).toContain(pair.a);

    // serialCfg is a writable field: the browser's value reaches the desktop with the next action.
    await onBrowserStore('store.serialCfg = { ...store.serialCfg, port: arg, baud: 115200 };', pair.a);
    expect(await onBrowserStore('return await store.connectSerial(null);')).toBe(true);
    expect(await session.execute('return location.pathname')).toBe('/home');
    expect(await onBrowserStore('return await store.wakeAndRead();')).toBe(true);
    expect(await onBrowserStore('return store.protocolParam.lorawan.dev_eui;')).toBe(SIM_DEV_EUI);

    const written = await onBrowserStore<{ changed: boolean }>('const edited = JSON.parse(JSON.stringify(store.protocolParam)); edited.lorawan.sf = 10; return await store.writeConfig(edited);');
    expect(written.changed).toBe(true);
    expect(sim.device.item(Code.Sf)).toEqual([10]);

    // Navigating inside the page keeps the token in the address.
    await page.evaluate(() => history.pushState({}, '', '/desktop/serial-assistant'));
    await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
    await page.waitForFunction((hash) => location.pathname === '/desktop/serial-assistant' && location.hash === hash, url.hash);
  }, RELAY_CASE_TIMEOUT_MS);

  it('answers the bridge refusals with their texts', async () => {
    const identity = `${pair.a}:${SIM_DEV_EUI}`;
    const rows: Array<[string, unknown, string]> = [
      ['nope', {}, 'Unsupported browser operation'],
      ['store', { store: 'serial', action: 'addLog', params: [] }, 'Unsupported device operation'],
      ['store', { store: 'appStore', action: 'readAll', params: [] }, 'Unsupported device operation'],
      ['store', { store: 'serial', action: 'readAll', params: {} }, 'Invalid device arguments'],
      ['store', { store: 'serial', action: 'writeConfig', params: [{}], baseline: {}, identity: 'other:1' }, 'Device changed. Read again before saving.'],
      ['store', { store: 'serial', action: 'dtuRoundTest', params: [0], identity: 'other:1' }, 'Device changed. Read again before collection.'],
      // The desktop's spreading factor is neither this baseline's nor the edit's: changed on both sides.
      ['store', { store: 'serial', action: 'writeConfig', params: [{ lorawan: { sf: 7 } }], baseline: { lorawan: { sf: 3 } }, identity }, 'Configuration changed on desktop. Read again before saving.'],
      ['store', { store: 'serial', action: 'writeConfig', params: [JSON.parse('{"__proto__":{"x":1}}')], baseline: {}, identity }, 'Invalid configuration key'],
      ['ota', { store: 'serial', action: 'readAll', params: [] }, 'Unsupported OTA operation'],
      ['ota', { store: 'bluetoothStore', action: 'wake', params: [] }, 'Unsupported OTA transport operation'],
      ['native', { command: 'gateway_address_query', params: {} }, 'Unsupported browser command'],
      ['native', { command: 'read_ota_package_bytes', params: { path: '/etc/passwd' } }, 'Select the file in the file dialog first'],
      ['path', { paths: 'a/b' }, 'Invalid path'],
      ['file', { action: 'readTextFile', path: '/etc/passwd' }, 'Select the file in the file dialog first'],
      ['file', { action: 'readTextFile', path: '/tmp/../etc/passwd' }, 'Invalid file path'],
      ['file', { action: 'remove', path: `${home.env.XDG_CONFIG_HOME}/com.ov.ovtools/resources/x` }, 'Unsupported file operation'],
      ['native', { command: 'transport_send', params: { data: { __ovtools_wire: 'bytes', bytes: [1, 256] } } }, 'Invalid binary payload'],
    ];
    for (const [method, args, error] of rows) {
      // The browser page's own home-page scan may hold the one-operation permit for a moment.
      const answer = await waitFor(async () => {
        const a = await relay(method, args);
        return a.status === 409 ? undefined : a;
      }, `${method} past a running operation`);
      expect([answer.status, JSON.parse(answer.body)], `${method} ${JSON.stringify(args)}`).toEqual([200, { ok: false, error }]);
    }
    expect(sim.device.item(Code.Sf)).toEqual([10]);
  }, RELAY_CASE_TIMEOUT_MS);

  // Polls that reach the desktop together are answered from one copy of its stores, which the
  // page sends once; each browser must still get the whole snapshot, under its own revision.
  it('answers state polls arriving together each with the whole snapshot and its own revision', async () => {
    const connections = 16;
    const agent = new Agent({ keepAlive: true, maxSockets: connections });
    const body = JSON.stringify({ method: 'state', args: { cursor: 0 } });
    const poll = () =>
      new Promise<string>((resolve, reject) => {
        const req = request(
          { host: '127.0.0.1', port: Number(url.port), path: '/api/call', method: 'POST', agent, headers: { 'content-type': 'application/json', authorization: `Bearer ${url.hash.slice(1)}`, 'content-length': Buffer.byteLength(body) } },
          (res) => {
            let text = '';
            res.setEncoding('utf8');
            res.on('data', (d: string) => (text += d));
            res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`${res.statusCode} ${text}`))));
          },
        );
        req.on('error', reject);
        req.end(body);
      });
    const answers: string[] = [];
    try {
      await Promise.all(Array.from({ length: connections }, async () => {
        for (let i = 0; i < 25; i++) answers.push(await poll());
      }));
    } finally {
      agent.destroy();
    }
    const values = answers.map((a) => (JSON.parse(a) as { ok: boolean; value: { stores: Record<string, Record<string, unknown>>; revision: number } }));
    expect(values.every((v) => v.ok)).toBe(true);
    for (const { value } of values) {
      expect(Object.keys(value.stores).sort()).toEqual(['bluetoothStore', 'logStore', 'serial']);
      expect(value.stores.serial).toMatchObject({ connected: true, __identity: `${pair.a}:${SIM_DEV_EUI}` });
    }
    expect(new Set(values.map((v) => v.value.revision)).size).toBe(values.length);
  }, RELAY_CASE_TIMEOUT_MS);

  it('keeps the newest 256 of 300 events, numbered from 1 again after a restart of access', async () => {
    await switchBrowserAccess(session, false);
    url = new URL((await switchBrowserAccess(session, true))!);
    const before = JSON.parse((await relay('state', { cursor: 0 })).body).value as { eventCursor: number; revision: number };
    const sent = await session.executeAsync<number | string>(`
      const done = arguments[arguments.length - 1];
      (async () => {
        for (let i = 0; i < 300; i++) await window.__OVTOOLS_INTERNALS__.invoke('transport_send', { data: '00', sendHex: true, source: 0 });
        return 300;
      })().then(done, (e) => done(String(e)));`);
    expect(sent).toBe(300);
    const state = JSON.parse((await relay('state', { cursor: 0 })).body).value as { events: Array<{ id: number; name: string }>; eventCursor: number; revision: number };
    expect(state.eventCursor).toBeGreaterThanOrEqual(before.eventCursor + 300);
    expect(state.events).toHaveLength(256);
    expect(state.events[0].id).toBe(state.eventCursor - 255);
    expect(state.events.at(-1)!.id).toBe(state.eventCursor);
    // Ids began at 1 again with this start; revisions kept rising across it.
    expect(before.eventCursor).toBeLessThan(45);
    expect(state.revision).toBeGreaterThan(before.revision);
  }, RELAY_CASE_TIMEOUT_MS);

  it('shows the no-token text on a page without the token', async () => {
    await page.goto(`${url.origin}/`);
    await page.waitForFunction((t) => (document.getElementById('app')?.textContent ?? '').startsWith(t), NO_DESKTOP_TEXT, { timeout: 30_000 });
    expect(await page.evaluate(() => document.getElementById('app')!.textContent)).toBe(`${NO_DESKTOP_TEXT}Error: 403: `);
  });

  it('shows the connection dialog while polls fail and hides it when they succeed again', async () => {
    await openBrowserPage(url.href);
    await page.waitForFunction(() => !document.querySelector('.browser-connection'));
    await page.route('**/api/call', (route) => route.abort());
    await page.waitForSelector('.browser-connection', { timeout: 10_000 });
    await page.unroute('**/api/call');
    await page.waitForFunction(() => !document.querySelector('.browser-connection'), undefined, { timeout: 10_000 });
  });
});
