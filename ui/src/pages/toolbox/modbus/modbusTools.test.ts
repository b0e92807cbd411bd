// The six Modbus pages as mounted by the frame, against a fake shell standing in for the commands.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { expectNotification as expectToast, installKit } from '@/test-support/kit';
import { installFakeShell, type FakeShell, type Handler } from '@/test-support/fake-shell';
import { mountWithFrame } from '@/test-support/frame';
import DesktopModbusRtuTool from './DesktopModbusRtuTool.vue';
import DesktopModbusTcpTool from './DesktopModbusTcpTool.vue';
import DesktopModbusTcpClientTool from './DesktopModbusTcpClientTool.vue';
import DesktopModbusRtuClientTool from './DesktopModbusRtuClientTool.vue';
import DesktopModbusTcpServerTool from './DesktopModbusTcpServerTool.vue';
import DesktopModbusRtuServerTool from './DesktopModbusRtuServerTool.vue';
import type { ModbusEntry } from './modbusPages';

let wrapper: VueWrapper | undefined;
let shell: FakeShell;
const copied: string[] = [];

beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  copied.length = 0;
  shell = installFakeShell({
    'plugin:clipboard|write_text': (args) => {
      copied.push(String(args.text));
      return null;
    },
    get_serial_ports: () => ['/dev/ttyUSB0', '/dev/ttyUSB1'],
  });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
  vi.restoreAllMocks();
});

async function mountTool(component: unknown) {
  const mounted = await mountWithFrame(component as never, { attachTo: document.body });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted;
}
const w = () => wrapper!;
const clickOn = async (css: string) => {
  await w().find(css).trigger('click');
  await flushPromises();
};
// Types into a kit text field and leaves it, as the card inputs commit on blur.
async function enter(css: string, value: string) {
  const input = w().find(css);
  await input.trigger('focus');
  await input.setValue(value);
  await input.trigger('blur');
  await flushPromises();
}
const inputValue = (css: string) => (w().find(css).element as HTMLInputElement).value;
const calls = (name: string) => shell.calls.filter((c) => c.name === name);

describe('frame generators', () => {
  it('previews and generates the RTU defaults, and copies a frame', async () => {
    await mountTool(DesktopModbusRtuTool);
    expect(inputValue('.mb-preview__value')).toBe('010300000001840A');
    expect(w().find('.mb-history__empty').text()).toBe("Click 'Generate Frame' to see results here");
    const toast = expectToast('Modbus RTU frame generated');
    await clickOn('.mb-generator__generate');
    await toast.shown();
    expect(w().findAll('.mb-history__frame').map((e) => e.text())).toEqual(['01 03 00 00 00 01 84 0A']);
    await clickOn('.mb-history__copy');
    expect(copied).toEqual(['01 03 00 00 00 01 84 0A']);
  });

  it('keeps the 20 newest frames and clears them', async () => {
    await mountTool(DesktopModbusRtuTool);
    for (let i = 0; i < 22; i++) {
      await enter('.mb-generator__register input', i.toString(16).padStart(4, '0'));
      await clickOn('.mb-generator__generate');
    }
    const frames = w().findAll('.mb-history__frame').map((e) => e.text());
    expect(frames).toHaveLength(20);
    expect(frames[0].startsWith('01 03 00 15')).toBe(true);
    expect(frames[19].startsWith('01 03 00 02')).toBe(true);
    await clickOn('.mb-history__clear');
    expect(w().findAll('.mb-history__frame')).toHaveLength(0);
  });

  it('previews the TCP defaults and warns about a PDU over 253 bytes', async () => {
    await mountTool(DesktopModbusTcpTool);
    expect(inputValue('.mb-preview__value')).toBe('000100000006010300000001');
    expect(w().find('.mb-generator__hint').text()).toBe('TxID(2B) + ProtoID=0000 + Len(2B) + UnitID(1B) + FC+Reg+Data');
    await enter('.mb-generator__data input', '00'.repeat(251));
    expect(inputValue('.mb-preview__value')).toBe('');
    const toast = expectToast('The Modbus PDU exceeds 253 bytes');
    await clickOn('.mb-generator__generate');
    await toast.shown();
    expect(w().findAll('.mb-history__frame')).toHaveLength(0);
  });
});

