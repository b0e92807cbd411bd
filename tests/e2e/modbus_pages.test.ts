// The Modbus tool pages in the real window, against real peers: the TCP server page serving
// pymodbus and mbpoll (their writes in the page's table, the page's edits read back, the address it
// listens on), the TCP client page reading and writing a pymodbus slave, and the RTU pages over
// socat pseudo-terminals the program lists as serial ports; with screenshots of all six pages in
// every language, light and dark.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { atRest, click, text } from '../harness/page.ts';
import { freePort, start, waitFor, type Child } from '../harness/proc.ts';
import { makePtyPair, type PtyPair } from '../harness/pty.ts';
import type { Session } from '../harness/webdriver.ts';
import { chooseTheme, menusClosed, openTool, screenshot, screenshots, startToolboxSession, typeInto, type ToolboxRig } from './toolboxPage.ts';

const PEER = fileURLToPath(new URL('./peers/modbus_peer.py', import.meta.url));
// Debian's Python modules (pymodbus) belong to the system interpreter.
const PYTHON = '/usr/bin/python3';

let rig: ToolboxRig;
let s: Session;
let dir: string;
// The RTU server page's port and its master's end; the RTU slave's port and the client page's end.
let serverLine: PtyPair;
let clientLine: PtyPair;
const children: Array<Child | PtyPair> = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-modbus-pages-'));
  serverLine = await makePtyPair(join(dir, 'ttyServer'), join(dir, 'ttyMaster'));
  clientLine = await makePtyPair(join(dir, 'ttySlave'), join(dir, 'ttyClient'));
  children.push(serverLine, clientLine);
  rig = await startToolboxSession('ovtools-modbus-pages-', { OVTOOLS_EXTRA_SERIAL_PORTS: `${serverLine.a}:${clientLine.b}` });
  s = rig.s;
}, 60_000);

