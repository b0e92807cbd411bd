// The live data cards and device operations of the configuration page against the simulated
// device: the link test after a read and its dialog, the signal bars while a test runs, the card
// row holding still through a read, probe calibration and its refusal of an
// out-of-range value, the band scan with busy retries and its stop, and an output switch whose
// device reports another state. The tests run in order on one program, each with a device of its
// own and the page loaded anew.
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { resizeWindow } from '../harness/user.ts';
import type { Session } from '../harness/webdriver.ts';
import { chlorineProfile, Code, dtuProfile, encodeFrame, rtuProfile, sensorProfile, toHex, type DeviceProfile } from '../sim/device/index.ts';
import { APP, cleanUp, clickOn, connectAndRead, hex as frameHex, js, pageAtRest, q, sentSince, TEST_TIMEOUT_MS, toasts, sharedRig } from './configPage.ts';
import { plain } from './sensorReadPlan.ts';

const program = sharedRig(7);
const rig = program.rig;
afterEach(cleanUp);
afterAll(program.stop);

/** The device's answer to a LoRaWAN test: RSSI -75 (0xFFB5, low byte first), SNR -7, SF 7. */
const LORAWAN_RESULT = [0x00, 0xb5, 0xff, 0xf9, 0x07];
const LORAWAN_TEST = toHex(encodeFrame(Code.Test, [0]));

