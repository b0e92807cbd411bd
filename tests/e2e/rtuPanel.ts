// The RTU panels of the configuration page against the simulated RTUs: what the K32 and K31 files
// share (the panel's dialogs, number fields, the frames of the RTU records and screenshots of the
// panel in zh, en and cht, light and dark).
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { atRest, chooseLanguage, click, openMenu } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, encodeFrame, toHex } from '../sim/device/index.ts';
import { entryLength } from '../sim/device/items.ts';
import { clickOn, js, q } from './configPage.ts';

const artifacts = resolve(dirname(fileURLToPath(import.meta.url)), '..', '.artifacts');
export const u16 = (v: number) => [(v >> 8) & 0xff, v & 0xff];
export const u24 = (v: number) => [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
export const u32 = (v: number) => [(v >>> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
export const frame = (code: number, payload: number[]) => toHex(encodeFrame(code, payload));
/** Frames of the RTU records 0xB0 to 0xB5 sent on their own. */
export const rtuFrames = (hexes: string[]) => hexes.filter((h) => /^CE DE B[0-5] /.test(h));
export const isRtuCode = (code: number) => code >= Code.RtuBase && code <= Code.RtuRelayCtrl;

/** The item codes of the Batch requests among `frames`: [byte count, then code and payload per item]. */
export function batchItemCodes(frames: Array<{ command: number; payload: number[] }>): number[] {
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
export async function setNumber(s: Session, css: string, value: number) {
  await js(
    s,
    "const e = document.querySelector(arguments[0]); e.focus(); e.value = String(arguments[1]); e.dispatchEvent(new Event('input', { bubbles: true })); e.dispatchEvent(new Event('blur'));",
    css,
    value,
  );
}

export async function openPanel(s: Session) {
  await clickOn(s, q('config-tab-app'));
  await waitFor(() => js<boolean>(s, `return !!document.querySelector('${q('rv-parameter--rtu.event_config')}')`), 'the RTU panel');
}

export async function openGroup(s: Session, key: string) {
  await js(s, "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true }))", q(`rtu-group-${key}`));
  await waitFor(() => js<boolean>(s, `return document.querySelector('${q('rtu-dialog')}')?.dataset.group === arguments[0]`, key), `the ${key} dialog`);
}

export async function closeDialog(s: Session) {
  await clickOn(s, q('rtu-dialog-close'));
  await waitFor(() => js<boolean>(s, `return !document.querySelector('${q('rtu-dialog')}')`), 'the dialog to close');
}

export const pinLabels = (s: Session) => js<string[]>(s, `return [...document.querySelectorAll('${q('rtu-board')} [data-pin]')].map((e) => e.dataset.pin);`);

/**
 * A screenshot with the open dialog in view, once its fade-in has ended: the first frame with a new
 * dialog is slow to paint on the CPU, so its fade can start half a second or more after it opened.
 */
export async function dialogScreenshot(s: Session, file: string) {
  mkdirSync(artifacts, { recursive: true });
  await atRest(s, q('rtu-dialog'), { subtree: true, faded: true });
  writeFileSync(join(artifacts, file), await s.screenshot());
}

export async function screenshots(s: Session, name: string) {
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
