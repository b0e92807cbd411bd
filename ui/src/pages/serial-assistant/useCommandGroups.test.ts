import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { effectScope } from 'vue';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { installKit, notifications, settle } from '@/test-support/kit';
import { t } from '@/i18n';
import { useCommandGroups } from './useCommandGroups';

const CONFIG = '/cfg';
const PRESETS = '/cfg/resources/config';
const cmd = (label: string, extra: Record<string, unknown> = {}) => ({ name: 'N', label, send_hex: false, add_crlf: false, ...extra });

let shell: FakeShell;
let files: Record<string, string>;
let presetsReadable: boolean;

function install() {
  shell = installFakeShell({
    'plugin:log|log': () => null,
    'plugin:path|resolve_directory': () => CONFIG,
    'plugin:path|join': (a) => (a.paths as string[]).join('/'),
    'plugin:fs|read_dir': (a) => {
      if (!presetsReadable || a.path !== PRESETS) throw new Error('No such file or directory');
      return Object.keys(files)
        .filter((p) => p.startsWith(`${PRESETS}/`))
        .map((p) => ({ name: p.slice(PRESETS.length + 1), isFile: true, isDirectory: false, isSymlink: false }));
    },
    'plugin:fs|read_text_file': (a) => {
      const text = files[a.path as string];
      if (text === undefined) throw new Error('No such file or directory');
      return text;
    },
    'plugin:fs|write_text_file': (a) => {
      files[a.path as string] = a.data as string;
      return null;
    },
  });
}

async function groupsOf(setup?: () => void) {
  setup?.();
  const scope = effectScope();
  const g = scope.run(() => useCommandGroups((k, p) => t(k, p ?? {})))!;
  await g.load();
  await settle();
  return g;
}

const stored = () => JSON.parse(localStorage.getItem('serial_saved_commands') ?? 'null');
const toastTexts = () => notifications().map((n) => n.textContent ?? '');

beforeEach(() => {
  installKit();
  localStorage.clear();
  files = {};
  presetsReadable = true;
  install();
});
afterEach(() => shell.uninstall());

