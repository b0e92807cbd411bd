// A private home folder with its own XDG base directories, so that tests running in parallel
// never share configuration, data or caches.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface Home {
  dir: string;
  env: NodeJS.ProcessEnv;
  // The program's own directories under it.
  configDir: string;
  dataDir: string;
  cacheDir: string;
  logDir: string;
  remove(): void;
}

export function makeHome(prefix = 'ovtools-home-'): Home {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    HOME: dir,
    XDG_CONFIG_HOME: join(dir, '.config'),
    XDG_DATA_HOME: join(dir, '.local', 'share'),
    XDG_CACHE_HOME: join(dir, '.cache'),
  };
  const id = 'com.ov.ovtools';
  return {
    dir,
    env,
    configDir: join(env.XDG_CONFIG_HOME, id),
    dataDir: join(env.XDG_DATA_HOME, id),
    cacheDir: join(env.XDG_CACHE_HOME, id),
    logDir: join(env.XDG_DATA_HOME, id, 'logs'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
