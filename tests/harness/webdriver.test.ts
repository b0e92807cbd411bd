import { afterEach, describe, expect, it } from 'vitest';
import { startDisplay } from './display.ts';
import { makeHome } from './home.ts';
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
});
