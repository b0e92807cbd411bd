// The toolbox hub and its gateway address tool as the frame mounts them, over a fake shell.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import zh from '@/i18n/locales/zh.json';
import { expectNotification, installKit } from '@/test-support/kit';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { mountWithFrame } from '@/test-support/frame';
import { toolboxTools } from '@/toolbox/toolboxTools';
import DesktopToolsHubPage from './DesktopToolsHubPage.vue';
import DesktopGatewayAddressTool from './gatewayAddress/DesktopGatewayAddressTool.vue';
import DesktopGatewayLoadTool from './gatewayLoad/DesktopGatewayLoadTool.vue';
import { toolComponents } from './toolPages';
import type { GatewaySystemReport } from './gatewayAddress/gatewayView';

let wrapper: VueWrapper | undefined;
let shell: FakeShell;

const REPORT: GatewaySystemReport = {
  interfaces: [
    { name: 'eth0', kind: 'wired', status: 'up', addresses: ['192.168.1.20'] },
    { name: 'ra0', kind: 'wireless', status: 'up', addresses: ['192.168.4.1'] },
    { name: 'wlan0', kind: 'wireless', status: 'up', addresses: ['10.1.1.7', '10.1.1.8'] },
  ],
  memory_total_kib: 1048576,
  memory_used_kib: 524288,
  uptime_seconds: 93780,
  load_average: [0.5, 0.25, 0.1],
  storage: [
    { mount: '/', total_kib: 2048, used_kib: 1024 },
    { mount: '/overlay', total_kib: 2048, used_kib: 1024 },
  ],
};

// A query that waits until the test settles it, and a cancel that ends it as the host does.
function gatewayHost(saved: unknown = null) {
  let settle: ((outcome: { report?: unknown; error?: string }) => void) | null = null;
  shell.on('get_serial_ports', () => ['/dev/ttyUSB0', '/dev/ttyUSB1']);
  shell.on('gateway_address_credentials_load', () => saved);
  shell.on('gateway_address_credentials_save', () => null);
  shell.on('gateway_address_credentials_clear', () => null);
  shell.on(
    'gateway_address_query',
    () =>
      new Promise((resolve, reject) => {
        settle = (o) => (o.error ? reject(o.error) : resolve(o.report));
      }),
  );
  shell.on('gateway_address_cancel', () => {
    settle?.({ error: 'desktop.gatewayAddress.errors.cancelled' });
    return null;
  });
  return {
    finish: (outcome: { report?: unknown; error?: string }) => settle!(outcome),
    running: () => settle !== null,
  };
}

// Every tool loads with the hub: load them here, outside the tests' time and before teardown.
beforeAll(async () => {
  installKit();
  await Promise.all(Object.values(toolComponents).map((load) => load()));
}, 60_000);
beforeEach(() => {
  setLang('en');
  shell = installFakeShell({});
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
});

async function mount(component: unknown, options: { path?: string; props?: Record<string, unknown> } = {}) {
  const mounted = await mountWithFrame(component as never, { attachTo: document.body, ...options });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted;
}
const text = (css: string) => wrapper!.find(css).text();
const calls = (name: string) => shell.calls.filter((c) => c.name === name);
// A card's words without its icons' names.
const cardText = (kind: string) =>
  wrapper!
    .find(`.gateway-address__card[data-card="${kind}"]`)
    .findAll('.gateway-address__card-title, .gateway-address__iface, .gateway-address__address, .gateway-address__none')
    .map((e) => e.text())
    .join(' ');
const shownTool = () => wrapper!.findAll('.toolbox-hub__tool').filter((e) => (e.element as HTMLElement).style.display !== 'none').map((e) => e.attributes('data-tool'));

