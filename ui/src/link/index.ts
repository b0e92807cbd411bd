// The front end's link machinery, built on by the serial and Bluetooth stores.
export * from './linkTransport';
export * from './transportRegistry';
export * from './activeLink';
export * from './commandApis';
export * from './NativeSerialTransport';
export * from './DeviceSession';
export { engineLoaded, loadEngine } from './engineLoader';
export * from './tasks';
export * from './heartbeat';
export * from './logLines';
export * from './terminalLog';
export * from './NativeBluetoothTransport';
