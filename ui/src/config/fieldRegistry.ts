// The configuration field registry: every configurable value of a device, where it lives in the
// parameter record, which command writes it, how the form shows it and when it applies. The form,
// the change collector and configuration export and import walk it in this order.

import {
  Command,
  DeviceType,
  MULTICAST_TX_DELAY_MAX_MS,
  MULTICAST_TX_SCHEDULE,
  activationOptions,
  bandwidthOptions,
  baudOptions,
  bluetoothIntervalOptions,
  bluetoothPowerOptions,
  castModeOptions,
  channelFrequencyLabel,
  classOptions,
  dataBitsOptions,
  debugPortLabel,
  debugSwitchOptions,
  dtuDeviceTypes,
  isUartPortHidden,
  joinCountOptions,
  parityOptions,
  regionOptions,
  rtuDeviceTypes,
  sendCountOptions,
  serialPortLabel,
  sfOptionsForRegion,
  singleChannelOptions,
  stopBitsOptions,
  supportsDtuRound,
  supportsProtocolV6,
  txPowerOptions,
  unsupportedCommands,
} from '../../protocol';
import { getByPath } from '@/utils/data-path';
import { field, type ConfigRecord, type FieldDefinition, type RegistryGroup, type RegistryTable } from './fieldTypes';
import { asParam, entriesOf, inferFieldType, isDeviceTypeKey, isRecord } from './registryWalk';
import { heartbeatGroup } from './scriptFields';
import { sensorGroup } from './sensorFields';

const DTU_AND_RTU: readonly number[] = [...dtuDeviceTypes, ...rtuDeviceTypes];
const regionOf = (config: ConfigRecord) => getByPath(config, 'info.region');
const sfOptions = (config: ConfigRecord) => sfOptionsForRegion(regionOf(config));
const channelOptions = (config: ConfigRecord) => singleChannelOptions(regionOf(config));
/** Types that lack a command are hidden from its field (none today, but the table may name some). */
const lackingCommand = (code: number): FieldDefinition['hidden'] => ({ deviceTypeIn: [...(unsupportedCommands[code] ?? [])] });

/** The region and the two read-only values of the device's overview card. */
export const OverviewFields: RegistryGroup = {
  region: field({ type: 'card', label: 'fields.info.region', instruction: Command.Region, dataPath: 'info.region', options: regionOptions }),
  software: field({ type: 'card', label: 'fields.info.version.software', dataPath: 'info.version.software', readonly: true }),
  battery_level: field({ type: 'card', label: 'fields.info.battery_level', dataPath: 'info.battery_level', readonly: true, unit: '/4' }),
};
export const basicInfoFields = OverviewFields;

const lorawanKey = (key: string, def: FieldDefinition): FieldDefinition => ({ label: `fields.lorawan.${key}`, dataPath: `lorawan.${key}`, ...def });
const hexKey = (key: string, size: number, instruction: number, extra: FieldDefinition = {}): FieldDefinition =>
  lorawanKey(key, { type: 'hex', size, instruction, ...extra });

const lorawanKeyGroup: RegistryGroup = {
  _group: { label: 'group.lorawan_key', icon: 'vpn_key', collapsible: true, tabGroup: 'overview' },
  class_mode: lorawanKey('class_mode', { type: 'toggle', instruction: Command.Class, options: classOptions, description: '' }),
  // Kept by the page only; no command carries it.
  cast_mode: lorawanKey('cast_mode', { type: 'toggle', options: castModeOptions, hidden: true }),
  activate: lorawanKey('activate', { type: 'toggle', instruction: Command.JoinNet, options: activationOptions, description: '' }),
  dev_eui: hexKey('dev_eui', 8, Command.DevEui),
  // Assigned by the network when the device joins over the air.
  dev_addr: hexKey('dev_addr', 4, Command.DevAddress, { readonly: (config) => getByPath(config, 'lorawan.activate') === true }),
  app_key: hexKey('app_key', 16, Command.AppKey, { sensitive: 'secret', hidden: { pathEquals: { path: 'lorawan.activate', value: false } } }),
  app_s_key: hexKey('app_s_key', 16, Command.AppsKey, { sensitive: 'secret', hidden: { pathEquals: { path: 'lorawan.activate', value: true } } }),
  nw_s_key: hexKey('nw_s_key', 16, Command.NwsKey, { sensitive: 'secret', hidden: { pathEquals: { path: 'lorawan.activate', value: true } } }),
  app_eui: hexKey('app_eui', 8, Command.AppEui),
};

