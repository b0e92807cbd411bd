import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import CardNumberInput from './CardNumberInput.vue';
import CardSwitch from './CardSwitch.vue';
import CardToggleGroup from './CardToggleGroup.vue';
import LabelValueRow from './LabelValueRow.vue';
import { displayOf, parseNumberText } from './number-text';

let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

const emitted = (name: string) => wrapper!.emitted(name)?.map((a) => a[0]);

describe('number text', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    ['', ''],
    [3.14159, '3.14'],
    [2.005, '2.01'],
    [10, '10'],
    [NaN, 'NaN'],
    ['abc', 'abc'],
  ])('display of %j is %j', (value, expected) => {
    expect(displayOf(value)).toBe(expected);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['-', null],
    ['.', null],
    ['-.', null],
    [' 12 ', 12],
    ['-3.5', -3.5],
    ['.5', 0.5],
    ['1e3', 1000],
    ['12a', null],
    ['Infinity', null],
  ])('parse of %j is %j', (text, expected) => {
    expect(parseNumberText(text)).toBe(expected);
  });
});

describe('CardNumberInput', () => {
  function make(props: Record<string, unknown> = {}, attrs: Record<string, unknown> = {}) {
    wrapper = mount(CardNumberInput, { props: { modelValue: 5, ...props }, attrs });
    return wrapper;
  }
  const input = () => wrapper!.find('input');
  async function type(text: string) {
    (input().element as HTMLInputElement).value = text;
    await input().trigger('input');
  }

  it('emits while typing without clamping, and clamps on blur', async () => {
    make({ min: 1, max: 10 });
    await input().trigger('focus');
    await type('1');
    await type('12');
    expect(emitted('update:modelValue')).toEqual([1, 12]);
    await input().trigger('blur');
    expect(emitted('update:modelValue')).toEqual([1, 12, 10]);
    expect(emitted('change')).toEqual([10]);
    expect((input().element as HTMLInputElement).value).toBe('10');
  });

  it('restores the shown value after a lone minus sign and emits nothing on blur', async () => {
    make({ min: -5, max: 10 });
    await input().trigger('focus');
    await type('-');
    await input().trigger('blur');
    expect(emitted('update:modelValue')).toBeUndefined();
    expect((input().element as HTMLInputElement).value).toBe('5');
  });

  it('read-only: leaving it commits nothing, not even a value outside its bounds', async () => {
    make({ modelValue: 25, min: 1, max: 10, readonly: true });
    await input().trigger('focus');
    await input().trigger('blur');
    expect([emitted('update:modelValue'), emitted('change'), (input().element as HTMLInputElement).value]).toEqual([undefined, undefined, '25']);
  });

  it('commits two decimals', async () => {
    make();
    await input().trigger('focus');
    await type('3.14159');
    await input().trigger('blur');
    expect(emitted('change')).toEqual([3.14]);
  });

  // A device's float32 reading shows rounded; looking at it must not write the rounded value back.
  it.each<[string, Record<string, unknown>]>([
    ['an untouched float reading', { modelValue: 0.10000000149011612 }],
    ['an untouched value beyond the bounds', { modelValue: 50, min: 0, max: 10 }],
    ['a read-only field', { modelValue: 1.239, readonly: true }],
  ])('emits nothing when left without typing: %s', async (_name, props) => {
    make(props);
    await input().trigger('focus');
    await input().trigger('blur');
    expect(emitted('update:modelValue')).toBeUndefined();
    expect(emitted('change')).toBeUndefined();
    expect((input().element as HTMLInputElement).value).toBe(displayOf(props.modelValue));
  });

  it('with commitOnBlur emits nothing before blur', async () => {
    make({ commitOnBlur: true, min: 0, max: 100 });
    await input().trigger('focus');
    await type('42');
    expect(emitted('update:modelValue')).toBeUndefined();
    await input().trigger('blur');
    expect(emitted('update:modelValue')).toEqual([42]);
  });

  it('follows outside changes only while not focused', async () => {
    make();
    await input().trigger('focus');
    await type('7');
    await wrapper!.setProps({ modelValue: 9 });
    expect((input().element as HTMLInputElement).value).toBe('7');
    await input().trigger('blur');
    await wrapper!.setProps({ modelValue: 1.239 });
    expect((input().element as HTMLInputElement).value).toBe('1.24');
  });

  it.each([
    [{ min: 0, max: 10 }, 'decimal', '0 ~ 10'],
    [{ min: -1, max: 10 }, 'text', '-1 ~ 10'],
    [{ min: 2 }, 'decimal', null],
    [{}, 'text', null],
  ])('bounds %j give input mode %s and placeholder %j', (bounds, mode, placeholder) => {
    make(bounds);
    expect(input().attributes('inputmode')).toBe(mode);
    expect(input().attributes('placeholder') ?? null).toBe(placeholder);
  });

  it('carries its test id and bounds on the native input', () => {
    make({ min: 1, max: 9, testId: 'rv-parameter--lorawan.sf', readonly: true }, { 'data-testid': 'ignored', 'data-rv-id': 'lorawan.sf' });
    expect(input().attributes()).toMatchObject({
      'data-testid': 'rv-parameter--lorawan.sf',
      'data-rv-id': 'lorawan.sf',
      'data-min': '1',
      'data-max': '9',
      'aria-readonly': 'true',
    });
    wrapper!.unmount();
    make({}, { 'data-testid': 'from-caller' });
    expect(input().attributes('data-testid')).toBe('from-caller');
  });
});

