// Reading the registry tree: what an entry is, the values its functions give, and the walk in table
// order that the change collector and the save checks share.

import { deviceTypeValue, type ProtocolParam } from '../../protocol';
import type { ConfigRecord, FieldDefinition, FieldOption, FieldType, RegistryGroup, TextSource } from './fieldTypes';

export const GROUP_KEY = '_group';

/** The protocol helpers read a configuration through the parameter record's shape. */
export const asParam = (config: ConfigRecord): ProtocolParam => config as ProtocolParam;

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Keys of a device-type subtable inside the sensor group. */
export const isDeviceTypeKey = (key: string): boolean => /^\d+$/.test(key);

/** Its own type, else "number" for bounds, "select" for options, "text" for a read-only value. */
export function inferFieldType(def: FieldDefinition): FieldType | undefined {
  if (def.type) return def.type;
  if (def.min !== undefined || def.max !== undefined) return 'number';
  if (def.options !== undefined) return 'select';
  if (def.readonly !== undefined) return 'text';
  return undefined;
}

/** A field has a type or one can be inferred; any other record is a group. */
export const isFieldEntry = (node: unknown): node is FieldDefinition => isRecord(node) && inferFieldType(node as FieldDefinition) !== undefined;

/** The entries of a group in table order, without its `_group`. */
export function entriesOf(group: RegistryGroup): Array<[string, unknown]> {
  return Object.entries(group).filter(([key]) => key !== GROUP_KEY);
}

/** The first bracketed number of a path, 0 when it has none. */
export function itemIndexOfPath(path: string | undefined): number {
  const m = /\[(\d+)\]/.exec(path ?? '');
  return m ? Number(m[1]) : 0;
}

export function resolveText(source: TextSource | undefined, config: ConfigRecord, deviceType: number): string | undefined {
  return typeof source === 'function' ? source(config, deviceType) : source;
}

export function resolveOptions(def: FieldDefinition, config: ConfigRecord, deviceType: number): readonly FieldOption[] | undefined {
  return typeof def.options === 'function' ? def.options(config, deviceType) : def.options;
}

export function resolveReadonly(def: FieldDefinition, config: ConfigRecord, deviceType: number): boolean {
  return typeof def.readonly === 'function' ? def.readonly(config, deviceType) : !!def.readonly;
}

/** A field's own description; a field that names none has the one of its label key, if any. */
export function descriptionSource(def: FieldDefinition): TextSource | undefined {
  if (def.description !== undefined) return def.description;
  return typeof def.label === 'string' ? `${def.label}_desc` : undefined;
}

export interface CommandField {
  key: string;
  def: FieldDefinition;
}

/**
 * Every entry that carries a command, depth first in table order: a device-type subtable is entered
 * only for its own type, and an entry with a command is not entered further (a sensor channel is one
 * entry). Visibility is not consulted: a hidden value still belongs to its command.
 */
export function walkCommandFields(tables: readonly RegistryGroup[], deviceType: unknown, visit: (field: CommandField) => void): void {
  const type = deviceTypeValue(deviceType);
  const walk = (group: RegistryGroup) => {
    for (const [key, node] of entriesOf(group)) {
      if (isDeviceTypeKey(key) && Number(key) !== type) continue;
      if (!isRecord(node)) continue;
      if (typeof node.instruction === 'number') visit({ key, def: node as FieldDefinition });
      else walk(node as RegistryGroup);
    }
  };
  tables.forEach(walk);
}
