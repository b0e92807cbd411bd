// The script slots of a DTU in the registry: one item group per slot with its payload, switch,
// period and port, and the heartbeat group that holds slot 0 (the LoRa heartbeat packet).

import { Command, ScriptPort, dtuDeviceTypes, isScriptSlotHidden, scriptPortOptions, scriptSlotCount } from '../../protocol';
import { getByPath } from '@/utils/data-path';
import type { ConfigRecord, FieldDefinition, RegistryGroup } from './fieldTypes';
import { asParam } from './registryWalk';

export const SCRIPT_ITEM_COUNT = 16;
export const SCRIPT_PAYLOAD_BYTES = 40;

const DTU_TYPES: readonly number[] = [...dtuDeviceTypes];
const typeOf = (config: ConfigRecord) => getByPath(config, 'info.dev_type');
const portOf = (config: ConfigRecord, slot: number) => Number(getByPath(config, `script[${slot}].port`));

/** Only RS485 and RS232 slots carry a serial payload; the heartbeat slot's packet is built by the device. */
const isSerialPort = (port: number) => port === ScriptPort.RS485 || port === ScriptPort.RS232;

function scriptItem(slot: number): RegistryGroup {
  const slotHidden = (config: ConfigRecord) => slot === 0 || isScriptSlotHidden(asParam(config), slot);
  const heartbeat = slot === 0;
  const script: FieldDefinition = {
    type: 'card',
    cardType: 'script-editor',
    label: 'fields.script.script',
    size: SCRIPT_PAYLOAD_BYTES,
    instruction: Command.ItermScript,
    dataPath: `script[${slot}].hex`,
    bindPath: `script[${slot}]`,
    readonly: (config) => heartbeat || !isSerialPort(portOf(config, slot)),
    hidden: slotHidden,
    deviceTypes: DTU_TYPES,
  };
  const isOpen: FieldDefinition = {
    type: 'switch',
    label: heartbeat ? 'fields.script.heartbeat_enable' : 'fields.script.is_open',
    instruction: Command.ItermSwitch,
    dataPath: `script[${slot}].is_open`,
    hidden: (config) => isScriptSlotHidden(asParam(config), slot),
    deviceTypes: DTU_TYPES,
  };
  const period: FieldDefinition = {
    type: 'number',
    label: heartbeat ? 'fields.script.heartbeat_period' : 'fields.script.period',
    unit: 's',
    min: 1,
    max: 86400,
    instruction: Command.ItermPeriod,
    dataPath: `script[${slot}].period`,
    hidden: (config) => isScriptSlotHidden(asParam(config), slot),
    deviceTypes: DTU_TYPES,
  };
  const port: FieldDefinition = {
    type: 'select',
    label: 'fields.script.port',
    options: scriptPortOptions,
    instruction: Command.ItermPort,
    dataPath: `script[${slot}].port`,
    readonly: (config) => heartbeat || slot >= scriptSlotCount(typeOf(config)),
    hidden: slotHidden,
    deviceTypes: DTU_TYPES,
  };
  return {
    _group: { label: 'fields.script.item_label', description: '', collapsible: true, defaultCollapsed: true },
    script,
    is_open: isOpen,
    period,
    port,
  };
}

/** Item groups "item_<n>" for slots 1 to 16, or 0 to 16 with the heartbeat slot. */
export function scriptItemFields(withHeartbeat: boolean): Record<string, RegistryGroup> {
  const items: Record<string, RegistryGroup> = {};
  for (let slot = withHeartbeat ? 0 : 1; slot <= SCRIPT_ITEM_COUNT; slot++) items[`item_${slot}`] = scriptItem(slot);
  return items;
}

/** Slot 0 in full; the registry takes only its switch and period, since the device builds the packet. */
export const heartbeatItem = scriptItem(0);

/**
 * Slot 0 of a DTU. Its rule hides it on every device: the DTU collection panel edits the heartbeat.
 * Its values still take part in change collection and in export.
 */
export const heartbeatGroup: RegistryGroup = {
  _group: { label: 'serial.heartbeat', icon: 'favorite_border', collapsible: true, tabGroup: 'app', hidden: true },
  is_open: heartbeatItem.is_open,
  period: heartbeatItem.period,
};
