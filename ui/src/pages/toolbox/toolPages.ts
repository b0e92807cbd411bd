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
];

export function findToolPage(key: unknown): ToolPage | undefined {
  return toolPages.find((p) => p.key === key);
}
