// Every web-storage key the front end shares between modules. Values are always texts: "1"/"0"
// flags and JSON records. Session-storage entries are hand-overs that the reader removes.
export const storageKeys = {
  // local: JSON {"width", "height"} of the main window in logical pixels
  DESKTOP_WINDOW_SIZE: 'desktop_window_size',
  // local: "light", "dark" or "gray"; absent means "light"
  THEME_KEY: 'app_theme',
  // local: "zh", "en" or "cht"
  LANG_KEY: 'app_lang',
  // declared only
  BLE_HEARTBEAT_INTERVAL: 'ble_heartbeat_interval_sec',
  // local: the serial assistant's saved-command filter, command groups (JSON) and current group
  SERIAL_SEARCH_INPUT: 'serial_search_input',
  SERIAL_SAVED_COMMANDS: 'serial_saved_commands',
  SERIAL_CURRENT_GROUP: 'serial_current_group',
  // local: "true" once the first start has finished; absent means first start
  STARTUP_ANIMATION_DONE: 'startup_animation_done',
  // local: decimal epoch milliseconds of the last automatic update check
  DESKTOP_UPDATE_LAST_CHECKED_AT: 'desktop_update_last_checked_at',
  // declared only
  DESKTOP_HOME_ACTIVE_PANEL: 'desktop_home_active_panel',
  DESKTOP_HOME_REMEMBER_PANEL: 'desktop_home_remember_panel',
  // local: "1" automatic, "0" manual connection on the serial configuration page; absent = automatic
  SERIAL_CONFIG_AUTO_CONNECT: 'serial_config_auto_connect',
  // session hand-overs between the home page and the configuration pages ("1" when set)
  SERIAL_CONFIG_ENTRY_FROM_HOME: 'serial_config_entry_from_home',
  SERIAL_CONFIG_CONNECT_FROM_HOME: 'serial_config_connect_from_home',
  SERIAL_CONFIG_DELAY_HOME_SCAN: 'serial_config_delay_home_scan',
  BLUETOOTH_CONFIG_ENTRY_FROM_HOME: 'bluetooth_config_entry_from_home',
  BLUETOOTH_CONFIG_FORCE_DIALOG: 'bluetooth_config_force_dialog',
  // session: JSON {"state", "errorCode"} of the home page's entry into the configuration page
  SERIAL_CONFIG_HOME_ENTRY: 'serial_config_home_entry',
  ROVALINE_SAFE_BOUND_CONFIG_ENTRY: 'rovaline_safe_bound_config_entry',
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];
