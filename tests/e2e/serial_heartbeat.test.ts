// The serial configuration page's heartbeat against the simulated RTU: once the device falls
// silent, the eleventh unanswered poll stops the protocol with its notice and the page goes home.
// The engine runs twice as fast. The streak that stops it is the engine's own count, from its log:
// an answer that a loaded machine delivers after its poll's time-out, just before the device falls
// silent, is a miss the streak begins with, so the device may see fewer than eleven polls once
// muted, never more. The steps run in order on one program.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, rtuProfile, toHex, type DeviceSimulator } from '../sim/device/index.ts';
import { APP, cleanUp, connectAndRead, expectToast, hex, js, rig, sentSince, TEST_TIMEOUT_MS } from './configPage.ts';
import { plain } from './sensorReadPlan.ts';

const SCALE = 0.5;
const STOPPED = '连续超过 10 次心跳未收到回复，已停止协议';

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
    await waitFor(() => js<boolean>(s, "return location.pathname === '/home'"), 'the way home', 60_000);
    const home = performance.now();

    // The engine counted misses 1 to 10 in a row, then stopped on the eleventh.
    const logDir = await s.invoke<string>('get_log_dir');
    const log = await waitFor(() => {
      const text = readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('\n');
      return text.includes(STOPPED) ? text.split('\n') : undefined;
    }, 'the stop in the log');
    const stop = log.findLastIndex((l) => l.includes(STOPPED));
    const counted = log.slice(0, stop).map((l, i) => ({ i, n: /心跳未收到回复 \((\d+)\/10\)/.exec(l)?.[1] })).filter((m) => m.n !== undefined).slice(-10);
    expect(counted.map((m) => Number(m.n))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(log.slice(counted[0].i, stop).some((l) => l.includes('心跳未回复计数已清零'))).toBe(false);

    // Those eleven were the device's last eleven polls; all it saw once muted were polls, at most eleven.
    const muted = sentSince(device, from);
    expect(muted.length).toBeGreaterThan(0);
    expect(muted.length).toBeLessThanOrEqual(11);
    expect(device.requests.slice(-11).map(hex)).toEqual(new Array(11).fill(poll));
    // Eleven polls a heartbeat period (1 s for this device) apart, on the scaled clock.
    expect(home - device.requestTimes.at(-11)!).toBeGreaterThanOrEqual(10 * 1000 * SCALE);
    await expectToast(s, STOPPED);
    expect(await js(s, 'return window.__sessionWrites;')).toContain('serial_config_delay_home_scan=1');
    expect(await js(s, `${APP} return store.connected;`)).toBe(false);
  }, TEST_TIMEOUT_MS);
});
