import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue';
import type { VueWrapper } from '@vue/test-utils';
import i18n, { setLang } from '@/i18n';
import type { FakeShell } from '@/test-support/fake-shell';
import { FakeAtMaster, installAtShell } from '@/test-support/at-master';
import { mountWithFrame } from '@/test-support/frame';
import { useSerialStore } from '@/stores/serialStore';
import { usePrivateProtocolStore } from '@/stores/privateProtocolStore';
import DesktopPrivateProtocolPage from './DesktopPrivateProtocolPage.vue';
import { statusText, timingText, uartText } from './format';
import { registerPrivateProtocolMessages } from './messages';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', async (original) => ({ ...(await original<object>()), notify: toasts, default: toasts }));

const PORT = '/dev/ttyUSB3';
const PAGE = `/desktop/private-protocol?port=${encodeURIComponent(PORT)}&baud=9600&deviceModel=CORVO-DTU`;

let shell: FakeShell;
let master: FakeAtMaster;
let wrapper: VueWrapper | null = null;

async function mountPage(path = PAGE) {
  const mounted = await mountWithFrame(DesktopPrivateProtocolPage, { path });
  wrapper = mounted.wrapper;
  await vi.advanceTimersByTimeAsync(300);
  return mounted.wrapper;
}

const errorToasts = () => toasts.error.mock.calls.map((c) => c[0]);
const called = (name: string) => shell.calls.filter((c) => c.name === name);

registerPrivateProtocolMessages(i18n);

beforeEach(() => {
  vi.useFakeTimers();
  setLang('en');
  Object.values(toasts).forEach((f) => f.mockClear());
  ({ shell, master } = installAtShell(PORT));
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  shell.uninstall();
});

