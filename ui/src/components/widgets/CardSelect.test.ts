import { afterEach, describe, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import CardSelect from './CardSelect.vue';
import { normalizeOption, placePopover, sameValue } from './select-options';

let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = '';
});

const emitted = (name: string) => wrapper!.emitted(name)?.map((a) => a[0]);
const options = [{ label: 'One', value: 1 }, { label: 'Two', value: 2 }, { label: 'Off', value: 3, disabled: true }, { label: 'Old', value: 4, inactive: true }];
const popoverOptions = () => [...document.body.querySelectorAll<HTMLButtonElement>('.card-select__option')];

describe('select options', () => {
  it.each([
    [5, { label: '5', value: 5 }],
    ['x', { label: 'x', value: 'x' }],
    [{ label: 'L', value: 0, disabled: true }, { label: 'L', value: 0, disabled: true }],
  ])('%j normalises to %j', (input, expected) => {
    expect(normalizeOption(input)).toEqual(expected);
  });

  it.each([
    [1, '1', true],
    [0, '', false],
    [null, undefined, false],
    [null, 'null', false],
    ['a', 'a', true],
  ])('%j matches %j: %s', (a, b, expected) => {
    expect(sameValue(a, b)).toBe(expected);
  });
});

describe('popover placement', () => {
  // anchor, text width, window, expected
  it.each([
    ['downwards below a high anchor', { top: 100, bottom: 130, left: 400, width: 200 }, 80, [1000, 800], { direction: 'down', top: 134, left: 400, minWidth: 200, maxWidth: 360, maxHeight: 640 }],
    ['upwards above a low anchor', { top: 700, bottom: 730, left: 400, width: 200 }, 80, [1000, 800], { direction: 'up', bottom: 104, left: 400, minWidth: 200, maxHeight: 640 }],
    ['kept 12 px from the left edge', { top: 100, bottom: 130, left: 0, width: 40 }, 0, [1000, 800], { left: 12, minWidth: 40 }],
    ['kept 12 px from the right edge', { top: 100, bottom: 130, left: 960, width: 40 }, 0, [1000, 800], { left: 948 }],
    ['no anchor width: text width + 36', { top: 100, bottom: 130, left: 500, width: 0 }, 100, [1000, 800], { minWidth: 136, left: 432 }],
    ['no anchor width, narrow text: at least 120', { top: 100, bottom: 130, left: 500, width: 0 }, 20, [1000, 800], { minWidth: 120 }],
    ['no widths at all: 160', { top: 100, bottom: 130, left: 500, width: 0 }, 0, [1000, 800], { minWidth: 160 }],
    ['narrow window caps the width', { top: 100, bottom: 130, left: 50, width: 300 }, 0, [200, 800], { maxWidth: 176 }],
    ['tiny space keeps 40 px of height', { top: 10, bottom: 770, left: 50, width: 100 }, 0, [1000, 800], { direction: 'down', maxHeight: 40 }],
  ] as const)('%s', (_name, anchor, textWidth, [w, h], expected) => {
    expect(placePopover(anchor, textWidth, w, h)).toMatchObject(expected);
  });

  it('centres again on the drawn width of the list', () => {
    expect(placePopover({ top: 100, bottom: 130, left: 400, width: 200 }, 0, 1000, 800, 300).left).toBe(350);
  });
});

