// The gateway address tool in the running program: the console query against a fake gateway on a
// pseudo-terminal (the report, every refusal, one query at a time, cancel, the login timing), the
// credentials in a gnome-keyring of a private D-Bus session, and the toolbox hub with the gateway
// page's cards; with screenshots in every language, light and dark.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startInDbusSession } from '../harness/dbus.ts';
import { click, find } from '../harness/page.ts';
import { start, waitFor, type Child } from '../harness/proc.ts';
import { makePtyPair, type PtyPair } from '../harness/pty.ts';
import type { Session } from '../harness/webdriver.ts';
import { openTool, screenshots, startToolboxSession, TIME_SCALE, typeInto, type ToolboxRig } from './toolboxPage.ts';

const FAKE_GATEWAY = fileURLToPath(new URL('../sim/gateway/fake_gateway.py', import.meta.url));
const KEYRING_PASSWORD = 'ovtools-test-keyring';
const SERVICE = ['service', 'com.ov.ovtools.gateway-address', 'account', 'default'];
const E = (code: string) => `desktop.gatewayAddress.errors.${code}`;

let dir: string;
let rig: ToolboxRig;
let s: Session;
let line: PtyPair; // a: the program's end, b: the gateway's
let otherLine: PtyPair; // a serial link of the serial pages, for portBusy
let keyring: Child;
let bus: string;
let fake: Child | undefined;
let fakeLog = '';

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-gateway-'));
  // The gateway's port sorts first in the listing, so the page picks it on its own.
  line = await makePtyPair(join(dir, 'ttyA-gateway'), join(dir, 'ttyA-console'));
  otherLine = await makePtyPair(join(dir, 'ttyB-device'), join(dir, 'ttyB-device-side'));
  // A keyring unlocked with a known password, alone on a private session bus.
  const kr = join(dir, 'keyring');
  mkdirSync(join(kr, 'run'), { recursive: true, mode: 0o700 });
  const busFile = join(dir, 'bus');
  keyring = startInDbusSession('sh', [
    '-c',
    `export HOME="${kr}" XDG_DATA_HOME="${kr}/data" XDG_RUNTIME_DIR="${kr}/run"
     printf %s "${KEYRING_PASSWORD}" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
     printf %s "$DBUS_SESSION_BUS_ADDRESS" > "${busFile}.tmp" && mv "${busFile}.tmp" "${busFile}"
     exec sleep 3600`,
  ]);
  await waitFor(() => existsSync(busFile), 'the keyring session bus', 15_000);
  bus = readFileSync(busFile, 'utf8');
  rig = await startToolboxSession('ovtools-gateway-', { OVTOOLS_EXTRA_SERIAL_PORTS: `${line.a}:${otherLine.a}`, DBUS_SESSION_BUS_ADDRESS: bus });
  s = rig.s;
}, 90_000);