const channelBound = (key: 'start' | 'end'): FieldDefinition => ({
  type: 'number',
  label: `fields.lorawan.channel.${key}`,
  min: 0,
  max: 96,
  instruction: Command.Channel,
  dataPath: `lorawan.channel.${key}`,
  prefix: (config) => channelFrequencyLabel(asParam(config), getByPath(config, `lorawan.channel.${key}`)),
});

const lorawanBaseGroup: RegistryGroup = {
  _group: { label: 'group.lorawan_base', icon: 'settings_remote', collapsible: true, tabGroup: 'overview' },
  channel: {
    _group: { label: 'group.lorawan_rf_params' },
    start: channelBound('start'),
    end: channelBound('end'),
    sf: field({ type: 'select', label: 'fields.lorawan.sf', instruction: Command.Sf, dataPath: 'lorawan.sf', options: sfOptions }),
    tx_power: field({ type: 'select', label: 'fields.lorawan.tx_power', instruction: Command.SendPower, dataPath: 'lorawan.tx_power', options: txPowerOptions }),
    ack: field({
      type: 'switch',
      label: 'fields.lorawan.ack',
      instruction: Command.Ack,
      dataPath: 'lorawan.ack',
      hidden: { deviceTypeIn: [DeviceType.Sos, ...rtuDeviceTypes] },
    }),
  },
};

const multicastHidden: FieldDefinition['hidden'] = { pathNotEquals: { path: 'lorawan.multicast.enable', value: true } };
const multicast = (key: string, def: FieldDefinition): FieldDefinition => ({
  label: `fields.extend.multicast.${key}`,
  dataPath: `lorawan.multicast.${key}`,
  instruction: Command.MulticastCfg,
  hidden: multicastHidden,
  ...def,
});

const lorawanMulticastGroup: RegistryGroup = {
  _group: { label: 'config.transfer_group_lorawan_multicast', icon: 'group', collapsible: true, tabGroup: 'overview' },
  multicast_enable: multicast('enable', { type: 'switch', instruction: Command.MulticastEnable, hidden: undefined }),
  multicast_id: multicast('id', { type: 'number', min: 0, max: 255 }),
  multicast_addr: multicast('addr', { type: 'hex', size: 4 }),
  multicast_appskey: multicast('appskey', { type: 'hex', size: 16, sensitive: 'secret' }),
  multicast_nwskey: multicast('nwskey', { type: 'hex', size: 16, sensitive: 'secret' }),
  multicast_channel: multicast('channel', { type: 'select', options: channelOptions }),
  multicast_sf: multicast('sf', { type: 'select', options: sfOptions }),
  // The uplink delay exists from protocol 6 on.
  multicast_tx_delay_ms: multicast('tx_delay_ms', {
    type: 'number',
    unit: 'ms',
    min: 0,
    max: MULTICAST_TX_DELAY_MAX_MS,
    instruction: MULTICAST_TX_SCHEDULE,
    dataPath: 'lorawan.multicast.tx_schedule.delay_ms',
    hidden: { any: [multicastHidden, (config) => !supportsProtocolV6(asParam(config))] },
  }),
};

/** The plan variants whose frequency the device lets the user pick: AS923-1 to AS923-4. */
const LORA_FREQ_REGIONS = [0, 16, 32, 48];

const windowField = (key: string, max: number): FieldDefinition => ({
  type: 'number',
  label: `fields.extend.window.${key}`,
  unit: 'ms',
  min: 500,
  max,
  instruction: Command.Window,
  dataPath: `lorawan.window.${key}`,
});

const extendSwitch = (key: string, instruction: number, extra: FieldDefinition = {}): FieldDefinition => ({
  type: 'switch',
  label: `fields.extend.${key}`,
  instruction,
  dataPath: `extend.${key}`,
  hidden: lackingCommand(instruction),
  ...extra,
});

