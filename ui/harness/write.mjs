// Regenerates the harness files under ui/rovaline/ from the field registry and the tables in
// ui/harness/ (`make rovaline`). `--check` only reports the files that are out of date.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const ui = fileURLToPath(new URL('..', import.meta.url));
const folder = join(ui, 'rovaline');
const check = process.argv.includes('--check');

const server = await createServer({
  root: ui,
  configFile: join(ui, 'vite.config.ts'),
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: 'custom',
  logLevel: 'error',
  optimizeDeps: { noDiscovery: true, include: [] },
});
try {
  const { generateHarnessFiles, staleFiles, REGENERATE_HINT } = await server.ssrLoadModule('/harness/files.ts');
  const { FieldRegistry } = await server.ssrLoadModule('/src/config/fieldRegistry.ts');
  const pack = readFileSync(join(folder, 'protocol/orvenna-terminal-v1.mjs'), 'utf8');
  const files = generateHarnessFiles(FieldRegistry, pack);
  const read = (path) => {
    try {
      return readFileSync(join(folder, path), 'utf8');
    } catch {
      return undefined;
    }
  };
  const stale = staleFiles(files, read);
  if (check) {
    if (stale.length > 0) {
      console.error(`${REGENERATE_HINT}\n  ${stale.join('\n  ')}`);
      process.exitCode = 1;
    }
  } else {
    for (const path of stale) {
      mkdirSync(dirname(join(folder, path)), { recursive: true });
      writeFileSync(join(folder, path), files.get(path));
    }
    console.log(stale.length ? `wrote ${stale.join(', ')}` : 'harness files are up to date');
  }
} finally {
  await server.close();
}
