// The RTU panels of the configuration page against the simulated RTUs (a four-relay K32 and a 12 V
// K31): the read fills the board, edits of the upload cycle, a relay timer and an analog limit save
// as exactly their records, each alone in its frame; the output menu sends a control frame; the
// status packet of a data report shows in the preview; a timer whose pulse outlasts its period is
// refused and nothing is sent. Screenshots of the panel in zh, en and cht, light and dark.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { atRest, chooseLanguage, click, openMenu } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, encodeFrame, rtuProfile, toHex } from '../sim/device/index.ts';
import { entryLength } from '../sim/device/items.ts';
import { cleanUp, clickOn, connectAndRead, js, operation, operationEnd, q, rig, sentSince, TEST_TIMEOUT_MS, toasts } from './configPage.ts';

afterEach(cleanUp);

const artifacts = resolve(dirname(fileURLToPath(import.meta.url)), '..', '.artifacts');
const u16 = (v: number) => [(v >> 8) & 0xff, v & 0xff];
const u24 = (v: number) => [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const u32 = (v: number) => [(v >>> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const frame = (code: number, payload: number[]) => toHex(encodeFrame(code, payload));
/** Frames of the RTU records 0xB0 to 0xB5 sent on their own. */
const rtuFrames = (hexes: string[]) => hexes.filter((h) => /^CE DE B[0-5] /.test(h));
const isRtuCode = (code: number) => code >= Code.RtuBase && code <= Code.RtuRelayCtrl;

/** The item codes of the Batch requests among `frames`: [byte count, then code and payload per item]. */
function batchItemCodes(frames: Array<{ command: number; payload: number[] }>): number[] {
  const codes: number[] = [];
  for (const f of frames.filter((x) => x.command === Code.Batch)) {
    const body = f.payload.slice(1, 1 + (f.payload[0] ?? 0));
    for (let pos = 0; pos < body.length; ) {
      const length = entryLength(body[pos], body.slice(pos + 1));
      codes.push(body[pos]);
      if (length === undefined) break;
      pos += 1 + length;
    }
  }
  return codes;
}

/** A number field as a user leaves it: the text typed, then the field left. */
async function setNumber(s: Session, css: string, value: number) {
  await js(
    s,
    "const e = document.querySelector(arguments[0]); e.focus(); e.value = String(arguments[1]); e.dispatchEvent(new Event('input', { bubbles: true })); e.dispatchEvent(new Event('blur'));",
    css,
    value,
  );
}

async function choose(s: Session, select: string, value: number) {
  await clickOn(s, select);
  const option = `.card-select__option[data-value="${value}"]`;
  await waitFor(() => js(s, 'return document.querySelector(arguments[0])', option), `option ${value}`);
  await clickOn(s, option);
}

async function openPanel(s: Session) {
  await clickOn(s, q('config-tab-app'));
  await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('rv-parameter--rtu.event_config')}')`), 'the RTU panel');
}

async function openGroup(s: Session, key: string) {
  await js(s, "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true }))", q(`rtu-group-${key}`));
  await waitFor(() => js<boolean>(s, `return document.querySelector('${q('rtu-dialog')}')?.dataset.group === arguments[0]`, key), `the ${key} dialog`);
}

async function closeDialog(s: Session) {
  await clickOn(s, q('rtu-dialog-close'));
  await waitFor(() => js<boolean>(s, `return !document.querySelector('${q('rtu-dialog')}')`), 'the dialog to close');
}

const pinLabels = (s: Session) => js<string[]>(s, `return [...document.querySelectorAll('${q('rtu-board')} [data-pin]')].map((e) => e.dataset.pin);`);

/**
 * A screenshot with the open dialog in view, once its fade-in has ended: the first frame with a new
 * dialog is slow to paint on the CPU, so its fade can start half a second or more after it opened.
 */
async function dialogScreenshot(s: Session, file: string) {
  mkdirSync(artifacts, { recursive: true });
  await atRest(s, q('rtu-dialog'), { subtree: true, faded: true });
  writeFileSync(join(artifacts, file), await s.screenshot());
}

async function screenshots(s: Session, name: string) {
  mkdirSync(artifacts, { recursive: true });
  const theme = async (id: string) => {
    await openMenu(s);
    await click(s, '[data-menu-id="theme"]');
    await click(s, `.bar-submenu__item[data-theme-id="${id}"]`);
    await waitFor(() => js<boolean>(s, "return document.body.classList.contains('body--dark') === (arguments[0] === 'dark')", id), `the ${id} theme`);
  };
  for (const [mode, langs] of [['light', ['zh', 'en', 'cht']], ['dark', ['en']]] as const) {
    await theme(mode);
    for (const lang of langs) {
      await openMenu(s);
      await chooseLanguage(s, lang);
      await atRest(s, 'body', { subtree: true, faded: true });
      writeFileSync(join(artifacts, `rtu-${name}-${lang}-${mode}.png`), await s.screenshot());
    }
  }
  await theme('light');
  await openMenu(s);
  await chooseLanguage(s, 'en');
}

describe('RTU configuration panels', () => {
  it(
    'saves the upload cycle, a relay timer and an analog limit of a K32 as their records, each alone in its frame',
    async () => {
      const { device, session: s } = await rig(rtuProfile(20));
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      await openPanel(s);
      expect(await js(s, `return document.querySelector('${q('rtu-board')}').dataset.outputKind`)).toBe('relay');
      expect((await pinLabels(s)).filter((l) => /^(AI|AV|D)\d$/.test(l))).toEqual(['AV1', 'AV2', 'AI1', 'AI2', 'D1', 'D2', 'D3', 'D4']);

      await setNumber(s, `${q('rtu-heartbeat-interval')}`, 300);

      await openGroup(s, 'output-1');
      await clickOn(s, q('rtu-tab-timer'));
      await clickOn(s, q('rtu-field-timer-enabled'));
      await setNumber(s, q('rtu-field-timer-period'), 30);
      await closeDialog(s);
      // The edited output's terminal labels carry the change mark.
      await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('rtu-group-output-1')} [data-changed="true"]')`), 'the change mark');
      expect(await js(s, `return !!document.querySelector('${q('rtu-group-output-0')} [data-changed="true"]')`)).toBe(false);

      await openGroup(s, 'analog-i');
      await clickOn(s, q('rtu-tab-report'));
      await setNumber(s, q('rtu-field-upper'), 18000);
      await dialogScreenshot(s, 'rtu-k32-analog-dialog-en-light.png');
      await closeDialog(s);
      await screenshots(s, 'k32');

      const writesBefore = device.writes.length;
      const from = device.requests.length;
      const before = (await operation(s)).operationId;
      await clickOn(s, q('config-write'));
      expect(await operationEnd(s, before)).toMatchObject({ result: 'succeeded' });
      const base = [...u24(300), 0, 0, 0, 0, 0];
      const relay1 = [1, 1, 1, 0, ...u16(500), 1, 0, ...u24(30), 0, 3];
      const analog0 = [0, 1, 0, 0, ...u32(18000), ...u32(4000), ...u32(1000), ...u16(50)];
      expect(device.writes.slice(writesBefore)).toEqual([
        { code: Code.RtuBase, payload: base },
        { code: Code.RtuRelayGeneral, payload: relay1 },
        { code: Code.RtuAnalog, payload: analog0 },
      ]);
      const sent = sentSince(device, from);
      expect(rtuFrames(sent)).toEqual([frame(Code.RtuBase, base), frame(Code.RtuRelayGeneral, relay1), frame(Code.RtuAnalog, analog0)]);
      expect(batchItemCodes(device.requests.slice(from)).filter(isRtuCode)).toEqual([]);
      expect(device.item(Code.RtuRelayGeneral, 1)).toEqual(relay1);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'shows a K31 status packet in the preview, switches an output from its menu, and refuses a timer whose pulse outlasts its period',
    async () => {
      const profile = rtuProfile(19);
      const packet = [0x13, 0x01, 0x05, 0x0f, 0xa0, 0x00, 0x13, 0x88, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0xb0];
      profile.items[`${Code.DataPush}`] = packet;
      // Output 1 pulses on every 10 s for 500 ms.
      profile.items[`${Code.RtuRelayGeneral}:0`] = [0, 1, 1, 0, ...u16(500), 1, 3, ...u24(10), 0, 3];
      const { device, session: s } = await rig(profile);
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });

      const rows = () => js<string[][]>(s, `return [...document.querySelectorAll('${q('rtu-packet-preview')} .rtu-preview__row')].map((r) => [...r.children].map((c) => c.textContent.trim()));`);
      await waitFor(async () => (await rows()).length > 0, 'the packet preview', 30_000);
      expect(await js(s, `return document.querySelector('${q('rtu-packet-size')}').textContent.trim()`)).toBe('18B');
      const byLabel = Object.fromEntries((await rows()).map(([label, , value]) => [label.replace(/\(\d+B\)$/, ''), value]));
      expect(byLabel).toMatchObject({
        'Device Type': 'RTU K31',
        'Packet Type': 'Event',
        'Current 1': '4.000 mA',
        'Voltage 1': '5.000 V',
        'Digital Input 1 Event': 'Rising Edge',
        'Digital Input 1': 'Closed',
        'Voltage Output 1': 'No Output',
        'Supply Voltage': '12.00 V',
      });

      await openPanel(s);
      expect(await js(s, `return document.querySelector('${q('rtu-board')}').dataset.outputKind`)).toBe('power12v');
      expect(await pinLabels(s)).toEqual(['AV1', 'GND', 'AI1', 'GND', 'DO2', 'DO1', 'GND', 'DI2', 'DI1', 'COM', 'A', 'B', '-', '+']);
      expect(await js<string[]>(s, `return [...document.querySelectorAll('${q('rtu-pin-live')}')].map((e) => e.textContent.trim())`)).toEqual(['5.000V', '4.000mA', 'Low', 'High']);

      // The packet says output 1 is off: Off is not offered, On is sent.
      await clickOn(s, q('rtu-output-menu-0'));
      await waitFor(() => js(s, `return document.querySelector('${q('rtu-output-action-0-1')}')`), 'the output menu');
      expect(await js(s, `return document.querySelector('${q('rtu-output-action-0-0')}').getAttribute('aria-disabled')`)).toBe('true');
      const controlFrom = device.requests.length;
      await clickOn(s, q('rtu-output-action-0-1'));
      await waitFor(async () => sentSince(device, controlFrom).includes('CE DE B5 00 01 00 00 B4 EC ED'), 'the control frame');

      await openGroup(s, 'output-0');
      await setNumber(s, q('rtu-field-pulse-ms'), 10000);
      const refusal = 'VOUT 1: pulse duration must be shorter than the timer period.';
      await waitFor(async () => (await toasts(s)).includes(refusal), 'the refusal');
      await dialogScreenshot(s, 'rtu-k31-output-dialog-en-light.png');
      expect(await js(s, `return document.querySelector('${q('rtu-dialog-error')}').textContent.trim()`)).toBe(refusal);
      await closeDialog(s);
      expect(await js(s, `return document.querySelector('${q('rtu-validation-error')}').textContent.trim()`)).toBe(refusal);
      await screenshots(s, 'k31');

      const from = device.requests.length;
      const writesBefore = device.writes.length;
      await clickOn(s, q('config-write'));
      await waitFor(async () => (await toasts(s)).some((t) => t.startsWith('No changes')), 'the no-changes notice');
      expect(device.writes.length).toBe(writesBefore);
      expect(rtuFrames(sentSince(device, from))).toEqual([]);
    },
    TEST_TIMEOUT_MS,
  );
});
