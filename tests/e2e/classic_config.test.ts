// The classic configuration view of the running program against the simulated device: the menu's
// switch lands on the configuration page in the classic layout, which connects, reads, and saves
// an edit as the one frame that carries it.
import { afterEach, describe, expect, it } from 'vitest';
import { click, openMenu } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { Code, sensorProfile } from '../sim/device/index.ts';
import { APP, TEST_TIMEOUT_MS, cleanUp, clickOn, js, q, rig, toasts } from './configPage.ts';

afterEach(cleanUp);

const readState = (s: Parameters<typeof js>[0]) => js<string>(s, "return document.querySelector('[data-rv-id=\"terminal.config.read.operation\"]').dataset.state");

describe('classic configuration view', () => {
  it(
    'opens from the menu, reads the device and saves a changed switch as its one write',
    async () => {
      const { device, session: s, port } = await rig(sensorProfile(), { stayHome: true });
      await js(s, `${APP} store.serialCfg.port = arguments[0];`, port);
      await openMenu(s);
      await click(s, '[data-menu-id="config-view"]');
      await waitFor(() => js<boolean>(s, `return location.pathname === '/desktop/serial-config' && !!document.querySelector('${q('classic-config-layout')}')`), 'the classic view');
      expect(await js(s, "return localStorage.getItem('desktop_classic_config_ui')")).toBe('1');
      expect(await js(s, `return !!document.querySelector('${q('classic-empty')}')`)).toBe(true);

      await waitFor(() => js(s, `return document.querySelector('${q('classic-connect')}')`), 'the connect button');
      await clickOn(s, q('classic-connect'));
      await waitFor(async () => (await readState(s)) === 'succeeded', 'the read', 45_000);
      await waitFor(() => js(s, `return document.querySelector('${q('classic-actions')}')`), 'the parts of the device');
      expect(await js(s, `return document.querySelector('${q('config-field-lorawan-dev_eui')} input').value`)).toBe('0095690600012345');

      // The view reports the edit; the page saves what differs from the read configuration.
      device.setItem(Code.Ack, [0]);
      await clickOn(s, `${q('config-field-lorawan-ack')} .q-checkbox`);
      await waitFor(() => js<boolean>(s, `return document.querySelector('${q('config-field-lorawan-ack')}').classList.contains('is-changed')`), 'the changed mark');
      const from = device.writes.length;
      await clickOn(s, q('classic-save'));
      await waitFor(async () => (await toasts(s)).some((t) => t.startsWith('Saved successfully')), 'the save', 45_000);
      expect(device.writes.slice(from)).toEqual([{ code: Code.Ack, payload: [1] }]);
      expect(device.item(Code.Ack)).toEqual([1]);
    },
    TEST_TIMEOUT_MS,
  );
});
