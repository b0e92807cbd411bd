import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { BluetoothApi, DeviceLinkApi, ToolsApi } from './commandApis';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const serial = { port: '/dev/ttyUSB0', baud: 9600, data_bits: 8, stop_bits: 1, parity_bits: 0 };
const bluetooth = { device_id: 'AA', service_uuid: null, rx_characteristic_uuid: null, tx_characteristic_uuid: null };
const load = { typ: 1, sf: 7, bw: 125000, period: 60, payload_len: 10, channel: 8, cr: 1, adr: false, crc: true, explicit_header: true, lead_code: 8 };
const request = { unit_id: 1, function_code: 3, address: 0, quantity: 2, values: null };
const tcpRequest = { host: '127.0.0.1', port: 502, ...request };
const rtuRequest = { port: '/dev/ttyUSB1', baud: 9600, ...request };
const credentials = { port: '10.0.0.1:22', username: 'u', password: 'p' };

// call, command, its argument object
const commands: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ['getRovalineSafeSerialStatus', () => DeviceLinkApi.getRovalineSafeSerialStatus(), 'get_rovaline_safe_serial_status', {}],
  ['authorizeRovalineSafeSerialConnect', () => DeviceLinkApi.authorizeRovalineSafeSerialConnect(), 'authorize_rovaline_safe_serial_connect', {}],
  ['revokeRovalineSafeSerialConnect', () => DeviceLinkApi.revokeRovalineSafeSerialConnect(), 'revoke_rovaline_safe_serial_connect', {}],
  ['getLogDir', () => DeviceLinkApi.getLogDir(), 'get_log_dir', {}],
  ['getSerialPorts', () => DeviceLinkApi.getSerialPorts(), 'get_serial_ports', {}],
  [
    'scanSerialAutoDetectStream with its default concurrency',
    () => DeviceLinkApi.scanSerialAutoDetectStream(serial, ['/dev/ttyUSB0'], [9600]),
    'scan_serial_auto_detect_stream',
    { config: serial, preferredPorts: ['/dev/ttyUSB0'], preferredBauds: [9600], maxConcurrency: 4 },
  ],
  ['cancelSerialAutoDetect', () => DeviceLinkApi.cancelSerialAutoDetect(), 'cancel_serial_auto_detect', {}],
  [
    'connectTransport',
    () => DeviceLinkApi.connectTransport({ source: 0, serial, bluetooth: null }),
    'transport_connect',
    { config: { source: 0, serial, bluetooth: null } },
  ],
  ['disconnectTransport', () => DeviceLinkApi.disconnectTransport(0), 'transport_disconnect', { source: 0 }],
  ['getTransportStatus', () => DeviceLinkApi.getTransportStatus(1), 'transport_status', { source: 1 }],
  ['sendTransportData with its defaults', () => DeviceLinkApi.sendTransportData('AT'), 'transport_send', { data: 'AT', sendHex: false, source: null }],
  ['sendTransportData', () => DeviceLinkApi.sendTransportData('0102', true, 0), 'transport_send', { data: '0102', sendHex: true, source: 0 }],
  ['getSerialConnectionInfo', () => DeviceLinkApi.getSerialConnectionInfo(), 'get_serial_connection_info', {}],
  ['scanBluetooth', () => BluetoothApi.scanBluetooth(5), 'scan_bluetooth', { durationSecs: 5 }],
  ['scanBluetoothStream', () => BluetoothApi.scanBluetoothStream(5), 'scan_bluetooth_stream', { durationSecs: 5 }],
  ['stopScan', () => BluetoothApi.stopScan(), 'stop_bluetooth_scan', {}],
  ['connectBluetooth', () => BluetoothApi.connectBluetooth(bluetooth), 'connect_bluetooth', { config: bluetooth }],
  ['disconnectBluetooth', () => BluetoothApi.disconnectBluetooth(), 'disconnect_bluetooth', {}],
  ['getBluetoothStatus', () => BluetoothApi.getBluetoothStatus(), 'get_bluetooth_status', {}],
  ['sendBluetoothData', () => BluetoothApi.sendBluetoothData('CE'), 'send_bluetooth_data', { data: 'CE', sendHex: false }],
  ['receiveBluetoothData', () => BluetoothApi.receiveBluetoothData(), 'receive_bluetooth_data', {}],
  ['calculateGatewayLoad', () => ToolsApi.calculateGatewayLoad(load), 'calculate_gateway_load', { config: load }],
  ['startModbusServer', () => ToolsApi.startModbusServer(1502), 'start_modbus_server', { port: 1502 }],
  ['stopModbusServer', () => ToolsApi.stopModbusServer(), 'stop_modbus_server', {}],
  ['setModbusServerData', () => ToolsApi.setModbusServerData('HoldingRegister', 3, 9), 'set_modbus_server_data', { regType: 'HoldingRegister', address: 3, value: 9 }],
  ['getModbusServerData', () => ToolsApi.getModbusServerData(), 'get_modbus_server_data', {}],
  ['modbusClientRequest', () => ToolsApi.modbusClientRequest(tcpRequest), 'modbus_client_request', { req: tcpRequest }],
  ['startModbusRtuServer', () => ToolsApi.startModbusRtuServer('/dev/ttyUSB1', 9600, 7), 'start_modbus_rtu_server', { port: '/dev/ttyUSB1', baud: 9600, unitId: 7 }],
  ['stopModbusRtuServer', () => ToolsApi.stopModbusRtuServer(), 'stop_modbus_rtu_server', {}],
  ['setModbusRtuServerData', () => ToolsApi.setModbusRtuServerData('Coil', 1, 1), 'set_modbus_rtu_server_data', { regType: 'Coil', address: 1, value: 1 }],
  ['getModbusRtuServerData', () => ToolsApi.getModbusRtuServerData(), 'get_modbus_rtu_server_data', {}],
  ['modbusRtuClientRequest', () => ToolsApi.modbusRtuClientRequest(rtuRequest), 'modbus_rtu_client_request', { req: rtuRequest }],
  ['gatewayAddressQuery', () => ToolsApi.gatewayAddressQuery(credentials, 'r1'), 'gateway_address_query', { credentials, requestId: 'r1' }],
  ['gatewayAddressCancel', () => ToolsApi.gatewayAddressCancel('r1'), 'gateway_address_cancel', { requestId: 'r1' }],
  ['gatewayAddressCredentialsLoad', () => ToolsApi.gatewayAddressCredentialsLoad(), 'gateway_address_credentials_load', {}],
  ['gatewayAddressCredentialsSave', () => ToolsApi.gatewayAddressCredentialsSave(credentials), 'gateway_address_credentials_save', { credentials }],
  ['gatewayAddressCredentialsClear', () => ToolsApi.gatewayAddressCredentialsClear(), 'gateway_address_credentials_clear', {}],
];

