// The serial store of the running program against the native simulated device on a pseudo-terminal:
// connect, send, the log with its "[connected]" and "[serial disconnected]" entries, a wake through
// the protocol engine, the log saved under a name without its extension, and auto-detect finding
// the device. The steps run in order on one program, each against a device of its own named in
// the program's port list.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { useMainPage } from '../harness/page.ts';
import { answerFileDialog } from '../harness/dialogs.ts';
import { waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const cleanups: Array<() => Promise<void> | void> = [];
afterAll(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

async function startSim(link: string, args: string[]): Promise<DeviceSim> {
  const sim = await startDeviceSim(link, args);
  cleanups.push(() => sim.stop());
  return sim;
}

// Runs `body` in the page with `store` bound to the serial store; the value comes back as JSON.
const STORE = `const host = [...document.querySelectorAll('#app')].find((e) => e.__vue_app__);
  const store = host.__vue_app__.config.globalProperties.$pinia._s.get('serial');`;

async function onStore<T = unknown>(s: Session, body: string, ...args: unknown[]): Promise<T> {
  const r = await s.executeAsync<{ ok: boolean; text?: string; error?: string }>(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     ${STORE}
     Promise.resolve()
       .then(() => (async (store, args) => { ${body} })(store, args))
       .then((v) => done({ ok: true, text: JSON.stringify(v === undefined ? null : v) }), (e) => done({ ok: false, error: String((e && e.message) || e) }));`,
    ...args,
  );
  if (!r.ok) throw new Error(r.error);
  return JSON.parse(r.text ?? 'null') as T;
}

const logLines = (s: Session) => onStore<string[]>(s, 'return store.logs.map((e) => e.direction + " " + e.ascii + " | " + e.hex);');

const SIM = ['--profile', 'config', '--baud', '115200'];

let dir: string;
let display: Awaited<ReturnType<typeof startDisplay>>;
let s: Session;
const sims: DeviceSim[] = [];
beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-serial-store-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  for (const name of ['ttySIM0', 'ttySIM1']) sims.push(await startSim(join(dir, name), SIM));
  display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-serial-store-home-');
  cleanups.push(() => home.remove());
  s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: sims.map((d) => d.port).join(':') } });
  cleanups.push(() => s.stop());
  await useMainPage(s);
  await waitFor(() => onStore<boolean>(s, 'return !!store;').catch(() => false), 'the serial store');
}, 60_000);

describe('serial store', () => {
  it('connects, sends, logs both ways, wakes through the engine, saves the log and sees the hang-up', async () => {
    const sim = sims[0];

    expect(await onStore(s, 'store.serialCfg.port = args[0]; return await store.connectSerial(null);', sim.port)).toBe(true);
    expect(await sim.ask('line')).toMatch(/^line baud=115200 /);
    expect(await onStore(s, 'return [store.connected, store.flowState];')).toEqual([true, 'connected']);

    expect(await onStore(s, 'return await store.sendData(null, { data: "a1 b2 c3", isHex: true, addCrlf: false });')).toBe(true);
    await waitFor(async () => (await sim.ask('stats')).endsWith('received=3'), 'the sent bytes at the device');
    expect(await onStore(s, 'return await store.sendData(null, { data: "a1-b2", isHex: true });')).toBe(false);
    expect(await sim.ask('stats')).toMatch(/received=3$/);

    expect(await sim.ask('send 48 69 0D 0A')).toBe('ok');
    await waitFor(async () => (await logLines(s)).some((l) => l.startsWith('rx ')), 'the received record in the log');
    expect(await logLines(s)).toEqual([
      'sys [connected] | 5B 63 6F 6E 6E 65 63 74 65 64 5D',
      'tx ... | A1 B2 C3',
      'rx Hi.. | 48 69 0D 0A',
    ]);

    // This profile answers identity reads only: the wake goes out and is not answered.
    const woke = await onStore<[string, unknown]>(s, 'try { return ["done", await store.wakeAndRead()]; } catch (e) { return ["failed", String(e.message || e)]; }');
    expect([['done', false], ['failed', 'wake timeout']]).toContainEqual(woke);
    expect(Number(/received=(\d+)/.exec(await sim.ask('stats'))![1])).toBeGreaterThan(3);
    expect(await onStore(s, 'return [store.activeTask, store.isInitializing, store.flowState];')).toEqual(['none', false, 'connected']);

    // The save dialog gets a bare name; the store writes it with ".log" added.
    const target = join(dir, 'capture');
    await s.execute(`${STORE} window.__saved = null; store.saveLogs(null).then((v) => (window.__saved = v), (e) => (window.__saved = String(e)));`);
    await answerFileDialog(display, 'Save', target);
    expect(await waitFor(() => s.execute<unknown>('return window.__saved;'), 'the saved log')).toBe(true);
    expect(existsSync(target)).toBe(false);
    const saved = readFileSync(`${target}.log`, 'utf8').split('\n');
    expect(saved.slice(0, 3).map((l) => l.replace(/^\[[^\]]+\] /, ''))).toEqual(['[SYS] [connected]', '[TX] ...', '[RX] Hi..']);
    expect(saved[0]).toMatch(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[SYS\]/);

    expect(await sim.ask('hangup')).toBe('ok');
    await waitFor(async () => (await logLines(s)).some((l) => l.startsWith('sys [serial disconnected]')), 'the hang-up entry');
    expect(await onStore(s, 'return [store.connected, store.flowState];')).toEqual([false, 'idle']);
    expect((await logLines(s)).filter((l) => l.startsWith('sys [serial disconnected]')).length).toBe(1);
  });

  it('auto-detect finds the simulated device and keeps its candidate', async () => {
    const sim = sims[1];
    await onStore(s, 'await store.startAutoDetect({ ports: [args[0]], silent: true });', sim.port);
    const candidates = await onStore<Array<Record<string, unknown>>>(s, 'return store.autoDetectCandidates;');
    expect(candidates.filter((c) => c.port === sim.port)).toEqual([
      { port: sim.port, baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui: '0095690600012345', deviceType: 1, deviceModel: 'SIM-1' },
    ]);
    expect(await onStore(s, 'return [store.autoDetecting, store.connected, store.ports.includes(args[0])];', sim.port)).toEqual([false, false, true]);

    const candidate = candidates.find((c) => c.port === sim.port);
    expect(await onStore(s, 'return await store.connectSerialCandidate(args[0], null, { silent: true });', candidate)).toBe(true);
    expect(await onStore(s, 'return store.serialCfg;')).toEqual({ port: sim.port, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
    await onStore(s, 'await store.disconnectSerial(null);');
    expect(await s.invoke('transport_status', { source: 0 })).toBe(false);
  });
});
