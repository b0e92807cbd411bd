import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults } from '../../../protocol';
import { setLang } from '@/i18n';
import { mountWithFrame } from '@/test-support/frame';
import DesktopConfigLayout from './DesktopConfigLayout.vue';

function device(type: number): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  p.lorawan.dev_eui = '0095690600012345';
  p.lorawan.adr = true;
  return p;
}

let wrapper: VueWrapper | undefined;
beforeEach(() => {
  setLang('en');
  // Icons drawn from pictures are fetched; the page's origin serves nothing here.
  vi.stubGlobal('fetch', async () => new Response('<svg xmlns="http://www.w3.org/2000/svg"/>'));
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.unstubAllGlobals();
});

async function mountLayout(props: Record<string, unknown>) {
  const config = (props.config as ProtocolParam | undefined) ?? device(DeviceType.Sht3x);
  const mounted = await mountWithFrame(DesktopConfigLayout, {
    attachTo: document.body,
    props: { title: 'Serial Config', config, configOld: config, deviceType: config.info?.dev_type ?? 0, ...props },
  });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted.wrapper;
}

const el = (css: string) => document.querySelector<HTMLElement>(css);

describe('DesktopConfigLayout', () => {
  it('publishes the operation, the connection and the UI draft as hidden state elements', async () => {
    await mountLayout({ isConnected: true, operationState: 'failed', operationId: 'op-7', operationResult: 'failed', operationErrorCode: 'CONFIG_WRITE_FAILED' });
    const op = el('[data-testid="rv-state--terminal.config.operation"]')!;
    expect([op.hidden, op.dataset.rvId, op.dataset.state, op.dataset.operationId, op.dataset.result, op.dataset.errorCode]).toEqual([
      true,
      'terminal.config.operation',
      'failed',
      'op-7',
      'failed',
      'CONFIG_WRITE_FAILED',
    ]);
    expect(el('[data-testid="rv-observation--terminal.config.connection"]')!.dataset.state).toBe('connected');
    const draft = JSON.parse(el('[data-rv-id="terminal.config.ui_draft.safe_subset"]')!.dataset.value!);
    expect(draft).toMatchObject({ schemaVersion: 1, source: 'ui-draft', values: { 'lorawan.adr': true } });
    expect(Object.keys(draft.values).some((k) => k.includes('eui') || k.includes('key'))).toBe(false);
    expect(el('[data-testid="desktop-config-page"]')!.dataset).toMatchObject({ rvId: 'terminal.config', rvKind: 'page', rvAliases: 'rv-page--terminal.config' });
  });

  it.each([
    [false, 'config-connect', 'terminal.config.connect', 'No Device Connected'],
    [true, 'config-disconnect', 'terminal.config.disconnect', 'No Configuration Available'],
  ])('connected %s shows %s and, without a snapshot, its empty state', async (connected, testId, rvId, empty) => {
    await mountLayout({ isConnected: connected, hasSnapshot: false, config: {}, deviceType: 0 });
    expect(el(`[data-testid="${testId}"]`)!.dataset).toMatchObject({ rvId, rvKind: 'action', rvAliases: `rv-action--${rvId}` });
    expect(el('.desktop-auto-form__empty')!.textContent).toContain(empty);
    expect(el('[data-testid="config-device-card"]')).toBeNull();
  });

  it('marks every action of the toolbar, the actions menu and the pending bar for the harness', async () => {
    await mountLayout({ isConnected: true, hasPendingChanges: true });
    el('[data-testid="config-actions"]')!.click();
    await flushPromises();
    const marks = (css: string) => {
      const { rvId, rvKind, rvAliases } = el(css)!.dataset;
      return { rvId, rvKind, rvAliases };
    };
    for (const [css, rvId] of [
      ['[data-testid="config-read"]', 'terminal.config.read'],
      ['[data-testid="config-write"]', 'terminal.config.write'],
      ['[data-testid="config-write-pending"]', 'terminal.config.write'],
      ['[data-testid="config-actions"]', 'terminal.config.actions.open'],
      ['[data-menu-id="restart"]', 'terminal.restart'],
    ]) {
      expect([css, marks(css)]).toEqual([css, { rvId, rvKind: 'action', rvAliases: `rv-action--${rvId}` }]);
    }
  });

  it('shows the pending bar only with pending changes, and the ready marker only while operation ready', async () => {
    const w = await mountLayout({ isConnected: true, operationReady: true });
    expect([el('[data-testid="config-pending-bar"]'), el('[data-testid="config-operation-ready"]') !== null]).toEqual([null, true]);
    await w.setProps({ hasPendingChanges: true, operationReady: false });
    el('[data-testid="config-write-pending"]')!.click();
    expect(w.emitted('write')).toHaveLength(1);
    expect(el('[data-testid="config-operation-ready"]')).toBeNull();
  });

  it.each([
    [DeviceType.Sht3x, 'Sensor Data', 'Temp & Humidity'],
    [DeviceType.Dtu, 'Heartbeat / Report Mapping', 'DTU'],
  ])('type %i: the live data place and the device card name the device', async (type, live, title) => {
    await mountLayout({ isConnected: true, config: device(type), deviceType: type });
    expect(el('.desktop-config__live')!.textContent).toContain(live);
    expect(el('[data-testid="config-device-title"]')!.textContent).toBe(title);
    expect(el('[data-testid="config-device-eui"]')!.textContent).toBe('EUI: 0095690600012345');
  });

  it('writes the EUI in upper case, as the home page cards do (the form keeps its lower-case hex)', async () => {
    const config = device(DeviceType.Sht3x);
    config.lorawan.dev_eui = '00956906abcdef12';
    await mountLayout({ isConnected: true, config, deviceType: DeviceType.Sht3x });
    expect(el('[data-testid="config-device-eui"]')!.textContent).toBe('EUI: 00956906ABCDEF12');
  });

  it.each([
    ['before any test', 'idle', null, { level: '0', animated: false, colour: 'var(--font-color-secondary)' }],
    ['while the first test runs', 'testing', null, { level: '1', animated: true, colour: 'var(--color-primary)' }],
    ['after a failed test', 'failed', null, { level: '0', animated: false, colour: 'var(--color-danger)' }],
    ['after a test heard at -80 dBm', 'success', { rssi: -80, snr: 5 }, { level: '2', animated: false, colour: 'var(--rssi-mid)' }],
  ])('the network test signal %s', async (_n, lorawanTestStatus, signalInfo, expected) => {
    vi.useFakeTimers();
    try {
      await mountLayout({ isConnected: true, lorawanTestStatus, signalInfo });
      const icon = () => el('[data-testid="config-network-test"] .signal-strength-icon')!;
      const first = icon().dataset.level;
      vi.advanceTimersByTime(1000);
      await flushPromises();
      expect({ level: first, animated: icon().dataset.level !== first, colour: icon().style.backgroundColor }).toEqual(expected);
    } finally {
      vi.useRealTimers();
    }
  });

  it('holds back restart and reset while dangerous actions are not allowed', async () => {
    const w = await mountLayout({ isConnected: true, canDangerActions: false });
    el('[data-testid="config-actions"]')!.click();
    await flushPromises();
    el('[data-menu-id="restart"]')!.click();
    el('[data-menu-id="reset"]')!.click();
    el('[data-menu-id="show-commands"]')!.click();
    expect([w.emitted('reboot'), w.emitted('reset'), w.emitted('preview-commands')?.length]).toEqual([undefined, undefined, 1]);
  });
  it('shows the live readings as last known values once the device went silent or the link dropped', async () => {
    const config = device(DeviceType.Sht3x);
    Object.assign(config.sensor, { temp: { value: 23.46, up: 30, down: 10 } });
    const w = await mountLayout({ config, topSensorData: config.sensor, hasSnapshot: true, isConnected: true, deviceOnline: true });
    const shown = () => ({
      stale: el('.live-card')!.dataset.stale,
      mark: el('[data-testid="live-stale"]')?.textContent ?? null,
      range: [...document.querySelectorAll('[data-testid="sensor-range"]')].map((e) => e.textContent!.trim()),
      value: el('[data-testid="sensor-value"]')!.textContent!.trim(),
    });
    expect(shown()).toEqual({ stale: 'false', mark: null, range: ['Normal'], value: '23.46°C' });
    for (const props of [{ deviceOnline: false }, { deviceOnline: null, isConnected: false }]) {
      await w.setProps(props);
      expect(shown()).toEqual({ stale: 'true', mark: 'Last known values', range: [], value: '23.46°C' });
    }
  });
});
