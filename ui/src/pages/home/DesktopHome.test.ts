// The home page over the real serial store, with the host's commands and events faked.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { KeepAlive, defineComponent, h } from 'vue';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { installKit, notifications } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { useBluetoothStore } from '@/stores/bluetoothStore';
import DesktopHome from './DesktopHome.vue';
import DesktopBluetoothConfigDashboardCard from './bluetooth/DesktopBluetoothConfigDashboardCard.vue';

const PORT = '/dev/ttyUSB0';
const status = (mode: string) => ({ apiVersion: 'rovaline-safe-serial-v1', mode, baud: mode === 'safe-bound' ? 115200 : null, dataBits: 8, stopBits: 1, parity: 'none' });
const candidate = { port: PORT, baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui: '0095690600012345', deviceType: 1, deviceModel: 'SIM-1' };

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  sessionStorage.clear();
  appArea();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
});

function fakeHost(mode: string) {
  shell = installFakeShell({
    get_rovaline_safe_serial_status: () => status(mode),
    get_serial_ports: () => [PORT],
    cancel_serial_auto_detect: () => null,
    transport_disconnect: () => null,
    get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
    revoke_rovaline_safe_serial_connect: () => null,
    scan_serial_auto_detect_stream: () => {
      setTimeout(() => {
        shell.emit('serial_auto_detect_candidate', { sessionId: 7, ...candidate });
        shell.emit('serial_auto_detect_complete', { sessionId: 7, canceled: false });
      }, 10);
      return 7;
    },
  });
}

const Host = defineComponent({ render: () => h(KeepAlive, null, [h(DesktopHome)]) });

async function mountHome() {
  const mounted = await mountWithFrame(Host, { path: '/home', attachTo: appArea() });
  wrapper = mounted.wrapper;
  return mounted;
}

const root = () => wrapper!.find('[data-rv-id="terminal.home"]');
const calls = (name: string) => shell.calls.filter((c) => c.name === name);