describe('CardSelect', () => {
  function make(props: Record<string, unknown> = {}) {
    wrapper = mount(CardSelect, { props: { options, modelValue: 1, ...props }, attachTo: document.body });
    return wrapper;
  }

  it('shows the label of the matching option, also for a value given as text', () => {
    make({ options: [1, 2], modelValue: '2' });
    expect(wrapper!.find('.card-select__text').text()).toBe('2');
    wrapper!.unmount();
    make({ modelValue: '2' });
    expect(wrapper!.find('.card-select__text').text()).toBe('Two');
  });

  it('shows the value itself when no option matches', () => {
    make({ modelValue: 42 });
    expect(wrapper!.find('.card-select__text').text()).toBe('42');
  });

  it('opens a list on the body, marks the selected option, and chooses an enabled one', async () => {
    make({ modelValue: '2' });
    await wrapper!.find('.card-select__control').trigger('click');
    const buttons = popoverOptions();
    expect(buttons.map((b) => [b.getAttribute('data-value'), b.getAttribute('aria-selected'), b.disabled])).toEqual([
      ['1', 'false', false],
      ['2', 'true', false],
      ['3', 'false', true],
      ['4', 'false', true],
    ]);
    expect(wrapper!.find('[role="combobox"]').attributes('aria-expanded')).toBe('true');
    buttons[0].click();
    await wrapper!.vm.$nextTick();
    expect(emitted('update:modelValue')).toEqual([1]);
    expect(emitted('change')).toEqual([1]);
    expect(popoverOptions()).toHaveLength(0);
  });

  it('closes on a click on the backdrop without choosing', async () => {
    make();
    await wrapper!.find('.card-select__control').trigger('keydown', { key: 'Enter' });
    document.body.querySelector<HTMLElement>('.card-select__backdrop')!.click();
    await wrapper!.vm.$nextTick();
    expect(popoverOptions()).toHaveLength(0);
    expect(emitted('update:modelValue')).toBeUndefined();
  });

  it('does not open when read-only', async () => {
    make({ readonly: true });
    await wrapper!.find('.card-select__control').trigger('click');
    expect(popoverOptions()).toHaveLength(0);
  });

  it.each([
    ['Two', 2, undefined],
    ['2', 2, undefined],
    ['  One ', 1, undefined],
    ['Off', undefined, 'Off'],
    ['Nope', undefined, 'Nope'],
  ])('editable: Enter on %j chooses %j or reports %j', async (typed, chosen, invalid) => {
    make({ editable: true });
    const field = wrapper!.find('input');
    await field.setValue(typed);
    await field.trigger('keydown', { key: 'Enter' });
    expect(emitted('update:modelValue')).toEqual(chosen === undefined ? undefined : [chosen]);
    expect(emitted('invalid-input')).toEqual(invalid === undefined ? undefined : [invalid]);
    expect((field.element as HTMLInputElement).value).toBe('One');
  });

  it.each([
    ['the label of its value', 1],
    ['a value no option has', 42],
  ])('editable and read-only: Enter on %s emits nothing', async (_name, modelValue) => {
    make({ editable: true, readonly: true, modelValue });
    const field = wrapper!.find('input');
    await field.trigger('keydown', { key: 'Enter' });
    await field.trigger('keydown', { key: 'ArrowDown' });
    expect([emitted('update:modelValue'), emitted('change'), emitted('invalid-input'), popoverOptions().length]).toEqual([undefined, undefined, undefined, 0]);
  });

  it('editable: Arrow Down opens, Escape closes, blur restores the label', async () => {
    make({ editable: true });
    const field = wrapper!.find('input');
    await field.trigger('keydown', { key: 'ArrowDown' });
    expect(popoverOptions()).toHaveLength(4);
    // The list takes the key: a dialog the select sits in must not close with it.
    const onDocument: boolean[] = [];
    const listen = (e: Event) => onDocument.push(e.defaultPrevented);
    document.addEventListener('keydown', listen);
    await field.trigger('keydown', { key: 'Escape' });
    await field.trigger('keydown', { key: 'Escape' });
    document.removeEventListener('keydown', listen);
    expect(onDocument).toEqual([true, false]);
    expect(popoverOptions()).toHaveLength(0);
    await field.setValue('xyz');
    await field.trigger('blur');
    expect((field.element as HTMLInputElement).value).toBe('One');
  });

  it('puts the caller attributes on the control', () => {
    wrapper = mount(CardSelect, { props: { options, modelValue: 1 }, attrs: { 'data-testid': 'rv-parameter--lorawan.region' } });
    expect(wrapper.find('[role="combobox"]').attributes()).toMatchObject({ 'data-testid': 'rv-parameter--lorawan.region', 'data-value': '1', 'aria-readonly': 'false' });
  });
});
