import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { installKit, notifications } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults } from '../../../protocol';
import { configTransferCodec } from '@/config';
import { setByPath } from '@/utils/data-path';
import ConfigTransferDialog, { type ConfigTransferCodec, type TransferGroup } from './ConfigTransferDialog.vue';

const groups = (available: Record<string, boolean>): TransferGroup[] => [
  { id: 'basic', label: 'config.transfer_group_basic', default: true, available: available.basic ?? true },
  { id: 'lorawanKeys', label: 'config.transfer_group_lorawan_keys', default: false, available: available.lorawanKeys ?? true },
  { id: 'sensor', label: 'config.transfer_group_sensor', default: true, available: available.sensor ?? true },
];

function codec(available: Record<string, boolean> = {}): ConfigTransferCodec {
  return {
    buildExportRecord: (config, deviceType) => ({ schema: 'ovtools-config.v1', device_type: deviceType, config }),
    parseImportText: (text) => {
      const value = JSON.parse(text);
      if (typeof value !== 'object' || Array.isArray(value)) throw new Error('invalid config payload');
      return value.config ?? value;
    },
    listTransferGroups: () => groups(available),
    buildImportSelection: (imported, ids) => ({ picked: ids, from: imported }),
  };
}

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
let file = '{"config":{"info":{"region":5}}}';
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
  shell = installFakeShell({
    'plugin:dialog|save': () => '/home/u/out.json',
    'plugin:dialog|open': () => '/home/u/configs/site-a.json',
    'plugin:fs|read_text_file': () => file,
    'plugin:fs|write_text_file': () => null,
    'plugin:log|log': () => null,
  });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
  file = '{"config":{"info":{"region":5}}}';
});

async function open(available: Record<string, boolean> = {}, props: Record<string, unknown> = {}) {
  const mounted = await mountWithFrame(ConfigTransferDialog, {
    attachTo: document.body,
    props: { modelValue: false, config: { info: { region: 2 } }, deviceType: 1, codec: codec(available), ...props },
  });
  wrapper = mounted.wrapper;
  await wrapper.setProps({ modelValue: true });
  await flushPromises();
  return wrapper;
}

const click = async (testId: string) => {
  document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)!.click();
  await flushPromises();
};
const checkbox = (group: string) => document.querySelector(`[data-group="${group}"] .q-checkbox`)!;

describe('ConfigTransferDialog', () => {
  it('exports the configuration as indented JSON under the time-stamped name, then closes', async () => {
    const w = await open();
    await click('config-transfer-export');
    const save = shell.calls.find((c) => c.name === 'plugin:dialog|save')!;
    expect((save.args.options as { defaultPath: string }).defaultPath).toMatch(/^ovtools-config-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.json$/);
    const write = shell.calls.find((c) => c.name === 'plugin:fs|write_text_file')!;
    expect(write.args.path).toBe('/home/u/out.json');
    expect(write.args.data).toBe(JSON.stringify({ schema: 'ovtools-config.v1', device_type: 1, config: { info: { region: 2 } } }, null, 2));
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
  });

  it('ends quietly when the save dialog is cancelled', async () => {
    shell.on('plugin:dialog|save', () => null);
    const w = await open();
    await click('config-transfer-export');
    expect(shell.calls.some((c) => c.name === 'plugin:fs|write_text_file')).toBe(false);
    expect(w.emitted('update:modelValue')).toBeUndefined();
  });

  it('imports the ticked groups a file can give this device', async () => {
    const w = await open({ sensor: false });
    await click('config-transfer-import');
    expect(document.querySelector('.config-transfer__file')!.textContent).toBe('site-a.json');
    expect(checkbox('basic').getAttribute('aria-checked')).toBe('true');
    expect(checkbox('lorawanKeys').getAttribute('aria-checked')).toBe('false');
    // A default group this device cannot take stays unticked and disabled.
    expect(checkbox('sensor').getAttribute('aria-checked')).toBe('false');
    expect(checkbox('sensor').getAttribute('aria-disabled')).toBe('true');
    await click('config-transfer-apply');
    expect(w.emitted('imported')).toEqual([[{ picked: ['basic'], from: { info: { region: 5 } } }]]);
  });

  it('cannot import when no group of the file is available', async () => {
    await open({ basic: false, lorawanKeys: false, sensor: false });
    await click('config-transfer-import');
    expect(document.querySelector('[data-testid="config-transfer-apply"]')!.hasAttribute('disabled')).toBe(true);
  });

  it('stays at home and says so when the file is no configuration', async () => {
    file = '[1, 2]';
    const w = await open();
    await click('config-transfer-import');
    await vi.waitFor(() => expect(notifications().map((n) => n.textContent).join()).toContain('Failed to import configuration'));
    expect(document.querySelector('[data-testid="config-transfer-export"]')).not.toBeNull();
    expect(w.emitted('imported')).toBeUndefined();
  });

  it('asks the back end to read at most 1 MiB of the file, and refuses a larger one', async () => {
    shell.on('plugin:fs|read_text_file', (args) => {
      throw new Error(`Failed to read ${String(args.path)}: file larger than ${(args.options as { maxBytes: number }).maxBytes} bytes`);
    });
    const w = await open();
    await click('config-transfer-import');
    await vi.waitFor(() => expect(notifications().map((n) => n.textContent).join()).toContain('Failed to import configuration'));
    const read = shell.calls.find((c) => c.name === 'plugin:fs|read_text_file')!;
    expect(read.args).toEqual({ path: '/home/u/configs/site-a.json', options: { maxBytes: 1024 * 1024 } });
    expect(document.querySelector('[data-testid="config-transfer-export"]')).not.toBeNull();
    expect(w.emitted('imported')).toBeUndefined();
  });

  it('keeps the last file name but drops the loaded file when opened again', async () => {
    const w = await open();
    await click('config-transfer-import');
    await w.setProps({ modelValue: false });
    await w.setProps({ modelValue: true });
    await flushPromises();
    expect(document.querySelector('[data-testid="config-transfer-export"]')).not.toBeNull();
    expect(document.querySelector('.config-transfer__last')!.textContent).toContain('site-a.json');
  });
});