describe('CardSwitch', () => {
  it.each([
    ['click', false, [true]],
    ['Enter', false, [true]],
    [' ', false, [true]],
    ['click', true, undefined],
    ['Escape', false, undefined],
  ])('%j on a switch (read-only %s) emits %j', async (how, readonly, expected) => {
    wrapper = mount(CardSwitch, { props: { modelValue: false, readonly } });
    if (how === 'click') await wrapper.trigger('click');
    else await wrapper.trigger('keydown', { key: how });
    expect(emitted('update:modelValue')).toEqual(expected);
    expect(emitted('change')).toEqual(expected);
  });

  it('shows its state to assistive technology and its colours', () => {
    wrapper = mount(CardSwitch, { props: { modelValue: true, readonly: true, activeColor: 'rgb(1, 2, 3)', ariaLabel: 'ADR' } });
    expect(wrapper.attributes()).toMatchObject({ role: 'switch', 'aria-checked': 'true', 'aria-disabled': 'true', tabindex: '-1', 'aria-label': 'ADR' });
    expect((wrapper.element as HTMLElement).style.background).toBe('rgb(1, 2, 3)');
  });
});

describe('CardToggleGroup', () => {
  const options = [{ label: 'A', value: 1 }, { label: 'B', value: 2 }, 'C'];

  function make(props: Record<string, unknown>) {
    wrapper = mount(CardToggleGroup, { props: { options, ...props }, attachTo: document.body });
    const buttons = wrapper.findAll('button');
    buttons.forEach((b, i) => {
      Object.defineProperty(b.element, 'offsetWidth', { value: 40, configurable: true });
      Object.defineProperty(b.element, 'offsetLeft', { value: i * 40, configurable: true });
    });
    return wrapper;
  }
  const slider = () => (wrapper!.vm as unknown as { slider: { left: number; width: number; visible: boolean } }).slider;

  it('marks the button whose value matches, also by text', async () => {
    make({ modelValue: '2' });
    await nextTick();
    await nextTick();
    expect(wrapper!.findAll('button').map((b) => b.attributes('aria-checked'))).toEqual(['false', 'true', 'false']);
    expect(slider()).toMatchObject({ left: 40, width: 40, visible: true });
  });

  it('with a value matching no option marks none but places the slider under the first', async () => {
    make({ modelValue: 9 });
    await nextTick();
    await nextTick();
    expect(wrapper!.findAll('.is-active')).toHaveLength(0);
    expect(slider()).toMatchObject({ left: 0, width: 40, visible: true });
  });

  it('emits only for an inactive button and never when read-only', async () => {
    make({ modelValue: 1 });
    await wrapper!.findAll('button')[0].trigger('click');
    await wrapper!.findAll('button')[2].trigger('click');
    expect(emitted('update:modelValue')).toEqual(['C']);
    expect(emitted('change')).toEqual(['C']);
    await wrapper!.setProps({ readonly: true });
    await wrapper!.findAll('button')[1].trigger('click');
    expect(emitted('update:modelValue')).toEqual(['C']);
  });

  it('hides the slider while the group has no width and tries again up to eight times', async () => {
    vi.useFakeTimers();
    wrapper = mount(CardToggleGroup, { props: { options, modelValue: 1 } });
    await nextTick();
    await nextTick();
    expect(slider().visible).toBe(false);
    vi.advanceTimersByTime(60 * 3);
    Object.defineProperty(wrapper.findAll('button')[0].element, 'offsetWidth', { value: 50, configurable: true });
    vi.advanceTimersByTime(60);
    expect(slider()).toMatchObject({ width: 50, visible: true });
  });

  it('gives up after eight attempts', async () => {
    vi.useFakeTimers();
    wrapper = mount(CardToggleGroup, { props: { options, modelValue: 1 } });
    await nextTick();
    await nextTick();
    vi.advanceTimersByTime(60 * 8);
    Object.defineProperty(wrapper.findAll('button')[0].element, 'offsetWidth', { value: 50, configurable: true });
    vi.advanceTimersByTime(60 * 4);
    expect(slider().visible).toBe(false);
  });
});

describe('LabelValueRow', () => {
  it.each([
    [0, '0', true],
    [false, 'false', true],
    ['', '--', false],
    [null, '--', false],
    [undefined, '--', false],
    ['abc', 'abc', true],
  ])('value %j shows %j (unit shown: %s)', (value, shown, unitShown) => {
    wrapper = mount(LabelValueRow, { props: { label: 'RSSI', value: value as never, unit: 'dBm', tone: 'success' } });
    expect(wrapper.find('.label-value-row__value').text()).toBe(shown);
    expect(wrapper.find('.label-value-row__value').classes()).toContain('tone-success');
    expect(wrapper.find('.label-value-row__unit').exists()).toBe(unitShown);
    wrapper.unmount();
    wrapper = undefined;
  });

  it('lets the right slot replace the value', () => {
    wrapper = mount(LabelValueRow, { props: { label: 'x' }, slots: { right: '<b class="custom">ok</b>' } });
    expect(wrapper.find('.custom').exists()).toBe(true);
    expect(wrapper.find('.label-value-row__value').exists()).toBe(false);
  });
});