describe('DesktopPrivateProtocolPage', () => {
  it('connects to the candidate of its route and shows the master, its nodes and the traffic', async () => {
    const page = await mountPage();
    expect(called('transport_connect')[0]?.args).toMatchObject({ config: { serial: { port: PORT, baud: 115200, data_bits: 8 } } });
    expect(page.find('.pp-header__subtitle').text()).toBe(`Transaction host service · ${PORT} · 115200 8N1`);
    expect(page.find('.pp-phase').text()).toBe('Ready');
    expect(page.find('.pp-phase').classes()).toContain('tone-success');
    const states = page.findAll('.pp-node').map((n) => `${n.find('.pp-node__name').text()} ${n.find('.pp-node__state').text()}`);
    expect(states.slice(0, 3)).toEqual(['NODE 1 Online', 'NODE 2 Offline', 'NODE 3 Online']);
    expect(page.find('.pp-nodes__count').text()).toMatch(/^2 \/ 16 · \d\d:\d\d:\d\d\.\d{3}$/);
    const rows = page.findAll('.pp-table tbody tr');
    expect(rows).toHaveLength(16);
    expect(rows[2].findAll('td').map((c) => c.text())).toEqual(['NODE 3 0004', 'Online', '3 / 2', '9600 / 8N1', '1000 ms / AUTO', expect.stringMatching(/^CONFIG=OK · FLASH=OK · REQ_DROP=0 · /), 'No data yet', expect.stringMatching(/^\d\d:/)]);
    expect(page.find('.pp-transaction .pp-pill').text()).toBe('Success');
    expect(page.findAll('.pp-log__line').length).toBeGreaterThan(10);
    expect(page.find('.pp-log__line').text()).toContain('System');
  });

  it('toggles a node by clicking it', async () => {
    const page = await mountPage();
    await page.find('.pp-node[data-node="1"]').trigger('click');
    expect(usePrivateProtocolStore().selectedNodes).toEqual([3]);
    expect(page.find('.pp-live__mask .pp-mono').text()).toBe('0004');
  });

  it.each<[string, () => void, string, string]>([
    ['a silent master', () => master.override.set('AT', null), 'Connection failed: Timed out waiting for the device', 'Initialization failed'],
    ['another model', () => (master.info = '+INFO=MASTER,OTHER,1.0,1'), 'Connection failed: The device returned invalid protocol data', 'Initialization failed'],
  ])('reports %s', async (_name, arrange, toast, phase) => {
    arrange();
    const page = await mountPage();
    await vi.advanceTimersByTimeAsync(600);
    expect(errorToasts()).toEqual([toast]);
    expect(page.find('.pp-phase').text()).toBe(phase);
    expect(page.find('.pp-phase').attributes('data-phase')).toBe('error');
    expect(page.find('.pp-banner').exists()).toBe(true);
  });

  it("shows the system's reason when the port does not open", async () => {
    const reason = '连接失败: 打开串口失败: Device or resource busy';
    shell.on('transport_connect', () => {
      throw new Error(reason);
    });
    const page = await mountPage();
    expect(errorToasts()).toEqual([`Connection failed: ${reason}`]);
    expect(page.find('.pp-phase').attributes('data-phase')).toBe('disconnected');
    expect(page.find('.pp-banner__text').text()).toBe(reason);
  });

  it('says so when the route names no candidate', async () => {
    await mountPage('/desktop/private-protocol?baud=9600');
    expect(errorToasts()).toEqual(['Valid private-protocol serial information is missing']);
    expect(called('transport_connect')).toEqual([]);
  });

  it('prefixes the failures of its actions', async () => {
    const page = await mountPage();
    master.override.set('AT+GET=FFFF,INFO', ['ERROR:BUSY']);
    await page.find('.pp-scan').trigger('click');
    await vi.advanceTimersByTimeAsync(20);
    usePrivateProtocolStore().selectedNodes = [];
    await nextTick();
    await page.find('.pp-polling').trigger('click');
    expect(errorToasts()).toEqual(['Node scan failed: The device is processing another transaction', 'Configuration validation failed: Select at least one node']);
  });

  it('gives the port back when it is hidden and takes it again when shown', async () => {
    const shown = ref(true);
    const Other = defineComponent({ render: () => h('div') });
    const Host = defineComponent({ setup: () => () => h(KeepAlive, null, [shown.value ? h(DesktopPrivateProtocolPage) : h(Other)]) });
    const mounted = await mountWithFrame(Host, { path: PAGE });
    wrapper = mounted.wrapper;
    await vi.advanceTimersByTimeAsync(300);
    expect(useSerialStore().exclusiveSessionActive).toBe(true);

    shown.value = false;
    await vi.advanceTimersByTimeAsync(50);
    expect(called('transport_disconnect').at(-1)?.args).toEqual({ source: 0 });
    expect([usePrivateProtocolStore().connectionPhase, useSerialStore().exclusiveSessionActive]).toEqual(['disconnected', false]);
    expect(shell.listeners('transport_data')).toBe(0);

    shown.value = true;
    await vi.advanceTimersByTimeAsync(300);
    expect(called('transport_connect')).toHaveLength(2);
    expect(usePrivateProtocolStore().connectionPhase).toBe('ready');
  });

  it('gives the port back when it is removed', async () => {
    const page = await mountPage();
    page.unmount();
    wrapper = null;
    await vi.advanceTimersByTimeAsync(50);
    expect(useSerialStore().exclusiveSessionActive).toBe(false);
    expect(called('transport_disconnect').length).toBeGreaterThan(0);
  });
});

describe('display forms', () => {
  it.each<[string, string, string]>([
    ['uart', uartText({ baud: 9600, dataBits: 8, parity: 'N', stopBits: 1 }), '9600 / 8N1'],
    ['no uart', uartText(null), '—'],
    ['timing with an automatic gap', timingText(1000, 0), '1000 ms / AUTO'],
    ['timing with a gap', timingText(50, 20), '50 ms / 20 ms'],
    ['timing half known', timingText(null, 20), '— / 20 ms'],
    ['no timing', timingText(null, null), '—'],
    [
      'status in reported order',
      statusText({ config: 'OK', flash: 'ERROR', counters: {}, rawFields: { REQ_DROP: '1', CONFIG: 'OK', FLASH: 'ERROR', TX_DROP: '2' } }),
      'CONFIG=OK · FLASH=ERROR · REQ_DROP=1 · TX_DROP=2',
    ],
  ])('%s', (_name, shown, expected) => {
    expect(shown).toBe(expected);
  });
});
