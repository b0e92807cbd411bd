import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { useBluetoothStore } from '@/stores/bluetoothStore';
import DesktopBluetoothConfigDashboardCard from './DesktopBluetoothConfigDashboardCard.vue';

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
  shell = installFakeShell({ 'plugin:log|log': () => null });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
});

const device = (id: string, name: string, rssi: number) => ({ id, name, address: id, rssi, services: [] });
const names = () => [...document.querySelectorAll('[data-testid="bluetooth-dashboard-row"] .bt-device__name')].map((e) => e.textContent?.trim());

describe('the Bluetooth dashboard card', () => {
  it('lists every device again when the search is cleared with its clear icon', async () => {
    wrapper = (await mountWithFrame(DesktopBluetoothConfigDashboardCard, { attachTo: document.body })).wrapper;
    useBluetoothStore().devices = [device('AA:00:00:00:00:01', 'N-K3', -70), device('AA:00:00:00:00:05', 'N-AB-0011AABB', -61)];
    await flushPromises();
    expect(names()).toEqual(['N-AB-0011AABB', 'N-K3']);

    const input = wrapper.find<HTMLInputElement>('.bt-dashboard__search input');
    await input.setValue('nothing like it');
    expect(names()).toEqual([]);
    expect(document.querySelector('.bt-dashboard__empty')?.textContent).toContain('No matching');

    // The clear icon sets the field's model to null.
    await wrapper.find('.bt-dashboard__search .q-field__focusable-action').trigger('click');
    await flushPromises();
    expect(names()).toEqual(['N-AB-0011AABB', 'N-K3']);
  });
});
