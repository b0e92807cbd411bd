// The RTU panels of the configuration page against a simulated 12 V K31: the status packet of a
// data report shows in the preview and on the board; the output menu sends a control frame; a
// timer whose pulse outlasts its period is refused and nothing is sent. Screenshots of the panel
// in zh, en and cht, light and dark. The steps run in order on one program, connected and read once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, rtuProfile, type DeviceSimulator } from '../sim/device/index.ts';
import { cleanUp, clickOn, connectAndRead, js, q, rig, sentSince, TEST_TIMEOUT_MS, toasts } from './configPage.ts';
import { closeDialog, dialogScreenshot, openGroup, openPanel, pinLabels, rtuFrames, screenshots, setNumber, u16, u24 } from './rtuPanel.ts';

const REFUSAL = 'VOUT 1: pulse duration must be shorter than the timer period.';

describe('RTU configuration panels of a K31', () => {
  let s: Session;
  let device: DeviceSimulator;
  beforeAll(async () => {
    const profile = rtuProfile(19);
    profile.items[`${Code.DataPush}`] = [0x13, 0x01, 0x05, 0x0f, 0xa0, 0x00, 0x13, 0x88, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0xb0];
    // Output 1 pulses on every 10 s for 500 ms.
    profile.items[`${Code.RtuRelayGeneral}:0`] = [0, 1, 1, 0, ...u16(500), 1, 3, ...u24(10), 0, 3];
    ({ device, session: s } = await rig(profile));
  }, TEST_TIMEOUT_MS);
  afterAll(cleanUp);

  it('shows the status packet of a data report in the preview', async () => {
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
  });

  it('the board of 12 V outputs shows the live values, and an output switches from its menu', async () => {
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
  });

  it('refuses a timer whose pulse outlasts its period, in the dialog and under the panel', async () => {
    await openGroup(s, 'output-0');
    await setNumber(s, q('rtu-field-pulse-ms'), 10000);
    await waitFor(async () => (await toasts(s)).includes(REFUSAL), 'the refusal');
    await dialogScreenshot(s, 'rtu-k31-output-dialog-en-light.png');
    expect(await js(s, `return document.querySelector('${q('rtu-dialog-error')}').textContent.trim()`)).toBe(REFUSAL);
    await closeDialog(s);
    expect(await js(s, `return document.querySelector('${q('rtu-validation-error')}').textContent.trim()`)).toBe(REFUSAL);
  });

  it('the refusing panel in every language and theme', async () => {
    await screenshots(s, 'k31');
  });

  it('a save of the refused timer sends nothing', async () => {
    const from = device.requests.length;
    const writesBefore = device.writes.length;
    await clickOn(s, q('config-write'));
    await waitFor(async () => (await toasts(s)).some((t) => t.startsWith('No changes')), 'the no-changes notice');
    expect(device.writes.length).toBe(writesBefore);
    expect(rtuFrames(sentSince(device, from))).toEqual([]);
  });
});
