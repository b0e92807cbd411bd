import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults } from '../../../protocol';
import { setLang } from '@/i18n';
import { setByPath } from '@/utils/data-path';
import { mountWithFrame } from '@/test-support/frame';
import DesktopAutoForm from './DesktopAutoForm.vue';
import PendingChangesObservation from './PendingChangesObservation.vue';

function device(type: number, setup: Record<string, unknown> = {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  for (const [path, value] of Object.entries(setup)) setByPath(p, path, value);
  return p;
}

let wrapper: VueWrapper | undefined;
beforeEach(() => {
  setLang('en');
  document.body.innerHTML = '<div id="desktop-config-page-id"></div>';
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

async function mountForm(props: Record<string, unknown>) {
  const config = props.config as ProtocolParam;
  const mounted = await mountWithFrame(DesktopAutoForm, {
    attachTo: document.body,
    props: { configOld: config, deviceType: config.info.dev_type, layout: 'tabs', ...props },
  });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted.wrapper;
}

const row = (path: string) => document.querySelector<HTMLElement>(`[data-testid="config-field-${path.replace(/\./g, '-')}"]`);
const changes = (w: VueWrapper) => (w.emitted('change') ?? []).map(([c]) => c);

describe('DesktopAutoForm', () => {
  it('marks every row with its field alias, its control with the parameter id and secrets as such', async () => {
    await mountForm({ config: device(DeviceType.Sht3x, { 'lorawan.activate': false }) });
    expect(row('lorawan.dev_eui')!.querySelector('[data-rv-id="lorawan.dev_eui"]')).not.toBeNull();
    expect(row('lorawan.app_s_key')!.dataset.rvSensitive).toBe('secret');
    expect(row('lorawan.dev_eui')!.dataset.rvSensitive).toBeUndefined();
    const start = row('lorawan.channel.start')!.querySelector<HTMLElement>('[data-rv-id="lorawan.channel"]')!;
    expect(start.dataset.rvPart).toBe('start');
    expect(start.dataset.testid).toBe('rv-parameter--lorawan.channel--start');
    expect(row('lorawan.app_key')).toBeNull();
  });

  it('reports an edit as a change of its path', async () => {
    const w = await mountForm({ config: device(DeviceType.Sht3x) });
    row('lorawan.multicast.enable')!.querySelector<HTMLElement>('[role="switch"]')!.click();
    expect(changes(w)).toEqual([{ path: 'lorawan.multicast.enable', value: true }]);
  });

  it('reports whether anything changed, at once and on every change of the answer', async () => {
    const old = device(DeviceType.Sht3x);
    const w = await mountForm({ config: old, configOld: old });
    expect(w.emitted('has-changes')).toEqual([[false]]);
    await w.setProps({ config: device(DeviceType.Sht3x, { 'lorawan.channel.end': 7 }) });
    expect(w.emitted('has-changes')).toEqual([[false], [true]]);
    expect(document.querySelector('[data-testid="config-tab-overview"] .sidebar-item__dot')).not.toBeNull();
    expect(document.querySelector('[data-testid="config-tab-app"] .sidebar-item__dot')).toBeNull();
    await w.setProps({ config: device(DeviceType.Sht3x) });
    expect(w.emitted('has-changes')!.at(-1)).toEqual([false]);
  });

  it('opens the LoRaWAN-more dialog with the advanced values and closes it again', async () => {
    await mountForm({ config: device(DeviceType.Sht3x) });
    document.querySelector<HTMLElement>('[data-testid="config-lorawan-more"]')!.click();
    await flushPromises();
    const dialog = document.querySelector('#desktop-config-page-id [data-testid="config-lorawan-more-dialog"]')!;
    expect(dialog).not.toBeNull();
    expect(dialog.querySelector('[data-testid="config-field-lorawan-adr"]')).not.toBeNull();
    expect(dialog.querySelector('[data-testid="config-field-lorawan-window-rx1_delay"]')).not.toBeNull();
    // Only choices, switches and numbers are offered there.
    expect(dialog.querySelector('[data-testid="config-field-lorawan-bw"]')).toBeNull();
    document.querySelector<HTMLElement>('[data-testid="config-lorawan-more-close"]')!.click();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="config-lorawan-more-dialog"]')).toBeNull(), { timeout: 2000 });
  });

  it('filters the tabs by the search text', async () => {
    const w = await mountForm({ config: device(DeviceType.Sht3x) });
    await w.find('.desktop-auto-form__search input').setValue('timeout');
    await flushPromises();
    const tabs = [...document.querySelectorAll<HTMLElement>('.config-layout__tab')].map((t) => t.dataset.testid);
    expect(tabs).toEqual(['config-tab-app']);
  });

  it('reports a script payload as its text and its hex', async () => {
    const w = await mountForm({ config: device(DeviceType.Dtu, { 'script[1]': { script: '', hex: '', is_open: false, period: 60, port: 0 } }) });
    const input = row('script[1].hex')!.querySelector<HTMLInputElement>('input')!;
    input.value = '41 4a';
    input.dispatchEvent(new Event('input'));
    expect(changes(w)).toEqual([
      { path: 'script[1].script', value: 'AJ' },
      { path: 'script[1].hex', value: '414A' },
    ]);
  });

  it('shows the empty state instead of the sections', async () => {
    await mountForm({ config: device(DeviceType.Sht3x), emptyState: { icon: 'link_off', title: 'No Device Connected' } });
    expect(document.querySelector('.desktop-auto-form__empty')!.textContent).toContain('No Device Connected');
    expect(row('lorawan.dev_eui')).toBeNull();
  });

  it('selects the first tab and focuses a subgroup', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const w = await mountForm({ config: device(DeviceType.Dtu) });
    const form = w.vm as unknown as { resetToFirstSection(): Promise<boolean>; focusSectionSubgroup(s: string, g: string): Promise<void> };
    await form.focusSectionSubgroup('uart', 'uart1');
    await flushPromises();
    const active = document.querySelector('.config-layout__tab.is-active') as HTMLElement;
    expect(active.dataset.testid).toBe('config-tab-app');
    const head = document.querySelector('[data-subgroup-key="uart1"] [role="button"]')!;
    expect(head.getAttribute('aria-expanded')).toBe('true');
    expect(await form.resetToFirstSection()).toBe(true);
    await flushPromises();
    expect((document.querySelector('.config-layout__tab.is-active') as HTMLElement).dataset.testid).toBe('config-tab-overview');
  });
});

describe('DesktopAutoForm in the sidebar layout', () => {
  // The section icons are pictures the page would fetch from its own origin.
  beforeEach(() => vi.stubGlobal('fetch', async () => new Response('<svg xmlns="http://www.w3.org/2000/svg"/>')));
  afterEach(() => vi.unstubAllGlobals());

  it('lists the sections, offers the LoRaWAN-more button under the keys and searches into subgroups', async () => {
    const w = await mountForm({ config: device(DeviceType.Sht3x), layout: 'sidebar' });
    const items = () => [...document.querySelectorAll<HTMLElement>('.sidebar-item__label')].map((i) => i.textContent);
    expect(items()).toEqual(['Sensor Info', 'LoRaWAN Keys', 'LoRaWAN Base Info', 'Multicast Settings', 'Timeout Config', 'Debug Config']);
    expect(document.querySelector('[data-section-key="lorawanKey"] ~ .desktop-auto-form__more [data-testid="config-lorawan-more"]')).not.toBeNull();
    await w.find('.config-layout__search-field').setValue('upper limit');
    await flushPromises();
    expect(items()).toEqual(['Sensor Info']);
  });

  it('hands a custom section to the page through its slot', async () => {
    const mounted = await mountWithFrame(DesktopAutoForm, {
      attachTo: document.body,
      props: { config: device(DeviceType.RtuK34), configOld: device(DeviceType.RtuK34), deviceType: DeviceType.RtuK34, layout: 'tabs' },
      slots: { 'custom-section': '<template #custom-section="{ section }"><p class="panel">{{ section.customViewPath }}</p></template>' },
    });
    wrapper = mounted.wrapper;
    await flushPromises();
    expect(document.querySelector('.panel')!.textContent).toBe('@/components/rtu/DesktopRtuEventConfigPanel');
  });
});

describe('PendingChangesObservation', () => {
  it.each([
    [{ operationReady: true, config: device(DeviceType.Sht3x, { 'lorawan.adr': true }), configOld: device(DeviceType.Sht3x) }, 'dirty'],
    [{ operationReady: true, config: device(DeviceType.Sht3x), configOld: device(DeviceType.Sht3x) }, 'clean'],
    [{ operationReady: true, writing: true, config: device(DeviceType.Sht3x), configOld: device(DeviceType.Sht3x) }, 'unknown'],
  ])('publishes %#', async (props, state) => {
    const mounted = await mountWithFrame(PendingChangesObservation, { props });
    expect(mounted.wrapper.find('[data-rv-id="terminal.config.pending_changes"]').attributes('data-state')).toBe(state);
    mounted.wrapper.unmount();
  });
});
