// The serial configuration page of the running program against the simulated device, which
// answers on one end of a pseudo-terminal pair whose other end the program lists as a serial port:
// a connect to a silent device, a full read frame by frame, a save of one item and its read-back,
// a busy device, the heartbeat's stop on silence, restart and factory reset.
import { afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, dtuProfile, encodeFrame, rtuProfile, sensorProfile, toHex } from '../sim/device/index.ts';
import { ProtocolManager } from '../../ui/protocol/ProtocolManager';
import { ProtocolParam } from '../../ui/protocol/generated/recordTypes';
import { plain, SENSOR_READ } from './sensorReadPlan.ts';
import { APP, clickOn, connectAndRead, hex, js, operation, operationEnd, q, rig, sentSince, stopAll, toasts } from './configPage.ts';

afterEach(stopAll);

const TEST_TIMEOUT_MS = 120_000;
const RESET = 0x04;

const uiDraft = async (s: Session) =>
  JSON.parse(await js<string>(s, "return document.querySelector('[data-rv-id=\"terminal.config.ui_draft.safe_subset\"]').dataset.value")) as { values: Record<string, unknown> };

async function setAdr(s: Session, on: boolean) {
  await clickOn(s, q('config-lorawan-more'));
  await waitFor(() => js<boolean>(s, "return !!document.querySelector('[data-rv-id=\"lorawan.adr\"]')"), 'the ADR switch');
  if ((await uiDraft(s)).values['lorawan.adr'] !== on) await clickOn(s, '[data-rv-id="lorawan.adr"]');
  await waitFor(async () => (await uiDraft(s)).values['lorawan.adr'] === on, 'the edited ADR');
  await clickOn(s, q('config-lorawan-more-close'));
}

