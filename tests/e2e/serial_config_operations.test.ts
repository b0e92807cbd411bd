// The serial configuration page's device operations against the simulated device: full reads of a
// DTU and an RTU, restart and factory reset (the heartbeat's stop on silence has a file of its own).
// The tests run in order on one program, each with a device of its own and the page loaded anew.
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { Code, dtuProfile, encodeFrame, rtuProfile, sensorProfile, toHex } from '../sim/device/index.ts';
import { ProtocolManager } from '../../ui/protocol/ProtocolManager';
import { ProtocolParam } from '../../ui/protocol/generated/recordTypes';
import { APP, cleanUp, clickOn, connectAndRead, expectToast, hex, js, operation, operationEnd, q, RESET, sentSince, sharedRig, TEST_TIMEOUT_MS } from './configPage.ts';
import { plain } from './sensorReadPlan.ts';

const program = sharedRig(3);
const rig = program.rig;
afterEach(cleanUp);
afterAll(program.stop);

describe('serial configuration page: device operations', () => {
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
      await expectToast(s, 'Restart successful');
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
      await expectToast(s, 'Reset successful');
      expect(await js(s, 'return window.__sessionWrites;')).toContain('serial_config_delay_home_scan=1');
    },
    TEST_TIMEOUT_MS,
  );
});
