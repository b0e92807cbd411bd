// The serial terminal page end to end: a simulated device that echoes on a pseudo-terminal is
// picked, connected and written to from the page, its answers (ANSI-styled ones too) show as rows,
// its hang-up is noted, a preset command file shows as a group, the Modbus RTU builder fills its
// request, the log is saved through the save dialog in the log line format, and the canvas log
// scrolls by the wheel and saves the row a press selected.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { waitFor } from '../harness/proc.ts';
import { answerFileDialog } from '../harness/dialogs.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { atRest, click, useMainPage } from '../harness/page.ts';
import { user } from '../harness/user.ts';

let dir: string;
let sim: DeviceSim;
let display: Display;
let home: Home;
let s: Session;

const PRESET = [
  { name: 'version', label: 'AT+VER?', send_hex: false, add_crlf: true },
  { name: 'read', label: '01 03 00 00 00 01 84 0A', send_hex: true, add_crlf: false },
];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-terminal-e2e-'));
  sim = await startDeviceSim(join(dir, 'ttySIM0'), ['--profile', 'echo']);
  display = await startDisplay({ width: 1440, height: 900 });
  home = makeHome('ovtools-terminal-home-');
  // The host copies its resources only when the copy is missing, so this preset stays.
  const presets = join(home.configDir, 'resources', 'config');
  mkdirSync(presets, { recursive: true });
  writeFileSync(join(presets, 'config_instr_Lab.json'), JSON.stringify(PRESET));
  s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: sim.port } });
  await useMainPage(s);
  await waitFor(() => s.invoke<boolean>('plugin:window|is_visible', { label: 'main' }), 'the main window shown', 20_000);
  // First start: take the form-based configuration view, then open the terminal.
  await click(s, '#app-area .confirm-dialog__secondary');
  await waitFor(() => s.execute<boolean>("return location.pathname === '/home'"), 'home');
  await s.execute(`history.pushState({}, '', '/desktop/serial-assistant'); dispatchEvent(new PopStateEvent('popstate'));`);
  await waitFor(() => s.execute<boolean>("return !!document.querySelector('.serial-assistant')"), 'the terminal page');
  // Clicks land where an element is at the start: let the page's entry animation end first.
  await atRest(s, '.serial-assistant');
  // The home page searched the ports on entry; its search ends when the page is left, and until
  // then the port stays with the search.
  await waitFor(
    () => s.execute<boolean>("return !document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial').autoDetecting"),
    'the home page search ended',
    30_000,
  );
}, 90_000);

