import { afterEach, describe, expect, it } from 'vitest';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from './display.ts';
import { makeHome } from './home.ts';
import { ovtoolsBinary } from './proc.ts';
import { startSession, WebDriverError } from './webdriver.ts';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

describe('webdriver', () => {
  it('opens a session on the program and runs scripts in window main', async () => {
    const display = await startDisplay();
    cleanups.push(() => display.stop());
    const home = makeHome();
    cleanups.push(() => home.remove());
    const s = await startSession({ env: { ...display.env, ...home.env } });
    cleanups.push(() => s.stop());

    expect(await s.url()).toBe('ovtools://localhost/index.html');
    expect(await s.execute('return [window.__OVTOOLS_INTERNALS__.label, arguments[0] * 2]', 21)).toEqual(['main', 42]);
    expect(await s.executeAsync('const done = arguments[1]; setTimeout(() => done(arguments[0] + "!"), 10)', 'late')).toBe('late!');
    // A script's own result may carry an "error" key without being a driver error.
    expect(await s.execute('return { error: "not mine" }')).toEqual({ error: 'not mine' });
    await expect(s.execute('throw new Error("boom")')).rejects.toBeInstanceOf(WebDriverError);
    expect(await s.invoke('get_platform')).toBe('linux');
    await expect(s.invoke('no_such_command')).rejects.toThrow('Command no_such_command not found');
  });

  it('keeps what the page wrote to local storage just before the stop, for the next start', async () => {
    const display = await startDisplay();
    cleanups.push(() => display.stop());
    const home = makeHome();
    cleanups.push(() => home.remove());
    const env = { ...display.env, ...home.env };
    for (const value of ['first', 'second']) {
      const s = await startSession({ env });
      cleanups.push(() => s.stop());
      expect(await s.execute("return localStorage.getItem('probe')")).toBe(value === 'first' ? null : 'first');
      await s.execute("localStorage.setItem('probe', arguments[0])", value);
      await s.stop({ keepData: true });
    }
    const s = await startSession({ env });
    cleanups.push(() => s.stop());
    expect(await s.execute("return localStorage.getItem('probe')")).toBe('second');
  });

  it('starts the program again when another process took its inspector port first', async () => {
    const display = await startDisplay();
    cleanups.push(() => display.stop());
    const home = makeHome();
    cleanups.push(() => home.remove());
    const dir = mkdtempSync(join(tmpdir(), 'ovtools-inspector-clash-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    // In place of the program: on its first start a listener that never answers holds the port the
    // driver named, as another process on a busy machine did, and the program then starts beside it.
    const starts = join(dir, 'starts');
    const wrapper = join(dir, 'program');
    writeFileSync(
      wrapper,
      `#!/usr/bin/python3
import os, socket, sys, time
with open(${JSON.stringify(starts)}, 'a') as f: f.write('start\\n')
if open(${JSON.stringify(starts)}).read().count('start') == 1:
    taken = socket.socket()
    taken.bind(('127.0.0.1', int(os.environ['WEBKIT_INSPECTOR_SERVER'].rsplit(':', 1)[1])))
    taken.listen()
    if os.fork() == 0:
        time.sleep(120)
        os._exit(0)
os.execv(${JSON.stringify(ovtoolsBinary())}, [${JSON.stringify(ovtoolsBinary())}] + sys.argv[1:])
`,
    );
    chmodSync(wrapper, 0o755);
    const s = await startSession({ env: { ...display.env, ...home.env }, binary: wrapper });
    cleanups.push(() => s.stop());
    expect(await s.execute('return window.__OVTOOLS_INTERNALS__.label')).toBe('main');
    expect(readFileSync(starts, 'utf8')).toBe('start\nstart\n');
  });
});
