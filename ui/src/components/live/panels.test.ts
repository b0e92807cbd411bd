import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { DeviceType } from '../../../protocol';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import HeartbeatMappingPanel from './HeartbeatMappingPanel.vue';
import SensorDataPanel from './SensorDataPanel.vue';
import SoundLightAlarmPanel from './SoundLightAlarmPanel.vue';

let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

async function mount(component: object, props: Record<string, unknown>) {
  wrapper = (await mountWithFrame(component, { attachTo: document.body, props })).wrapper;
  await flushPromises();
  return wrapper;
}
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
const el = <T extends HTMLElement = HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`);

describe('SensorDataPanel', () => {
  it('shows a door contact as one status tile with its picture', async () => {
    await mount(SensorDataPanel, { deviceType: DeviceType.DoorMagnet, sensor: { door_status: { value: 1 } }, liveBuffer: [9, 0, 1] });
    expect(el('sensor-data-panel')!.dataset.mode).toBe('status');
    expect(el('sensor-status-tile')!.classList).toContain('is-warn');
    expect(el<HTMLImageElement>('sensor-status-tile')!.querySelector('img')!.getAttribute('src')).toBe('/sensor-icons/door-open.svg');
    expect(texts('[data-testid="sensor-value"]')).toEqual(['Open']);
  });

  it('shows two readings focused with their range states, and four as a grid without them', async () => {
    await mount(SensorDataPanel, {
      deviceType: DeviceType.Sht3x,
      sensor: { temp: { value: 35.5, up: 30, down: 10 }, humi: { value: 40, up: 10, down: 20 } },
    });
    expect(el('sensor-data-panel')!.dataset.mode).toBe('focus');
    expect(texts('[data-testid="sensor-value"]')).toEqual(['35.50°C', '40%']);
    expect(texts('[data-testid="sensor-range"]')).toEqual(['Above upper limit', 'Range not configured']);

    await wrapper!.setProps({ deviceType: DeviceType.ResidualChlorine, sensor: { temp: { value: 20, up: 30, down: 10 }, ph: 7, hclo: 0.4, residual_chlorine: {} } });
    expect(el('sensor-data-panel')!.dataset.mode).toBe('grid');
    expect(document.querySelectorAll('.sensor-card__tile')).toHaveLength(3);
    expect(texts('.sensor-card__minor > span')).toEqual(['Residual Chlorine', '--']);
    expect(document.querySelector('[data-testid="sensor-range"]')).toBeNull();
  });

  it('explains a reading without its own tooltip in the help dialog', async () => {
    await mount(SensorDataPanel, { deviceType: DeviceType.Ds18b20, sensor: { temp: { value: 21.5 } } });
    el('sensor-help')!.click();
    await flushPromises();
    expect(el('sensor-help-dialog')!.textContent).toContain('This is the latest Temperature reading from the device. Current value: 21.50°C.');
  });

  it('shows the no-data text without items and the badge from the heartbeat times', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(1_700_000_000_000);
    await mount(SensorDataPanel, { deviceType: DeviceType.Fan, lastHeartbeatTs: 1_700_000_000_000 - 30_000, nextHeartbeatStatus: 'scheduled' });
    expect(el('sensor-data-panel')!.textContent).toContain('No Data');
    expect(el('live-freshness-text')!.textContent).toBe('30s');
    await vi.advanceTimersByTimeAsync(31_000);
    expect(el('live-freshness-text')!.textContent).toBe('1m');
    wrapper!.unmount();
    wrapper = undefined;
    expect(vi.getTimerCount()).toBe(0);
  });

  describe('calibration', () => {
    async function openCalibration(execute: (operation: number, value: unknown) => Promise<unknown>, isConnected = true) {
      await mount(SensorDataPanel, { deviceType: DeviceType.ResidualChlorine, sensor: {}, isConnected, calibrateSensor: execute });
      el('sensor-calibration-open')!.click();
      await flushPromises();
    }
    async function choose(operation: number) {
      const select = wrapper!.findComponent({ name: 'CardSelect' });
      select.vm.$emit('update:modelValue', operation);
      await flushPromises();
    }
    async function enter(text: string) {
      const input = el<HTMLInputElement>('sensor-calibration-value')!;
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await flushPromises();
    }
    const execute = async () => {
      el('sensor-calibration-execute')!.click();
      await flushPromises();
    };
    const message = () => el('sensor-calibration-message')?.querySelector('.calibration-dialog__message-text')?.textContent?.trim();

    it('runs the zero step without a value and shows the device verdict', async () => {
      const calls: unknown[][] = [];
      await openCalibration(async (...args) => {
        calls.push(args);
        return true;
      });
      expect(el('sensor-calibration-value')).toBeNull();
      await execute();
      expect(calls).toEqual([[1, 0]]);
      expect(message()).toBe('Probe calibration succeeded');
    });

    it.each([
      ['a blank value', 4, '', 'Enter a valid calibration value', []],
      ['a value that is no number', 2, '1,5', 'Enter a valid calibration value', []],
      ['a refusal of the device', 2, '1.5', 'Calibration failed or result unconfirmed', [[2, 1.5]]],
      ['a value with more decimals, sent with two', 3, '21.456', 'Calibration failed or result unconfirmed', [[3, 21.46]]],
      ['a pH within 14 at two decimals', 4, '14.004', 'Calibration failed or result unconfirmed', [[4, 14]]],
      ['a value just below zero, sent as zero', 2, '-0.004', 'Calibration failed or result unconfirmed', [[2, 0]]],
    ])('shows %s', async (_name, operation, value, text, sent) => {
      const execute_ = vi.fn(async (_operation: number, _value: unknown) => false);
      await openCalibration(execute_);
      await choose(operation);
      await enter(value);
      await execute();
      expect(message()).toBe(text);
      expect(execute_.mock.calls).toEqual(sent);
    });

    it('puts the reason of an error behind the failure text, and a new operation clears it', async () => {
      await openCalibration(async () => {
        throw new Error('Calibration value outside probe range');
      });
      await choose(4);
      expect(texts('.calibration-dialog__label')).toEqual(['Calibration operation', 'Reference pH']);
      await enter('14.01');
      await execute();
      expect(message()).toBe('Calibration failed or result unconfirmed: Calibration value outside probe range');
      await choose(3);
      expect(message()).toBeUndefined();
    });

    it('locks the dialog while a step runs and is not offered while disconnected', async () => {
      let finish: (v: boolean) => void = () => {};
      const run = vi.fn(() => new Promise<boolean>((r) => (finish = r)));
      await openCalibration(run);
      await execute();
      await execute();
      expect(run).toHaveBeenCalledTimes(1);
      expect(el<HTMLButtonElement>('sensor-calibration-cancel')!.disabled).toBe(true);
      finish(true);
      await flushPromises();
      expect(el<HTMLButtonElement>('sensor-calibration-cancel')!.disabled).toBe(false);
      wrapper!.unmount();

      await mount(SensorDataPanel, { deviceType: DeviceType.ResidualChlorine, sensor: {}, isConnected: false, calibrateSensor: run });
      expect(el<HTMLButtonElement>('sensor-calibration-open')!.disabled).toBe(true);
    });
  });
});

describe('SoundLightAlarmPanel', () => {
  const SENSOR = { white: { source: 2, actual: 1, value: 1 }, buzzer: { source: 0, actual: 0, value: 0 } };

  it('switches one output at a time and frees the switches when the page is done', async () => {
    const w = await mount(SoundLightAlarmPanel, { sensor: SENSOR, isConnected: true });
    const switches = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="alarm-switch"]')];
    expect(switches().map((b) => b.textContent!.trim())).toEqual(['Off', 'On', 'On', 'On', 'On', 'On']);
    expect(texts('[data-testid="alarm-source"]')).toEqual(['Platform', '--', '--', '--', '--', 'Not triggered']);
    switches()[5].click();
    await flushPromises();
    switches()[0].click();
    await flushPromises();
    const requests = w.emitted('relay-control') as Array<[{ relayIndex: number; action: number; done: () => void }]>;
    expect(requests.map(([r]) => [r.relayIndex, r.action])).toEqual([[5, 1]]);
    expect(switches().every((b) => b.disabled)).toBe(true);
    requests[0][0].done();
    await flushPromises();
    expect(switches().every((b) => !b.disabled)).toBe(true);
  });

  it('sends nothing while disconnected', async () => {
    const w = await mount(SoundLightAlarmPanel, { sensor: SENSOR, isConnected: false });
    document.querySelector<HTMLButtonElement>('[data-testid="alarm-switch"]')!.click();
    await flushPromises();
    expect(w.emitted('relay-control')).toBeUndefined();
  });
});

describe('HeartbeatMappingPanel', () => {
  it('shows a smoke heartbeat byte by byte with its hex line and total', async () => {
    await mount(HeartbeatMappingPanel, { deviceType: DeviceType.Smoke, liveBuffer: [4, 10, 0, 1, 3], nextHeartbeatStatus: 'scheduled' });
    expect(texts('.mapping-panel__hex, .mapping-panel__total')).toEqual(['0A 00 01 03', '4B']);
    expect(texts('[data-testid="mapping-value"]')).toEqual(['烟雾', 'Heartbeat', 'Alarm!', '75%']);
    expect(document.querySelector('[data-key="trigger"] .mapping-panel__value')!.classList).toContain('is-warn');
    // No heartbeat seen yet and the next one's time unknown.
    expect(el('live-freshness-text')!.textContent).toBe('12s');
  });

  it('explains its transmit indicator and countdown on two lines', async () => {
    await mount(HeartbeatMappingPanel, { deviceType: DeviceType.Dtu, liveBuffer: [] });
    await wrapper!.find('[data-testid="live-freshness"]').trigger('pointerenter');
    await vi.waitFor(() => expect(document.querySelector('.live-tip')).not.toBeNull());
    const lines = document.querySelector('.live-tip')!.textContent!.split('\n');
    expect(lines).toEqual([
      'Lights briefly when the device sends a LoRaWAN frame in configuration mode.',
      expect.stringContaining('estimated time until the next periodic heartbeat frame'),
    ]);
    expect(getComputedStyle(document.querySelector('.live-tip')!).whiteSpace).toBe('pre-line');
  });

  it('says so when there is nothing to map', async () => {
    await mount(HeartbeatMappingPanel, { deviceType: DeviceType.Dtu, liveBuffer: [16, 0, 1] });
    expect(el('mapping-empty')!.textContent).toBe('No heartbeat / report payload received yet.');
  });
});