afterAll(async () => {
  for (const c of children.reverse()) await c.stop();
  await rig?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function run(cmd: string, args: string[], timeoutMs = 15_000): Promise<string> {
  return new Promise((res) => execFile(cmd, args, { timeout: timeoutMs }, (_err, stdout, stderr) => res(stdout + stderr)));
}

const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);

// Types into a card field and leaves it: the store's row fields take their value on blur.
async function enter(css: string, value: string): Promise<void> {
  await typeInto(s, css, value);
  await js('document.querySelector(arguments[0]).blur()', css);
}

const rows = () =>
  js<Array<[string, string]>>(
    "return [...document.querySelectorAll('.mb-registers__row')].map((r) => [r.querySelector('.mb-registers__row-address').textContent.trim(), r.querySelector('input').value])",
  );
const hasRows = async (wanted: Array<[string, string]>) => {
  const shown = JSON.stringify(await rows());
  return wanted.every((row) => shown.includes(JSON.stringify(row)));
};
const state = () => js<string | null>("const e = document.querySelector('.mb-status__state'); return e && e.dataset.state");
const newestLog = () => js<string | null>("const e = document.querySelector('.log-item .mb-log__msg'); return e && e.textContent.trim()");
// mbpoll counts references from 1: -r 21 is address 20.
const mbpollRead = (port: number, reference: number) => run('mbpoll', ['-m', 'tcp', '-a', '1', '-t', '4', '-r', String(reference), '-c', '1', '-1', '-p', String(port), '127.0.0.1']);

async function send(): Promise<void> {
  const before = await js<number>("return document.querySelectorAll('.log-item').length");
  // A function list still leaving keeps its backdrop over the page, which would take the click.
  await waitFor(
    () => js<boolean>("const b = document.querySelector('.mb-client__send'); const r = b.getBoundingClientRect(); const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return !!hit && b.contains(hit)"),
    'the send button uncovered',
  );
  await click(s, '.mb-client__send');
  // one entry for the request, one for its outcome
  await waitFor(async () => (await js<number>("return document.querySelectorAll('.log-item').length")) >= before + 2, 'the answer in the log');
}

describe('Modbus TCP server page', () => {
  it('shows what a master writes, serves what the page edits, and says where it listens', async () => {
    const port = await freePort();
    await openTool(s, '/desktop/toolbox?tool=modbusTcpServer', 'Modbus TCP Server');
    await waitFor(async () => (await state()) === 'stopped', 'the page, stopped');
    await enter('.mb-server__port input', String(port));
    await click(s, '.mb-server__toggle');
    await waitFor(async () => (await state()) === 'running', 'the server running');
    expect(await text(s, '.mb-status__address-value')).toBe(`0.0.0.0:${port}`);
    expect(await text(s, '.mb-status__reach')).toContain(`127.0.0.1:${port}`);

    const py = JSON.parse(await run(PYTHON, [PEER, 'tcp-client', '127.0.0.1', String(port)]));
    expect(py).toMatchObject({ write_register: true, write_registers: true, registers: [1, 2, 3] });
    await waitFor(
      () => hasRows([['Addr: 10', '1'], ['Addr: 11', '2'], ['Addr: 12', '3'], ['Addr: 65535', '9']]),
      'the master’s writes in the table',
    );

    await enter('.mb-registers__preset-address', '20');
    await enter('.mb-registers__preset-value', '4242');
    await click(s, '.mb-registers__apply');
    await waitFor(() => hasRows([['Addr: 20', '4242']]), 'the preset in the table');
    expect(await mbpollRead(port, 21)).toMatch(/\[21\]:\s+4242/);

    await enter('.mb-registers__row[data-address="10"] input', '500');
    await waitFor(async () => /\[11\]:\s+500/.test(await mbpollRead(port, 11)), 'the edited row read back');

    // a script click: a toast may still cover the tabs
    await js("document.querySelector('.mb-registers__tab--Coil').click()");
    await waitFor(() => hasRows([['Addr: 0', '1'], ['Addr: 1', '0'], ['Addr: 2', '1']]), 'the coils the master wrote');
    await screenshots(s, 'modbus-tcp-server');

    // the title-bar menu of the last screenshot may still be leaving
    await js("document.querySelector('.mb-server__toggle').click()");
    await waitFor(async () => (await state()) === 'stopped', 'the server stopped');
    expect(await mbpollRead(port, 1)).not.toMatch(/\[1\]:\s+\d/);
  }, 120_000);
});

describe('Modbus TCP client page', () => {
  it('reads, writes and names an exception against a pymodbus slave', async () => {
    const port = await freePort();
    const slave = start(PYTHON, [PEER, 'tcp-server', String(port)]);
    children.push(slave);
    await waitFor(() => slave.output().includes('ready'), 'pymodbus TCP slave');

    await openTool(s, '/desktop/toolbox?tool=modbusTcpClient', 'Modbus TCP Client');
    await enter('.mb-client__port input', String(port));
    await enter('.mb-request__address input', '1');
    await enter('.mb-request__quantity input', '2');
    await send();
    expect(await newestLog()).toBe('Data: [101, 102]');

    await click(s, '.mb-request__function .card-select__control');
    await click(s, '.card-select__option[data-value="6"]');
    await enter('.mb-request__values input', '1234');
    await send();
    expect(await newestLog()).toBe('OK');

    await click(s, '.mb-request__function .card-select__control');
    await click(s, '.card-select__option[data-value="3"]');
    await enter('.mb-request__quantity input', '1');
    await send();
    expect(await newestLog()).toBe('Data: [1234]');

    await enter('.mb-request__address input', '500');
    await send();
    expect(await newestLog()).toBe('Modbus Exception: IllegalDataAddress');
    expect(await js<string[]>("return [...document.querySelectorAll('.log-item .mb-log__tag')].slice(0, 2).map((e) => e.textContent.trim())")).toEqual(['ERR', 'TX']);
    await screenshots(s, 'modbus-tcp-client');
    // the function code list in the dark theme
    await chooseTheme(s, 'dark');
    await menusClosed(s);
    await js("document.querySelector('.mb-request__function .card-select__control').click()");
    await waitFor(() => js<boolean>("return !!document.querySelector('.card-select__popover')"), 'the function code list');
    await atRest(s, '.card-select__popover');
    // the list opens in the window, under its field
    const box = await js<{ top: number; bottom: number; height: number }>(
      "const r = document.querySelector('.card-select__popover').getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: innerHeight }",
    );
    expect(box.top).toBeGreaterThan(200);
    expect(box.bottom).toBeLessThanOrEqual(box.height);
    await screenshot(s, 'modbus-tcp-client-functions-en-dark');
    await js("document.querySelector('.card-select__backdrop').click()");
    await chooseTheme(s, 'light');
  }, 120_000);
});

// Picks a serial port in the page's port list.
async function choosePort(path: string): Promise<void> {
  await click(s, '.mb-serial__port .card-select__control');
  await click(s, `.card-select__option[data-value="${path}"]`);
  await waitFor(() => js<boolean>("return document.querySelector('.mb-serial__port .card-select__control').dataset.value === arguments[0]", path), `port ${path}`);
}

describe('Modbus RTU pages', () => {
  it('serve a pymodbus master from the RTU server page, with its unit id', async () => {
    await openTool(s, '/desktop/toolbox?tool=modbusRtuServer', 'Modbus RTU Server');
    await waitFor(async () => (await state()) === 'stopped', 'the page, stopped');
    await choosePort(serverLine.a);
    await enter('.mb-server__unit input', '5');
    await click(s, '.mb-server__toggle');
    await waitFor(async () => (await state()) === 'running', 'the server running');
    expect(await text(s, '.mb-status__address')).toBe(`Serving ${serverLine.a} at 9600 baud, 8N1, unit 5`);

    const py = JSON.parse(await run(PYTHON, [PEER, 'rtu-client', serverLine.b, '5']));
    expect(py).toMatchObject({ registers: [1, 2, 3] });
    await waitFor(() => hasRows([['Addr: 10', '1'], ['Addr: 11', '2'], ['Addr: 12', '3']]), 'the master’s writes in the table');
    await enter('.mb-registers__preset-address', '30');
    await enter('.mb-registers__preset-value', '77');
    await click(s, '.mb-registers__apply');
    await waitFor(() => hasRows([['Addr: 30', '77']]), 'the preset in the table');
    const read = await run('mbpoll', ['-m', 'rtu', '-a', '5', '-b', '9600', '-P', 'none', '-t', '4', '-r', '31', '-c', '1', '-1', serverLine.b]);
    expect(read).toMatch(/\[31\]:\s+77/);

    // The page made anew after the user left it: the server runs on, and the page shows it so.
    await openTool(s, '/desktop/toolbox?tool=modbusRtuClient', 'Modbus RTU Client');
    await openTool(s, '/desktop/toolbox?tool=modbusRtuServer', 'Modbus RTU Server');
    await waitFor(async () => (await state()) === 'running', 'the server shown running again');
    expect(await text(s, '.mb-status__address')).toBe(`Serving ${serverLine.a} at 9600 baud, 8N1, unit 5`);
    await screenshots(s, 'modbus-rtu-server');
    await js("document.querySelector('.mb-server__toggle').click()");
    await waitFor(async () => (await state()) === 'stopped', 'the server stopped');
  }, 120_000);

  it('reads a pymodbus slave from the RTU client page', async () => {
    const slave = start(PYTHON, [PEER, 'rtu-server', clientLine.a]);
    children.push(slave);
    await waitFor(() => slave.output().includes('ready'), 'pymodbus RTU slave');
    await openTool(s, '/desktop/toolbox?tool=modbusRtuClient', 'Modbus RTU Client');
    await waitFor(() => js<boolean>("return !!document.querySelector('.mb-serial__port .card-select__control')"), 'the page');
    await choosePort(clientLine.b);
    await enter('.mb-request__address input', '1');
    await enter('.mb-request__quantity input', '2');
    await send();
    expect(await newestLog()).toBe('Data: [101, 102]');
    await screenshots(s, 'modbus-rtu-client');
  }, 120_000);
});

describe('the frame generators', () => {
  it.each([
    ['/desktop/toolbox?tool=modbusRtu', 'Modbus RTU Generator', 'modbus-rtu-generator', '01 03 00 00 00 01 84 0A'],
    ['/desktop/toolbox?tool=modbusTcp', 'Modbus TCP Generator', 'modbus-tcp-generator', '00 01 00 00 00 06 01 03 00 00 00 01'],
  ])('%s generates its default frame', async (path, title, name, frame) => {
    await openTool(s, path, title);
    await click(s, '.mb-generator__generate');
    await waitFor(async () => (await js<string | null>("const e = document.querySelector('.mb-history__frame'); return e && e.textContent.trim()")) === frame, frame);
    await screenshots(s, name);
  }, 60_000);
});
