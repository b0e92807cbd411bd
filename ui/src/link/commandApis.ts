// Thin wrappers over the host's link and tool commands and events, for stores and pages: each
// method is one command call or one event subscription (resolving to its unsubscribe function).
import { invoke, listen, type Unlisten } from '@/platform/native';
import {
  DataSource,
  type ConnectionStatus,
  type SerialConfig,
  type TransportConfig,
  type TransportData,
} from '../../protocol/generated/recordTypes';

export { DataSource };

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

/** A device found by auto-detect. */
export interface SerialProbeCandidate {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parityBits: number;
  devEui: string;
  deviceType: number;
  deviceModel: string;
}

export interface SerialAutoDetectCandidateEvent extends SerialProbeCandidate {
  sessionId: number;
}

export interface SerialAutoDetectCompleteEvent {
  sessionId: number;
  canceled: boolean;
}

export interface SerialConnectionInfo {
  connected: boolean;
  port: string | null;
  baud: number | null;
}

const onPayload = <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => listen<T>(event, (e) => handler(e.payload));
const onSignal = (event: string, handler: () => void): Promise<Unlisten> => listen(event, () => handler());

export const DeviceLinkApi = {
  getRovalineSafeSerialStatus: <T = unknown>() => invoke<T>('get_rovaline_safe_serial_status'),
  authorizeRovalineSafeSerialConnect: <T = unknown>() => invoke<T>('authorize_rovaline_safe_serial_connect'),
  revokeRovalineSafeSerialConnect: () => invoke<void>('revoke_rovaline_safe_serial_connect'),
  getLogDir: () => invoke<string>('get_log_dir'),
  getSerialPorts: () => invoke<string[]>('get_serial_ports'),
  scanSerialAutoDetectStream: (
    config: SerialConfig,
    preferredPorts: string[] | null = null,
    preferredBauds: number[] | null = null,
    maxConcurrency = 4,
  ) => invoke<number>('scan_serial_auto_detect_stream', { config, preferredPorts, preferredBauds, maxConcurrency }),
  cancelSerialAutoDetect: () => invoke<void>('cancel_serial_auto_detect'),
  connectTransport: (config: TransportConfig) => invoke<void>('transport_connect', { config }),
  disconnectTransport: (source: DataSource | null = null) => invoke<void>('transport_disconnect', { source }),
  getTransportStatus: (source: DataSource | null = null) => invoke<boolean>('transport_status', { source }),
  sendTransportData: (data: string, sendHex = false, source: DataSource | null = null) =>
    invoke<void>('transport_send', { data, sendHex, source }),
  onTransportData: (handler: (data: TransportData) => void) => onPayload('transport_data', handler),
  onTransportStatus: (handler: (status: ConnectionStatus) => void) => onPayload('transport_status', handler),
  onSerialAutoDetectPorts: (handler: (event: SerialAutoDetectPortsEvent) => void) => onPayload('serial_auto_detect_ports', handler),
  onSerialAutoDetectCandidate: (handler: (event: SerialAutoDetectCandidateEvent) => void) =>
    onPayload('serial_auto_detect_candidate', handler),
  onSerialAutoDetectComplete: (handler: (event: SerialAutoDetectCompleteEvent) => void) =>
    onPayload('serial_auto_detect_complete', handler),
  getSerialConnectionInfo: () => invoke<SerialConnectionInfo>('get_serial_connection_info'),
};

export const BluetoothApi = {
  scanBluetooth: <T = unknown>(durationSecs: number) => invoke<T>('scan_bluetooth', { durationSecs }),
  scanBluetoothStream: <T = unknown>(durationSecs: number) => invoke<T>('scan_bluetooth_stream', { durationSecs }),
  stopScan: () => invoke<void>('stop_bluetooth_scan'),
  connectBluetooth: <T = unknown>(config: unknown) => invoke<T>('connect_bluetooth', { config }),
  disconnectBluetooth: () => invoke<void>('disconnect_bluetooth'),
  getBluetoothStatus: <T = unknown>() => invoke<T>('get_bluetooth_status'),
  sendBluetoothData: (data: string, sendHex = false) => invoke<void>('send_bluetooth_data', { data, sendHex }),
  receiveBluetoothData: <T = unknown>() => invoke<T>('receive_bluetooth_data'),
  onBluetoothDataReceived: <T = unknown>(handler: (payload: T) => void) => onPayload<T>('bluetooth_data', handler),
  onBluetoothScanUpdate: <T = unknown>(handler: (payload: T) => void) => onPayload<T>('bluetooth_scan_update', handler),
  onBluetoothDisconnect: (handler: () => void) => onSignal('bluetooth_disconnect', handler),
};

export const ToolsApi = {
  calculateGatewayLoad: <T = unknown>(config: unknown) => invoke<T>('calculate_gateway_load', { config }),
  startModbusServer: <T = unknown>(port: number) => invoke<T>('start_modbus_server', { port }),
  stopModbusServer: <T = unknown>() => invoke<T>('stop_modbus_server'),
  getModbusServerStatus: () => invoke<{ running: boolean; port: number | null }>('get_modbus_server_status'),
  setModbusServerData: <T = unknown>(regType: unknown, address: number, value: number) =>
    invoke<T>('set_modbus_server_data', { regType, address, value }),
  getModbusServerData: <T = unknown>() => invoke<T>('get_modbus_server_data'),
  modbusClientRequest: <T = unknown>(req: unknown) => invoke<T>('modbus_client_request', { req }),
  onModbusServerUpdate: (handler: () => void) => onSignal('modbus-server-update', handler),
  startModbusRtuServer: <T = unknown>(port: string, baud: number, unitId: number) =>
    invoke<T>('start_modbus_rtu_server', { port, baud, unitId }),
  stopModbusRtuServer: <T = unknown>() => invoke<T>('stop_modbus_rtu_server'),
  getModbusRtuServerStatus: () =>
    invoke<{ running: boolean; port: string | null; baud: number | null; unitId: number | null }>('get_modbus_rtu_server_status'),
  setModbusRtuServerData: <T = unknown>(regType: unknown, address: number, value: number) =>
    invoke<T>('set_modbus_rtu_server_data', { regType, address, value }),
  getModbusRtuServerData: <T = unknown>() => invoke<T>('get_modbus_rtu_server_data'),
  modbusRtuClientRequest: <T = unknown>(req: unknown) => invoke<T>('modbus_rtu_client_request', { req }),
  onModbusRtuServerUpdate: (handler: () => void) => onSignal('modbus-rtu-server-update', handler),
  gatewayAddressQuery: <T = unknown>(credentials: unknown, requestId: string) =>
    invoke<T>('gateway_address_query', { credentials, requestId }),
  gatewayAddressCancel: (requestId: string) => invoke<null>('gateway_address_cancel', { requestId }),
  gatewayAddressCredentialsLoad: <T = unknown>() => invoke<T | null>('gateway_address_credentials_load'),
  gatewayAddressCredentialsSave: (credentials: unknown) => invoke<null>('gateway_address_credentials_save', { credentials }),
  gatewayAddressCredentialsClear: () => invoke<null>('gateway_address_credentials_clear'),
};