function device(type: number, values: Record<string, unknown>): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  for (const [path, value] of Object.entries(values)) setByPath(p, path, value);
  return p;
}

describe('ConfigTransferDialog with the transfer codec', () => {
  const sensor = device(DeviceType.Sht3x, {
    'info.region': 2,
    'lorawan.dev_eui': '0011223344556677',
    'lorawan.app_key': '00112233445566778899aabbccddeeff',
    'sensor.temp': { up: 50, down: -10, vtp: 1, k: 1, b: 0 },
  });
  const dtuFile = JSON.stringify({
    schema: 'ovtools-config.v1',
    config: {
      info: { region: 5 },
      lorawan: { sf: 9, dev_eui: 'a1a2a3a4a5a6a7a8', multicast: { enable: true, id: 2 } },
      uart: { cfg: [{ baud: 4 }] },
      script: [null, { hex: '0103', is_open: true, period: 60, port: 0 }],
    },
  });
  const written = () => JSON.parse(shell.calls.find((c) => c.name === 'plugin:fs|write_text_file')!.args.data as string);
  const reopen = async (w: VueWrapper) => {
    await w.setProps({ modelValue: false });
    await w.setProps({ modelValue: true });
    await flushPromises();
  };
  const state = (group: string) => ({ checked: checkbox(group).getAttribute('aria-checked'), disabled: checkbox(group).getAttribute('aria-disabled') === 'true' });

  it('lists every group, the ones a DTU file cannot give a sensor disabled, identity and multicast unticked', async () => {
    file = dtuFile;
    await open({}, { config: sensor, deviceType: DeviceType.Sht3x, codec: configTransferCodec });
    await click('config-transfer-import');
    const ids = [...document.querySelectorAll('[data-group]')].map((e) => e.getAttribute('data-group'));
    expect(ids).toEqual(['dtuRound', 'basic', 'lorawan', 'lorawanMulticast', 'lorawanKeys', 'uart', 'script', 'sensor', 'bluetooth', 'extend', 'timeout', 'event']);
    expect(Object.fromEntries(ids.map((id) => [id, state(id!)]))).toMatchObject({
      basic: { checked: 'true', disabled: false },
      lorawan: { checked: 'true', disabled: false },
      lorawanMulticast: { checked: 'false', disabled: false },
      lorawanKeys: { checked: 'false', disabled: false },
      uart: { checked: 'false', disabled: true },
      script: { checked: 'false', disabled: true },
      sensor: { checked: 'false', disabled: true },
    });
    expect(document.querySelector('[data-group="lorawanKeys"]')!.textContent).toContain('Addresses and Keys');
    expect(document.querySelector('[data-group="lorawanKeys"]')!.textContent).toContain('Sync DevAddr, DevEUI, AppEUI, AppKey, and session keys.');
  });

  it('takes the identity only once it is ticked, and returns home to choose again', async () => {
    file = dtuFile;
    const w = await open({}, { config: sensor, deviceType: DeviceType.Sht3x, codec: configTransferCodec });
    await click('config-transfer-import');
    (checkbox('lorawanKeys') as HTMLElement).click();
    await flushPromises();
    await click('config-transfer-apply');
    expect(w.emitted('imported')).toEqual([[{ info: { region: 5 }, lorawan: { sf: 9, dev_eui: 'a1a2a3a4a5a6a7a8' } }]]);

    await reopen(w);
    await click('config-transfer-import');
    await click('config-transfer-reselect');
    expect(document.querySelector('[data-testid="config-transfer-export"]')).not.toBeNull();
    await click('config-transfer-import');
    expect(state('lorawanKeys').checked).toBe('false');
  });

  it('writes the keys only when asked, and says whether it did', async () => {
    const w = await open({}, { config: sensor, deviceType: DeviceType.Sht3x, codec: configTransferCodec });
    await click('config-transfer-export');
    expect(written().keys_included).toBe(false);
    expect(written().config.lorawan.app_key).toBeUndefined();
    expect(written().config.lorawan.dev_eui).toBe('0011223344556677');

    shell.calls.length = 0;
    await reopen(w);
    await click('config-transfer-include-keys');
    await click('config-transfer-export');
    expect(written().keys_included).toBe(true);
    expect(written().config.lorawan.app_key).toBe('00112233445566778899aabbccddeeff');
    // The choice does not outlive the dialog.
    await reopen(w);
    expect(document.querySelector('[data-testid="config-transfer-include-keys"]')!.getAttribute('aria-checked')).toBe('false');
  });
});
