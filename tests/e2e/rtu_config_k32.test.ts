// The RTU panels of the configuration page against a simulated four-relay K32: the read fills the
// board; edits of the upload cycle, a relay timer and an analog limit save as exactly their
// records, each alone in its frame. Screenshots of the panel in zh, en and cht, light and dark.
// The steps run in order on one program, connected and read once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, rtuProfile, type DeviceSimulator } from '../sim/device/index.ts';
import { cleanUp, clickOn, connectAndRead, js, operation, operationEnd, q, rig, sentSince, TEST_TIMEOUT_MS } from './configPage.ts';
import { batchItemCodes, closeDialog, dialogScreenshot, frame, isRtuCode, openGroup, openPanel, pinLabels, rtuFrames, screenshots, setNumber, u16, u24, u32 } from './rtuPanel.ts';

describe('RTU configuration panels of a K32', () => {
  let s: Session;
  let device: DeviceSimulator;
  beforeAll(async () => {
    ({ device, session: s } = await rig(rtuProfile(20)));
  }, TEST_TIMEOUT_MS);
  afterAll(cleanUp);

  it('the read fills a board of four relays', async () => {
    expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
    await openPanel(s);
    expect(await js(s, `return document.querySelector('${q('rtu-board')}').dataset.outputKind`)).toBe('relay');
    expect((await pinLabels(s)).filter((l) => /^(AI|AV|D)\d$/.test(l))).toEqual(['AV1', 'AV2', 'AI1', 'AI2', 'D1', 'D2', 'D3', 'D4']);
  });

  it('edits of the upload cycle, a relay timer and an analog limit mark only what changed', async () => {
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
  });

  it('the edited panel in every language and theme', async () => {
    await screenshots(s, 'k32');
  });

  it('saves the three edits as their records, each alone in its frame', async () => {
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
  });
});
