import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import type { Component } from 'vue';
import { DeviceType } from '../../../protocol';
import { setLang, t } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { mountWithFrame } from '@/test-support/frame';
import { setByPath } from '@/utils/data-path';
import ClassicBasicLorawan from './ClassicBasicLorawan.vue';
import ClassicConfigLayout from './ClassicConfigLayout.vue';
import ClassicDeviceConfig from './ClassicDeviceConfig.vue';
import ClassicUartExtend from './ClassicUartExtend.vue';

function config(type: number, values: Record<string, unknown> = {}): Record<string, unknown> {
  const c: Record<string, unknown> = {
    info: { dev_type: type, region: 2, battery_level: 3, version: { software: '1.4', protocol: '6' }, debug: { state0: false, state1: false } },
    lorawan: {
      activate: true,
      ack: false,
      adr: true,
      class_mode: 0,
      channel: { start: 0, end: 7 },
      sf: 9,
      tx_power: 16,
      window: { rx1_delay: 1000, rx1_wait: 900, rx2_delay: 2000, rx2_wait: 900 },
      multicast: { enable: false, id: 1 },
    },
    uart: { transparent_enable: true, wait_delay: 100, cfg: [{ baud: 4 }, { baud: 11 }] },
    extend: { sleep: false, fast: false, hot_load: false },
  };
  for (const [path, value] of Object.entries(values)) setByPath(c, path, value);
  return c;
}

let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => setLang('en'));
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

async function mountPart(component: Component, props: Record<string, unknown>) {
  wrapper = (await mountWithFrame(component, { attachTo: document.body, props })).wrapper;
  await flushPromises();
  return wrapper;
}

const changes = (w: VueWrapper) => (w.emitted('change') ?? []).map(([c]) => c);
/** The native input of a field: the kit puts a test id on the input itself. */
const input = (w: VueWrapper, selector: string) => {
  const found = w.find(selector);
  return found.element.tagName === 'INPUT' ? found : found.find('input');
};
const fieldOf = (w: VueWrapper, selector: string) => w.find(selector).element.closest('.q-field')!;
const openExpanders = async (w: VueWrapper) => {
  for (const b of w.findAll('.classic-block--expander > button')) await b.trigger('click');
  await flushPromises();
};

describe('ClassicBasicLorawan', () => {
  it.each<[string, number, string, unknown[]]>([
    ['start 9 of 96 channels ends its block of eight', 2, '9', [{ path: 'lorawan.channel.start', value: 9 }, { path: 'lorawan.channel.end', value: 15 }]],
    ['start 1 of two channels keeps it', 0, '1', [{ path: 'lorawan.channel.start', value: 1 }, { path: 'lorawan.channel.end', value: 1 }]],
    ['start 3 of two channels takes both to the last', 0, '3', [{ path: 'lorawan.channel.start', value: 1 }, { path: 'lorawan.channel.end', value: 1 }]],
    ['a region without a channel list sets no end', 18, '5', [{ path: 'lorawan.channel.start', value: 5 }]],
    ['letters are no channel', 2, 'x', []],
  ])('%s', async (_name, region, typed, expected) => {
    const w = await mountPart(ClassicBasicLorawan, { config: config(1, { 'info.region': region }), deviceType: 1 });
    await input(w, '[data-testid="classic-channel-start"]').setValue(typed);
    expect(changes(w)).toEqual(expected);
  });

  it('rejects every channel where the region has none', async () => {
    const w = await mountPart(ClassicBasicLorawan, { config: config(1, { 'info.region': 18 }), deviceType: 1 });
    const errors = w.findAll('[data-testid^="config-field-lorawan-channel"] .classic-field__error').map((e) => e.text());
    expect(errors).toEqual([t('desktop.classicConfig.outOfRange'), t('desktop.classicConfig.outOfRange')]);
  });

  it.each<[string, Record<string, unknown>, string[], boolean]>([
    ['OTAA with hot load: every key locked', { 'extend.hot_load': true }, ['DevAddr', 'DevEUI', 'AppEUI', 'AppKey'], true],
    ['OTAA', {}, ['DevAddr', 'DevEUI', 'AppEUI', 'AppKey'], false],
    ['ABP with hot load: the session keys, editable', { 'extend.hot_load': true, 'lorawan.activate': false }, ['DevAddr', 'DevEUI', 'AppEUI', 'AppSKey', 'NwSKey'], false],
  ])('key fields under %s', async (_name, values, labels, locked) => {
    const w = await mountPart(ClassicBasicLorawan, { config: config(1, values), deviceType: 1 });
    const fields = w.findAll('[data-key-field]');
    expect(fields.map((f) => f.element.closest('.classic-field')!.querySelector('.classic-field__label')!.textContent)).toEqual(labels);
    expect(fields.every((f) => (f.element as HTMLInputElement).disabled === locked)).toBe(true);
  });

  it('says how many hex digits a key needs, passes what was typed, and marks the secret frames', async () => {
    const w = await mountPart(ClassicBasicLorawan, { config: config(1, { 'lorawan.dev_eui': '0011' }), deviceType: 1 });
    expect(w.find('[data-testid="config-field-lorawan-dev_eui"] .classic-field__error').text()).toBe(t('desktop.classicConfig.hexLength', { length: 16 }));
    expect(w.find('[data-testid="config-field-lorawan-app_key"]').attributes('data-rv-sensitive')).toBe('secret');
    expect(w.find('[data-testid="config-field-lorawan-dev_eui"]').attributes('data-rv-sensitive')).toBeUndefined();
    await input(w, '[data-testid="config-field-lorawan-dev_eui"]').setValue('00aa');
    expect(changes(w)).toEqual([{ path: 'lorawan.dev_eui', value: '00aa' }]);
  });

  it('lets the send count be chosen only with ACK, and marks what differs from the read values', async () => {
    const read = config(1);
    const w = await mountPart(ClassicBasicLorawan, { config: config(1, { 'lorawan.sf': 7 }), configOld: read, deviceType: 1 });
    expect(fieldOf(w, '[data-testid="classic-nb-trials"]').classList).toContain('q-field--disabled');
    expect(w.find('[data-testid="config-field-lorawan-sf"] .classic-field__label').classes()).toContain('is-changed');
    expect(w.find('[data-testid="config-field-lorawan-tx_power"] .classic-field__label').classes()).not.toContain('is-changed');
    // The options carry their unit ("16 dBm"); the label names none of its own.
    expect(w.find('[data-testid="config-field-lorawan-tx_power"] .classic-field__label').text()).toBe(t('fields.lorawan.tx_power'));
    await w.setProps({ config: config(1, { 'lorawan.ack': true }) });
    expect(fieldOf(w, '[data-testid="classic-nb-trials"]').classList).not.toContain('q-field--disabled');
  });
});

