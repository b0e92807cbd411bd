import { describe, expect, it } from 'vitest';
import { COMMANDS } from '../../protocol/generated/commands';
import { BRIDGE_ERRORS, browserNativeCommands, browserPathCommands, checkBrowserFilePath, mergeStrict } from './rules';

const CHANGED = BRIDGE_ERRORS.configChanged;

describe('the browser allow-lists', () => {
  it('take the relay of every command from the command table, and only commands it has', () => {
    for (const [name, c] of Object.entries(COMMANDS)) {
      expect([browserNativeCommands.has(name), browserPathCommands.has(name)]).toEqual([c.browser === 'relay', c.browser === 'path']);
    }
    expect([...browserNativeCommands, ...browserPathCommands].filter((n) => !(n in COMMANDS))).toEqual([]);
  });

  it('keep the window, the browser service, Bluetooth, the streaming scan and the gateway console on the desktop', () => {
    const desktopOnly = Object.keys(COMMANDS).filter(
      (n) => /^(window_|complete_browser|start_browser|stop_browser|browser_service)|bluetooth|^scan_serial|^gateway_address/.test(n),
    );
    expect(desktopOnly.length).toBeGreaterThan(15);
    expect(desktopOnly.filter((n) => browserNativeCommands.has(n) || browserPathCommands.has(n))).toEqual([]);
    expect([...browserPathCommands].sort()).toEqual(['parse_ota_v1_file', 'read_ota_package_bytes']);
  });
});

describe('mergeStrict', () => {
  it.each([
    ['the browser changed nothing: the desktop value stands', { a: 1 }, { a: 1 }, { a: 2, b: 3 }, { a: 2, b: 3 }],
    ['changes on different fields are both kept', { lorawan: { a: 9, b: 1 } }, { lorawan: { a: 1, b: 1 } }, { lorawan: { a: 1, b: 5 }, x: 1 }, { lorawan: { a: 9, b: 5 }, x: 1 }],
    ['a list extended by the browser', { l: [1, 2, 3] }, { l: [1, 2] }, { l: [1, 2] }, { l: [1, 2, 3] }],
    ['a list cut by the browser', { l: [1] }, { l: [1, 2] }, { l: [1, 2] }, { l: [1] }],
    ['a scalar changed by the browser only', 5, 1, 1, 5],
  ])('%s', (_name, edited, baseline, current, expected) => {
    expect(mergeStrict(edited, baseline, current)).toEqual(expected);
  });

  it.each([
    ['the same field changed on both sides', { a: 9 }, { a: 1 }, { a: 2 }, CHANGED],
    ['a list length changed on both sides', { l: [1, 2, 3] }, { l: [1, 2] }, { l: [1] }, CHANGED],
    ['any change of the collection plan on both sides', { dtu_round: { n: 2, m: 1 } }, { dtu_round: { n: 1, m: 1 } }, { dtu_round: { n: 1, m: 7 } }, CHANGED],
    ['shapes that differ and a desktop change', { a: 1 }, [1], 'x', CHANGED],
    ['a "__proto__" key', JSON.parse('{"__proto__":{"a":1}}'), {}, {}, BRIDGE_ERRORS.invalidConfigKey],
    ['a "constructor" key', { constructor: 1 }, {}, {}, BRIDGE_ERRORS.invalidConfigKey],
  ])('refuses %s', (_name, edited, baseline, current, message) => {
    expect(() => mergeStrict(edited, baseline, current)).toThrow(message);
  });

  it('leaves its inputs untouched', () => {
    const current = { a: 1, l: [1] };
    mergeStrict({ a: 1, l: [1, 2] }, { a: 1, l: [1] }, current);
    expect(current).toEqual({ a: 1, l: [1] });
  });
});

describe('checkBrowserFilePath', () => {
  const ctx = { resourcesDir: '/cfg/resources', pickedPaths: new Set(['/home/u/picked.json', '/home/u/../x.json']) };
  it.each([
    ['a picked path, read', '/home/u/picked.json', false, null],
    ['a picked path, write', '/home/u/picked.json', true, null],
    ['under the resources folder, read', '/cfg/resources/config/a.json', false, null],
    ['the resources folder itself, read', '/cfg/resources', false, null],
    ['under the resources folder, write', '/cfg/resources/config/a.json', true, BRIDGE_ERRORS.pickFirst],
    ['a folder that only begins like resources', '/cfg/resources-old/a', false, BRIDGE_ERRORS.pickFirst],
    ['any other path', '/etc/passwd', false, BRIDGE_ERRORS.pickFirst],
    ['a ".." part, even picked', '/home/u/../x.json', false, BRIDGE_ERRORS.invalidFilePath],
    ['a ".." part behind a backslash', '/cfg/resources\\..\\..\\secret', false, BRIDGE_ERRORS.invalidFilePath],
    ['not a text', 42, false, BRIDGE_ERRORS.invalidFilePath],
  ])('%s', (_name, path, write, error) => {
    if (error) expect(() => checkBrowserFilePath(path, write, ctx)).toThrow(error);
    else expect(checkBrowserFilePath(path, write, ctx)).toBe(path);
  });
});
