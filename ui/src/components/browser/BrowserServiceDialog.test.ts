import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { reactive } from 'vue';
import i18n from '@/i18n';
import { kitPlugin } from '@/test-support/kit';

const status = reactive({ running: false, url: null as string | null });
const start = vi.fn();
const stop = vi.fn();
const openUrl = vi.fn();
const copy = vi.fn();
vi.mock('@/bridge', () => ({ bridgeStatus: status, startBrowserAccess: () => start(), stopBrowserAccess: () => stop() }));
vi.mock('@/platform/native', async (real) => ({ ...(await real<object>()), openUrl: (u: string) => openUrl(u), writeClipboardText: (u: string) => copy(u) }));

const { default: BrowserServiceDialog } = await import('./BrowserServiceDialog.vue');
const URL = `http://127.0.0.1:4000/#${'f'.repeat(64)}`;

let wrapper: VueWrapper<any>;
beforeEach(() => {
  setActivePinia(createPinia());
  document.body.innerHTML = '<div id="app"></div>';
  Object.assign(status, { running: false, url: null });
  start.mockReset().mockImplementation(async () => Object.assign(status, { running: true, url: URL }));
  stop.mockReset().mockImplementation(async () => Object.assign(status, { running: false, url: null }));
  openUrl.mockReset().mockResolvedValue(null);
  copy.mockReset().mockResolvedValue(undefined);
  wrapper = mount(BrowserServiceDialog, { props: { modelValue: true }, attachTo: document.body, global: { plugins: [kitPlugin as never, i18n], stubs: { transition: false } } });
});
afterEach(() => wrapper.unmount());

const find = (sel: string) => document.querySelector<HTMLElement>(sel);

describe('BrowserServiceDialog', () => {
  it('switches the service on, shows the address, opens and copies it, and switches it off', async () => {
    await flushPromises();
    expect(find('.browser-access__url')).toBeNull();
    find('.browser-access__switch')!.click();
    await flushPromises();
    expect(start).toHaveBeenCalledOnce();
    expect(find('.browser-access__url')!.textContent).toBe(URL);
    find('.browser-access__open')!.click();
    find('.browser-access__copy')!.click();
    await flushPromises();
    expect(openUrl).toHaveBeenCalledWith(URL);
    expect(copy).toHaveBeenCalledWith(URL);
    find('.browser-access__switch')!.click();
    await flushPromises();
    expect(stop).toHaveBeenCalledOnce();
    expect(find('.browser-access__url')).toBeNull();
  });

  it.each([
    ['a command error text as it is', 'Browser assets unavailable. Build the frontend first.', 'Browser assets unavailable. Build the frontend first.'],
    ['an error object with its prefix', new Error('bind failed'), 'Error: bind failed'],
  ])('shows %s in the error line', async (_name, failure, text) => {
    await flushPromises();
    start.mockRejectedValueOnce(failure);
    find('.browser-access__switch')!.click();
    await flushPromises();
    expect(find('[role="alert"]')!.textContent).toBe(text);
    expect(wrapper.vm.busy).toBe(false);
  });

  it('closes through its close button', async () => {
    await flushPromises();
    find('.browser-access__close')!.click();
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]]);
  });
});