afterAll(async () => {
  await s?.stop();
  await display?.stop();
  await sim?.stop();
  home?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);

// Texts of the shown rows of the list viewer: "<tag>|<text>|<hex>".
const rows = () =>
  js<string[]>(`return [...document.querySelectorAll('.log-row')].map((r) =>
    [r.querySelector('.log-row__tag').textContent, r.querySelector('.log-row__text').textContent.trim(), (r.querySelector('.log-row__hex')?.textContent ?? '').trim()].join('|'))`);
const waitRow = (pattern: RegExp, what: string) =>
  waitFor(async () => (await rows()).find((r) => pattern.test(r)), what).catch(async (e) => {
    throw new Error(`${e.message}; rows: ${JSON.stringify(await rows())}`);
  });

async function type(css: string, text: string) {
  await js(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    text,
  );
}

// A click that waits out transitions and masks that keep the control from being clicked yet.
async function press(css: string) {
  await waitFor(async () => {
    try {
      await click(s, css);
      return true;
    } catch (e) {
      if (/not interactable|intercepted/.test(String(e))) return false;
      throw e;
    }
  }, css);
}

// Sends what the input holds once the send button takes clicks: while the last send is still on
// its way the button shows its spinner and ignores a click, as a user would see.
async function send() {
  await waitFor(() => js<boolean>("return !!document.querySelector('.sa-send__send.q-btn--actionable')"), 'the send button ready');
  await press('.sa-send__send');
}

// Saves the log through the save menu's item `item` under the name `name` in the test folder,
// and reads what was written (the page adds the extension).
async function saveLog(item: string, name: string): Promise<string> {
  const target = join(dir, name);
  await press('.sa-actions__save');
  await press(item);
  await answerFileDialog(display, 'Save', target);
  return waitFor(() => {
    try {
      return readFileSync(`${target}.log`, 'utf8');
    } catch {
      return undefined;
    }
  }, `the log saved as ${name}`);
}

// The bytes the simulated device has received since it started.
const received = async () => Number(/ received=(\d+)$/.exec(await sim.ask('stats'))![1]);


describe('serial terminal page', () => {
  it('connects from the page, sends hex and text, shows styled answers and the hang-up', async () => {
    // The list viewers keep each row in the document, so the rows can be read.
    await press('.sa-config__render button[data-value="false"]');
    await waitFor(() => js<boolean>("return !!document.querySelector('.list-viewer')"), 'the list viewer');
    await press('.sa-config__show-hex');
    await waitFor(() => js<boolean>("return !!document.querySelector('.sa-config__show-hex.is-on')"), 'hex shown');
    await press('.sa-config__port-select');
    await press(`.card-select__option[data-value="${sim.port}"]`);
    // The home page's own search may have probed the device before the page was left (its first
    // scan is 350 ms after entry): count what the device receives from here on.
    const before = await received();
    await press('.sa-config__connect');
    await waitRow(/^SYS\|\[connected\]\|/, 'the connected note');
    expect(await sim.ask('line')).toMatch(/^line baud=115200 /);

    await press('.serial-assistant__tab[data-tab="send"]');
    await press('.sa-send__mode button[data-value="true"]');
    await waitFor(() => js<boolean>("return !!document.querySelector('.sa-send__mode button[data-value=\"true\"].is-active')"), 'hex sending');
    await type('.sa-send__input', 'A1 b2 C3');
    await send();
    await waitRow(/^TX\|[^|]*\|A1 B2 C3$/, 'the sent hex');
    // The echo carries back exactly what the device received.
    await waitRow(/^RX\|.*\|A1 B2 C3$/, 'the echoed hex');

    await press('.sa-send__mode button[data-value="false"]');
    await waitFor(() => js<boolean>("return !!document.querySelector('.sa-send__mode button[data-value=\"false\"].is-active')"), 'text sending');
    await press('.sa-send__crlf');
    await waitFor(() => js<boolean>("return document.querySelector('.sa-send__crlf').getAttribute('aria-checked') === 'true'"), 'the line end on');
    await type('.sa-send__input', 'AT+VER?');
    await send();
    await waitRow(/^RX\|AT\+VER\?\|41 54 2B 56 45 52 3F 0D 0A$/, 'the echoed text with its line end');
    expect(await received()).toBe(before + 12);

    // Invalid hex is refused by the panel: nothing goes out.
    await press('.sa-send__mode button[data-value="true"]');
    await waitFor(() => js<boolean>("return !!document.querySelector('.sa-send__mode button[data-value=\"true\"].is-active')"), 'hex sending again');
    await type('.sa-send__input', 'A1 G2');
    await send();
    await waitFor(() => js<boolean>("return [...document.querySelectorAll('.q-notification')].some((n) => /HEX/.test(n.textContent))"), 'the invalid-hex notice');
    expect(await received()).toBe(before + 12);

    // ESC[91;1m "ERR OK" ESC[0m CR LF
    expect(await sim.ask('send 1B5B39313B316D455252204F4B1B5B306D0D0A')).toBe('ok');
    const styled = await waitFor(
      () => js<string | null>("const e = [...document.querySelectorAll('.log-row__text span')].find((n) => n.textContent === 'ERR OK'); return e && e.className"),
      'the styled answer',
    );
    expect(styled).toBe('log-bright-red log-bold');

    expect(await sim.ask('hangup')).toBe('ok');
    await waitRow(/^SYS\|\[serial disconnected\]\|/, 'the disconnected note');
    await waitFor(() => js<boolean>("return !document.querySelector('.sa-config__connect.is-connected')"), 'the port shown closed');
  });

  it('shows the preset group and fills the Modbus RTU request', async () => {
    await press('.serial-assistant__tab[data-tab="send"]');
    await press('.sa-send__group-select');
    await press('.card-select__option[data-value="Lab"]');
    await waitFor(async () => (await js<string[]>("return [...document.querySelectorAll('.sa-command__label')].map((e) => e.textContent)")).length === 2, 'the preset commands');
    expect(await js<string[]>("return [...document.querySelectorAll('.sa-command__label')].map((e) => e.textContent)")).toEqual(PRESET.map((c) => c.label));

    await press('.sa-send__add');
    await press('.sa-editor__modbus');
    await press('.sa-modbus__generate');
    await waitFor(() => js<boolean>("return document.querySelector('.sa-editor__label textarea').value === '01 03 00 00 00 01 84 0A'"), 'the built request');
    await press('.sa-editor__save');
    await waitFor(async () => (await js<string[]>("return [...document.querySelectorAll('.sa-command__label')].map((e) => e.textContent)")).length === 3, 'the saved request');
    const stored = JSON.parse(await js<string>("return localStorage.getItem('serial_saved_commands')"));
    expect(stored.Lab.data_list[2]).toEqual({ name: 'DATA', label: '01 03 00 00 00 01 84 0A', send_hex: true, add_crlf: false });
  });

  it('saves the log in the log line format, adding the extension to the chosen name', async () => {
    await press('.serial-assistant__tab[data-tab="config"]');
    const text = await saveLog('.sa-save--all', 'capture');
    const lines = text.split('\n');
    expect(lines.pop()).toBe('');
    const stamp = String.raw`\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]`;
    for (const line of lines) expect(line).toMatch(new RegExp(`^${stamp} \\[(RX|TX|SYS)\\] [^\\n]*\\tHEX: [0-9A-F ]*$`));
    expect(lines[0]).toMatch(new RegExp(`^${stamp} \\[SYS\\] \\[connected\\]\\tHEX: 5B 63 6F`));
    expect(lines.some((l) => /\] \[TX\] \.\.\.\tHEX: A1 B2 C3$/.test(l))).toBe(true);
    expect(lines.some((l) => /\] \[RX\] AT\+VER\?\.\.\tHEX: 41 54 2B 56 45 52 3F 0D 0A$/.test(l))).toBe(true);
    expect(lines[lines.length - 1]).toMatch(/\] \[SYS\] \[serial disconnected\]\t/);
  });
  it('scrolls the canvas log with the wheel, stops following there and returns to the end', async () => {
    await press('.serial-assistant__tab[data-tab="config"]');
    await press('.sa-config__render button[data-value="true"]');
    await waitFor(() => js<boolean>("return !!document.querySelector('.canvas-viewer__canvas')"), 'the canvas viewer');
    await js(`const st = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial');
      for (let i = 0; i < 300; i++) st.addLog('rx', [...new TextEncoder().encode('line ' + i + '\\n')].map((b) => b.toString(16).padStart(2, '0')).join(''));`);
    await waitFor(() => js<boolean>("return Number(document.querySelector('.canvas-viewer__canvas').dataset.rows) >= 300"), 'the records shown');
    const scroller = "document.querySelector('.canvas-viewer__scroller')";
    const atEnd = () => js<boolean>(`const el = ${scroller}; return el.scrollHeight - el.clientHeight - el.scrollTop <= 1`);
    await waitFor(atEnd, 'the view at the end');
    const end = await js<number>(`return ${scroller}.scrollTop`);
    const u = user(s, display.env);
    await u.wheel('.canvas-viewer__canvas', -4);
    await waitFor(async () => (await js<number>(`return ${scroller}.scrollTop`)) < end - 48, 'the view scrolled up by the wheel');
    await waitFor(() => js<boolean>("return !!document.querySelector('.canvas-viewer__bottom')"), 'the way back to the end');
    // New records leave a view scrolled away where it is, and are counted.
    const away = await js<number>(`return ${scroller}.scrollTop`);
    await js("document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial').addLog('rx', '6D6F72650A')");
    await waitFor(() => js<boolean>("return !!document.querySelector('.canvas-viewer__new-count')"), 'the count of new records');
    expect(await js<number>(`return ${scroller}.scrollTop`)).toBe(away);
    await u.wheel('.canvas-viewer__canvas', 20);
    await waitFor(atEnd, 'the view back at the end by the wheel');
    await waitFor(() => js<boolean>("return !document.querySelector('.canvas-viewer__bottom')"), 'following again');

    // A press selects the one row under the pointer; saving the selection writes just that row.
    await u.click('.canvas-viewer__canvas');
    const text = await saveLog('.sa-save--selected', 'selected');
    expect(text).toMatch(/^\[[^\]]+\] \[RX\] line \d+\.?\tHEX: [0-9A-F ]+\n$/);
  });
});