describe('toolbox hub', () => {
  it('mounts every tool of the toolbox list', () => {
    expect(Object.keys(toolComponents)).toEqual(toolboxTools.map((t) => t.key));
  });

  it.each([
    ['/desktop/toolbox?tool=gatewayAddress', 'gatewayAddress', 'Gateway IP lookup'],
    ['/desktop/toolbox?tool=modbusTcpServer', 'modbusTcpServer', 'Modbus TCP Server'],
    ['/desktop/toolbox?tool=nothing', 'protocolDocument', 'Communication Protocol'],
    ['/desktop/toolbox', 'protocolDocument', 'Communication Protocol'],
    ['/desktop/toolbox/gateway-load', 'protocolDocument', 'Communication Protocol'],
  ])('%s shows %s', async (path, key, title) => {
    gatewayHost();
    await mount(DesktopToolsHubPage, { path });
    expect(shownTool()).toEqual([key]);
    expect(text('.toolbox-page__title')).toBe(title);
    expect(wrapper!.findAll('.toolbox-hub__tool').map((e) => e.attributes('data-tool'))).toEqual([key]);
  });

  it('follows the sidebar without touching the route, sliding by list order', async () => {
    gatewayHost();
    const { router } = await mount(DesktopToolsHubPage, { path: '/desktop/toolbox?tool=codec' });
    expect(wrapper!.find('.toolbox-hub__tool[data-tool="codec"]').classes()).toEqual(['toolbox-hub__tool']);
    await wrapper!.find('.toolbox-hub__item[data-tool="modbusTcp"]').trigger('click');
    expect(shownTool()).toEqual(['modbusTcp']);
    expect(wrapper!.find('.toolbox-hub__tool[data-tool="modbusTcp"]').classes()).toContain('toolbox-hub__tool--from-right');
    await wrapper!.find('.toolbox-hub__item[data-tool="deviceDecoder"]').trigger('click');
    // shown tools stay, in list order
    expect(wrapper!.findAll('.toolbox-hub__tool').map((e) => e.attributes('data-tool'))).toEqual(['deviceDecoder', 'codec', 'modbusTcp']);
    expect(wrapper!.find('.toolbox-hub__tool[data-tool="deviceDecoder"]').classes()).toContain('toolbox-hub__tool--from-left');
    expect(router.currentRoute.value.fullPath).toBe('/desktop/toolbox?tool=codec');
    // another tool value is another hub of the frame's page cache: this one stays as it is
    await router.push('/desktop/toolbox?tool=gatewayLoad');
    await flushPromises();
    expect(shownTool()).toEqual(['deviceDecoder']);
  });

  it('cancels a running gateway query when another tool is chosen, and shows that when back', async () => {
    const host = gatewayHost();
    await mount(DesktopToolsHubPage, { path: '/desktop/toolbox?tool=gatewayAddress' });
    await vi.waitFor(() => expect(calls('get_serial_ports')).toHaveLength(1));
    await flushPromises();
    await wrapper!.find('.gateway-address__query').trigger('click');
    await flushPromises();
    expect(host.running()).toBe(true);
    const id = calls('gateway_address_query')[0].args.requestId;
    await wrapper!.find('.toolbox-hub__item[data-tool="codec"]').trigger('click');
    await flushPromises();
    expect(calls('gateway_address_cancel').map((c) => c.args)).toEqual([{ requestId: id }]);
    await wrapper!.find('.toolbox-hub__item[data-tool="gatewayAddress"]').trigger('click');
    expect(text('.gateway-address__error')).toBe('Query cancelled. The serial port has been released.');
  });
});

