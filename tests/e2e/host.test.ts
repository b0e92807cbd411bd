// The application host end to end: log records and the resources copy of a fresh start, the
// splash hand-over, and the safe-bound start.
import { afterEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { ovtoolsBinary, waitFor } from '../harness/proc.ts';

const binary = ovtoolsBinary();
const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

// A private installation (the executable with a bundled "resources" folder beside it) and a fresh
// home with its own XDG directories.
function makeInstall() {
  const root = mkdtempSync(join(tmpdir(), 'ovtools-host-'));
  cleanups.push(() => rmSync(root, { recursive: true, force: true }));
  const appDir = join(root, 'app');
  const source = join(appDir, 'resources', 'resources');
  mkdirSync(join(source, 'config'), { recursive: true });
  copyFileSync(binary, join(appDir, 'ovtools'));
  chmodSync(join(appDir, 'ovtools'), 0o755);
  writeFileSync(join(source, 'config', 'config_instr_sample.json'), '[]\n');
  const home = join(root, 'home');
  mkdirSync(home);
  const xdg = { XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CACHE_HOME: join(home, '.cache') };
  return {
    binary: join(appDir, 'ovtools'),
    source,
    configDir: join(xdg.XDG_CONFIG_HOME, 'com.ov.ovtools'),
    logDir: join(xdg.XDG_DATA_HOME, 'com.ov.ovtools', 'logs'),
    env: (d: Display) => ({ ...d.env, HOME: home, ...xdg }),
  };
}
type Install = ReturnType<typeof makeInstall>;

async function display(): Promise<Display> {
  const d = await startDisplay();
  cleanups.push(() => d.stop());
  return d;
}

async function start(install: Install, d: Display, args: string[] = []): Promise<Session> {
  const s = await startSession({ env: install.env(d), binary: install.binary, args });
  cleanups.push(() => s.stop());
  return s;
}

function readLog(install: Install): string {
  if (!existsSync(install.logDir)) return '';
  return readdirSync(install.logDir)
    .filter((f) => f.endsWith('.log'))
    .sort()
    .map((f) => readFileSync(join(install.logDir, f), 'utf8'))
    .join('');
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const line = (level: string, target: string, message: string) =>
  new RegExp(`^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[${level}\\]\\[${escape(target)}\\] ${escape(message)}$`, 'gm');
const count = (text: string, re: RegExp) => (text.match(re) ?? []).length;

function visibleWindowNames(d: Display): string[] {
  let ids: string[];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env: d.env }).toString().trim().split('\n');
  } catch {
    return [];
  }
  return ids.flatMap((id) => {
    try {
      return [execFileSync('xdotool', ['getwindowname', id], { env: d.env }).toString().trim()];
    } catch {
      return [];
    }
  });
}

const mainShownSplashGone = (d: Display) => {
  const names = visibleWindowNames(d);
  return names.includes('OVTools') && !names.includes('waiting_window');
};

const safeBoundArgs = (path: string) => [
  '--rovaline-safe-serial-v1',
  '--rovaline-serial-path', path,
  '--rovaline-serial-baud', '+0115200',
  '--rovaline-serial-data-bits', '8',
  '--rovaline-serial-stop-bits', '1',
  '--rovaline-serial-parity', 'EVEN',
  '--rovaline-serial-flow-control', 'none',
];

describe('application host', () => {
  it('writes its records and copies the resources on a fresh start; a second start appends and skips the copy', async () => {
    const install = makeInstall();
    const d = await display();
    const target = join(install.configDir, 'resources');
    const created = line('INFO', 'app_lib::desktop', `Created config directory: ${install.configDir}`);
    const copying = line(
      'INFO',
      'app_lib::desktop',
      `Resources directory not found! Copying full resources folder from ${JSON.stringify(install.source)} to ${JSON.stringify(target)}`,
    );
    const skipping = line('INFO', 'app_lib::desktop', `Resources directory already exists at ${JSON.stringify(target)}, skipping copy.`);

    const first = await start(install, d);
    await waitFor(() => count(readLog(install), copying) === 1, 'the copy record');
    expect(readFileSync(join(target, 'config', 'config_instr_sample.json'), 'utf8')).toBe('[]\n');
    expect(count(readLog(install), created)).toBe(1);
    expect(readdirSync(install.configDir).filter((f) => f.startsWith('.resources'))).toEqual([]);
    await first.stop();

    writeFileSync(join(target, 'config', 'config_instr_sample.json'), '["edited"]\n');
    const before = readLog(install);
    await start(install, d);
    await waitFor(() => count(readLog(install), skipping) === 1, 'the skip record');
    const after = readLog(install);
    expect(after.startsWith(before)).toBe(true);
    expect(readdirSync(install.logDir).filter((f) => /^\d{4}-\d\d-\d\d\.log$/.test(f))).toHaveLength(1);
    expect(count(after, created)).toBe(1);
    expect(readFileSync(join(target, 'config', 'config_instr_sample.json'), 'utf8')).toBe('["edited"]\n');
  });

  it('window_start shows main and closes the splash, every call answering and logging', async () => {
    const install = makeInstall();
    const d = await display();
    const s = await start(install, d);
    const startRecord = line('INFO', 'app_lib::api', 'start......');

    const before = count(readLog(install), startRecord);
    expect(await s.invoke('window_start')).toBeNull();
    await waitFor(() => mainShownSplashGone(d), 'main shown and the splash closed');
    expect(await s.invoke('window_start')).toBeNull();
    await waitFor(() => count(readLog(install), startRecord) === before + 2, 'two start records');
    expect(JSON.stringify(await s.invoke('get_rovaline_safe_serial_status'))).toBe(
      '{"apiVersion":"rovaline-safe-serial-v1","mode":"production","autoDetect":"permitted","connection":"not-applicable",' +
        '"scanAllowed":true,"serialIoAllowed":true,"bindingDigest":null,"baud":null,"dataBits":null,"stopBits":null,' +
        '"parity":null,"flowControl":null}',
    );
  });

  it('a safe-bound start shows main by itself and reports its binding', async () => {
    const install = makeInstall();
    const d = await display();
    const port = '/dev/ttyUSB-e2e';
    const s = await start(install, d, safeBoundArgs(port));
    await waitFor(() => mainShownSplashGone(d), 'main shown and the splash closed');

    const digest = createHash('sha256')
      .update(['rovaline-safe-serial-v1', port, '115200', '8', '1', 'even', 'none'].join('\n'))
      .digest('hex');
    expect(JSON.stringify(await s.invoke('get_rovaline_safe_serial_status'))).toBe(
      '{"apiVersion":"rovaline-safe-serial-v1","mode":"safe-bound","autoDetect":"blocked","connection":"idle",' +
        `"scanAllowed":false,"serialIoAllowed":false,"bindingDigest":"sha256:${digest}","baud":115200,"dataBits":8,` +
        '"stopBits":1,"parity":"even","flowControl":"none"}',
    );
    expect(await s.invoke('authorize_rovaline_safe_serial_connect')).toEqual({
      port,
      baud: 115200,
      dataBits: 8,
      stopBits: 1,
      parity: 'even',
      flowControl: 'none',
    });
    await expect(s.invoke('authorize_rovaline_safe_serial_connect')).rejects.toThrow(
      'Rovaline safe serial connection is already armed or connected',
    );
    expect(await s.invoke('revoke_rovaline_safe_serial_connect')).toBeNull();
  });
});