describe('command wrappers', () => {
  it.each(commands)('%s calls its command', async (_name, call, command, args) => {
    shell.on(command, () => 'answer');
    await expect(call()).resolves.toBe('answer');
    expect(shell.calls).toEqual([{ name: command, args }]);
  });

  it('passes the command error text on unchanged', async () => {
    shell.on('transport_send', () => {
      throw new Error('未初始化: 没有可用的传输连接');
    });
    await expect(DeviceLinkApi.sendTransportData('01')).rejects.toBe('未初始化: 没有可用的传输连接');
  });
});

// subscription, event, payload, what the handler must get
const events: Array<[string, (h: (v?: unknown) => void) => Promise<() => void>, string, unknown, unknown[]]> = [
  ['onTransportData', (h) => DeviceLinkApi.onTransportData(h), 'transport_data', { hex: '01' }, [{ hex: '01' }]],
  ['onTransportStatus', (h) => DeviceLinkApi.onTransportStatus(h), 'transport_status', { connected: true, source: 0 }, [{ connected: true, source: 0 }]],
  ['onSerialAutoDetectPorts', (h) => DeviceLinkApi.onSerialAutoDetectPorts(h), 'serial_auto_detect_ports', { sessionId: 1, ports: [] }, [{ sessionId: 1, ports: [] }]],
  ['onSerialAutoDetectCandidate', (h) => DeviceLinkApi.onSerialAutoDetectCandidate(h), 'serial_auto_detect_candidate', { sessionId: 1 }, [{ sessionId: 1 }]],
  ['onSerialAutoDetectComplete', (h) => DeviceLinkApi.onSerialAutoDetectComplete(h), 'serial_auto_detect_complete', { sessionId: 1 }, [{ sessionId: 1 }]],
  ['onBluetoothDataReceived', (h) => BluetoothApi.onBluetoothDataReceived(h), 'bluetooth_data', 'CEDE', ['CEDE']],
  ['onBluetoothScanUpdate', (h) => BluetoothApi.onBluetoothScanUpdate(h), 'bluetooth_scan_update', [{ id: 'AA' }], [[{ id: 'AA' }]]],
  ['onBluetoothDisconnect', (h) => BluetoothApi.onBluetoothDisconnect(h), 'bluetooth_disconnect', null, []],
  ['onModbusServerUpdate', (h) => ToolsApi.onModbusServerUpdate(h), 'modbus-server-update', { x: 1 }, []],
  ['onModbusRtuServerUpdate', (h) => ToolsApi.onModbusRtuServerUpdate(h), 'modbus-rtu-server-update', { x: 1 }, []],
];

describe('event wrappers', () => {
  it.each(events)('%s hands over what its event carries until unsubscribed', async (_name, subscribe, event, payload, args) => {
    const got: unknown[][] = [];
    const off = await subscribe((...a: unknown[]) => got.push(a));
    shell.emit(event, payload);
    off();
    shell.emit(event, payload);
    expect(got).toEqual([args]);
    expect(shell.listeners(event)).toBe(0);
  });
});