describe('serial configuration page', () => {
  it(
    'connects to a silent device: six wake frames at the wake time-out apart, then "failed" with SERIAL_CONFIG_READ_FAILED',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.faults.mute = true;
      const op = await connectAndRead(s);
      expect(op).toMatchObject({ state: 'failed', result: 'failed', errorCode: 'SERIAL_CONFIG_READ_FAILED' });
      expect(device.requests.map(hex)).toEqual(new Array(6).fill(toHex(plain(0))));
      // 115200 baud: the wake time-out is its profile's minimum, 500 ms, between each attempt.
      const gaps = device.requestTimes.slice(1).map((t, i) => t - device.requestTimes[i]);
      for (const gap of gaps) {
        expect(gap).toBeGreaterThanOrEqual(480);
        expect(gap).toBeLessThan(1000);
      }
      expect(await toasts(s)).toContain('The device is still connected, but configuration could not be read. Check firmware compatibility or retry reading.');
      expect(await js(s, `return document.querySelector('${q('config-operation-ready')}') === null`)).toBe(true);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'reads the sensor frame by frame and shows its values; a saved ADR goes out as exactly one frame and is read back',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.setItem(Code.Adr, [0]);
      const op = await connectAndRead(s);
      expect(op).toMatchObject({ result: 'succeeded', errorCode: '' });
      expect(sentSince(device, 0).slice(0, SENSOR_READ.length + 1)).toEqual([toHex(plain(0)), ...SENSOR_READ]);
      expect(await toasts(s)).toContain('Read complete');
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
      expect(sentSince(device, saveFrom).filter((h) => !h.startsWith('CE DE 02 '))).toEqual(['CE DE 19 01 18 EC ED']);
      await waitFor(() => js(s, "return [...document.querySelectorAll('.app-toast--restart-required')].some((n) => n.textContent.includes('Restart Now'))"), 'the restart reminder');
      expect(await toasts(s)).toContain('Saved successfully | Restart the device to apply the new settings.');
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
      expect(sentSince(device, from).filter((h) => !h.startsWith('CE DE 02 '))).toEqual(['CE DE 19 00 19 EC ED']);
      expect(await toasts(s)).toContain('Save failed | Adaptive Data Rate (ADR) (The device is busy. Please try again later)');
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
      const probed = device.requests.length;
      await clickOn(s, open);
      await waitFor(() => js<boolean>(s, "return location.pathname === '/desktop/serial-config'"), 'the configuration page', 20_000);
      expect(await operationEnd(s, '')).toMatchObject({ result: 'succeeded', errorCode: '' });
      const wake = toHex(plain(0));
      const sent = sentSince(device, probed);
      expect(sent.filter((h) => h === wake)).toHaveLength(1);
      expect(sent.slice(sent.indexOf(wake) + 1, sent.indexOf(wake) + 1 + SENSOR_READ.length)).toEqual(SENSOR_READ);
      expect(await toasts(s)).toContain('Read complete');
      expect(await js(s, "return sessionStorage.getItem('serial_config_home_entry')")).toBeNull();
    },
    TEST_TIMEOUT_MS,
  );

  it.each([
    ['DTU', dtuProfile],
    ['RTU', rtuProfile],
  ])(
    'reads a %s whole, in the order of the read plan',
    async (_name, profile) => {
      const { device, session: s } = await rig(profile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      const read = await js<{ info: { dev_type: number } }>(s, `${APP} return JSON.parse(JSON.stringify(store.protocolParam));`);
      expect(read.info.dev_type).toBe(device.profile.devType);
      // The plan the engine makes for what it read: every frame went out in that order.
      const plan = new ProtocolManager({ send: () => undefined, on_data_received: () => undefined, updata_state: () => undefined, updata_param: () => undefined } as never, {
        info() {},
        warn() {},
        error() {},
        rx() {},
        tx() {},
      } as never).buildReadFrames(new ProtocolParam(read as never));
      const expected = [toHex(plain(0)), toHex(plain(Code.DevType)), toHex(plain(Code.BaseInfo)), ...plan.flatMap((g) => g.frames.map((f) => f.buff.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ')))];
      expect(sentSince(device, 0).slice(0, expected.length)).toEqual(expected);
      expect(await js(s, `return document.querySelector('${q('config-device-eui')}').textContent.trim()`)).toBe('EUI: 0095690600012345');
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'stops after eleven silent heartbeats with its notice and returns home',
    async () => {
      const { device, session: s } = await rig(rtuProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      const poll = toHex(plain(Code.DataPush));
      // After the start-up steps (a poll and a link test, twice) the heartbeat polls alone.
      await waitFor(() => device.requests.length > 3 && device.requests.slice(-3).every((f) => hex(f) === poll), 'the heartbeat', 40_000);
      const from = device.requests.length;
      device.faults.mute = true;
      await waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'the way home', 60_000);
      expect(sentSince(device, from).filter((h) => h === poll)).toHaveLength(11);
      expect(await toasts(s)).toContain('连续超过 10 次心跳未收到回复，已停止协议');
      expect(await js(s, "return sessionStorage.getItem('serial_config_delay_home_scan')")).toBe('1');
      expect(await js(s, `${APP} return store.connected;`)).toBe(false);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'restarts the device with one frame and closes the link; a confirmed factory reset sends its frame once and goes home',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      // Reset [0] restarts the device, Reset [1] restores its factory settings.
      const restart = toHex(encodeFrame(RESET, [0]));
      const reset = toHex(encodeFrame(RESET, [1]));

      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, `return document.querySelector('${q('rv-action--terminal.restart')}')`), 'the actions menu');
      let before = (await operation(s)).operationId;
      await clickOn(s, q('rv-action--terminal.restart'));
      expect(await operationEnd(s, before)).toMatchObject({ result: 'succeeded' });
      expect(device.requests.map(hex).filter((h) => h === restart)).toHaveLength(1);
      expect(await toasts(s)).toContain('Restart successful');
      expect(await js(s, `${APP} return store.connected;`)).toBe(false);
      expect(await js(s, "return location.pathname")).toBe('/desktop/serial-config');
      expect(await js(s, `return !!document.querySelector('${q('config-connect')}')`)).toBe(true);

      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="reset"]\')'), 'the actions menu');
      await clickOn(s, '[data-menu-id="reset"]');
      await waitFor(() => js(s, "return document.querySelector('.confirm-dialog__confirm')"), 'the confirmation');
      expect(await js(s, "return document.querySelector('.confirm-dialog').textContent")).toContain('Are you sure you want to factory reset? This cannot be undone!');
      await clickOn(s, '.confirm-dialog__confirm');
      await waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'the way home', 20_000);
      expect(device.requests.map(hex).filter((h) => h === reset)).toHaveLength(1);
      expect(device.requests.map(hex).filter((h) => h === restart)).toHaveLength(1);
      expect(await toasts(s)).toContain('Reset successful');
      expect(await js(s, "return sessionStorage.getItem('serial_config_delay_home_scan')")).toBe('1');
    },
    TEST_TIMEOUT_MS,
  );
});
