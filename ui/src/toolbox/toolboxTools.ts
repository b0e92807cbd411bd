// The toolbox's tools in display order: the home page lists them and the toolbox page opens the
// one named by its route's `tool` query.
export interface ToolboxTool {
  key: string;
  icon: string;
  titleKey: string;
  descKey: string;
}

const tool = (key: string, icon: string): ToolboxTool => ({ key, icon, titleKey: `desktop.modules.${key}.title`, descKey: `desktop.modules.${key}.desc` });

export const toolboxTools: readonly ToolboxTool[] = [
  tool('protocolDocument', 'menu_book'),
  tool('deviceDecoder', 'memory'),
  tool('gatewayLoad', 'signal_cellular_alt'),
  tool('gatewayAddress', 'router'),
  tool('lorawanParser', 'code'),
  tool('codec', 'data_object'),
  tool('modbusRtu', 'settings_ethernet'),
  tool('modbusRtuClient', 'swap_horiz'),
  tool('modbusRtuServer', 'memory'),
  tool('modbusTcp', 'lan'),
  tool('modbusTcpClient', 'open_in_browser'),
  tool('modbusTcpServer', 'dns'),
];