afterAll(async () => {
  await fake?.stop();
  await rig?.stop();
  await keyring?.stop();
  await otherLine?.stop();
  await line?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The fake gateway on the console line, started afresh with its own log.
async function gateway(mode: 'report' | 'silent' | 'no-command'): Promise<void> {
  await fake?.stop();
  fakeLog = join(dir, `console-${Date.now()}.log`);
  writeFileSync(fakeLog, '');
  const child = start('/usr/bin/python3', [FAKE_GATEWAY, line.b, fakeLog, '--mode', mode]);
  fake = child;
  await waitFor(() => child.output().includes('ready'), 'the fake gateway on its line', 5000);
}
// What the tool sent, with the time of each chunk.
function received(): Array<{ t: number; text: string }> {
  return readFileSync(fakeLog, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as { t: number; hex: string })
    .map(({ t, hex }) => ({ t, text: Buffer.from(hex, 'hex').toString() }));
}

function secretTool(args: string[]): Promise<{ code: number; out: string }> {
  return new Promise((res) =>
    execFile('secret-tool', args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, timeout: 10_000 }, (err, stdout) =>
      res({ code: err ? Number((err as { code?: number }).code ?? 1) : 0, out: stdout }),
    ),
  );
}

const credentials = (over: Record<string, string> = {}) => ({ port: line.a, username: 'root', password: 'pw', ...over });
const failure = (p: Promise<unknown>) =>
  p.then(
    (v) => `resolved ${JSON.stringify(v)}`,
    (e: Error) => e.message,
  );

// A call left running in the page (WebDriver serves one command at a time), read back later.
async function startCall(slot: string, name: string, args: Record<string, unknown>): Promise<void> {
  await s.execute(
    `const slot = arguments[0];
     window.__calls = window.__calls || {};
     window.__calls[slot] = { done: false };
     window.__OVTOOLS_INTERNALS__.invoke(arguments[1], arguments[2]).then(
       (value) => (window.__calls[slot] = { done: true, value }),
       (error) => (window.__calls[slot] = { done: true, error: String(error) }));`,
    slot,
    name,
    args,
  );
}
const callOutcome = (slot: string) => s.execute<{ done: boolean; value?: unknown; error?: string }>('return window.__calls[arguments[0]]', slot);

const EXPECTED_REPORT = {
  interfaces: [
    { name: 'eth0', kind: 'wired', status: 'up', addresses: ['192.168.1.20'] },
    { name: 'ra0', kind: 'wireless', status: 'up', addresses: ['192.168.4.1'] },
    { name: 'wlan0', kind: 'wireless', status: 'up', addresses: ['10.1.1.7'] },
  ],
  memory_total_kib: 1048576,
  memory_used_kib: 524288,
  uptime_seconds: 93780,
  load_average: [0.5, 0.25, 0.1],
  storage: [
    { mount: '/', total_kib: 2048, used_kib: 1024 },
    { mount: '/overlay', total_kib: 2048, used_kib: 1024 },
  ],
};

describe('gateway console query', () => {
  it('logs in, reads the report in order, and logs out again', async () => {
    await gateway('report');
    const report = await s.invoke('gateway_address_query', { credentials: credentials(), requestId: 'r1' });
    expect(JSON.stringify(report)).toBe(JSON.stringify(EXPECTED_REPORT));
    const sent = received().map((c) => c.text).join('');
    expect(sent.startsWith('\rroot\rpw\rsh <<')).toBe(true);
    // Other traffic may follow once the query has given the port back: the log-out is looked for
    // after the query, not at the end.
    const afterQuery = () => {
      const text = received().map((c) => c.text).join('');
      return text.slice(text.indexOf('sh <<'));
    };
    await waitFor(() => afterQuery().includes('\rexit\r'), 'the log-out after the report').catch((e: Error) => {
      throw new Error(`${e.message}; the console had: ${JSON.stringify(afterQuery().slice(-200))}`);
    });
  }, 30_000);

  it('refuses with the key of each failure', async () => {
    await gateway('report');
    expect(await failure(s.invoke('gateway_address_query', { credentials: credentials({ password: 'wrong' }), requestId: 'r' }))).toBe(E('loginFailed'));
    await gateway('no-command');
    expect(await failure(s.invoke('gateway_address_query', { credentials: credentials(), requestId: 'r' }))).toBe(E('noCommand'));
    const open = await failure(s.invoke('gateway_address_query', { credentials: credentials({ port: join(dir, 'ttyMissing') }), requestId: 'r' }));
    expect(open).toMatch(new RegExp(`^${E('openPort')}\\|.+`));
    expect(await failure(s.invoke('gateway_address_query', { credentials: credentials({ username: '  ' }), requestId: 'r' }))).toBe(E('invalidInput'));

    // A link of the serial pages holds a port: the query leaves it alone.
    await s.invoke('transport_connect', { config: { source: 0, serial: { port: otherLine.a, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 } } });
    try {
      expect(await failure(s.invoke('gateway_address_query', { credentials: credentials(), requestId: 'r' }))).toBe(E('portBusy'));
      expect(await s.invoke('transport_status', { source: 0 })).toBe(true);
    } finally {
      await s.invoke('transport_disconnect', { source: 0 });
    }
  }, 60_000);

  it('runs one query at a time, wakes a silent console at 0, 3 and 6 s, and cancels by request id', async () => {
    await gateway('silent');
    await startCall('a', 'gateway_address_query', { credentials: credentials(), requestId: 'A' });
    await waitFor(() => received().length > 0, 'the first carriage return');
    expect(await failure(s.invoke('gateway_address_query', { credentials: credentials(), requestId: 'B' }))).toBe(E('busy'));
    await s.invoke('gateway_address_cancel', { requestId: 'B' });
    const a = await waitFor(async () => ((await callOutcome('a')).done ? callOutcome('a') : null), 'the silent query ends', 20_000);
    expect(a.error).toBe(E('loginTimeout'));
    const crs = received().flatMap((c) => [...c.text].map(() => c.t));
    expect(received().map((c) => c.text).join('')).toBe('\r\r\r');
    // one at once, then one after each 3 s of silence at the program's time scale (a loaded
    // machine may be a little late)
    const gaps = [crs[1] - crs[0], crs[2] - crs[1]];
    for (const gap of gaps) {
      expect(gap).toBeGreaterThan(3 * TIME_SCALE - 0.1);
      expect(gap).toBeLessThan(3 * TIME_SCALE + 2);
    }

    await gateway('silent');
    await startCall('c', 'gateway_address_query', { credentials: credentials(), requestId: 'C' });
    await waitFor(() => received().length > 0, 'the query on the console');
    await s.invoke('gateway_address_cancel', { requestId: 'C' });
    const c = await waitFor(async () => ((await callOutcome('c')).done ? callOutcome('c') : null), 'the cancelled query ends');
    expect(c.error).toBe(E('cancelled'));
    // the port and the query lock are free again at once
    await gateway('report');
    expect(await s.invoke('gateway_address_query', { credentials: credentials(), requestId: 'D' })).toMatchObject({ uptime_seconds: 93780 });
  }, 60_000);
});

describe('gateway credentials', () => {
  it('are saved, loaded and cleared in the keychain, never blank', async () => {
    const saved = credentials({ password: 's3cret' });
    expect(await s.invoke('gateway_address_credentials_save', { credentials: saved })).toBeNull();
    const lookup = await secretTool(['lookup', ...SERVICE]);
    expect(lookup.out).toBe(JSON.stringify(saved));
    expect(await s.invoke('gateway_address_credentials_load')).toEqual(saved);

    expect(await failure(s.invoke('gateway_address_credentials_save', { credentials: credentials({ username: ' ' }) }))).toBe(E('invalidInput'));
    expect((await secretTool(['lookup', ...SERVICE])).out).toBe(JSON.stringify(saved));

    expect(await s.invoke('gateway_address_credentials_clear')).toBeNull();
    expect((await secretTool(['lookup', ...SERVICE])).code).not.toBe(0);
    expect(await s.invoke('gateway_address_credentials_clear')).toBeNull();
    expect(await s.invoke('gateway_address_credentials_load')).toBeNull();
  }, 30_000);
});

describe('toolbox hub and gateway page', () => {
  const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);
  const card = (kind: string) =>
    js<string>(
      "return [...document.querySelectorAll(`.gateway-address__card[data-card='${arguments[0]}'] :is(.gateway-address__card-title, .gateway-address__iface, .gateway-address__address, .gateway-address__none)`)].map((e) => e.textContent.trim()).join(' ')",
      kind,
    );

  // Once it is there, by a script click: a driver click can land while a toast or the layout
  // still moves over the control.
  async function press(css: string) {
    await find(s, css);
    await js('document.querySelector(arguments[0]).click()', css);
  }

  async function choosePort(path: string) {
    if ((await js<string>("return document.querySelector('.gateway-address__port').textContent")).includes(path)) return;
    await click(s, '.gateway-address__port');
    await waitFor(() => js<boolean>("return [...document.querySelectorAll('.q-menu .q-item')].some((e) => e.textContent.includes(arguments[0]))", path), 'the port list');
    await js("[...document.querySelectorAll('.q-menu .q-item')].find((e) => e.textContent.includes(arguments[0])).click()", path);
  }

  it('picks the tool of the route, and the first tool for an unknown one', async () => {
    await openTool(s, '/desktop/toolbox?tool=nothing', 'Communication Protocol');
    await openTool(s, '/desktop/toolbox/gateway-load', 'Communication Protocol');
    await openTool(s, '/desktop/toolbox?tool=gatewayLoad', 'Gateway Load');
    await press('.gateway-load__calculate');
    await waitFor(async () => (await js<string>("return document.querySelector('[data-result=\"toa\"] .gateway-load__value').textContent")) === '102.656 ms', 'the time on air');
    expect(await js<string>("return document.querySelector('[data-result=\"upMax\"] .gateway-load__value').textContent")).toBe('4676');
    await screenshots(s, 'gateway-load');
  }, 60_000);

  it('shows the report as cards and saves the credentials', async () => {
    await gateway('report');
    await s.invoke('gateway_address_credentials_clear');
    await openTool(s, '/desktop/toolbox?tool=gatewayAddress', 'Gateway IP lookup');
    await waitFor(() => js<boolean>("return !document.querySelector('.gateway-address__query').disabled"), 'the form ready');
    await choosePort(line.a);
    await typeInto(s, '.gateway-address__password input', 'pw');
    await press('.gateway-address__query');
    await waitFor(() => js<boolean>("return !!document.querySelector('.gateway-address__released')"), 'the report', 20_000);
    expect(await card('wired')).toBe('Wired eth0 192.168.1.20');
    expect(await card('wifi')).toBe('Wi-Fi wlan0 10.1.1.7');
    expect(await card('hotspot')).toBe('Hotspot ra0 192.168.4.1');
    expect(await js<string>("return document.querySelector('[data-usage=\"memory\"]').textContent")).toBe('Memory usage50%512.0 MiB used / 1.0 GiB total');
    expect(await js<string[]>("return [...document.querySelectorAll('[data-usage]')].map((e) => e.dataset.usage)")).toEqual(['memory', '/']);
    expect(await js<string>("return document.querySelector('.gateway-address__uptime').textContent")).toBe('Uptime: 1d 2h 3m');
    expect(await js<string>("return document.querySelector('.gateway-address__load').textContent")).toContain('System load: 0.50 / 0.25 / 0.10');
    expect(await js<string>("return document.querySelector('.gateway-address__released').textContent")).toBe('Query complete. The serial port has been released.');
    expect((await secretTool(['lookup', ...SERVICE])).out).toBe(JSON.stringify(credentials()));
    await screenshots(s, 'gateway-address');
  }, 90_000);

  it('cancels a running query when another tool is chosen, and says so when back', async () => {
    await gateway('silent');
    await openTool(s, '/desktop/toolbox?tool=gatewayAddress', 'Gateway IP lookup');
    await waitFor(() => js<boolean>("return !document.querySelector('.gateway-address__query').disabled"), 'the form ready');
    await choosePort(line.a);
    await press('.gateway-address__query');
    await waitFor(() => js<boolean>("return !!document.querySelector('.gateway-address__querying')"), 'the query running');
    await waitFor(() => received().length > 0, 'the query on the console');
    await press('.toolbox-hub__item[data-tool="codec"]');
    await waitFor(() => js<boolean>("return !document.querySelector('.gateway-address__querying')"), 'the query ended');
    expect(received().map((c) => c.text).join('')).toBe('\r');
    await press('.toolbox-hub__item[data-tool="gatewayAddress"]');
    expect(await js<string>("return document.querySelector('.gateway-address__error').textContent")).toBe('Query cancelled. The serial port has been released.');
  }, 60_000);
});