/** Shown in the form's LoRaWAN-more dialog rather than as a section. */
export const lorawanMoreFields: RegistryGroup = {
  _group: { label: 'group.lorawan_more', icon: 'extension', collapsible: true, defaultCollapsed: true, tabGroup: 'overview', hidden: true },
  join_number: field({ type: 'select', label: 'fields.extend.join_number', instruction: Command.JoinAgainCount, dataPath: 'lorawan.join_number', options: joinCountOptions }),
  nb_trials: field({
    type: 'select',
    label: 'fields.extend.nb_trials',
    instruction: Command.NbTrials,
    dataPath: 'lorawan.nb_trials',
    options: sendCountOptions,
    hidden: lackingCommand(Command.NbTrials),
  }),
  bw: field({ type: 'select', label: 'fields.extend.bw', unit: 'kHz', dataPath: 'lorawan.bw', options: bandwidthOptions, description: '', hidden: true }),
  adr: field({ type: 'switch', label: 'fields.extend.adr', instruction: Command.Adr, dataPath: 'lorawan.adr' }),
  lora_freq: field({
    type: 'select',
    label: 'fields.info.region',
    instruction: Command.Region,
    dataPath: 'info.region',
    options: regionOptions.filter((o) => LORA_FREQ_REGIONS.includes(o.value as number)),
    hidden: { regionNotIn: LORA_FREQ_REGIONS },
  }),
  rx2: {
    _group: { label: 'fields.extend.rx2.label', collapsible: true, defaultCollapsed: true },
    channel: field({ type: 'select', label: 'fields.extend.rx2.channel', instruction: Command.Rx2FrequencySf, dataPath: 'lorawan.rx2.channel', options: channelOptions }),
    sf: field({ type: 'select', label: 'fields.extend.rx2.sf', instruction: Command.Rx2FrequencySf, dataPath: 'lorawan.rx2.sf', options: sfOptions }),
  },
  window: {
    _group: { label: 'fields.extend.window.label', collapsible: true, defaultCollapsed: true },
    rx1_delay: windowField('rx1_delay', 10000),
    rx1_wait: windowField('rx1_wait', 3000),
    rx2_delay: windowField('rx2_delay', 10000),
    rx2_wait: windowField('rx2_wait', 3000),
  },
  extend: {
    _group: { label: 'group.extend', collapsible: true, defaultCollapsed: true },
    sleep: extendSwitch('sleep', Command.SleepEnable, { description: '' }),
    fast: extendSwitch('fast', Command.Fast),
    hot_load: extendSwitch('hot_load', Command.HotLoad),
    simple_fcnt: extendSwitch('simple_fcnt', Command.SimpleFcnt),
    rx_continuous: extendSwitch('rx_continuous', Command.RxContiunous),
    channel_activity: extendSwitch('channel_activity', Command.ChannelActivity),
    fcntup_hold: extendSwitch('fcntup_hold', Command.FcntUpHold),
  },
};

const backoff = (key: 'min' | 'max'): FieldDefinition => ({
  type: 'number',
  label: `fields.timeout.activate_backoff_${key}`,
  description: 'fields.timeout.activate_backoff_desc',
  unit: 's',
  min: 0,
  max: 36000,
  instruction: Command.TimeoutOrder,
  dataPath: `timeout.activate_backoff_${key}`,
});

const timeoutGroup: RegistryGroup = {
  _group: { label: 'group.timeout', icon: 'timer', collapsible: true, defaultCollapsed: true, tabGroup: 'app' },
  activate_backoff_min: backoff('min'),
  activate_backoff_max: backoff('max'),
};

const collectTimeGroup: RegistryGroup = {
  _group: {
    label: 'group.collect_time',
    icon: 'settings_input_component',
    collapsible: true,
    defaultCollapsed: true,
    tabGroup: 'app',
    hidden: { deviceTypeNotIn: [...DTU_AND_RTU] },
  },
  wait_delay: field({
    type: 'number',
    label: 'fields.uart.wait_delay',
    unit: 'ms',
    size: 2,
    min: 0,
    max: 15000,
    instruction: Command.CollectionLatency,
    dataPath: 'uart.wait_delay',
    defaultValue: 100,
  }),
  // The M6 models power their sensors permanently.
  power_wait_time: field({
    type: 'number',
    label: 'fields.uart.power_wait_time',
    unit: 'ms',
    size: 2,
    min: 20,
    max: 60000,
    instruction: Command.PowerWaitTime,
    dataPath: 'uart.power_wait_time',
    defaultValue: 200,
    hidden: { deviceTypeIn: [DeviceType.DtuM6, DeviceType.DtuM6P] },
  }),
};

/** Combined collection rounds take the serial port over; transparent forwarding waits meanwhile. */
const isCombinedCollection = (config: ConfigRecord) => supportsDtuRound(asParam(config)) && Number(getByPath(config, 'dtu_round.mode')) === 1;

const uartPort = (index: number): RegistryGroup => {
  const select = (key: string, instruction: number, options: FieldDefinition['options'], defaultValue: number): FieldDefinition => ({
    type: 'select',
    label: `fields.uart.${key}`,
    instruction,
    dataPath: `uart.cfg[${index}].${key}`,
    options,
    defaultValue,
  });
  return {
    _group: { label: (_config, type) => serialPortLabel(type, index), description: '', hidden: (config) => isUartPortHidden(asParam(config), index) },
    baud: select('baud', Command.Baud, baudOptions, 11),
    data: select('data', Command.DataBit, dataBitsOptions, 1),
    stop: select('stop', Command.StopBit, stopBitsOptions, 0),
    parity: select('parity', Command.ParityBit, parityOptions, 0),
  };
};

