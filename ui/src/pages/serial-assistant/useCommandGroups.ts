// The send panel's saved command groups: read from local storage, topped up with the preset files
// the host copies into the configuration folder, changed by the panel and written back on every
// change. Toasts tell the user what was refused or left out; nothing here touches the link.
import { computed, ref } from 'vue';
import { getAppConfigDir, joinPath, openFileDialog, readDir, readTextFile, saveFileDialog, writeTextFile } from '@/platform/native';
import { errorText } from '@/stores/serialStore';
import { INVALID_HEX_MESSAGE_KEY, normalizeHexInput } from '@/utils/hex';
import { logger } from '@/host-utils/logger';
import { notify } from '@/host-utils/notify';
import { storageKeys } from '@/utils/storage-keys';
import {
  DEFAULT_COMMAND_NAME,
  checkGroupName,
  emptyGroup,
  exportFileName,
  filterCommands,
  importGroupName,
  looksLikeGroup,
  normalizeCommand,
  normalizeGroup,
  parseSavedGroups,
  presetGroupName,
  serializeGroupFile,
  serializeGroups,
  type GroupMap,
  type SerialCfg,
  type SerialSend,
} from './commandGroups';

type Lookup = (key: string, params?: Record<string, unknown>) => string;

export interface GroupModes {
  send_hex: boolean;
  add_crlf: boolean;
  show_hex: boolean;
  show_datatime: boolean;
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    logger.warn('Failed to save serial commands:', e);
  }
}