describe('command groups on the send panel', () => {
  it('starts with the default group when nothing is stored or the stored text is broken', async () => {
    localStorage.setItem('serial_saved_commands', '{broken');
    const g = await groupsOf();
    expect(g.groupNames.value).toEqual([t('desktop.serialSendPanel.defaultGroup')]);
    // The broken text is left for the user; nothing was written over it.
    expect(localStorage.getItem('serial_saved_commands')).toBe('{broken');
  });

  it('adds presets that are not there yet, bare lists with default flags, and keeps the user copy', async () => {
    localStorage.setItem('serial_saved_commands', JSON.stringify({ Mine: [cmd('01')], Lab: [cmd('user copy')] }));
    localStorage.setItem('serial_current_group', 'Mine');
    files[`${PRESETS}/config_instr_Lab.json`] = JSON.stringify([cmd('preset')]);
    files[`${PRESETS}/config_instr_Rtu.json`] = JSON.stringify([{ label: '01 03', send_hex: true }]);
    files[`${PRESETS}/config_instr_Bad.json`] = '{not json';
    files[`${PRESETS}/notes.json`] = '[]';
    const g = await groupsOf();
    expect(g.groupNames.value).toEqual(['Mine', 'Lab', 'Rtu']);
    expect(g.currentGroup.value).toBe('Mine');
    expect(g.groups.value.Lab.data_list[0].label).toBe('user copy');
    expect(g.groups.value.Rtu).toEqual({
      show_datatime: false,
      show_hex: false,
      send_hex: false,
      add_crlf: false,
      data_list: [{ name: 'DATA', label: '01 03', send_hex: true, add_crlf: false }],
    });
    expect(Object.keys(stored())).toEqual(['Mine', 'Lab', 'Rtu']);
  });

  it('drops what cannot be made into a command, says so, and stores the repaired groups', async () => {
    localStorage.setItem('serial_saved_commands', JSON.stringify({ A: { send_hex: 'yes', data_list: [cmd('ok'), 'junk', { name: 'x' }] }, B: 42 }));
    files[`${PRESETS}/config_instr_P.json`] = JSON.stringify({ data_list: [cmd('Z'.repeat(600))] });
    const g = await groupsOf();
    expect(g.groupNames.value).toEqual(['A', 'P']);
    expect(stored().A.data_list).toEqual([cmd('ok')]);
    expect(stored().P.data_list).toEqual([]);
    const warned = toastTexts().filter((x) => x.includes(t('desktop.serialSendPanel.formatWarning')));
    expect(warned.some((x) => x.includes('serial_saved_commands'))).toBe(true);
    expect(warned.some((x) => x.includes('config_instr_P.json'))).toBe(true);
  });

  it('adds presets named like members every object has, and selects them', async () => {
    files[`${PRESETS}/config_instr_constructor.json`] = JSON.stringify([cmd('01')]);
    files[`${PRESETS}/config_instr_toString.json`] = JSON.stringify([cmd('02')]);
    const g = await groupsOf();
    expect(g.groupNames.value).toEqual([t('desktop.serialSendPanel.defaultGroup'), 'constructor', 'toString']);
    expect(g.selectGroup('toString')?.data_list).toEqual([cmd('02')]);
    expect(g.selectGroup('valueOf')).toBeNull();
  });

  it('goes on without presets when their folder cannot be read', async () => {
    presetsReadable = false;
    const g = await groupsOf();
    expect(g.groupNames.value).toHaveLength(1);
    expect(stored()).toBeNull();
  });

  it.each([
    ['', 'desktop.serialSendPanel.emptyGroupName'],
    ['Lab', 'desktop.serialSendPanel.groupExists'],
  ])('refuses the new group name %j', async (name, key) => {
    localStorage.setItem('serial_saved_commands', JSON.stringify({ Lab: [] }));
    const g = await groupsOf();
    expect(g.createGroup(name, { send_hex: true, add_crlf: false, show_hex: false, show_datatime: true })).toBe(false);
    await settle();
    expect(toastTexts().some((x) => x.includes(t(key)))).toBe(true);
    expect(g.groupNames.value).toEqual(['Lab']);
  });

  it('creates a group with the current modes, selects it, and refuses to delete the last one', async () => {
    const g = await groupsOf();
    expect(g.createGroup(' Lab ', { send_hex: true, add_crlf: true, show_hex: false, show_datatime: true })).toBe(true);
    expect(g.currentGroup.value).toBe('Lab');
    expect(localStorage.getItem('serial_current_group')).toBe('Lab');
    expect(stored().Lab).toEqual({ show_datatime: true, show_hex: false, send_hex: true, add_crlf: true, data_list: [] });
    expect(g.deleteCurrentGroup()).toBe(t('desktop.serialSendPanel.defaultGroup'));
    expect(g.deleteCurrentGroup()).toBeNull();
    await settle();
    expect(toastTexts().some((x) => x.includes(t('desktop.serialSendPanel.keepOneGroup')))).toBe(true);
  });

  it('refuses a hex command with a letter that is no hex digit, and keeps a good one', async () => {
    const g = await groupsOf();
    expect(g.validateData('01 0G', true)).toBe(false);
    expect(g.validateData('01 0', true)).toBe(false);
    expect(g.validateData('   ', true)).toBe(false);
    expect(g.validateData('any text', false)).toBe(true);
    await settle();
    expect(toastTexts().some((x) => x.includes(t('desktop.serialSendPanel.invalidHex')))).toBe(true);
    expect(g.saveCommand(null, { name: '', label: '01 03', send_hex: true, add_crlf: false })).toBe(true);
    expect(g.saveCommand(0, { name: 'read', label: '01 04', send_hex: true, add_crlf: true })).toBe(true);
    expect(g.current.value!.data_list).toEqual([{ name: 'read', label: '01 04', send_hex: true, add_crlf: true }]);
    g.deleteCommand(0);
    expect(stored()[g.currentGroup.value].data_list).toEqual([]);
  });

  it('follows the terminal modes in the selected group and filters its commands', async () => {
    localStorage.setItem('serial_saved_commands', JSON.stringify({ A: [cmd('AT+VER', { name: 'ver' }), cmd('01 03')] }));
    const g = await groupsOf();
    g.followModes({ send_hex: true });
    expect(stored().A.send_hex).toBe(true);
    g.setSearch('at');
    expect(g.shownCommands.value.map((c) => c.command.label)).toEqual(['AT+VER']);
    expect(localStorage.getItem('serial_search_input')).toBe('at');
  });

  it('imports a picked file under its name without the prefix, and refuses a name that exists', async () => {
    localStorage.setItem('serial_saved_commands', JSON.stringify({ Lab: [] }));
    files['/home/u/config_instr_Lab.json'] = JSON.stringify({ show_hex: true, data_list: [cmd('AA')] });
    shell.on('plugin:dialog|open', () => '/home/u/config_instr_Lab.json');
    const g = await groupsOf();
    const read = await g.readImport();
    expect(read?.name).toBe('Lab');
    expect(g.finishImport(read!.name, read!.group, read!.dropped)).toBe(false);
    expect(g.finishImport('Lab 2', read!.group, read!.dropped)).toBe(true);
    expect(g.currentGroup.value).toBe('Lab 2');
    expect(stored()['Lab 2'].show_hex).toBe(true);
  });

  it.each([
    ['{"x": 1}', 'desktop.serialSendPanel.formatWarning', true],
    ['not json', 'common.failed', false],
    ['"text"', 'common.failed', false],
  ])('an imported file holding %s shows %s', async (text, key, imported) => {
    files['/f.json'] = text;
    shell.on('plugin:dialog|open', () => '/f.json');
    const g = await groupsOf();
    const read = await g.readImport();
    await settle();
    expect(read !== null).toBe(imported);
    expect(toastTexts().some((x) => x.includes(t(key)))).toBe(true);
  });

  it('exports the selected group as indented JSON under its file name', async () => {
    let proposed = '';
    shell.on('plugin:dialog|save', (a) => {
      proposed = (a.options as { defaultPath: string }).defaultPath;
      return '/out/g.json';
    });
    const g = await groupsOf();
    await g.exportCurrent();
    expect(proposed).toBe(`config_instr_${t('desktop.serialSendPanel.defaultGroup')}.json`);
    expect(files['/out/g.json']).toBe(JSON.stringify(g.current.value, null, 2));
  });
});
