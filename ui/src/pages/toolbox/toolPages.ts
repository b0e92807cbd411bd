// The toolbox tools that have a page of their own, by their registry key. Until the toolbox hub lists
// them behind its sidebar, each one is also reachable at its own route under "/desktop/toolbox/".
import type { Component } from 'vue';

export interface ToolPage {
  key: string;
  route: string;
  component: () => Promise<Component | { default: Component }>;
}

export const toolPages: readonly ToolPage[] = [
  { key: 'protocolDocument', route: '/desktop/toolbox/protocol-document', component: () => import('./protocolDocument/DesktopProtocolDocumentTool.vue') },
  { key: 'deviceDecoder', route: '/desktop/toolbox/device-decoder', component: () => import('./deviceDecoder/DesktopDeviceDecoderTool.vue') },
  { key: 'lorawanParser', route: '/desktop/toolbox/lorawan-parser', component: () => import('./lorawan/DesktopLorawanPacketParserTool.vue') },
  { key: 'codec', route: '/desktop/toolbox/codec', component: () => import('./codec/DesktopCodecTool.vue') },
  // "/desktop/toolbox/modbus-rtu" and "/desktop/toolbox/modbus-tcp" are the module placeholders' own.
  { key: 'modbusRtu', route: '/desktop/toolbox/modbus-rtu-generator', component: () => import('./modbus/DesktopModbusRtuTool.vue') },
  { key: 'modbusRtuClient', route: '/desktop/toolbox/modbus-rtu-client', component: () => import('./modbus/DesktopModbusRtuClientTool.vue') },
  { key: 'modbusRtuServer', route: '/desktop/toolbox/modbus-rtu-server', component: () => import('./modbus/DesktopModbusRtuServerTool.vue') },
  { key: 'modbusTcp', route: '/desktop/toolbox/modbus-tcp-generator', component: () => import('./modbus/DesktopModbusTcpTool.vue') },
  { key: 'modbusTcpClient', route: '/desktop/toolbox/modbus-tcp-client', component: () => import('./modbus/DesktopModbusTcpClientTool.vue') },
  { key: 'modbusTcpServer', route: '/desktop/toolbox/modbus-tcp-server', component: () => import('./modbus/DesktopModbusTcpServerTool.vue') },
];

export function findToolPage(key: unknown): ToolPage | undefined {
  return toolPages.find((p) => p.key === key);
}
