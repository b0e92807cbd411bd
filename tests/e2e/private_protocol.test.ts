// The point-to-point DTU page of the running program against the simulated AT master on a
// pseudo-terminal: the initialisation lines in order with their CR LF, the node scan and a
// collection, the time-out of a silent master, a master of another model, a restart (+READY) in
// the middle of the initialisation, and a line still holding the home page's port probes. One
// program serves all cases; each opens the page anew.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { reloadPage, useMainPage } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { makePtyPair, type PtyPair } from '../harness/pty.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { attachAtMaster, type AtMasterSimulator } from '../sim/at/index.ts';

const INIT = ['AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?', 'AT+GET=FFFF,INFO'];

let dir: string;
let pair: PtyPair;
let sim: { master: AtMasterSimulator; close(): void };
let display: Display;
let home: Home;
let s: Session;
let opened = 0;

const APP = `const host = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__);
  const app = host.__vue_app__.config.globalProperties;
  const store = app.$pinia._s.get('desktop-private-protocol');
  const serial = app.$pinia._s.get('serial');`;

async function inPage<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
  const r = await s.executeAsync<{ ok: boolean; text?: string; error?: string }>(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     ${APP}
     Promise.resolve()
       .then(() => (async () => { ${body} })())
       .then((v) => done({ ok: true, text: JSON.stringify(v === undefined ? null : v) }), (e) => done({ ok: false, error: String((e && e.message) || e) }));`,
    ...args,
  );
  if (!r.ok) throw new Error(r.error);
  return JSON.parse(r.text ?? 'null') as T;
}

const phase = () => inPage<string>('return store ? store.connectionPhase : "none";');
const shownPhase = () => s.execute<string | null>("const e = document.querySelector('.pp-phase__text'); return e && e.textContent.trim();");
const toasts = () => s.execute<Array<{ text: string; at: number }>>('return window.__toasts || [];');

/** Opens the page for the program's end of the pty, as the home page hands a candidate over. */
async function openPage(): Promise<void> {
  opened += 1;
  const query = new URLSearchParams({ port: pair.a, baud: '9600', dataBits: '8', stopBits: '1', parityBits: '0', devEui: '', deviceType: '', deviceModel: 'CORVO-DTU', n: String(opened) });
  await s.execute(`window.__toasts = [];
    ${APP}
    app.$router.push('/desktop/private-protocol?' + arguments[0]);`, query.toString());
}

async function leavePage(): Promise<void> {
  await inPage("await app.$router.push('/home'); while (store && (store.connected || store.connecting)) await new Promise((r) => setTimeout(r, 20));");
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-p2p-e2e-'));
  pair = await makePtyPair(join(dir, 'ttyP2P0'), join(dir, 'master'));
  sim = attachAtMaster(pair.b);
  display = await startDisplay();
  home = makeHome('ovtools-p2p-home-');
  s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: pair.a } });
  await useMainPage(s);
  // Past the first-run choice, in English, then the notices are recorded as they appear.
  await s.execute("localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en');");
  await reloadPage(s);
  await waitFor(() => s.execute<boolean>("return !!document.querySelector('#app-area')").catch(() => false), 'the reloaded page');
  await waitFor(() => inPage<boolean>('return !!app.$router;').catch(() => false), 'the application');
  await s.execute(`window.__toasts = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) {
        const m = n.querySelector && n.querySelector('.q-notification__message');
        if (m) window.__toasts.push({ text: m.textContent.trim(), at: Date.now() });
      }
    }).observe(document.body, { childList: true, subtree: true });`);
}, 60_000);

afterAll(async () => {
  await s?.stop();
  await display?.stop();
  home?.remove();
  sim?.close();
  await pair?.stop();
  rmSync(dir, { recursive: true, force: true });
});

beforeEach(async () => {
  if (opened) await leavePage();
  sim.master.reset();
});

describe('point-to-point DTU page', () => {
  it('initialises the master with its lines in order, scans the nodes, collects and gives the port back', async () => {
    await openPage();
    await waitFor(async () => (await phase()) === 'ready', 'the ready master');

    expect(sim.master.received.startsWith(INIT.map((l) => `${l}\r\n`).join(''))).toBe(true);
    expect(sim.master.commands.slice(INIT.length)).toEqual(['AT+GET=0005,UART', 'AT+GET=0005,RSPTO', 'AT+GET=0005,GAP', 'AT+GET=0005,STATUS']);
    expect(await shownPhase()).toBe('Ready');
    expect(await inPage('return [store.identity, store.selectedNodes, store.localConfig.group, serial.exclusiveSessionActive];')).toEqual([
      { role: 'MASTER', model: 'CORVO-DTU', firmwareVersion: '1.4.2', atVersion: 1 },
      [1, 3],
      3,
      true,
    ]);
    expect(await s.execute("return [...document.querySelectorAll('.pp-node')].slice(0, 3).map((n) => n.querySelector('.pp-node__state').textContent.trim());")).toEqual([
      'Online',
      'Offline',
      'Online',
    ]);

    await s.execute("document.querySelector('.pp-collect-once').click();");
    await waitFor(() => inPage<boolean>('return store.slaves[2].lastDataHex !== "";'), 'the collected data');
    expect(sim.master.commands.at(-1)).toBe('AT+SEND=0005,0103000000044409');
    expect(await inPage('return store.slaves[2].lastDataHex;')).toMatch(/^010308012C012D012E012F[0-9A-F]{4}$/);

    await leavePage();
    expect(await s.invoke('transport_status', { source: 0 })).toBe(false);
    expect(await inPage('return [store.connectionPhase, serial.exclusiveSessionActive];')).toEqual(['disconnected', false]);
  });

  it('gives up on a silent master after about 500 ms', async () => {
    sim.master.faults.mute = true;
    await openPage();
    await waitFor(async () => (await toasts()).length > 0, 'the notice');
    const [toast] = await toasts();
    expect(toast.text).toBe('Connection failed: Timed out waiting for the device');
    expect(sim.master.received).toBe('AT\r\n');
    const waited = toast.at - sim.master.arrivals[0];
    expect(waited).toBeGreaterThan(400);
    expect(waited).toBeLessThan(1500);
    expect(await shownPhase()).toBe('Initialization failed');
    expect(await inPage('return [store.connectionPhase, store.connected, store.lastError];')).toEqual(['error', true, 'local response timeout: AT']);
  });

  it('refuses a master of another model', async () => {
    sim.master.faults.infoLine = '+INFO=MASTER,OTHER,1.0,1';
    await openPage();
    await waitFor(async () => (await toasts()).length > 0, 'the notice');
    expect((await toasts()).map((t) => t.text)).toEqual(['Connection failed: The device returned invalid protocol data']);
    expect(sim.master.commands).toEqual(['AT', 'AT+INFO?']);
    expect(await shownPhase()).toBe('Initialization failed');
  });

  it('starts the initialisation again when the master restarts in the middle of it', async () => {
    sim.master.faults.readyOn.set('AT+RANGE?', 1);
    await openPage();
    await waitFor(async () => (await phase()) === 'ready', 'the ready master');
    expect(sim.master.commands.slice(0, 10)).toEqual(['AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', ...INIT]);
    expect(await inPage('return store.logs.some((l) => l.direction === "system" && l.line === "READY MASTER CORVO-DTU 1.4.2 AT1");')).toBe(true);
    expect(await toasts()).toEqual([]);
  });

  it('reaches Ready after the home page\'s port search left its probe frames on the line', async () => {
    // Back on the home page the search probes every port, this one too; the unit keeps those bytes
    // as the start of a line, which the first "AT" ends. Opening the page ends the search.
    await waitFor(() => sim.master.received.length > 0, 'the probe of the home page');
    expect(sim.master.commands).toEqual([]);
    await openPage();
    await waitFor(async () => (await phase()) === 'ready', 'the ready master');
    expect(sim.master.commands.slice(1, INIT.length + 1)).toEqual(INIT);
    const session = `const from = store.logs.findLastIndex((l) => l.direction === "system" && l.line.startsWith("connected "));
      return store.logs.slice(from + 1).filter((l) => l.direction !== "system").slice(0, 4).map((l) => l.direction + " " + l.line);`;
    expect(await inPage(session)).toEqual([
      'tx AT',
      'rx ERROR:SYNTAX',
      'tx AT',
      'rx OK',
    ]);
    expect(await shownPhase()).toBe('Ready');
    expect(await toasts()).toEqual([]);
  });
});
