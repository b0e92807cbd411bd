// Thin wrappers over the host's link and tool commands and events, for stores and pages: each
// method is one command call or one event subscription (resolving to its unsubscribe function).
// Commands, their arguments and their answers are typed by the back end's command table.
import { invokeCommand as call, listen, type Unlisten } from '@/platform/native';
import {
  DataSource,
  type BluetoothConfigDto,
  type BluetoothDeviceDto,
  type ConnectionStatus,
  type GatewayConsoleCredentials,
  type GatewayLoadInput,
  type ModbusRegType,
  type ModbusRequest,
  type ModbusRtuRequest,
  type SerialConfig,
  type SerialProbeCandidate,
  type TransportConfig,
  type TransportData,
} from '../../protocol/generated/recordTypes';

export { DataSource };
export type { BluetoothConfigDto, SerialConnectionInfo, SerialProbeCandidate } from '../../protocol/generated/recordTypes';

export enum BluetoothConnectionState {
  Disconnected = 0,
  Scanning = 1,
  Connecting = 2,
  Connected = 3,
}

export interface SerialAutoDetectPortsEvent {
  sessionId: number;
  ports: string[];
}

export interface SerialAutoDetectCandidateEvent extends SerialProbeCandidate {
  sessionId: number;
}

export interface SerialAutoDetectCompleteEvent {
  sessionId: number;
  canceled: boolean;
}

const onPayload = <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => listen<T>(event, (e) => handler(e.payload));
const onSignal = (event: string, handler: () => void): Promise<Unlisten> => listen(event, () => handler());

export const DeviceLinkApi = {
  getRovalineSafeSerialStatus: () => call('get_rovaline_safe_serial_status'),
  authorizeRovalineSafeSerialConnect: () => call('authorize_rovaline_safe_serial_connect'),
  revokeRovalineSafeSerialConnect: () => call('revoke_rovaline_safe_serial_connect'),
  getLogDir: () => call('get_log_dir'),
  getSerialPorts: () => call('get_serial_ports'),
  scanSerialAutoDetectStream: (
    config: SerialConfig,
    preferredPorts: string[] | null = null,
    preferredBauds: number[] | null = null,
    maxConcurrency = 4,
  ) => call('scan_serial_auto_detect_stream', { config, preferredPorts, preferredBauds, maxConcurrency }),
  cancelSerialAutoDetect: () => call('cancel_serial_auto_detect'),
  connectTransport: (config: TransportConfig) => call('transport_connect', { config }),
  disconnectTransport: (source: DataSource | null = null) => call('transport_disconnect', { source }),
  getTransportStatus: (source: DataSource | null = null) => call('transport_status', { source }),
  sendTransportData: (data: string, sendHex = false, source: DataSource | null = null) =>
    call('transport_send', { data, sendHex, source }),
  onTransportData: (handler: (data: TransportData) => void) => onPayload('transport_data', handler),
  onTransportStatus: (handler: (status: ConnectionStatus) => void) => onPayload('transport_status', handler),
  onSerialAutoDetectPorts: (handler: (event: SerialAutoDetectPortsEvent) => void) => onPayload('serial_auto_detect_ports', handler),
  onSerialAutoDetectCandidate: (handler: (event: SerialAutoDetectCandidateEvent) => void) =>
    onPayload('serial_auto_detect_candidate', handler),
  onSerialAutoDetectComplete: (handler: (event: SerialAutoDetectCompleteEvent) => void) =>
    onPayload('serial_auto_detect_complete', handler),
  getSerialConnectionInfo: () => call('get_serial_connection_info'),
};

export const BluetoothApi = {
  scanBluetooth: (durationSecs: number) => call('scan_bluetooth', { durationSecs }),
  scanBluetoothStream: (durationSecs: number) => call('scan_bluetooth_stream', { durationSecs }),
  stopScan: () => call('stop_bluetooth_scan'),
  connectBluetooth: (config: BluetoothConfigDto) => call('connect_bluetooth', { config }),
  disconnectBluetooth: () => call('disconnect_bluetooth'),
  getBluetoothStatus: () => call('get_bluetooth_status'),
  sendBluetoothData: (data: string, sendHex = false) => call('send_bluetooth_data', { data, sendHex }),
  receiveBluetoothData: () => call('receive_bluetooth_data'),
  // The upper-case hex of one received message.
  onBluetoothDataReceived: (handler: (payload: string) => void) => onPayload('bluetooth_data', handler),
  onBluetoothScanUpdate: (handler: (payload: BluetoothDeviceDto[]) => void) => onPayload('bluetooth_scan_update', handler),
  onBluetoothDisconnect: (handler: () => void) => onSignal('bluetooth_disconnect', handler),
};

export const ToolsApi = {
  calculateGatewayLoad: (config: GatewayLoadInput) => call('calculate_gateway_load', { config }),
  startModbusServer: (port: number) => call('start_modbus_server', { port }),
  stopModbusServer: () => call('stop_modbus_server'),
  getModbusServerStatus: () => call('get_modbus_server_status'),
  setModbusServerData: (regType: ModbusRegType, address: number, value: number) =>
    call('set_modbus_server_data', { regType, address, value }),
  getModbusServerData: () => call('get_modbus_server_data'),
  modbusClientRequest: (req: ModbusRequest) => call('modbus_client_request', { req }),
  onModbusServerUpdate: (handler: () => void) => onSignal('modbus-server-update', handler),
  startModbusRtuServer: (port: string, baud: number, unitId: number) => call('start_modbus_rtu_server', { port, baud, unitId }),
  stopModbusRtuServer: () => call('stop_modbus_rtu_server'),
  getModbusRtuServerStatus: () => call('get_modbus_rtu_server_status'),
  setModbusRtuServerData: (regType: ModbusRegType, address: number, value: number) =>
    call('set_modbus_rtu_server_data', { regType, address, value }),
  getModbusRtuServerData: () => call('get_modbus_rtu_server_data'),
  modbusRtuClientRequest: (req: ModbusRtuRequest) => call('modbus_rtu_client_request', { req }),
  onModbusRtuServerUpdate: (handler: () => void) => onSignal('modbus-rtu-server-update', handler),
  gatewayAddressQuery: (credentials: GatewayConsoleCredentials, requestId: string) =>
    call('gateway_address_query', { credentials, requestId }),
  gatewayAddressCancel: (requestId: string) => call('gateway_address_cancel', { requestId }),
  gatewayAddressCredentialsLoad: () => call('gateway_address_credentials_load'),
  gatewayAddressCredentialsSave: (credentials: GatewayConsoleCredentials) => call('gateway_address_credentials_save', { credentials }),
  gatewayAddressCredentialsClear: () => call('gateway_address_credentials_clear'),
};
