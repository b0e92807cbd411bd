// The Bluetooth configuration page of a sensor, reached from the home page over the BlueZ
// stand-in, walked with the wheel, the Tab key and the pointer (see configWalk.ts).
import { bridgeDevice } from '../harness/ble-sim-bridge.ts';
import { startBluezMock } from '../harness/bluez-mock.ts';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { useMainPage } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import { startSession } from '../harness/webdriver.ts';
import { sensorProfile } from '../sim/device/index.ts';
import { clickOn, js, leaveFirstStart, q } from './configPage.ts';
import { describeWalk, WALKS } from './configWalk.ts';

const ADDR = 'AA:BB:CC:00:00:01';
const cleanups: Array<() => Promise<void> | void> = [];

async function start() {
  const bluez = await startBluezMock();
  cleanups.push(() => bluez.stop());
  await bluez.addAdapter();
  await bluez.addLeDevice(ADDR, 'N-Q41-0095690600012345', -58);
  const device = bridgeDevice(bluez, ADDR, sensorProfile());
  cleanups.push(() => device.stop());
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-walk-bt-');
  cleanups.push(() => home.remove());
  const s = await startSession({ env: { ...display.env, ...home.env, ...bluez.env } });
  cleanups.push(() => s.stop());
  await useMainPage(s);
  await leaveFirstStart(s);
  await waitFor(() => js<boolean>(s, "return location.pathname === '/home' && !document.querySelector('.confirm-dialog__secondary')"), 'the home page');
  await clickOn(s, '.desktop-home__module[data-module="bluetoothConfig"]');
  const card = `[data-testid="bluetooth-device-card"][data-device-id="${ADDR}"]`;
  await waitFor(() => js<boolean>(s, `return !!document.querySelector('${card}')`), 'the device card', 30_000);
  await clickOn(s, `${card} ${q('bluetooth-open-config')}`);
  await waitFor(() => js<boolean>(s, `return document.querySelector('${q('bluetooth-config-page')}')?.dataset.hasSnapshot === 'true'`), 'the read configuration', 60_000);
  await waitFor(() => js<boolean>(s, "return !document.querySelector('.activity-mask, .mask-dialog')"), 'the read mask gone', 30_000);
  return { s, device: device.sim, env: display.env };
}

describeWalk('Bluetooth sensor configuration page walked', WALKS.sensor, start, async () => {
  while (cleanups.length) await cleanups.pop()!();
});
