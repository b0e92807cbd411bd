// Saved command groups of the serial terminal: the records kept in local storage and in
// "config_instr_<group>.json" files, and the rules that turn whatever such a file holds into a full
// group. Every reader goes through `normalizeGroup`, so a hand-edited or damaged file can cost some
// commands but never leaves a half-formed group behind for the send panel to trip over.
import type { SerialCfg, SerialSend } from '../../../protocol/generated/recordTypes';

export type { SerialCfg, SerialSend };

export type GroupMap = Record<string, SerialCfg>;

export const MAX_COMMAND_NAME = 32;
export const MAX_COMMAND_LABEL = 512;
export const MAX_GROUP_NAME = 32;
export const DEFAULT_COMMAND_NAME = 'DATA';
export const PRESET_PREFIX = 'config_instr_';
export const PRESET_SUFFIX = '.json';

export interface Normalized<T> {
  value: T;
  // Parts that could not be made into a command (or a group) and were left out.
  dropped: number;
}

// Booleans as hand-written files spell them; anything else keeps the default.
export function coerceBoolean(raw: unknown, fallback: boolean): boolean {
  if (typeof raw === 'boolean') return raw;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw !== 0 : fallback;
  if (typeof raw === 'string') {
    const t = raw.trim().toLowerCase();
    if (t === 'true' || t === '1') return true;
    if (t === 'false' || t === '0' || t === '') return false;
  }
  return fallback;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const asText = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null);

// A command in the key order the page writes. Its data is what gets sent, so a label that is not
// text or is longer than the input accepts is refused rather than cut short; the name is only a
// caption and is cut to its limit.
export function normalizeCommand(raw: unknown, defaults: { send_hex: boolean; add_crlf: boolean }): SerialSend | null {
  if (!isRecord(raw)) return null;
  const label = asText(raw.label);
  if (label === null || label.length > MAX_COMMAND_LABEL) return null;
  const name = (asText(raw.name) ?? '').slice(0, MAX_COMMAND_NAME);
  return {
    name: name || DEFAULT_COMMAND_NAME,
    label,
    send_hex: coerceBoolean(raw.send_hex, defaults.send_hex),
    add_crlf: coerceBoolean(raw.add_crlf, defaults.add_crlf),
  };
}

// A group from a `SerialCfg` object or a bare list of commands; null when it is neither.
export function normalizeGroup(raw: unknown): Normalized<SerialCfg> | null {
  if (!Array.isArray(raw) && !isRecord(raw)) return null;
  const source = Array.isArray(raw) ? { data_list: raw } : raw;
  const group: SerialCfg = {
    show_datatime: coerceBoolean(source.show_datatime, false),
    show_hex: coerceBoolean(source.show_hex, false),
    send_hex: coerceBoolean(source.send_hex, false),
    add_crlf: coerceBoolean(source.add_crlf, false),
    data_list: [],
  };
  let dropped = 0;
  const list = source.data_list;
  if (Array.isArray(list)) {
    for (const item of list) {
      const command = normalizeCommand(item, group);
      if (command) group.data_list.push(command);
      else dropped++;
    }
  } else if (list !== undefined && list !== null) {
    dropped++;
  }
  return { value: group, dropped };
}

export function emptyGroup(modes: Partial<Omit<SerialCfg, 'data_list'>> = {}): SerialCfg {
  return {
    show_datatime: modes.show_datatime ?? false,
    show_hex: modes.show_hex ?? false,
    send_hex: modes.send_hex ?? false,
    add_crlf: modes.add_crlf ?? false,
    data_list: [],
  };
}

export type SavedGroupsRead =
  | { kind: 'empty' }
  | { kind: 'unreadable'; error: unknown }
  | { kind: 'groups'; groups: GroupMap; dropped: number };

// The stored map: a bare list is the single default group, an object maps names to groups.
export function parseSavedGroups(text: string | null, defaultName: string): SavedGroupsRead {
  if (text === null || text.trim() === '') return { kind: 'empty' };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (error) {
    return { kind: 'unreadable', error };
  }
  if (Array.isArray(raw)) {
    const g = normalizeGroup(raw)!;
    return { kind: 'groups', groups: { [defaultName]: g.value }, dropped: g.dropped };
  }
  if (!isRecord(raw)) return { kind: 'unreadable', error: new Error('not a group map') };
  const entries: Array<[string, SerialCfg]> = [];
  let dropped = 0;
  for (const [name, value] of Object.entries(raw)) {
    const g = normalizeGroup(value);
    if (!g || name === '') {
      dropped++;
      continue;
    }
    entries.push([name, g.value]);
    dropped += g.dropped;
  }
  // Own members whatever the name: assigning a group named "__proto__" would set the map's prototype.
  return { kind: 'groups', groups: Object.fromEntries(entries), dropped };
}

// Group name of a preset file, or null when the file is not one.
export function presetGroupName(fileName: string): string | null {
  if (!fileName.startsWith(PRESET_PREFIX) || !fileName.endsWith(PRESET_SUFFIX)) return null;
  const name = fileName.slice(PRESET_PREFIX.length, fileName.length - PRESET_SUFFIX.length);
  return name === '' ? null : name;
}

// Proposed name for an imported file: its base name without ".json" and a leading "config_instr_".
export function importGroupName(path: string): string {
  let name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  if (name.toLowerCase().endsWith(PRESET_SUFFIX)) name = name.slice(0, -PRESET_SUFFIX.length);
  if (name.startsWith(PRESET_PREFIX)) name = name.slice(PRESET_PREFIX.length);
  return name.slice(0, MAX_GROUP_NAME);
}

export function exportFileName(group: string): string {
  return `${PRESET_PREFIX}${group}${PRESET_SUFFIX}`;
}

// An object that names none of the group fields is probably some other JSON file.
export function looksLikeGroup(raw: unknown): boolean {
  return !isRecord(raw) || 'data_list' in raw || 'show_hex' in raw;
}

export type GroupNameCheck = 'ok' | 'empty' | 'exists';

export function checkGroupName(name: string, groups: GroupMap): GroupNameCheck {
  const t = name.trim();
  if (!t) return 'empty';
  return Object.prototype.hasOwnProperty.call(groups, t) ? 'exists' : 'ok';
}

// The commands whose data or name holds the search text, ignoring case, with their place in the
// group (edits and deletes address the group's list, not the filtered one).
export function filterCommands(list: SerialSend[], search: string): Array<{ command: SerialSend; index: number }> {
  const q = search.trim().toLowerCase();
  const all = list.map((command, index) => ({ command, index }));
  if (!q) return all;
  return all.filter(({ command: c }) => c.label.toLowerCase().includes(q) || c.name.toLowerCase().includes(q));
}

export function serializeGroups(groups: GroupMap): string {
  return JSON.stringify(groups);
}

export function serializeGroupFile(group: SerialCfg): string {
  return JSON.stringify(group, null, 2);
}