describe('master pages', () => {
  it('logs a read, a write and a failure, newest first', async () => {
    const answers: unknown[] = [
      { success: true, data: [0, 7], error: null },
      { success: true, data: null, error: null },
      { success: false, data: null, error: 'Modbus Exception: IllegalDataAddress' },
    ];
    shell.on('modbus_client_request', () => answers.shift());
    await mountTool(DesktopModbusTcpClientTool);
    expect(w().find('.mb-log__empty').text()).toBe('No logs');
    expect(w().find('.mb-request__values').exists()).toBe(false);
    await enter('.mb-request__quantity input', '2');
    await clickOn('.mb-client__send');
    expect(calls('modbus_client_request')[0].args).toEqual({ req: { host: '127.0.0.1', port: 502, unit_id: 1, function_code: 3, address: 0, quantity: 2, values: null } });

    w().findComponent({ name: 'CardSelect' }).vm.$emit('update:modelValue', 6);
    await flushPromises();
    await enter('.mb-request__values input', '1234');
    await clickOn('.mb-client__send');
    expect(calls('modbus_client_request')[1].args).toEqual({
      req: { host: '127.0.0.1', port: 502, unit_id: 1, function_code: 6, address: 0, quantity: 1, values: [1234] },
    });
    const toast = expectToast('Modbus Exception: IllegalDataAddress');
    await clickOn('.mb-client__send');
    await toast.shown();

    const lines = w().findAll('.log-item').map((e) => [e.classes().find((c) => c.startsWith('log-item--')), e.find('.mb-log__tag').text(), e.find('.mb-log__msg').text()]);
    // On 24 hours, as every other log of the program: no "PM".
    for (const time of w().findAll('.mb-log__time')) expect(time.text()).toMatch(/^\[\d{2}:\d{2}:\d{2}\]$/);
    expect(lines).toEqual([
      ['log-item--err', 'ERR', 'Modbus Exception: IllegalDataAddress'],
      ['log-item--req', 'TX', 'FC6 Addr:0 Qty:2'],
      ['log-item--res', 'RX', 'OK'],
      ['log-item--req', 'TX', 'FC6 Addr:0 Qty:2'],
      ['log-item--res', 'RX', 'Data: [0, 7]'],
      ['log-item--req', 'TX', 'FC3 Addr:0 Qty:2'],
    ]);
  });

  it('keeps the 50 newest log entries', async () => {
    shell.on('modbus_client_request', () => ({ success: true, data: [1], error: null }));
    await mountTool(DesktopModbusTcpClientTool);
    for (let i = 0; i < 26; i++) await clickOn('.mb-client__send');
    expect(w().findAll('.log-item')).toHaveLength(50);
    await clickOn('.mb-log__clear');
    expect(w().findAll('.log-item')).toHaveLength(0);
  });

  it('refuses a blank host without a call', async () => {
    await mountTool(DesktopModbusTcpClientTool);
    await w().find('.mb-client__host input').setValue('  ');
    const toast = expectToast('Enter a valid host address');
    await clickOn('.mb-client__send');
    await toast.shown();
    expect(calls('modbus_client_request')).toEqual([]);
  });

  it('warns about a bad request without a call', async () => {
    await mountTool(DesktopModbusTcpClientTool);
    await enter('.mb-request__address input', '65500');
    await enter('.mb-request__quantity input', '100');
    const toast = expectToast('Quantity exceeds the function-code limit, or address plus quantity exceeds 65536');
    await clickOn('.mb-client__send');
    await toast.shown();
    expect(calls('modbus_client_request')).toEqual([]);
  });

  it('sends over the first listed port, and logs a refused call', async () => {
    shell.on('modbus_rtu_client_request', () => {
      throw new Error('Failed to open port /dev/ttyUSB0: Device or resource busy');
    });
    await mountTool(DesktopModbusRtuClientTool);
    const toast = expectToast('Connection error');
    await clickOn('.mb-client__send');
    await toast.shown();
    expect(calls('modbus_rtu_client_request')[0].args).toEqual({
      req: { port: '/dev/ttyUSB0', baud: 9600, unit_id: 1, function_code: 3, address: 0, quantity: 1, values: null },
    });
    expect(w().find('.log-item--err .mb-log__msg').text()).toBe('Failed to open port /dev/ttyUSB0: Device or resource busy');
  });

  it('asks for a port when none is listed', async () => {
    shell.on('get_serial_ports', () => []);
    await mountTool(DesktopModbusRtuClientTool);
    const toast = expectToast('Select a serial port first');
    await clickOn('.mb-client__send');
    await toast.shown();
    expect(calls('modbus_rtu_client_request')).toEqual([]);
  });
});

