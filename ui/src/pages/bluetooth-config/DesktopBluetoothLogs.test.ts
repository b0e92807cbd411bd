import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { logStore } from '@/platform/browser/runtimeStore';
import { mountWithFrame } from '@/test-support/frame';
import DesktopBluetoothLogs from './DesktopBluetoothLogs.vue';

const ROW_PX = 20;
const VIEW_PX = 200;

let wrapper: VueWrapper | undefined;
beforeEach(() => setLang('en'));
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

/** The list as a browser lays it out: one row per entry, a fixed view height. */
function laidOut(list: HTMLElement): void {
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => VIEW_PX });
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => list.querySelectorAll('[data-testid="bluetooth-log-entry"]').length * ROW_PX });
}

describe('DesktopBluetoothLogs', () => {
  it.each([
    ['while the log has room', 10],
    ['once the log is full and every new entry drops the oldest', 1000],
  ])('follows new entries at its end %s', async (_n, initial) => {
    ({ wrapper } = await mountWithFrame(DesktopBluetoothLogs, { attachTo: document.body }));
    const log = logStore();
    for (let i = 0; i < initial; i++) log.rx(`frame ${i}`);
    await flushPromises();
    const list = wrapper.find('.bt-logs__list').element as HTMLElement;
    laidOut(list);
    list.scrollTop = list.scrollHeight - VIEW_PX;
    const before = log.entries.length;
    log.rx('newest');
    await flushPromises();
    expect(log.entries.length).toBe(Math.min(before + 1, 1000));
    expect(list.scrollTop).toBe(list.scrollHeight);
  });

  it('stays where the user scrolled back to', async () => {
    ({ wrapper } = await mountWithFrame(DesktopBluetoothLogs, { attachTo: document.body }));
    const log = logStore();
    for (let i = 0; i < 50; i++) log.rx(`frame ${i}`);
    await flushPromises();
    const list = wrapper.find('.bt-logs__list').element as HTMLElement;
    laidOut(list);
    list.scrollTop = 100;
    log.rx('newest');
    await flushPromises();
    expect(list.scrollTop).toBe(100);
  });
});
