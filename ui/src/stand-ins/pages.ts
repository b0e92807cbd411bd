// Stand-ins for the pages that later parts of the application bring. The router loads each on
// demand; replacing one line here plugs the real page in.
export const DesktopPrivateProtocolPage = () => import('@/pages/private-protocol/DesktopPrivateProtocolPage.vue');
export const DesktopSerialAssistant = () => import('@/pages/serial-assistant/DesktopSerialAssistant.vue');
export const DesktopSerialConfigPage = () => import('@/pages/DesktopSerialConfigPage.vue');
export const DesktopBluetoothConfigPage = () => import('@/pages/bluetooth-config/DesktopBluetoothConfigPage.vue');
export const DesktopToolsHubPage = () => import('@/pages/toolbox/DesktopToolsHubPage.vue');
// The gateway load module's route shows the toolbox itself.
export const DesktopGatewayLoadPage = DesktopToolsHubPage;
