// The installed program as a desktop starts it: the build installed under a scratch prefix, the
// menu entry's command run from there, and the window class by which a dock puts the window
// under the entry's icon.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { ovtoolsBinary, start, waitFor, type Child } from '../harness/proc.ts';

const id = 'com.ov.ovtools';
let display: Display;
let prefix: string;
let home: Home;
let program: Child | undefined;

beforeAll(async () => {
  display = await startDisplay();
  prefix = mkdtempSync(join(tmpdir(), 'ovtools-prefix-'));
  execFileSync('cmake', ['--install', dirname(ovtoolsBinary()), '--strip', '--prefix', prefix], { stdio: 'ignore' });
  home = makeHome();
});
afterAll(async () => {
  await program?.stop();
  home?.remove();
  if (prefix) rmSync(prefix, { recursive: true, force: true });
  await display?.stop();
});

// The keys of the entry's [Desktop Entry] group.
function desktopEntry(text: string): Map<string, string> {
  const keys = new Map<string, string>();
  let group = '';
  for (const line of text.split('\n')) {
    const header = /^\[(.+)\]$/.exec(line);
    if (header) group = header[1]!;
    else if (group === 'Desktop Entry' && /^[A-Za-z0-9-]+=/.test(line)) keys.set(line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1));
  }
  return keys;
}

const x = (cmd: string, args: string[]) => execFileSync(cmd, args, { env: display.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();

function windowsOf(pid: number): string[] {
  try {
    return x('xdotool', ['search', '--pid', String(pid)]).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

// WM_CLASS(STRING) = "instance", "class"
const wmClass = (window: string) => [...x('xprop', ['-id', window, 'WM_CLASS']).matchAll(/"([^"]*)"/g)].map((m) => m[1]);

it('starts from its menu entry with the window class the entry names, under the installed icon', async () => {
  const entry = desktopEntry(readFileSync(join(prefix, 'share', 'applications', `${id}.desktop`), 'utf8'));
  expect([entry.get('Icon'), entry.get('StartupWMClass')]).toEqual([id, id]);
  for (const size of [16, 32, 48, 256]) expect(existsSync(join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${id}.png`))).toBe(true);

  const [command, ...args] = entry.get('Exec')!.split(' ');
  program = start(command!, args, { env: { ...display.env, ...home.env, PATH: `${join(prefix, 'bin')}:${process.env.PATH}` } });
  const pid = program.proc.pid!;
  expect(realpathSync(`/proc/${pid}/exe`)).toBe(realpathSync(join(prefix, 'bin', 'ovtools')));

  const shown = await waitFor(
    () => windowsOf(pid).find((w) => /Map State: IsViewable/.test(x('xwininfo', ['-id', w]))),
    'a window of the installed program on screen',
    30_000,
  );
  expect(wmClass(shown)).toEqual(['ovtools', entry.get('StartupWMClass')]);
  // Every window of the program, the hidden ones and GDK's client leader too.
  expect(new Set(windowsOf(pid).map((w) => wmClass(w)[1]))).toEqual(new Set([id]));
});
