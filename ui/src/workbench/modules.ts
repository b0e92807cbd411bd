// The workbench's modules: the router builds their routes from this table, the home page offers the
// ones shown on home, and pages look up their own record and the home route here.
export interface ModuleRecord {
  key: string;
  route: string;
  icon: string;
  color: string;
  titleKey: string;
  descriptionKey: string;
  // false: reachable by its route only, not one of the home page's modules
  showOnHome?: boolean;
}

export const homeRoute = '/home';
export const SERIAL_CONFIG_ROUTE = '/desktop/serial-config';

const record = (key: string, route: string, icon: string, color: string, showOnHome?: boolean): ModuleRecord => ({
  key,
  route,
  icon,
  color,
  titleKey: `desktop.modules.${key}.title`,
  descriptionKey: `desktop.modules.${key}.desc`,
  ...(showOnHome === undefined ? {} : { showOnHome }),
});

export const modules: readonly ModuleRecord[] = [
  record('serialAssistant', '/desktop/serial-assistant', 'terminal', '#4CAF50'),
  record('serialConfig', SERIAL_CONFIG_ROUTE, 'settings_input_component', '#2196F3'),
  record('bluetoothConfig', '/desktop/bluetooth-config', 'bluetooth', '#00BCD4'),
  record('toolbox', '/desktop/toolbox', 'extension', '#607D8B'),
  record('gatewayLoad', '/desktop/toolbox/gateway-load', 'signal_cellular_alt', '#FF9800', false),
  record('modbusRtu', '/desktop/toolbox/modbus-rtu', 'settings_ethernet', '#2196F3', false),
  record('modbusTcp', '/desktop/toolbox/modbus-tcp', 'lan', '#4CAF50', false),
];

// Exact match only: "/desktop/toolbox/" is not "/desktop/toolbox".
export function findModuleByRoute(path: string): ModuleRecord | undefined {
  return modules.find((m) => m.route === path);
}

export function homeModules(): ModuleRecord[] {
  return modules.filter((m) => m.showOnHome !== false);
}

export function moduleRoute(key: string, fallback: string): string {
  return modules.find((m) => m.key === key)?.route ?? fallback;
}