describe('ClassicUartExtend', () => {
  const titles = (w: VueWrapper) => w.findAll('[data-uart]').map((b) => [b.attributes('data-uart'), b.find('.classic-block__title').text()]);

  it.each<[string, number, string[][]]>([
    ['a DTU-Low', DeviceType.DtuLow, [['1', t('serial.RS485_1')], ['0', t('serial.RS485_2')]]],
    ['a DTU', DeviceType.Dtu, [['1', t('serial.RS232')], ['0', t('serial.RS485')]]],
    ['an M6, which has RS485 only', DeviceType.DtuM6, [['0', t('serial.RS485')]]],
    ['a sensor, which has no serial port settings', DeviceType.Sht3x, []],
  ])('shows the second UART first, and only the ports the device has, on %s', async (_name, type, expected) => {
    const w = await mountPart(ClassicUartExtend, { config: config(type), deviceType: type, part: 'uart' });
    await openExpanders(w);
    expect(titles(w)).toEqual(expected);
  });

  it('pauses transparent forwarding while combined rounds run', async () => {
    const w = await mountPart(ClassicUartExtend, { config: config(DeviceType.Dtu, { 'dtu_round.mode': 1 }), deviceType: DeviceType.Dtu, part: 'uart' });
    await openExpanders(w);
    const field = w.find('[data-testid="config-field-uart-transparent_enable"]');
    expect(field.find('.classic-field__label').text()).toBe(t('dtuRound.transparentPaused'));
    expect(field.find('.q-toggle').attributes('aria-disabled')).toBe('true');
  });

  it.each<[string, Record<string, unknown>, boolean, boolean, boolean]>([
    ['class A, awake, normal send', {}, false, false, false],
    ['class C: multicast', { 'lorawan.class_mode': 1 }, true, false, false],
    ['sleep mode: the power wait time', { 'extend.sleep': true }, false, true, false],
    ['fast send: the windows locked', { 'extend.fast': true }, false, false, true],
  ])('%s', async (_name, values, multicast, powerWait, windowsLocked) => {
    const w = await mountPart(ClassicUartExtend, { config: config(DeviceType.Dtu, values), deviceType: DeviceType.Dtu });
    await openExpanders(w);
    expect(w.find('[data-testid="classic-multicast"]').exists()).toBe(multicast);
    expect(w.find('[data-testid="classic-power-wait"]').exists()).toBe(powerWait);
    const windows = w.findAll('input[data-window]').map((e) => (e.element as HTMLInputElement).disabled);
    expect(windows).toEqual([windowsLocked, windowsLocked, windowsLocked, windowsLocked]);
  });

  it('passes numbers as numbers and multicast keys as upper-case hex', async () => {
    const w = await mountPart(ClassicUartExtend, { config: config(DeviceType.Dtu, { 'lorawan.class_mode': 1 }), deviceType: DeviceType.Dtu });
    await openExpanders(w);
    await input(w, '[data-testid="config-field-uart-wait_delay"]').setValue('250');
    await input(w, '[data-testid="config-field-lorawan-multicast-addr"]').setValue('0a:0b-0c0d');
    expect(changes(w)).toEqual([
      { path: 'uart.wait_delay', value: 250 },
      { path: 'lorawan.multicast.addr', value: '0A0B0C0D' },
    ]);
  });
});

