import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import * as native from './native';

let shell: FakeShell;
afterEach(() => shell?.uninstall());

describe('facade on the desktop', () => {
  beforeEach(() => {
    shell = installFakeShell({
      get_platform: () => 'linux',
      'plugin:app|name': () => 'OVTools',
      'plugin:app|version': () => '26.10.16-951',
      'plugin:path|resolve_directory': ({ directory }) => (directory === native.BaseDirectory.AppConfig ? '/home/u/.config/com.ov.ovtools' : '?'),
      'plugin:path|join': ({ paths }) => (paths as string[]).join('/'),
      'plugin:clipboard|write_text': () => null,
      'plugin:dialog|open': ({ options }) => ((options as { multiple?: boolean }).multiple ? ['/a', '/b'] : null),
      'plugin:dialog|save': () => '/tmp/out.json',
      'plugin:dialog|message': () => true,
      'plugin:fs|read_text_file': () => 'text',
      'plugin:fs|read_file': () => btoa('\xe9t\xe9'),
      'plugin:fs|read_dir': () => [{ name: 'a', isFile: true, isDirectory: false, isSymlink: false }],
      'plugin:fs|write_text_file': () => null,
      'plugin:fs|write_file': () => null,
      'plugin:log|log': () => null,
    });
  });

  // operation, its call, the shell call it must make, the answer the page gets
  const cases: Array<[string, () => Promise<unknown>, { name: string; args: Record<string, unknown> }, unknown]> = [
    ['invoke', () => native.invoke('get_platform'), { name: 'get_platform', args: {} }, 'linux'],
    ['invoke with arguments', () => native.invoke('get_platform', { a: 1 }), { name: 'get_platform', args: { a: 1 } }, 'linux'],
    ['getAppName', () => native.getAppName(), { name: 'plugin:app|name', args: {} }, 'OVTools'],
    ['getAppVersion', () => native.getAppVersion(), { name: 'plugin:app|version', args: {} }, '26.10.16-951'],
    ['getAppConfigDir', () => native.getAppConfigDir(), { name: 'plugin:path|resolve_directory', args: { directory: native.BaseDirectory.AppConfig } }, '/home/u/.config/com.ov.ovtools'],
    ['joinPath', () => native.joinPath('/a', 'b', 'c.txt'), { name: 'plugin:path|join', args: { paths: ['/a', 'b', 'c.txt'] } }, '/a/b/c.txt'],
    ['writeClipboardText', () => native.writeClipboardText('CE DE'), { name: 'plugin:clipboard|write_text', args: { text: 'CE DE' } }, undefined],
    ['openFileDialog', () => native.openFileDialog({ multiple: true, filters: [{ name: 'bin', extensions: ['bin'] }] }), { name: 'plugin:dialog|open', args: { options: { multiple: true, filters: [{ name: 'bin', extensions: ['bin'] }] } } }, ['/a', '/b']],
    ['openFileDialog cancelled', () => native.openFileDialog({}), { name: 'plugin:dialog|open', args: { options: {} } }, null],
    ['saveFileDialog', () => native.saveFileDialog({ defaultPath: 'out.json' }), { name: 'plugin:dialog|save', args: { options: { defaultPath: 'out.json' } } }, '/tmp/out.json'],
    ['readTextFile', () => native.readTextFile('/x.txt'), { name: 'plugin:fs|read_text_file', args: { path: '/x.txt', options: {} } }, 'text'],
    ['readTextFile, explicit UTF-8', () => native.readTextFile('/x.txt', { encoding: 'utf8' }), { name: 'plugin:fs|read_text_file', args: { path: '/x.txt', options: {} } }, 'text'],
    ['readTextFile, other encoding', () => native.readTextFile('/x.txt', { encoding: 'latin1' }), { name: 'plugin:fs|read_file', args: { path: '/x.txt', options: {} } }, 'été'],
    ['readDir', () => native.readDir('/d'), { name: 'plugin:fs|read_dir', args: { path: '/d', options: {} } }, [{ name: 'a', isFile: true, isDirectory: false, isSymlink: false }]],
    ['writeTextFile', () => native.writeTextFile('/y.txt', 'hi'), { name: 'plugin:fs|write_text_file', args: { path: '/y.txt', data: 'hi', options: {} } }, undefined],
    ['writeFile, byte array', () => native.writeFile('/z.bin', new Uint8Array([1, 2, 255])), { name: 'plugin:fs|write_file', args: { path: '/z.bin', data: 'AQL/', options: {} } }, undefined],
    ['writeFile, byte buffer', () => native.writeFile('/z.bin', new Uint8Array([1, 2, 255]).buffer), { name: 'plugin:fs|write_file', args: { path: '/z.bin', data: 'AQL/', options: {} } }, undefined],
    ['rawAppName', () => native.rawAppName(), { name: 'plugin:app|name', args: {} }, 'OVTools'],
    ['rawJoinPath', () => native.rawJoinPath('a', 'b'), { name: 'plugin:path|join', args: { paths: ['a', 'b'] } }, 'a/b'],
    ['rawSaveDialog', () => native.rawSaveDialog({}), { name: 'plugin:dialog|save', args: { options: {} } }, '/tmp/out.json'],
  ];

  it.each(cases)('%s goes to the shell', async (_name, run, call, answer) => {
    await expect(run()).resolves.toEqual(answer);
    expect(shell.calls).toEqual([call]);
  });

  it('rejects with the plain error text of a failing command', async () => {
    shell.on('open_log_dir_native', () => {
      throw new Error('Failed to open log directory: no handler');
    });
    await expect(native.invoke('open_log_dir_native')).rejects.toBe('Failed to open log directory: no handler');
    await expect(native.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('rejects, rather than throwing, when the page has no shell', async () => {
    shell.uninstall();
    expect(native.hasHostShell()).toBe(false);
    const p = native.getAppVersion();
    await expect(p).rejects.toThrow('window shell is not available');
  });

  // title or options given -> what reaches the shell's message dialog
  const asks: Array<[string | native.AskOptions | undefined, Record<string, unknown>]> = [
    [undefined, { message: 'Install?', buttons: 'yesNo' }],
    ['Update', { message: 'Install?', title: 'Update', buttons: 'yesNo' }],
    [{ title: 'Update', kind: 'warning' }, { message: 'Install?', title: 'Update', kind: 'warning', buttons: 'yesNo' }],
    [{ okLabel: 'Install' }, { message: 'Install?', okLabel: 'Install', cancelLabel: 'No', buttons: 'yesNo' }],
    [{ cancelLabel: 'Later' }, { message: 'Install?', okLabel: 'Yes', cancelLabel: 'Later', buttons: 'yesNo' }],
  ];
  it.each(asks)('askYesNo(%j) labels the buttons', async (second, args) => {
    await expect(native.askYesNo('Install?', second)).resolves.toBe(true);
    expect(shell.calls).toEqual([{ name: 'plugin:dialog|message', args }]);
  });

  it('delivers events to a listener until it unsubscribes', async () => {
    const seen: unknown[] = [];
    const off = await native.listen<{ connected: boolean }>('transport_status', (e) => seen.push(e.payload));
    shell.emit('transport_status', { connected: true, source: 0 });
    off();
    shell.emit('transport_status', { connected: false, source: 0 });
    expect(seen).toEqual([{ connected: true, source: 0 }]);
    expect(shell.listeners('transport_status')).toBe(0);
  });

  it('sends log records to the host log service with their level number', async () => {
    await native.writeHostLog(native.LogLevel.Warn, 'careful', 'fn@app.js:1:2');
    expect(shell.calls).toEqual([{ name: 'plugin:log|log', args: { level: 4, message: 'careful', location: 'fn@app.js:1:2' } }]);
  });
});

describe('facade in browser mode', () => {
  const callQueued = vi.fn();
  const subscribeEvent = vi.fn();

  async function browserFacade() {
    vi.resetModules();
    document.documentElement.setAttribute('data-ovtools-browser', '');
    vi.doMock('./browser', () => ({
      bootstrapData: { name: 'OVTools', version: '1.2.3', platform: 'linux', configDir: '/cfg' },
      callQueued,
      subscribeEvent,
    }));
    try {
      return await import('./native');
    } finally {
      document.documentElement.removeAttribute('data-ovtools-browser');
    }
  }

  beforeEach(() => {
    callQueued.mockReset().mockResolvedValue('answer');
    subscribeEvent.mockReset().mockResolvedValue(() => undefined);
    shell = installFakeShell({ 'plugin:app|name': () => 'desktop name' });
  });
  afterEach(() => {
    vi.doUnmock('./browser');
    vi.resetModules();
  });

  it('sends a command as a queued "native" call with an empty object for no arguments', async () => {
    const n = await browserFacade();
    await expect(n.invoke('get_platform')).resolves.toBe('answer');
    expect(callQueued).toHaveBeenCalledWith('native', { command: 'get_platform', params: {} });
    expect(shell.calls).toEqual([]);
  });

  it('answers name, version and configuration folder from the bootstrap data without a call', async () => {
    const n = await browserFacade();
    await expect(Promise.all([n.getAppName(), n.getAppVersion(), n.getAppConfigDir()])).resolves.toEqual(['OVTools', '1.2.3', '/cfg']);
    expect(callQueued).not.toHaveBeenCalled();
  });

  it('maps the file operations onto "file" and "path" calls', async () => {
    const n = await browserFacade();
    const bytes = new Uint8Array([7, 8]);
    await n.joinPath('a', 'b');
    await n.readTextFile('/p');
    await n.writeFile('/q', bytes);
    expect(callQueued.mock.calls).toEqual([
      ['path', { paths: ['a', 'b'] }],
      ['file', { action: 'readTextFile', path: '/p', options: undefined }],
      ['file', { action: 'writeFile', path: '/q', data: bytes, options: undefined }],
    ]);
  });

  it('keeps the raw forms on the shell', async () => {
    const n = await browserFacade();
    await expect(n.rawAppName()).resolves.toBe('desktop name');
    expect(callQueued).not.toHaveBeenCalled();
  });

  it('subscribes on the client event bus', async () => {
    const n = await browserFacade();
    const handler = () => undefined;
    await n.listen('transport_data', handler);
    expect(subscribeEvent).toHaveBeenCalledWith('transport_data', handler);
    expect(shell.listeners('transport_data')).toBe(0);
  });
});