describe('home page', () => {
  it('finds the device quietly and shows its card with the harness attributes', async () => {
    fakeHost('production');
    await mountHome();
    await vi.waitFor(() => expect(wrapper!.find(`[data-rv-id="terminal.home.serial.candidate"][data-serial-path="${PORT}"]`).exists()).toBe(true), { timeout: 3000 });
    const card = wrapper!.find('[data-rv-id="terminal.home.serial.candidate"]');
    for (const text of ['Temp & Humidity', 'SIM-1', 'EUI: 0095690600012345', PORT, 'Baud: 115200 / 8N1', 'Configure']) expect(card.text()).toContain(text);
    expect(card.find('[data-rv-id="terminal.home.serial.candidate.open_config"]').attributes('data-serial-path')).toBe(PORT);
    expect(calls('scan_serial_auto_detect_stream').map((c) => c.args.preferredPorts)).toEqual([[PORT]]);
    await vi.waitFor(() => expect(root().attributes('data-serial-scan-pending')).toBe('false'));
    expect(root().attributes()).toMatchObject({
      'data-testid': 'desktop-home',
      'data-rv-kind': 'page',
      'data-rv-aliases': 'rv-page--terminal.home',
      'data-home-ready': 'true',
      'data-serial-released': 'true',
      'data-rovaline-safe-serial-mode': 'production',
      'data-rovaline-startup-gate': 'ready',
    });
    expect(wrapper!.find('.link-hero__status').text()).toBe('Found 1 device(s)');
    expect(wrapper!.find('[data-rv-id="terminal.home.open_config"]').exists()).toBe(false);
  });

  it('stops listing ports once gone', async () => {
    // The port watcher's interval runs on the test's clock.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      fakeHost('production');
      await mountHome();
      await vi.waitFor(() => expect(calls('get_serial_ports').length).toBeGreaterThan(1), { timeout: 3000 });
      wrapper!.unmount();
      wrapper = undefined;
      const listed = calls('get_serial_ports').length;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(calls('get_serial_ports').length).toBe(listed);
    } finally {
      vi.useRealTimers();
    }
  });

  it('bound by the safe start-up: only the two buttons, no listing, no probe', async () => {
    // Every delayed listing, watch and search would be due within the time the clock is moved on.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    try {
      fakeHost('safe-bound');
      await mountHome();
      await vi.waitFor(() => expect(root().attributes('data-home-ready')).toBe('true'));
      await vi.advanceTimersByTimeAsync(10_000);
    } finally {
      vi.useRealTimers();
    }
    expect(root().attributes('data-rovaline-safe-serial-mode')).toBe('safe-bound');
    expect(wrapper!.findAll('.serial-config-panel button').map((b) => b.attributes('data-testid'))).toEqual([
      'rv-action--terminal.home.open_config',
      'rv-action--terminal.home.disconnect',
    ]);
    expect(shell.calls.map((c) => c.name).filter((n) => /serial_ports|auto_detect|transport_connect/.test(n))).toEqual([]);
    expect(wrapper!.find('[data-rv-id="terminal.home.ready"]').attributes('data-state')).toBe('ready');
  });

  it('"Disconnect Device" shows a failed release and reports it to the harness', async () => {
    fakeHost('safe-bound');
    shell.on('revoke_rovaline_safe_serial_connect', () => {
      throw new Error('Rovaline safe serial authorization lock failed');
    });
    const { wrapper: w } = await mountHome();
    const errors: unknown[] = [];
    w.vm.$.appContext.config.errorHandler = (e: unknown) => void errors.push(e);
    await vi.waitFor(() => expect(root().attributes('data-home-ready')).toBe('true'));
    await w.find('[data-rv-id="terminal.home.disconnect"]').trigger('click');
    await vi.waitFor(() => expect(w.find('[data-rv-id="terminal.home.disconnect.operation"]').attributes('data-state')).toBe('failed'));
    expect(w.find('[data-rv-id="terminal.home.disconnect.operation"]').attributes('data-error-code')).toBe('safe-serial-revoke-failed');
    await flushPromises();
    expect(notifications().map((n) => n.textContent)).toContainEqual(expect.stringContaining('Serial disconnect failed: Rovaline safe serial authorization lock failed'));
    expect(errors).toHaveLength(1);
  });
  it('opens on the serial configuration panel; the Bluetooth panel, loaded apart, comes when its tile is chosen', async () => {
    fakeHost('production');
    await mountHome();
    expect(wrapper!.find('.serial-config-panel').exists()).toBe(true);
    await wrapper!.find('.desktop-home__module[data-module="bluetoothConfig"]').trigger('click');
    await vi.waitFor(() => expect(wrapper!.find('[data-testid="bluetooth-home-panel"]').exists()).toBe(true), { timeout: 10_000 });
    expect(wrapper!.find('.serial-config-panel').exists()).toBe(false);
  });

  it("the Bluetooth dialog's list shows every device again when its search is cleared with the clear icon", async () => {
    fakeHost('production');
    const mounted = await mountWithFrame(DesktopBluetoothConfigDashboardCard, { attachTo: appArea(), props: { showFooter: false } });
    wrapper = mounted.wrapper;
    const device = (id: string, name: string) => ({ id, name, address: id, rssi: -60, services: [] });
    useBluetoothStore(mounted.pinia).devices = [device('AA:00', 'OV-Alpha'), device('BB:00', 'OV-Beta')] as never;
    await flushPromises();
    const rows = () => wrapper!.findAll('[data-testid="bluetooth-dashboard-row"]').map((r) => r.attributes('data-device-id'));
    const all = rows();
    expect(all).toHaveLength(2);
    await wrapper.find('.bt-dashboard__search input').setValue('beta');
    expect(rows()).toHaveLength(1);
    await wrapper.find('.bt-dashboard__search input').setValue('zzz');
    expect(wrapper.find('.bt-dashboard__empty').text()).toContain('No matching devices');
    await wrapper.find('.bt-dashboard__search .q-field__focusable-action').trigger('click');
    await flushPromises();
    expect(rows()).toEqual(all);
  });
});