describe('ClassicDeviceConfig', () => {
  it('shows a float32 reading with two decimals, as the form view does', async () => {
    const w = await mountPart(ClassicDeviceConfig, { config: config(DeviceType.Sht3x, { 'sensor.temp.value': 23.459999084472656 }), deviceType: DeviceType.Sht3x });
    await openExpanders(w);
    expect((input(w, '[data-testid="config-field-sensor-temp-value"]').element as HTMLInputElement).value).toBe('23.46');
  });

  // The buzzer lives in a numeric device slot: 1 is on, and an edit keeps the slot numeric.
  it.each<[string, number, boolean, number]>([
    ['an enabled buzzer shows on and turns off as 0', 1, true, 0],
    ['a silent buzzer shows off and turns on as 1', 0, false, 1],
  ])('%s', async (_name, slot, shownOn, written) => {
    const values = { 'device_config.slots': [slot, 0, 0, 0, 0, 0, 0] };
    const w = await mountPart(ClassicDeviceConfig, { config: config(DeviceType.WaterLeak, values), configOld: config(DeviceType.WaterLeak, values), deviceType: DeviceType.WaterLeak });
    await openExpanders(w);
    const check = w.find('[data-testid="config-field-device_config-slots[0]"] .q-checkbox');
    expect(check.attributes('aria-checked')).toBe(String(shownOn));
    await check.trigger('click');
    expect(changes(w)).toEqual([{ path: 'device_config.slots[0]', value: written }]);
  });
});

describe('ClassicConfigLayout', () => {
  const serial = { port: '/dev/ttyUSB0', baud: 9600, data_bits: 8, stop_bits: 1, parity_bits: 0 };
  const base = { title: 'Serial Config', config: config(DeviceType.Sht3x), configOld: config(DeviceType.Sht3x), deviceType: DeviceType.Sht3x, serialConfig: serial, serialPorts: ['/dev/ttyUSB0'] };

  it('shows the parts and the actions only with a device read', async () => {
    const w = await mountPart(ClassicConfigLayout, { ...base, hasSnapshot: false });
    expect(w.find('[data-testid="classic-empty"]').text()).toContain(t('config.empty_state_disconnected_title'));
    expect(w.find('[data-testid="classic-actions"]').exists()).toBe(false);
    await w.setProps({ hasSnapshot: true, isConnected: true });
    const parts = w.findAll('.classic-config__parts > *').map((e) => e.classes()[0]);
    expect(parts).toEqual(['classic-basic', 'classic-uart-extend', 'classic-device', 'classic-uart-extend']);
    expect(w.find('[data-testid="classic-serial-part"]').exists()).toBe(true);
    expect(w.find('[data-testid="classic-sensor-part"]').exists()).toBe(true);
  });

  it.each<[string, string]>([
    ['classic-read', 'read'],
    ['classic-restart', 'reboot'],
    ['classic-lora-test', 'lorawan-link-test'],
    ['classic-save', 'write'],
    ['classic-reset', 'reset'],
    ['classic-ota', 'ota'],
    ['classic-disconnect', 'disconnect'],
  ])('%s emits %s', async (testId, event) => {
    const w = await mountPart(ClassicConfigLayout, { ...base, hasSnapshot: true, isConnected: true });
    await w.find(`[data-testid="${testId}"]`).trigger('click');
    expect(w.emitted(event)).toHaveLength(1);
  });

  it('keeps the dangerous actions and the upgrade back when they may not run', async () => {
    const w = await mountPart(ClassicConfigLayout, { ...base, hasSnapshot: true, isConnected: false, canDangerActions: false });
    for (const id of ['classic-restart', 'classic-reset', 'classic-ota']) expect(w.find(`[data-testid="${id}"]`).attributes('disabled')).toBeDefined();
    expect(w.find('[data-testid="classic-read"]').attributes('disabled')).toBeUndefined();
  });

  it('locks the serial settings while connected', async () => {
    const w = await mountPart(ClassicConfigLayout, { ...base, hasSnapshot: true, isConnected: false });
    const disabled = () => w.findAll('[data-serial-field] .q-field').map((f) => f.classes().includes('q-field--disabled'));
    expect(disabled()).toEqual([false, false, false, false, false]);
    await w.setProps({ isConnected: true });
    expect(disabled()).toEqual([true, true, true, true, true]);
  });

  it('titles the device by its type, else by the page', async () => {
    const w = await mountPart(ClassicConfigLayout, { ...base, hasSnapshot: true, displayDeviceType: DeviceType.Sht3x });
    expect(w.find('[data-testid="classic-device-title"]').text()).toContain(t('device.device_type.Sht3x'));
    for (const type of [200, 0]) {
      await w.setProps({ displayDeviceType: type, deviceType: type });
      expect(w.find('[data-testid="classic-device-title"]').text()).toBe('Serial Config');
    }
  });

  it('has no sections to return to', async () => {
    const w = await mountPart(ClassicConfigLayout, base);
    await expect((w.vm as unknown as { resetToFirstSection(): Promise<boolean> }).resetToFirstSection()).resolves.toBe(false);
  });
});
