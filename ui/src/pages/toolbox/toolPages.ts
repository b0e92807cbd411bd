// The component of each toolbox tool, by its key in the toolbox list; the hub mounts them all.
import type { Component } from 'vue';

export type ToolComponent = () => Promise<Component | { default: Component }>;

export const toolComponents: Readonly<Record<string, ToolComponent>> = {
  protocolDocument: () => import('./protocolDocument/DesktopProtocolDocumentTool.vue'),
  deviceDecoder: () => import('./deviceDecoder/DesktopDeviceDecoderTool.vue'),
  gatewayLoad: () => import('./gatewayLoad/DesktopGatewayLoadTool.vue'),
  gatewayAddress: () => import('./gatewayAddress/DesktopGatewayAddressTool.vue'),
  lorawanParser: () => import('./lorawan/DesktopLorawanPacketParserTool.vue'),
  codec: () => import('./codec/DesktopCodecTool.vue'),
  modbusRtu: () => import('./modbus/DesktopModbusRtuTool.vue'),
  modbusRtuClient: () => import('./modbus/DesktopModbusRtuClientTool.vue'),
  modbusRtuServer: () => import('./modbus/DesktopModbusRtuServerTool.vue'),
  modbusTcp: () => import('./modbus/DesktopModbusTcpTool.vue'),
  modbusTcpClient: () => import('./modbus/DesktopModbusTcpClientTool.vue'),
  modbusTcpServer: () => import('./modbus/DesktopModbusTcpServerTool.vue'),
};
