import { describe, expect, it } from 'vitest';
import {
  checkGroupName,
  coerceBoolean,
  filterCommands,
  importGroupName,
  normalizeGroup,
  parseSavedGroups,
  presetGroupName,
  serializeGroupFile,
  serializeGroups,
} from './commandGroups';

const cmd = (label: string, extra: Record<string, unknown> = {}) => ({ name: 'N', label, send_hex: false, add_crlf: false, ...extra });

describe('command group normalisation', () => {
  it.each([
    [true, false, true],
    [0, true, false],
    [2, false, true],
    ['TRUE', false, true],
    [' 0 ', true, false],
    ['', true, false],
    ['yes', true, true],
    [null, true, true],
    [{}, false, false],
    [Number.NaN, true, true],
  ])('coerceBoolean(%j, default %s) is %s', (raw, fallback, expected) => {
    expect(coerceBoolean(raw, fallback)).toBe(expected);
  });

  it('reads a bare list as a group with default flags and commands in the written key order', () => {
    const g = normalizeGroup([{ label: '01 03', name: 'read', add_crlf: 1, send_hex: 'true' }, { label: 'AT' }])!;
    expect(g.dropped).toBe(0);
    expect(g.value).toEqual({
      show_datatime: false,
      show_hex: false,
      send_hex: false,
      add_crlf: false,
      data_list: [
        { name: 'read', label: '01 03', send_hex: true, add_crlf: true },
        { name: 'DATA', label: 'AT', send_hex: false, add_crlf: false },
      ],
    });
    expect(Object.keys(g.value.data_list[0])).toEqual(['name', 'label', 'send_hex', 'add_crlf']);
  });

  it('fills a partial group, lets commands inherit its modes, cuts long names and drops what cannot be sent', () => {
    const g = normalizeGroup({
      send_hex: 1,
      add_crlf: 'false',
      data_list: [
        { label: 'AA' },
        { name: 'x'.repeat(40), label: 7 },
        { name: 'long', label: 'B'.repeat(513) },
        { name: 'nolabel' },
        'not a command',
        null,
      ],
    })!;
    expect(g.dropped).toBe(4);
    expect(g.value.send_hex).toBe(true);
    expect(g.value.show_hex).toBe(false);
    expect(g.value.data_list).toEqual([
      { name: 'DATA', label: 'AA', send_hex: true, add_crlf: false },
      { name: 'x'.repeat(32), label: '7', send_hex: true, add_crlf: false },
    ]);
  });

  it.each([[null], ['text'], [42], [true]])('refuses %j as a group', (raw) => {
    expect(normalizeGroup(raw)).toBeNull();
  });

  it('counts a data_list that is not a list as dropped and keeps the group', () => {
    expect(normalizeGroup({ show_hex: true, data_list: 'AA' })).toEqual({
      value: { show_datatime: false, show_hex: true, send_hex: false, add_crlf: false, data_list: [] },
      dropped: 1,
    });
  });
});

describe('saved groups in local storage', () => {
  it.each([
    [null, 'empty'],
    ['  ', 'empty'],
    ['{broken', 'unreadable'],
    ['"text"', 'unreadable'],
  ])('%j reads as %s', (text, kind) => {
    expect(parseSavedGroups(text, 'Default Group').kind).toBe(kind);
  });

  it('turns a stored list into the default group and a map into its groups, dropping broken ones', () => {
    const list = parseSavedGroups(JSON.stringify([cmd('AA')]), 'Default Group');
    expect(list).toMatchObject({ kind: 'groups', dropped: 0, groups: { 'Default Group': { data_list: [cmd('AA')] } } });

    const map = parseSavedGroups(JSON.stringify({ A: [cmd('01')], B: { show_hex: true, data_list: [cmd('02'), 5] }, C: 'junk' }), 'D');
    if (map.kind !== 'groups') throw new Error(map.kind);
    expect(Object.keys(map.groups)).toEqual(['A', 'B']);
    expect(map.groups.B.show_hex).toBe(true);
    expect(map.groups.B.data_list).toEqual([cmd('02')]);
    expect(map.dropped).toBe(2);
  });

  it.each(['__proto__', 'constructor'])('reads back a group named %s as its own member of a plain map', (name) => {
    const groups = { A: normalizeGroup([cmd('01')])!.value, [name]: normalizeGroup([cmd('02')])!.value };
    const read = parseSavedGroups(serializeGroups(groups), 'D');
    if (read.kind !== 'groups') throw new Error(read.kind);
    expect(Object.keys(read.groups)).toEqual(['A', name]);
    expect(Object.getPrototypeOf(read.groups)).toBe(Object.prototype);
    expect(read.groups[name].data_list).toEqual([cmd('02')]);
  });
});

describe('group names', () => {
  it.each([
    ['config_instr_Lab.json', 'Lab'],
    ['config_instr_.json', null],
    ['config_instr_Lab.txt', null],
    ['other.json', null],
    ['config_instr_a.b.json', 'a.b'],
  ])('preset file %s names group %j', (file, name) => {
    expect(presetGroupName(file)).toBe(name);
  });

  it.each([
    ['/home/u/config_instr_Lab.json', 'Lab'],
    ['C:\\files\\config_instr_Lab.JSON', 'Lab'],
    ['/x/plain.json', 'plain'],
    ['noext', 'noext'],
    ['/x/config_instr_' + 'n'.repeat(40) + '.json', 'n'.repeat(32)],
  ])('import of %s proposes %s', (path, name) => {
    expect(importGroupName(path)).toBe(name);
  });

  it.each([
    ['  ', 'empty'],
    ['Lab', 'exists'],
    [' Lab ', 'exists'],
    ['toString', 'ok'],
    ['New', 'ok'],
  ])('new group %j is %s', (name, result) => {
    expect(checkGroupName(name, { Lab: normalizeGroup([])!.value })).toBe(result);
  });

  it('filters commands by data or name ignoring case, keeping their place in the group', () => {
    const list = [cmd('AT+VER', { name: 'version' }), cmd('01 03'), cmd('x', { name: 'Reboot AT' })];
    expect(filterCommands(list, 'at').map((c) => c.index)).toEqual([0, 2]);
    expect(filterCommands(list, '').map((c) => c.index)).toEqual([0, 1, 2]);
  });

  it('exports a group as two-space indented JSON', () => {
    expect(serializeGroupFile(normalizeGroup([])!.value)).toBe(
      '{\n  "show_datatime": false,\n  "show_hex": false,\n  "send_hex": false,\n  "add_crlf": false,\n  "data_list": []\n}',
    );
  });
});
