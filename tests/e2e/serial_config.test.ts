// The serial configuration page against the simulated sensor: a connect to a silent device, a full
// read frame by frame, a save of one item and its read-back, a busy device, and the entry from the
// home page. The tests run in order on one program, each with a device of its own and the page
// loaded anew.
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { Code, sensorProfile, toHex } from '../sim/device/index.ts';
import { APP, cleanUp, clickOn, connectAndRead, expectToast, hex, js, operation, operationEnd, q, sentSince, setAdr, TEST_TIMEOUT_MS, uiDraft, windowShown, sharedRig } from './configPage.ts';
import { plain, SENSOR_READ } from './sensorReadPlan.ts';

const program = sharedRig(4);
const rig = program.rig;
afterEach(cleanUp);
afterAll(program.stop);

// Heartbeats, and the post-read LoRaWAN test request when the click came just as it went out, are
// not part of a save.
const notSave = (h: string) => h.startsWith('CE DE 02 ') || h === 'CE DE 06 00 06 EC ED';

describe('serial configuration page', () => {
  it(
    'connects to a silent device: six wake frames at the wake time-out apart, then "failed" with SERIAL_CONFIG_READ_FAILED',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.faults.mute = true;
      const op = await connectAndRead(s);
      expect(op).toMatchObject({ state: 'failed', result: 'failed', errorCode: 'SERIAL_CONFIG_READ_FAILED' });
      expect(device.requests.map(hex)).toEqual(new Array(6).fill(toHex(plain(0))));
      // 115200 baud: the wake time-out is its profile's minimum, 500 ms, between each attempt (give
      // or take how long each frame takes through the program to the device on a loaded machine).
      const gaps = device.requestTimes.slice(1).map((t, i) => t - device.requestTimes[i]);
      for (const gap of gaps) {
        expect(gap).toBeGreaterThanOrEqual(450);
        expect(gap).toBeLessThan(1500);
      }
      await expectToast(s, 'The device is still connected, but configuration could not be read. Check firmware compatibility or retry reading.');
      expect(await js(s, `return document.querySelector('${q('config-operation-ready')}') === null`)).toBe(true);
    },
    TEST_TIMEOUT_MS,
  );


  it(
    'reads the sensor frame by frame and shows its values; a saved ADR goes out as exactly one frame and is read back',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.setItem(Code.Adr, [0]);
      // The read's frames are counted exactly: it starts once the window's first show is over.
      await windowShown(s);
      const op = await connectAndRead(s);
      expect(op).toMatchObject({ result: 'succeeded', errorCode: '' });
      expect(sentSince(device, 0).slice(0, SENSOR_READ.length + 1)).toEqual([toHex(plain(0)), ...SENSOR_READ]);
      await expectToast(s, 'Read complete');
      await waitFor(() => js(s, `return document.querySelector('${q('config-operation-ready')}')`), 'the page ready to operate');
      expect(await js(s, `return document.querySelector('${q('config-device-eui')}').textContent.trim()`)).toBe('EUI: 0095690600012345');
      expect(await js(s, `return document.querySelector('${q('config-field-lorawan-dev_eui')} input').value`)).toBe('00 95 69 06 00 01 23 45');
      expect(await js(s, `return document.querySelector('${q('config-device-model')}').textContent.trim()`)).toBe('Q41');
      expect((await uiDraft(s)).values).toMatchObject({ 'lorawan.channel.start': 8, 'lorawan.channel.end': 15, 'lorawan.sf': 9, 'lorawan.adr': false });
      expect(await js(s, "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state")).toBe('clean');

      await setAdr(s, true);
      expect(await js(s, "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state")).toBe('dirty');
      // The preview shows the one frame the save will send.
      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="show-commands"]\')'), 'the actions menu');
      await clickOn(s, '[data-menu-id="show-commands"]');
      await waitFor(() => js(s, `return document.querySelector('${q('config-command-frame')}')`), 'the command preview');
      expect(await js(s, `return [...document.querySelectorAll('${q('config-command-frame')}')].map((e) => e.textContent.trim())`)).toEqual(['CE DE 19 01 18 EC ED']);
      await clickOn(s, q('config-command-preview-confirm'));

      const writesBefore = device.writes.length;
      const saveFrom = device.requests.length;
      const before = (await operation(s)).operationId;
      await clickOn(s, q('config-write-pending'));
      expect(await operationEnd(s, before)).toMatchObject({ result: 'succeeded', errorCode: '' });
      expect(device.writes.slice(writesBefore)).toEqual([{ code: Code.Adr, payload: [1] }]);
      expect(sentSince(device, saveFrom).filter((h) => !notSave(h))).toEqual(['CE DE 19 01 18 EC ED']);
      await waitFor(() => js(s, "return [...document.querySelectorAll('.app-toast--restart-required')].some((n) => n.textContent.includes('Restart Now'))"), 'the restart reminder');
      await expectToast(s, 'Saved successfully | Restart the device to apply the new settings.');
      expect(await js(s, "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state")).toBe('clean');

      // A fresh read finds the saved value on the device.
      expect(device.item(Code.Adr)).toEqual([1]);
      const readFrom = device.requests.length;
      const beforeRead = (await operation(s)).operationId;
      await clickOn(s, q('config-read'));
      await waitFor(() => js<boolean>(s, "return document.querySelector('[data-rv-id=\"terminal.config.read.operation\"]').dataset.state === 'succeeded'"), 'the read', 40_000);
      expect(sentSince(device, readFrom)).toContain(SENSOR_READ[4]);
      expect((await uiDraft(s)).values['lorawan.adr']).toBe(true);
      expect((await operation(s)).operationId).toBe(beforeRead);
    },
    TEST_TIMEOUT_MS,
  );


  it(
    'shows "Save failed" with the field and the reason when the device is busy, and asks only once',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      device.faults.errorReplies.set(Code.Adr, 20);
      await setAdr(s, false);
      const from = device.requests.length;
      const before = (await operation(s)).operationId;
      await clickOn(s, q('config-write'));
      expect(await operationEnd(s, before)).toMatchObject({ state: 'failed', result: 'failed', errorCode: 'CONFIG_WRITE_FAILED' });
      expect(sentSince(device, from).filter((h) => !notSave(h))).toEqual(['CE DE 19 00 19 EC ED']);
      await expectToast(s, 'Save failed | Adaptive Data Rate (ADR) (The device is busy. Please try again later)');
      expect(device.item(Code.Adr)).toEqual([1]);
      expect(await js(s, "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state")).toBe('dirty');
    },
    TEST_TIMEOUT_MS,
  );


  it(
    'opens the device the home page found and woke, and reads it without waking it again',
    async () => {
      const { device, session: s, port } = await rig(sensorProfile(), { stayHome: true });
      const open = `[data-rv-id="terminal.home.serial.candidate.open_config"][data-serial-path="${port}"]`;
      await waitFor(() => js(s, 'return document.querySelector(arguments[0])', open), 'the found device', 30_000);
      // The frames from here on are counted exactly: the read starts once the window's first show is over.
      await windowShown(s);
      // Which device tasks the pages run: the home page's one wake may send its frame again when
      // the answer is handled after the wake time-out on a loaded machine; the configuration page
      // must run none.
      await js(s, `${APP} window.__deviceTasks = []; store.$onAction(({ name }) => { if (['wakeDevice', 'wakeAndRead', 'readAll'].includes(name)) window.__deviceTasks.push(name); });`);
      const probed = device.requests.length;
      await clickOn(s, open);
      await waitFor(() => js<boolean>(s, "return location.pathname === '/desktop/serial-config'"), 'the configuration page', 20_000);
      expect(await operationEnd(s, '')).toMatchObject({ result: 'succeeded', errorCode: '' });
      expect(await js(s, 'return window.__deviceTasks')).toEqual(['wakeDevice', 'readAll']);
      // The link sends the frames in order: the home page's wake frames all come before the read,
      // and from the read's first frame on nothing wakes the device.
      const wake = toHex(plain(0));
      const sent = sentSince(device, probed);
      const readFrom = sent.indexOf(SENSOR_READ[0]);
      expect(sent.slice(0, Math.max(0, readFrom))).toContain(wake);
      expect(sent.slice(readFrom, readFrom + SENSOR_READ.length)).toEqual(SENSOR_READ);
      expect(sent.slice(readFrom).filter((h) => h === wake)).toEqual([]);
      await expectToast(s, 'Read complete');
      expect(await js(s, "return sessionStorage.getItem('serial_config_home_entry')")).toBeNull();
    },
    TEST_TIMEOUT_MS,
  );
});
