// The shapes of the configuration field registry: one field definition per configurable value, and
// the groups that arrange them. The registry tables, the form and the change collector share them.

import type { FieldOption, SaveItem } from '../../protocol';
import type { VisibilityRule } from '@/utils/visibility';

export type { FieldOption, SaveItem, VisibilityRule };

/** A device configuration as the registry reads it: a `ProtocolParam` or any record of that shape. */
export type ConfigRecord = object;

/** A value the registry computes from the configuration and the device type. */
export type ConfigFn<T> = (config: ConfigRecord, deviceType: number) => T;

/** A message key or a literal text ("PM10"), or a function giving one. */
export type TextSource = string | ConfigFn<string>;

export type FieldType = 'number' | 'select' | 'toggle' | 'switch' | 'hex' | 'text' | 'card' | 'custom';

export type TabGroup = 'overview' | 'app' | 'ext';

export interface FieldDefinition {
  label?: TextSource;
  /** Message key of the help text; an empty text means none. */
  description?: TextSource;
  icon?: string;
  type?: FieldType;
  cardType?: 'script-editor';
  /** Bytes of a hex value, the UTF-8 byte limit of a text, the byte budget of a script payload, the byte width of a number. */
  size?: number;
  unit?: string;
  min?: number;
  max?: number;
  /** The path of a value this one may not exceed: the device would cut it to that value. */
  atMostPath?: string;
  prefix?: ConfigFn<string>;
  options?: readonly FieldOption[] | ConfigFn<readonly FieldOption[]>;
  /** The command code that writes the value; none for values that are only shown. */
  instruction?: number;
  dataPath?: string;
  /** What the editor binds to when it is more than the value itself (a script card edits its whole slot). */
  bindPath?: string;
  readonly?: boolean | ConfigFn<boolean>;
  hidden?: VisibilityRule;
  /** The device types the value belongs to (export and import choose their paths by it). */
  deviceTypes?: readonly number[];
  /** What the value is taken as where a record lacks it (the comparison forms read it). */
  defaultValue?: unknown;
  /** Key material: its form rows are marked so that recordings can mask them. */
  sensitive?: 'secret';
  customViewPath?: string;
}

export interface GroupMeta {
  label?: TextSource;
  description?: TextSource;
  icon?: string;
  collapsible?: boolean;
  defaultCollapsed?: boolean;
  tabGroup?: TabGroup;
  hidden?: VisibilityRule;
}

/**
 * A group: its presentation under `_group` and its entries (fields or nested groups) in order. A
 * sensor channel is a group that also carries a label, unit, command and path of its own, so entries
 * are typed loosely and the walkers check what they meet.
 */
export interface RegistryGroup {
  _group?: GroupMeta;
  [key: string]: unknown;
}

export type RegistryNode = FieldDefinition | RegistryGroup;

export type RegistryTable = Readonly<Record<string, RegistryGroup>>;

/** Identity helpers that give the table literals their types (entries of a group are loosely typed). */
export const field = (def: FieldDefinition): FieldDefinition => def;
export const group = (g: RegistryGroup): RegistryGroup => g;
