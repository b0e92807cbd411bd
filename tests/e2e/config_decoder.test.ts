// The configuration page's device decoder action against the simulated device: the toolbox's
// payload decoder opens in a dialog fixed to the connected device's type and decodes there.
import { afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { KEY, user } from '../harness/user.ts';
import { sensorProfile } from '../sim/device/index.ts';
import { cleanUp, clickOn, connectAndRead, js, q, rig, TEST_TIMEOUT_MS, toasts } from './configPage.ts';

afterEach(cleanUp);

const DIALOG = q('config-device-decoder');

describe('the device decoder of the configuration page', () => {
  it(
    "opens for the device's type and decodes a payload of it",
    async () => {
      const { session: s, env } = await rig(sensorProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="device-decoder"]\')'), 'the actions menu');
      await clickOn(s, '[data-menu-id="device-decoder"]');
      await waitFor(() => js(s, `return document.querySelector('${DIALOG} .device-decoder__fixed')`), 'the decoder dialog', 20_000);
      expect(await js(s, `return document.querySelector('${DIALOG} .app-dialog-card__title').textContent.trim()`)).toBe('Device Payload Decoder');
      expect(await js(s, `return document.querySelector('${DIALOG} .device-decoder__fixed').textContent.trim()`)).toBe('Device decoder: 0x01 · Temp & Humidity');
      // No device select: the dialog is for this device.
      expect(await js(s, `return document.querySelector('${DIALOG} .device-decoder__device')`)).toBeNull();
      expect(await toasts(s)).not.toContain('This module is not available in this version yet.');

      await js(
        s,
        "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event('input', { bubbles: true }));",
        `${DIALOG} .device-decoder__payload textarea`,
        '01 00 09 C4 17 70 04',
      );
      await clickOn(s, `${DIALOG} .device-decoder__run`);
      const result = () => js<string>(s, `return document.querySelector('${DIALOG} .device-decoder__result textarea').value`);
      await waitFor(async () => (await result()) !== '', 'the decoded payload', 20_000);
      expect(JSON.parse(await result())).toEqual({ data: { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '25°C', 湿度: '60%', 电量: '100%' } });

      await clickOn(s, q('config-device-decoder-close'));
      await waitFor(async () => (await js(s, `return document.querySelector('${DIALOG}')`)) === null, 'the dialog closed');

      // Escape closes it as a click on its mask does.
      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="device-decoder"]\')'), 'the actions menu');
      await clickOn(s, '[data-menu-id="device-decoder"]');
      await waitFor(() => js(s, `return document.querySelector('${DIALOG} .device-decoder__fixed')`), 'the decoder dialog again');
      await user(s, env).press(KEY.Escape);
      await waitFor(async () => (await js(s, `return document.querySelector('${DIALOG}')`)) === null, 'the dialog closed by Escape');
    },
    TEST_TIMEOUT_MS,
  );
});