const uartGroup: RegistryGroup = {
  _group: {
    label: 'group.uart',
    icon: 'settings_input_component',
    collapsible: true,
    defaultCollapsed: true,
    tabGroup: 'app',
    hidden: { deviceTypeNotIn: [...DTU_AND_RTU] },
  },
  transparent_enable: field({
    type: 'switch',
    label: 'fields.uart.transparent_enable',
    instruction: Command.TransparentEnable,
    dataPath: 'uart.transparent_enable',
    defaultValue: true,
    description: (config) => (isCombinedCollection(config) ? 'dtuRound.transparentPaused' : 'fields.uart.transparent_enable_desc'),
    readonly: isCombinedCollection,
  }),
  uart2: uartPort(1),
  uart1: uartPort(0),
};

const bluetoothGroup: RegistryGroup = {
  _group: {
    label: 'group.bluetooth',
    icon: 'bluetooth',
    collapsible: true,
    defaultCollapsed: true,
    tabGroup: 'app',
    hidden: { deviceTypeNotIn: [DeviceType.DoorMagnet, DeviceType.Sos] },
  },
  name: field({ type: 'text', label: 'fields.bluetooth.name', size: 16, instruction: Command.Bluetooth, dataPath: 'bluetooth.name' }),
  broadcast_cycle: field({
    type: 'select',
    label: 'fields.bluetooth.broadcast_cycle',
    instruction: Command.Bluetooth,
    dataPath: 'bluetooth.broadcast_cycle',
    options: bluetoothIntervalOptions,
    defaultValue: 1000,
  }),
  power: field({ type: 'select', label: 'fields.bluetooth.power', instruction: Command.Bluetooth, dataPath: 'bluetooth.power', options: bluetoothPowerOptions, defaultValue: 1 }),
};

const debugSwitch = (path: string, portIndex: number): FieldDefinition => ({
  type: 'switch',
  label: (_config, type) => debugPortLabel(type, portIndex),
  instruction: Command.Debug,
  dataPath: path,
  options: debugSwitchOptions,
});

const debugGroup: RegistryGroup = {
  _group: { label: 'group.debug', icon: 'settings_input_component', collapsible: true, defaultCollapsed: true, tabGroup: 'ext' },
  debug1: debugSwitch('info.debug.state0', 1),
  debug2: debugSwitch('info.debug.state1', 0),
};

/**
 * The field at a data path, as the registry describes it for a device type (the sensor tables of
 * other types are passed over); the first one met when two fields share the path.
 */
export function registryFieldAt(path: string, deviceType = 0): FieldDefinition | undefined {
  const key = `${deviceType}|${path}`;
  if (fieldsAt.has(key)) return fieldsAt.get(key);
  let found: FieldDefinition | undefined;
  const walk = (node: unknown): void => {
    if (found || !isRecord(node)) return;
    if (node.dataPath === path && inferFieldType(node as FieldDefinition)) {
      found = node as FieldDefinition;
      return;
    }
    for (const [key, child] of entriesOf(node as RegistryGroup)) {
      if (isDeviceTypeKey(key) && Number(key) !== deviceType) continue;
      walk(child);
    }
  };
  [OverviewFields, ...Object.values(FieldRegistry)].forEach(walk);
  fieldsAt.set(key, found);
  return found;
}
// The registry is a constant, so each lookup is made once.
const fieldsAt = new Map<string, FieldDefinition | undefined>();

/** The registry's default of the value at a path, else `fallback`. */
export function registryDefault<T>(path: string, fallback: T, deviceType = 0): T {
  const value = registryFieldAt(path, deviceType)?.defaultValue;
  return value === undefined ? fallback : (value as T);
}

export const FieldRegistry: RegistryTable = {
  heartbeat: heartbeatGroup,
  sensor: sensorGroup,
  lorawanKey: lorawanKeyGroup,
  lorawanBase: lorawanBaseGroup,
  lorawanMulticast: lorawanMulticastGroup,
  lorawanMore: lorawanMoreFields,
  timeout: timeoutGroup,
  collect_time: collectTimeGroup,
  uart: uartGroup,
  bluetooth: bluetoothGroup,
  debug: debugGroup,
};