describe('gateway address tool', () => {
  it('loads saved credentials on first activation, then the ports', async () => {
    gatewayHost({ port: '/dev/ttyUSB1', username: 'admin', password: 'pw' });
    await mount(DesktopGatewayAddressTool, { props: { active: false } });
    expect(calls('gateway_address_credentials_load')).toHaveLength(0);
    await wrapper!.setProps({ active: true });
    await flushPromises();
    expect(shell.calls.map((c) => c.name)).toEqual(['gateway_address_credentials_load', 'get_serial_ports']);
    expect((wrapper!.find('.gateway-address__username input').element as HTMLInputElement).value).toBe('admin');
    expect(wrapper!.find('.gateway-address__port').text()).toContain('/dev/ttyUSB1');
  });

  it('without a saved record keeps root and takes the first port', async () => {
    gatewayHost();
    await mount(DesktopGatewayAddressTool);
    expect((wrapper!.find('.gateway-address__username input').element as HTMLInputElement).value).toBe('root');
    expect(wrapper!.find('.gateway-address__port').text()).toContain('/dev/ttyUSB0');
    expect(text('.gateway-address__empty')).toBe('Select the gateway serial port and click Connect and query.');
  });

  it('shows the report and saves the credentials; an edit clears it', async () => {
    const host = gatewayHost();
    await mount(DesktopGatewayAddressTool);
    await wrapper!.find('.gateway-address__password input').setValue('pw');
    await wrapper!.find('.gateway-address__query').trigger('click');
    await flushPromises();
    expect(text('.gateway-address__querying')).toBe('Connecting, logging in and querying gateway addresses…');
    expect(text('.gateway-address__card[data-card="wired"]')).toContain('Loading...');
    host.finish({ report: REPORT });
    await flushPromises();
    expect(calls('gateway_address_query')[0].args.credentials).toEqual({ port: '/dev/ttyUSB0', username: 'root', password: 'pw' });
    expect(calls('gateway_address_credentials_save').map((c) => c.args)).toEqual([{ credentials: { port: '/dev/ttyUSB0', username: 'root', password: 'pw' } }]);
    const card = cardText;
    expect(card('wired')).toBe('Wired eth0 192.168.1.20');
    expect(card('hotspot')).toBe('Hotspot ra0 192.168.4.1');
    expect(card('wifi')).toBe('Wi-Fi wlan0 10.1.1.7 wlan0 10.1.1.8');
    expect(text('[data-usage="memory"]')).toBe('Memory usage50%512.0 MiB used / 1.0 GiB total');
    expect(wrapper!.findAll('[data-usage]').map((e) => e.attributes('data-usage'))).toEqual(['memory', '/']);
    expect(text('.gateway-address__uptime')).toBe('Uptime: 1d 2h 3m');
    expect(text('.gateway-address__load')).toContain('System load: 0.50 / 0.25 / 0.10');
    expect(text('.gateway-address__released')).toBe('Query complete. The serial port has been released.');
    await wrapper!.find('.gateway-address__password input').setValue('other');
    expect(wrapper!.find('.gateway-address__system').exists()).toBe(false);
    expect(card('wired')).toBe('Wired —');
  });

  it('clears the keychain after a query with remember unchecked', async () => {
    const host = gatewayHost();
    await mount(DesktopGatewayAddressTool);
    await wrapper!.find('.gateway-address__remember').trigger('click');
    await wrapper!.find('.gateway-address__query').trigger('click');
    host.finish({ report: { ...REPORT, interfaces: [] } });
    await flushPromises();
    expect(calls('gateway_address_credentials_save')).toHaveLength(0);
    expect(calls('gateway_address_credentials_clear')).toHaveLength(1);
    expect(cardText('wired')).toBe('Wired Not detected');
  });

  it('shows a failed query with the system text, and forgets credentials', async () => {
    const host = gatewayHost();
    await mount(DesktopGatewayAddressTool);
    await wrapper!.find('.gateway-address__query').trigger('click');
    host.finish({ error: 'desktop.gatewayAddress.errors.openPort|No such file or directory' });
    await flushPromises();
    expect(text('.gateway-address__error')).toBe('Unable to open the serial port. Check the connection and serial driver.: No such file or directory');
    setLang('zh');  // the text is made from its key when shown, in the language of the moment
    await flushPromises();
    expect(text('.gateway-address__error')).toBe(`${zh.desktop.gatewayAddress.errors.openPort}: No such file or directory`);
    setLang('en');
    await flushPromises();
    const toast = expectNotification('Saved credentials cleared');
    await wrapper!.find('.gateway-address__forget').trigger('click');
    await flushPromises();
    await toast.shown();
    expect((wrapper!.find('.gateway-address__username input').element as HTMLInputElement).value).toBe('');
    expect(wrapper!.find('.gateway-address__query').attributes('disabled')).toBeDefined();
  });

  it('cancels a running query when unmounted', async () => {
    gatewayHost();
    await mount(DesktopGatewayAddressTool);
    await wrapper!.find('.gateway-address__query').trigger('click');
    await flushPromises();
    wrapper!.unmount();
    wrapper = undefined;
    expect(calls('gateway_address_cancel')).toHaveLength(1);
  });
});

describe('gateway load tool', () => {
  it('calculates with the form values and shows the figures', async () => {
    shell.on('calculate_gateway_load', () => ({ up_max: 4676, up_min: 883, up_rec: 2338, down: 584, toa: '102.656', tim: 102.656 }));
    await mount(DesktopGatewayLoadTool);
    expect(text('[data-result="toa"]')).toBe('Time on Air0 ms');
    const done = expectNotification('Calculation complete');
    await wrapper!.find('.gateway-load__calculate').trigger('click');
    await flushPromises();
    await done.shown();
    expect(calls('calculate_gateway_load')[0].args.config).toEqual({
      typ: 0, sf: 7, bw: 125000, period: 60, payload_len: 51, channel: 8, cr: 1, adr: false, crc: true, explicit_header: true, lead_code: 8,
    });
    expect(text('[data-result="toa"]')).toBe('Time on Air102.656 ms');
    expect(text('[data-result="upMax"]')).toBe('Max Uplink4676');
  });

  it('shows a refusal with its text and keeps the last result', async () => {
    shell.on('calculate_gateway_load', () => {
      throw new Error('invalid args `config` for command `calculate_gateway_load`: invalid type: floating point `60.5`, expected u32');
    });
    await mount(DesktopGatewayLoadTool);
    await wrapper!.find('.gateway-load__period input').setValue('60.5');
    const failed = expectNotification('Calculation failed: invalid args `config`');
    await wrapper!.find('.gateway-load__calculate').trigger('click');
    await flushPromises();
    await failed.shown();
    expect(calls('calculate_gateway_load')[0].args.config).toMatchObject({ period: 60.5 });
    expect(text('[data-result="toa"]')).toBe('Time on Air0 ms');
  });
});