// A store behind the fake server commands, as the back end keeps it.
function fakeServer(prefix: 'modbus' | 'modbus_rtu', handlers: Record<string, Handler> = {}) {
  const store: ModbusEntry[] = [];
  shell.on(`get_${prefix}_server_status`, () =>
    prefix === 'modbus' ? { running: false, port: null } : { running: false, port: null, baud: null, unitId: null },
  );
  shell.on(`get_${prefix}_server_data`, () => store.map((e) => ({ ...e })));
  shell.on(`set_${prefix}_server_data`, ({ regType, address, value }) => {
    const reg_type = regType as ModbusEntry['reg_type'];
    const v = reg_type === 'Coil' || reg_type === 'DiscreteInput' ? Number(Number(value) !== 0) : Number(value);
    const at = store.find((e) => e.reg_type === reg_type && e.address === address);
    if (at) at.value = v;
    else store.push({ reg_type, address: Number(address), value: v });
    return null;
  });
  shell.on(`start_${prefix}_server`, () => null);
  shell.on(`stop_${prefix}_server`, () => null);
  for (const [name, h] of Object.entries(handlers)) shell.on(name, h);
  return store;
}

const rows = () => w().findAll('.mb-registers__row').map((r) => [r.find('.mb-registers__row-address').text(), (r.find('input').element as HTMLInputElement).value]);