// From now on, on every frame: the network test's bars (their level, their box within the button
// and the button's size) and the header toolbar's buttons' boxes, to the fraction of a pixel.
// `__barsFrames()` ends the record and returns it.
const RECORD_BARS = `const button = document.querySelector('${q('config-network-test')}');
  const icon = button.querySelector('.signal-strength-icon');
  const toolbar = ['config-disconnect', 'config-read', 'config-write'].map((id) => document.querySelector('[data-testid="' + id + '"]'));
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(' '); };
  const frames = [];
  window.__barsFrames = () => { frames.ended = true; return frames; };
  const frame = () => {
    if (frames.ended) return;
    const b = button.getBoundingClientRect(), i = icon.getBoundingClientRect();
    frames.push({ level: icon.dataset.level, icon: [i.left - b.left, i.top - b.top, i.width, i.height, b.width, b.height].join(' '), toolbar: toolbar.map(box).join(' | ') });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

// From now on, on every frame: the height of the row of the device and live data cards, where the
// device card's title stands, whether a task holds the link, and the live data card's values.
// `__rowFrames()` ends the record and returns it.
const RECORD_ROW = `${APP}
  const row = document.querySelector('.desktop-config__cards');
  const frames = [];
  window.__rowFrames = () => { frames.ended = true; return frames; };
  const frame = () => {
    if (frames.ended) return;
    const title = document.querySelector('${q('config-device-title')}').getBoundingClientRect();
    frames.push({
      place: [row.getBoundingClientRect().height, title.left, title.top].join(' '),
      reading: store.activeTask !== 'none' || store.isInitializing,
      values: [...document.querySelectorAll('.desktop-config__live ${q('sensor-value')}')].map((e) => e.textContent.trim()).join('|'),
    });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const texts = (s: Session, css: string) => js<string[]>(s, 'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', css);
const paramAt = <T>(s: Session, path: string) => js<T>(s, `${APP} return arguments[0].split('.').reduce((o, k) => (o == null ? o : o[k]), store.protocolParam);`, path);

/** Types into a text field as a user would: the value, then the input event the field listens to. */
const typeInto = (s: Session, css: string, text: string) =>
  js(s, "const e = document.querySelector(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event('input', { bubbles: true }));", css, text);

describe('live data and device operations', () => {
  it(
    'runs the link test after the read, and the link test dialog shows its RSSI, SNR and SF',
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.operations.lorawanTest = LORAWAN_RESULT;
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      // The start-up after the read: one live-data poll, then the link test.
      await waitFor(async () => (await paramAt<string>(s, 'link_test.lorawan.status')) === 'success', 'the post-read link test', 30_000);
      const afterRead = sentSince(device, 0);
      const test = afterRead.indexOf(LORAWAN_TEST);
      expect(afterRead[test - 1]).toBe(toHex(plain(Code.SensorData)));
      expect(await paramAt(s, 'link_test.lorawan')).toMatchObject({ rssi: -75, snr: -7, sf: 7 });

      // Clicked at once: the post-read test may still be ending, and the dialog's test waits for it.
      const from = device.requests.length;
      await clickOn(s, q('config-network-test'));
      await waitFor(() => js(s, `return document.querySelector('${q('link-test-dialog')}')`), 'the link test dialog');
      // The dialog opens on the last result and runs a test of its own, after a live-data poll that
      // may still be on its way: its frame can follow the figures.
      await waitFor(() => sentSince(device, from).includes(LORAWAN_TEST), "the dialog's link test", 20_000);
      await waitFor(async () => (await texts(s, `${q('link-test-figure')}`)).length === 3, 'the test figures', 20_000);
      expect(await texts(s, '.link-test__figure > span')).toEqual(['RSSI', '-75 dBm', 'SNR', '-7 dB', 'SF', '7']);
      await waitFor(async () => (await js<string>(s, `return document.querySelector('${q('link-test-state')}').textContent.trim()`)).includes('Success'), 'the test state');
    },
    TEST_TIMEOUT_MS,
  );

  it(
    "cycles the network test's bars 1, 2, 3 while a test runs, in one 18 px box that moves nothing, at 1024×700 and 1920×1080",
    async () => {
      const { device, session: s } = await rig(sensorProfile());
      device.operations.lorawanTest = LORAWAN_RESULT;
      // Longer than a cycle of the bars (1.2 s), so that each picture shows.
      device.operations.lorawanTestDelayMs = 2000;
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      const status = () => paramAt<string>(s, 'link_test.lorawan.status');
      await waitFor(async () => (await status()) === 'success', 'the post-read link test', 30_000);
      for (const [width, height] of [[1024, 700], [1920, 1080]]) {
        const size = `${width}×${height}`;
        await resizeWindow(s, width, height);
        await pageAtRest(s);
        await js(s, RECORD_BARS);
        // A read starts another link test at its end.
        await clickOn(s, q('config-read'));
        await waitFor(async () => (await status()) === 'testing', `the test after the read at ${size}`, 30_000);
        await waitFor(async () => (await status()) === 'success', `the test's result at ${size}`, 30_000);
        await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
        const frames = await js<Array<{ level: string; icon: string; toolbar: string }>>(s, 'return window.__barsFrames();');
        const distinct = (key: 'icon' | 'toolbar') => [...new Set(frames.map((f) => f[key]))];
        // The pictures in turn: the last result's level 2 (-75 dBm), maybe the off picture while
        // the read runs, the cycle 1, 2, 3 while the test runs, the new result's level.
        const shown = frames.map((f) => f.level).filter((l, i, all) => i === 0 || l !== all[i - 1]);
        expect(shown.join(' '), size).toMatch(/^2( 0)? 1 2 3 (1 2 3 |1 |1 2 )*2$/);
        // One place and size of the picture in its button, and of the button, in every frame;
        // [left, top, width, height] of the picture, then the button's width and height.
        expect(distinct('icon'), size).toEqual([frames[0].icon]);
        expect(frames[0].icon.split(' ').slice(2, 4), size).toEqual(['18', '18']);
        expect(distinct('toolbar'), size).toEqual([frames[0].toolbar]);
      }
    },
    TEST_TIMEOUT_MS,
  );

  // A read starts from a fresh record: the sensor's values are gone until the poll after it, the
  // DTU's model text until its reply. The sensor's live card then shows "--" in both tiles.
  it.each<[string, () => DeviceProfile, string | null]>([
    ['a sensor, whose readings empty for the read', sensorProfile, '--|--'],
    ['a DTU, whose model line empties for the read', dtuProfile, null],
  ])(
    "holds the card row's height and the device card's title in place through a read of %s, at 1024×700 and 1920×1080",
    async (_name, profile, emptied) => {
      const { device, session: s } = await rig(profile());
      device.operations.lorawanTest = LORAWAN_RESULT;
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      const status = () => paramAt<string>(s, 'link_test.lorawan.status');
      const values = () => js<string>(s, `return [...document.querySelectorAll('.desktop-config__live ${q('sensor-value')}')].map((e) => e.textContent.trim()).join('|')`);
      await waitFor(async () => (await status()) === 'success', 'the post-read link test', 30_000);
      for (const [width, height] of [[1024, 700], [1920, 1080]]) {
        const size = `${width}×${height}`;
        await resizeWindow(s, width, height);
        await pageAtRest(s);
        // The card as the read left it: the readings back after the poll that follows it.
        const before = (
          await waitFor(async () => {
            const shown = await values();
            return shown.includes('--') ? undefined : { shown };
          }, `the live data at ${size}`, 20_000)
        ).shown;
        await js(s, RECORD_ROW);
        await clickOn(s, q('config-read'));
        await waitFor(async () => (await status()) === 'testing', `the test after the read at ${size}`, 30_000);
        await waitFor(async () => (await status()) === 'success' && (await values()) === before, `the card after the read at ${size}`, 30_000);
        await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
        const frames = await js<Array<{ place: string; reading: boolean; values: string }>>(s, 'return window.__rowFrames();');
        expect(frames.some((f) => f.reading), size).toBe(true);
        if (emptied !== null) expect(frames.some((f) => f.reading && f.values === emptied), size).toBe(true);
        // [row height, title left, title top] in every frame.
        expect([...new Set(frames.map((f) => f.place))], size).toEqual([frames[0].place]);
      }
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'calibrates a residual-chlorine probe with one frame and its success text; a pH above 14 is refused with nothing sent',
    async () => {
      const { device, session: s } = await rig(chlorineProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      await waitFor(() => js(s, `return document.querySelector('${q('sensor-data-panel')}')`), 'the sensor card');
      await waitFor(async () => (await texts(s, `${q('sensor-data-panel')} ${q('sensor-value')}`)).includes('7.20pH'), 'the readings', 20_000);
      expect(await js(s, `return document.querySelector('${q('sensor-data-panel')}').dataset.mode`)).toBe('grid');

      await clickOn(s, q('sensor-calibration-open'));
      await waitFor(() => js(s, `return document.querySelector('${q('sensor-calibration-dialog')}')`), 'the calibration dialog');
      const calibrations = () => device.requests.filter((f) => f.command === Code.SensorCalibration).map(frameHex);
      await clickOn(s, q('sensor-calibration-execute'));
      const message = () => js<string | null>(s, "const m = document.querySelector('.calibration-dialog__message-text'); return m && m.textContent.trim();");
      await waitFor(async () => (await message()) === 'Probe calibration succeeded', 'the success text', 20_000);
      // Zero calibration: type 49, operation 1, value 0.0.
      expect(calibrations()).toEqual(['CE DE 55 31 01 00 00 00 00 65 EC ED']);

      await clickOn(s, `${q('sensor-calibration-operation')}`);
      await waitFor(() => js(s, "return document.querySelector('.card-select__option[data-value=\"4\"]')"), 'the operations');
      await clickOn(s, '.card-select__option[data-value="4"]');
      await waitFor(() => js(s, `return document.querySelector('${q('sensor-calibration-value')}')`), 'the pH entry');
      await typeInto(s, q('sensor-calibration-value'), '14.01');
      await clickOn(s, q('sensor-calibration-execute'));
      await waitFor(async () => (await message()) !== null, 'the refusal');
      expect(await message()).toBe('Calibration failed or result unconfirmed: Calibration value outside probe range');
      expect(calibrations()).toHaveLength(1);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'starts a band scan over region 5 after two busy answers 700 ms apart, shows its results, and stops on request',
    async () => {
      const profile = sensorProfile();
      profile.items[`${Code.BaseInfo}`] = [1, 5, 2, 3, 5, 88];
      profile.items[`${Code.Region}`] = [5];
      const { device, session: s } = await rig(profile);
      device.operations.scanBusyAnswers = 2;
      device.operations.scanResults = [{ channel: 1, sf: 9, rssi: -100 }];
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });

      await clickOn(s, q('config-actions'));
      await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="channel-scan"]\')'), 'the actions menu');
      await clickOn(s, '[data-menu-id="channel-scan"]');
      await waitFor(() => js(s, `return document.querySelector('${q('channel-scan-map')}')`), 'the band map');
      // Region 5 has three uplink channels and SF 7 to 12.
      expect(await texts(s, '.scan__axis:not(.scan__axis--freq) td')).toEqual(['0', '1', '2']);
      expect(await texts(s, '.scan__axis--freq td')).toEqual(['868.1', '868.3', '868.5']);

      const from = device.requests.length;
      await clickOn(s, q('channel-scan-start'));
      await waitFor(async () => (await toasts(s)).includes('Band scan started'), 'the started scan', 20_000);
      const start = 'CE DE 85 01 00 02 07 0C 8D EC ED';
      const starts = device.requests.map((f, i) => [frameHex(f), device.requestTimes[i]] as const).slice(from).filter(([h]) => h === start);
      expect(starts).toHaveLength(3);
      // Each retry waits out the pause after the busy answer, and comes on that answer rather than
      // after the start's 2.5 s reply limit has run out. (The pause's exact length is the engine's
      // unit test's, on a fake clock: here the page's timers and the link's round trip run late
      // by hundreds of milliseconds on a loaded machine.)
      for (let i = 1; i < starts.length; i++) {
        const gap = starts[i][1] - starts[i - 1][1];
        expect(gap).toBeGreaterThanOrEqual(700);
        expect(gap).toBeLessThan(2500);
      }
      await waitFor(() => js<string>(s, `return document.querySelector('${q('channel-scan-state')}').textContent.trim()`).then((t) => t === 'Running'), 'the running chip');
      await waitFor(() => js<string>(s, "return document.querySelector('[data-cell=\"1-9\"] .scan__bar').style.height").then((h) => h === '33px'), 'the result in the map', 10_000);

      await clickOn(s, q('channel-scan-stop'));
      await waitFor(async () => (await toasts(s)).includes('Band scan stopped'), 'the stopped scan', 10_000);
      expect(sentSince(device, from)).toContain('CE DE 85 02 87 EC ED');
      expect(await js(s, `return document.querySelector('${q('channel-scan-state')}').textContent.trim()`)).toBe('Idle');
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'switches an RTU output with its frame and reports an output left in another state',
    async () => {
      const { device, session: s } = await rig(rtuProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      device.operations.outputState = 0;
      const from = device.requests.length;
      const outcome = await s.executeAsync<string>(
        `const done = arguments[arguments.length - 1]; ${APP}
         store.rtuRelayControl(1, 1).then(() => done('switched'), (e) => done(String(e && e.message || e)));`,
      );
      expect(outcome).toBe('Output state does not match requested state');
      expect(sentSince(device, from)).toContain('CE DE B5 01 01 00 00 B5 EC ED');
    },
    TEST_TIMEOUT_MS,
  );
});
