import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, flushPromises, type VueWrapper } from '@vue/test-utils';
import i18n, { setLang } from '@/i18n';
import { installKit, kitPlugin, notifications } from '@/test-support/kit';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import CardHexInput from './CardHexInput.vue';

beforeAll(() => installKit());
beforeEach(() => setLang('en'));

let wrapper: VueWrapper | undefined;
let shell: FakeShell | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell?.uninstall();
  shell = undefined;
  vi.restoreAllMocks();
});

function make(props: Record<string, unknown> = {}, attrs: Record<string, unknown> = {}) {
  wrapper = mount(CardHexInput, {
    props: { modelValue: 'CEDE01', ...props },
    attrs,
    global: { plugins: [kitPlugin as never, i18n] },
  });
  return wrapper;
}

const field = () => wrapper!.find('input').element as HTMLInputElement;

async function type(text: string) {
  const input = field();
  input.value = text;
  await wrapper!.find('input').trigger('input');
}

function key(k: string, init: KeyboardEventInit = {}): boolean {
  const e = new KeyboardEvent('keydown', { key: k, cancelable: true, bubbles: true, ...init });
  field().dispatchEvent(e);
  return e.defaultPrevented;
}

function paste(text: string): boolean {
  const e = new Event('paste', { cancelable: true, bubbles: true });
  Object.defineProperty(e, 'clipboardData', { value: { getData: () => text } });
  field().dispatchEvent(e);
  return e.defaultPrevented;
}

const emitted = (name: string) => wrapper!.emitted(name)?.map((a) => a[0]);
const lastToast = () => notifications()[0]?.textContent ?? '';

