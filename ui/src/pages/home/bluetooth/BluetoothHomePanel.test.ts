import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import BluetoothHomePanel from './BluetoothHomePanel.vue';

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
let endScan: () => void = () => {};
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
  shell = installFakeShell({
    transport_disconnect: () => null,
    stop_bluetooth_scan: () => null,
    scan_bluetooth_stream: () => new Promise<null>((resolve) => (endScan = () => resolve(null))),
    'plugin:log|log': () => null,
  });
});
afterEach(() => {
  endScan();
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
});

const device = (id: string, name: string, rssi: number) => ({ id, name, address: id, rssi, services: [] });
const cards = () => [...document.querySelectorAll<HTMLElement>('[data-testid="bluetooth-device-card"]')];
const text = (card: HTMLElement, selector: string) => card.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();

describe('the home Bluetooth panel', () => {
  it('lists its own devices, best name fits first, each with its signal as "RSSI: n dBm"', async () => {
    wrapper = (await mountWithFrame(BluetoothHomePanel, { attachTo: document.body })).wrapper;
    // The panel scans by itself with nothing in the store; the devices arrive as scan updates.
    await vi.waitFor(() => expect(shell.calls.some((c) => c.name === 'scan_bluetooth_stream')).toBe(true));
    shell.emit('bluetooth_scan_update', [
      device('AA:00:00:00:00:01', 'N-K3', -70),
      device('AA:00:00:00:00:02', 'Speaker [N]', -40),
      device('AA:00:00:00:00:03', 'box N-AB-0011AABB', -65),
      device('AA:00:00:00:00:04', 'Unknown', -50),
      device('AA:00:00:00:00:05', 'N-AB-0011AABB', -61),
    ]);
    await flushPromises();
    expect(cards().map((card) => [text(card, '.bt-device__name'), text(card, '.bt-device__rssi')])).toEqual([
      ['N-AB-0011AABB', 'RSSI: -61 dBm'],
      ['box N-AB-0011AABB', 'RSSI: -65 dBm'],
      ['N-K3', 'RSSI: -70 dBm'],
    ]);
  });
});