export function useCommandGroups(t: Lookup) {
  const defaultName = t('desktop.serialSendPanel.defaultGroup');
  const groups = ref<GroupMap>({ [defaultName]: emptyGroup() });
  const currentGroup = ref(defaultName);
  const search = ref(storageGet(storageKeys.SERIAL_SEARCH_INPUT) ?? '');

  const groupNames = computed(() => Object.keys(groups.value));
  const current = computed<SerialCfg | null>(() => groups.value[currentGroup.value] ?? null);
  const shownCommands = computed(() => filterCommands(current.value?.data_list ?? [], search.value));

  const formatWarning = (what: string) => notify.warning(`${t('desktop.serialSendPanel.formatWarning')}: ${what}`, 3000);

  function persist() {
    storageSet(storageKeys.SERIAL_SAVED_COMMANDS, serializeGroups(groups.value));
  }

  function setSearch(text: string) {
    search.value = text;
    storageSet(storageKeys.SERIAL_SEARCH_INPUT, text);
  }

  // ---- loading ----

  function loadSaved() {
    const read = parseSavedGroups(storageGet(storageKeys.SERIAL_SAVED_COMMANDS), defaultName);
    if (read.kind === 'unreadable') {
      logger.error('Failed to parse saved serial commands:', read.error);
      return;
    }
    if (read.kind === 'empty' || Object.keys(read.groups).length === 0) return;
    groups.value = read.groups;
    const stored = storageGet(storageKeys.SERIAL_CURRENT_GROUP);
    if (stored !== null && Object.hasOwn(read.groups, stored)) currentGroup.value = stored;
    else if (!Object.hasOwn(read.groups, currentGroup.value)) currentGroup.value = Object.keys(read.groups)[0];
    if (read.dropped > 0) {
      // Keep the repaired form, so the damaged part does not come back on every start.
      formatWarning(storageKeys.SERIAL_SAVED_COMMANDS);
      persist();
    }
  }

  async function loadPresets() {
    try {
      let entries;
      let folder: string;
      try {
        folder = await joinPath(await getAppConfigDir(), 'resources', 'config');
        entries = await readDir(folder);
      } catch {
        logger.info('Presets directory not found or not accessible yet, skipping...');
        return;
      }
      let added = false;
      for (const entry of entries) {
        if (!entry.isFile && entry.isDirectory) continue;
        const name = presetGroupName(entry.name);
        // Own names only: a preset called "constructor" or "toString" is no group yet.
        if (name === null || Object.hasOwn(groups.value, name)) continue;
        let raw: unknown;
        try {
          raw = JSON.parse(await readTextFile(await joinPath(folder, entry.name)));
        } catch (e) {
          logger.warn(`Failed to parse ${entry.name}`, e);
          continue;
        }
        const group = normalizeGroup(raw);
        if (!group) {
          formatWarning(entry.name);
          continue;
        }
        if (group.dropped > 0) formatWarning(entry.name);
        groups.value = { ...groups.value, [name]: group.value };
        added = true;
      }
      if (added) persist();
    } catch (e) {
      logger.error('Failed to load system presets:', e);
    }
  }

  async function load() {
    loadSaved();
    await loadPresets();
  }

  // ---- groups ----

  function selectGroup(name: string): SerialCfg | null {
    if (!Object.hasOwn(groups.value, name)) return null;
    currentGroup.value = name;
    storageSet(storageKeys.SERIAL_CURRENT_GROUP, name);
    return groups.value[name];
  }

  // The send mode and line end of the selected group follow the terminal's.
  function followModes(modes: Partial<Pick<SerialCfg, 'send_hex' | 'add_crlf'>>) {
    const g = current.value;
    if (!g) return;
    const send_hex = modes.send_hex ?? g.send_hex;
    const add_crlf = modes.add_crlf ?? g.add_crlf;
    if (send_hex === g.send_hex && add_crlf === g.add_crlf) return;
    groups.value = { ...groups.value, [currentGroup.value]: { ...g, send_hex, add_crlf } };
    persist();
  }

  function nameProblem(name: string): string | null {
    const check = checkGroupName(name, groups.value);
    if (check === 'empty') return t('desktop.serialSendPanel.emptyGroupName');
    if (check === 'exists') return t('desktop.serialSendPanel.groupExists');
    return null;
  }

  function createGroup(name: string, modes: GroupModes): boolean {
    const problem = nameProblem(name);
    if (problem) {
      notify.warning(problem);
      return false;
    }
    const trimmed = name.trim();
    groups.value = { ...groups.value, [trimmed]: emptyGroup(modes) };
    persist();
    selectGroup(trimmed);
    notify.success(t('desktop.serialSendPanel.groupCreated'));
    return true;
  }

  function deleteCurrentGroup(): string | null {
    const names = groupNames.value;
    if (names.length <= 1) {
      notify.warning(t('desktop.serialSendPanel.keepOneGroup'));
      return null;
    }
    const next = { ...groups.value };
    delete next[currentGroup.value];
    groups.value = next;
    persist();
    const first = Object.keys(next)[0];
    selectGroup(first);
    notify.success(t('desktop.serialSendPanel.groupDeleted'));
    return first;
  }

  // ---- commands ----

  // Hex commands must hold whole bytes; the rule and the message are the store's.
  function validateData(label: string, sendHex: boolean): boolean {
    if (!sendHex) return true;
    if (!label.trim()) {
      notify.warning(t('desktop.serialSendPanel.emptyData'));
      return false;
    }
    if (normalizeHexInput(label) === null) {
      notify.warning(t(INVALID_HEX_MESSAGE_KEY));
      return false;
    }
    return true;
  }

  // Adds (index null) or replaces a command of the selected group, making the group if needed.
  function saveCommand(index: number | null, draft: SerialSend): boolean {
    const command = normalizeCommand({ ...draft, name: draft.name.trim() || DEFAULT_COMMAND_NAME }, draft);
    if (!command) return false;
    const name = currentGroup.value;
    const g = groups.value[name] ?? emptyGroup();
    const list = g.data_list.slice();
    if (index === null || index < 0 || index >= list.length) list.push(command);
    else list[index] = command;
    groups.value = { ...groups.value, [name]: { ...g, data_list: list } };
    persist();
    notify.success(t(index === null ? 'desktop.serialSendPanel.addSuccess' : 'desktop.serialSendPanel.editSuccess'));
    return true;
  }

  function deleteCommand(index: number) {
    const g = current.value;
    if (!g || index < 0 || index >= g.data_list.length) return;
    const list = g.data_list.slice();
    list.splice(index, 1);
    groups.value = { ...groups.value, [currentGroup.value]: { ...g, data_list: list } };
    persist();
    notify.success(t('desktop.serialSendPanel.deleteSuccess'));
  }

  // ---- files ----

  async function exportCurrent() {
    const g = current.value;
    if (!g) return;
    try {
      const path = await saveFileDialog({ filters: [{ name: 'JSON', extensions: ['json'] }], defaultPath: exportFileName(currentGroup.value) });
      if (!path) return;
      await writeTextFile(path, serializeGroupFile(g));
      notify.success(t('common.success'));
    } catch (e) {
      notify.error(`${t('common.failed')}: ${errorText(e)}`, 3000);
    }
  }

  // Reads a group file the user picks; the caller confirms the name with `finishImport`.
  async function readImport(): Promise<{ name: string; group: SerialCfg; dropped: number } | null> {
    try {
      const picked = await openFileDialog({ multiple: false, filters: [{ name: 'JSON', extensions: ['json'] }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return null;
      const raw: unknown = JSON.parse(await readTextFile(path));
      if (!looksLikeGroup(raw)) notify.warning(t('desktop.serialSendPanel.formatWarning'), 3000);
      const group = normalizeGroup(raw);
      if (!group) throw new Error('the file holds no command group');
      return { name: importGroupName(path), group: group.value, dropped: group.dropped };
    } catch (e) {
      notify.error(`${t('common.failed')}: ${errorText(e)}`, 3000);
      return null;
    }
  }

  function finishImport(name: string, group: SerialCfg, dropped: number): boolean {
    const problem = nameProblem(name);
    if (problem) {
      notify.warning(problem);
      return false;
    }
    const trimmed = name.trim();
    groups.value = { ...groups.value, [trimmed]: group };
    persist();
    selectGroup(trimmed);
    if (dropped > 0) formatWarning(trimmed);
    else notify.success(t('common.success'));
    return true;
  }

  return {
    groups,
    currentGroup,
    groupNames,
    current,
    search,
    shownCommands,
    setSearch,
    load,
    selectGroup,
    followModes,
    createGroup,
    deleteCurrentGroup,
    validateData,
    saveCommand,
    deleteCommand,
    exportCurrent,
    readImport,
    finishImport,
  };
}
