// The serial configuration page's heartbeat against the simulated RTU: once the device falls
// silent, the eleventh unanswered poll stops the protocol with its notice and the page goes home.
// The engine runs twice as fast; the count of silent polls is the engine's own. (At four times, a
// poll's time-out of a quarter of a second became some 60 ms, which an answer overran on a loaded
// machine just before the device fell silent: a miss counted before the test's count began.) The steps
// run in order on one program.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, rtuProfile, toHex, type DeviceSimulator } from '../sim/device/index.ts';
import { APP, cleanUp, connectAndRead, expectToast, hex, js, rig, sentSince, TEST_TIMEOUT_MS } from './configPage.ts';
import { plain } from './sensorReadPlan.ts';

const SCALE = 0.5;

describe('serial configuration page: the heartbeat', () => {
  let s: Session;
  let device: DeviceSimulator;
  beforeAll(async () => {
    ({ device, session: s } = await rig(rtuProfile(), { timeScale: SCALE }));
  }, TEST_TIMEOUT_MS);
  afterAll(cleanUp);

  it('reads the device on the scaled clock', async () => {
    expect(await js(s, 'return window.__OVTOOLS_INTERNALS__.timeScale;')).toBe(SCALE);
    expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
  });

  it('stops after eleven silent heartbeats with its notice and returns home', async () => {
    const poll = toHex(plain(Code.DataPush));
    // After the start-up steps (a poll and a link test, twice) the heartbeat polls alone.
    await waitFor(() => device.requests.length > 3 && device.requests.slice(-3).every((f) => hex(f) === poll), 'the heartbeat', 40_000);
    const from = device.requests.length;
    device.faults.mute = true;
    const muted = Date.now();
    await waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'the way home', 60_000);
    expect(sentSince(device, from).filter((h) => h === poll)).toHaveLength(11);
    // Eleven polls a heartbeat period (1 s for this device) apart, on the scaled clock.
    expect(Date.now() - muted).toBeGreaterThanOrEqual(10 * 1000 * SCALE);
    await expectToast(s, '连续超过 10 次心跳未收到回复，已停止协议');
    expect(await js(s, 'return window.__sessionWrites;')).toContain('serial_config_delay_home_scan=1');
    expect(await js(s, `${APP} return store.connected;`)).toBe(false);
  }, TEST_TIMEOUT_MS);
});