describe('CardHexInput', () => {
  it('shows spaced lower-case pairs until focused, then the raw digits', async () => {
    make({ modelValue: 'CEDE01A' });
    expect(field().value).toBe('ce de 01 a');
    await wrapper!.find('input').trigger('focus');
    expect(field().value).toBe('cede01a');
  });

  it('puts the caller attributes on the native input and marks read-only fields', () => {
    make({ readonly: true, maxBytes: 3 }, { 'data-testid': 'rv-parameter--lorawan.dev_eui' });
    const input = field();
    expect(input.getAttribute('data-testid')).toBe('rv-parameter--lorawan.dev_eui');
    expect(wrapper!.element.getAttribute('data-testid')).toBeNull();
    expect([input.readOnly, input.disabled, input.getAttribute('aria-readonly'), input.getAttribute('data-max-bytes')]).toEqual([true, true, 'true', '3']);
  });

  it('tells the page which field took the focus', async () => {
    make();
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail.element);
    document.addEventListener('app-editable-focus', listener);
    await wrapper!.find('input').trigger('focus');
    document.removeEventListener('app-editable-focus', listener);
    expect(seen).toEqual([field()]);
  });

  it.each([
    ['a', {}, false],
    ['F', {}, false],
    ['7', {}, false],
    ['g', {}, true],
    [' ', {}, true],
    ['-', {}, true],
    ['Backspace', {}, false],
    ['ArrowLeft', {}, false],
    ['Tab', {}, false],
    ['v', { ctrlKey: true }, false],
    ['x', { metaKey: true }, false],
  ])('key %j %j is blocked: %s', async (k, init, blocked) => {
    make({ modelValue: '' });
    await wrapper!.find('input').trigger('focus');
    expect(key(k, init)).toBe(blocked);
  });

  describe('with maxBytes 4', () => {
    it('refuses a fifth byte typed or pasted, but accepts a replacement of the selection', async () => {
      make({ modelValue: '01020304', maxBytes: 4 });
      await wrapper!.find('input').trigger('focus');
      const input = field();
      input.setSelectionRange(8, 8);
      expect(key('a')).toBe(true);
      expect(paste('05')).toBe(true);
      input.setSelectionRange(0, 2);
      expect(key('a')).toBe(false);
      expect(paste('ff')).toBe(false);
      expect(paste('f-f')).toBe(false);
    });

    it('cuts any input to eight digits', async () => {
      make({ modelValue: '', maxBytes: 4 });
      await wrapper!.find('input').trigger('focus');
      await type('0102030405');
      expect(field().value).toBe('01020304');
    });

    it('cleans a fitting paste to its hex digits and judges it on blur', async () => {
      make({ modelValue: '', maxBytes: 4 });
      await wrapper!.find('input').trigger('focus');
      await type('CE:de-0x1 2');
      expect(field().value).toBe('cede012');
      await type('CE:de-01 2 3');
      await wrapper!.find('input').trigger('blur');
      expect(emitted('update:modelValue')).toEqual(['cede0123']);
      expect(emitted('change')).toEqual(['cede0123']);
    });

    it('restores the value at focus after three digits and warns about the byte count', async () => {
      make({ modelValue: 'AABBCCDD', maxBytes: 4 });
      await wrapper!.find('input').trigger('focus');
      await type('abc');
      await wrapper!.find('input').trigger('blur');
      await flushPromises();
      expect(emitted('update:modelValue')).toEqual(['AABBCCDD']);
      expect(emitted('change')).toBeUndefined();
      expect(lastToast()).toContain('Must be exactly 4 bytes of HEX');
    });
  });

  describe('without maxBytes', () => {
    it.each([
      ['ABCD', 'abcd'],
      ['', ''],
      ['0a 0B', '0a0b'],
    ])('commits %j as %j', async (text, committed) => {
      make({ modelValue: '11' });
      await wrapper!.find('input').trigger('focus');
      await type(text);
      await wrapper!.find('input').trigger('blur');
      expect(emitted('update:modelValue')).toEqual([committed]);
      expect(emitted('change')).toEqual([committed]);
    });

    it('restores the old value after an odd number of digits', async () => {
      make({ modelValue: '11' });
      await wrapper!.find('input').trigger('focus');
      await type('abc');
      await wrapper!.find('input').trigger('blur');
      await flushPromises();
      expect(emitted('update:modelValue')).toEqual(['11']);
      expect(lastToast()).toContain('HEX length must be even, using complete bytes');
    });
  });

  it('copies the lower-case value through the host clipboard', async () => {
    shell = installFakeShell({ 'plugin:clipboard|write_text': () => null });
    make({ modelValue: 'CEDE' });
    await wrapper!.find('.card-hex-input__copy').trigger('click');
    await flushPromises();
    expect(shell.calls).toEqual([{ name: 'plugin:clipboard|write_text', args: { text: 'cede' } }]);
    expect(lastToast()).toContain('Copied to clipboard');
  });

  it('falls back to the page clipboard when the host one fails', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    make({ modelValue: 'CEDE' });
    await wrapper!.find('.card-hex-input__copy').trigger('click');
    await flushPromises();
    expect(writeText).toHaveBeenCalledWith('cede');
    expect(lastToast()).toContain('Copied to clipboard');
  });

  it('says so when no clipboard takes the value', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn().mockRejectedValue(new Error('denied')) }, configurable: true });
    Object.defineProperty(document, 'execCommand', { value: vi.fn(() => false), configurable: true });
    make({ modelValue: 'CEDE' });
    await wrapper!.find('.card-hex-input__copy').trigger('click');
    await flushPromises();
    delete (document as { execCommand?: unknown }).execCommand;
    expect(lastToast()).toContain(i18n.global.t('common.failed'));
    expect(lastToast()).not.toContain('Copied to clipboard');
  });

  it('offers no copy button for an empty value or when not copyable', () => {
    make({ modelValue: '' });
    expect(wrapper!.find('.card-hex-input__copy').exists()).toBe(false);
    wrapper!.unmount();
    make({ modelValue: 'ab', copyable: false });
    expect(wrapper!.find('.card-hex-input__copy').exists()).toBe(false);
  });
});