describe('server pages', () => {
  it('starts, shows where it listens, and stops', async () => {
    fakeServer('modbus');
    await mountTool(DesktopModbusTcpServerTool);
    expect(w().find('.mb-status__state').text()).toBe('Stopped');
    expect(w().find('.mb-status__serving').exists()).toBe(false);
    await enter('.mb-server__port input', '1502');
    const started = expectToast('Modbus TCP server started on the specified port');
    await clickOn('.mb-server__toggle');
    await started.shown();
    expect(calls('start_modbus_server')[0].args).toEqual({ port: 1502 });
    expect(w().find('.mb-status__state').text()).toBe('Running');
    expect(w().find('.mb-server__toggle').text()).toContain('Stop Server');
    expect(w().find('.mb-status__address').text()).toBe('Listening on all interfaces0.0.0.0:1502');
    expect(w().find('.mb-status__reach').text()).toContain('127.0.0.1:1502');
    expect((w().find('.mb-server__port input').element as HTMLInputElement).readOnly).toBe(true);
    await clickOn('.mb-server__toggle');
    expect(w().find('.mb-status__state').text()).toBe('Stopped');
    expect(calls('stop_modbus_server')).toHaveLength(1);
  });

  it('puts the start failure after its prefix and stays stopped', async () => {
    fakeServer('modbus', {
      start_modbus_server: () => {
        throw new Error('Failed to bind to 0.0.0.0:502: Permission denied');
      },
    });
    await mountTool(DesktopModbusTcpServerTool);
    const toast = expectToast('Failed to start server: Failed to bind to 0.0.0.0:502: Permission denied');
    await clickOn('.mb-server__toggle');
    await toast.shown();
    expect(w().find('.mb-status__state').text()).toBe('Stopped');
  });

  it('follows the update events and re-reads the store after each set', async () => {
    const store = fakeServer('modbus');
    await mountTool(DesktopModbusTcpServerTool);
    expect(w().find('.mb-registers__empty').text()).toBe('No Data');
    expect(shell.listeners('modbus-server-update')).toBe(1);

    store.push({ reg_type: 'HoldingRegister', address: 10, value: 3 }, { reg_type: 'HoldingRegister', address: 2, value: 9 });
    shell.emit('modbus-server-update', null);
    await flushPromises();
    expect(rows()).toEqual([
      ['Addr: 2', '9'],
      ['Addr: 10', '3'],
    ]);

    await enter('.mb-registers__preset-address', '65535');
    await enter('.mb-registers__preset-value', '77');
    await clickOn('.mb-registers__apply');
    expect(calls('set_modbus_server_data').at(-1)!.args).toEqual({ regType: 'HoldingRegister', address: 65535, value: 77 });
    expect(rows().at(-1)).toEqual(['Addr: 65535', '77']);
    expect(inputValue('.mb-registers__preset-address')).toBe('65535');

    await enter('.mb-registers__row[data-address="2"] input', '8');
    expect(calls('set_modbus_server_data').at(-1)!.args).toEqual({ regType: 'HoldingRegister', address: 2, value: 8 });
    expect(rows()[0]).toEqual(['Addr: 2', '8']);

    w().findComponent({ name: 'QTabs' }).vm.$emit('update:modelValue', 'Coil');
    await flushPromises();
    expect(w().find('.mb-registers__empty').exists()).toBe(true);
    await enter('.mb-registers__preset-address', '4');
    await enter('.mb-registers__preset-value', '1');
    await clickOn('.mb-registers__apply');
    expect(rows()).toEqual([['Addr: 4', '1']]);
    expect(inputValue('.mb-registers__preset-address')).toBe('5');

    wrapper!.unmount();
    wrapper = undefined;
    expect(shell.listeners('modbus-server-update')).toBe(0);
  });

  it('refuses a value out of range without a call', async () => {
    fakeServer('modbus');
    await mountTool(DesktopModbusTcpServerTool);
    w().findComponent({ name: 'QTabs' }).vm.$emit('update:modelValue', 'Coil');
    await flushPromises();
    await enter('.mb-registers__preset-value', '0.5');
    const toast = expectToast('Address and value must be integers from 0 to 65535');
    await clickOn('.mb-registers__apply');
    await toast.shown();
    expect(calls('set_modbus_server_data')).toEqual([]);
  });

  it('reads once more, not once per event, while a read is out', async () => {
    fakeServer('modbus');
    await mountTool(DesktopModbusTcpServerTool);
    let release: () => void = () => {};
    shell.on('get_modbus_server_data', () => new Promise((r) => (release = () => r([]))));
    const before = calls('get_modbus_server_data').length;
    for (let i = 0; i < 5; i++) shell.emit('modbus-server-update', null);
    await flushPromises();
    expect(calls('get_modbus_server_data').length).toBe(before + 1);
    release();
    await flushPromises();
    release();
    await flushPromises();
    expect(calls('get_modbus_server_data').length).toBe(before + 2);
  });

  // Nothing tells a page that its server runs on: made again after the user left the toolbox, it
  // asks, and shows the server as it runs.
  it.each([
    ['TCP', 'modbus', DesktopModbusTcpServerTool, { running: true, port: 1502 }, [['.mb-server__port input', '1502']]],
    ['RTU', 'modbus_rtu', DesktopModbusRtuServerTool, { running: true, port: '/dev/ttyUSB1', baud: 19200, unitId: 7 }, [['.mb-server__unit input', '7']]],
  ] as const)('shows a %s server that still runs as running, with its settings', async (_, prefix, page, status, fields) => {
    fakeServer(prefix, { [`get_${prefix}_server_status`]: () => status, get_serial_ports: () => ['/dev/ttyUSB0', '/dev/ttyUSB1'] });
    await mountTool(page);
    expect(w().find('.mb-status__state').text()).toBe('Running');
    expect(w().find('.mb-server__toggle').text()).toContain('Stop Server');
    for (const [css, value] of fields) expect(inputValue(css)).toBe(value);
    if (prefix === 'modbus_rtu') expect(w().find('.mb-status__address').text()).toBe('Serving /dev/ttyUSB1 at 19200 baud, 8N1, unit 7');
    await clickOn('.mb-server__toggle');
    expect(calls(`stop_${prefix}_server`)).toHaveLength(1);
    expect(w().find('.mb-status__state').text()).toBe('Stopped');
  });

  it('serves the first listed port on the RTU page, and says what it serves', async () => {
    fakeServer('modbus_rtu');
    await mountTool(DesktopModbusRtuServerTool);
    expect(shell.listeners('modbus-rtu-server-update')).toBe(1);
    await enter('.mb-server__unit input', '5');
    const started = expectToast('Modbus RTU server started on the specified serial port');
    await clickOn('.mb-server__toggle');
    await started.shown();
    expect(calls('start_modbus_rtu_server')[0].args).toEqual({ port: '/dev/ttyUSB0', baud: 9600, unitId: 5 });
    expect(w().find('.mb-status__address').text()).toBe('Serving /dev/ttyUSB0 at 9600 baud, 8N1, unit 5');
    expect(w().find('.mb-registers__apply').text()).toContain('Add');
  });

  it('asks for a port before starting the RTU server', async () => {
    fakeServer('modbus_rtu', { get_serial_ports: () => [] });
    await mountTool(DesktopModbusRtuServerTool);
    const toast = expectToast('Select a serial port first');
    await clickOn('.mb-server__toggle');
    await toast.shown();
    expect(calls('start_modbus_rtu_server')).toEqual([]);
  });
});
