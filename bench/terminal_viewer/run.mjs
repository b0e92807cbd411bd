#!/usr/bin/env node
// Benchmark of the serial terminal's canvas log viewer in headless Chromium: the time to append
// 10,000 records (up to 50,000) and the frame and drawing times while scrolling through 50,000.
// Goal: under 16 ms per frame. Builds the bench page with the front end's Vite, serves it on
// loopback and drives it with playwright-core over Debian's /usr/bin/chromium.
//
//   node bench/terminal_viewer/run.mjs        (make bench-terminal-viewer)
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '..', '..');
const ui = join(repo, 'ui');
const fromUi = createRequire(join(ui, 'package.json'));
const fromTests = createRequire(join(repo, 'tests', 'package.json'));
const load = async (req, name) => import(pathToFileURL(req.resolve(name)).href);

const TOTAL = 50_000;
const STEP = 10_000;
const SCROLL_FRAMES = 600;
const SCROLL_PX = 140;
const JUMP_FRAMES = 200;
const GOAL_MS = 16;

// The page's own imports (vue, quasar) resolve from the front end's packages.
const modules = join(here, 'node_modules');
if (!existsSync(modules)) symlinkSync(join(ui, 'node_modules'), modules, 'dir');

const out = mkdtempSync(join(tmpdir(), 'ovtools-terminal-bench-'));
const { build } = await load(fromUi, 'vite');
const vue = (await load(fromUi, '@vitejs/plugin-vue')).default;
await build({
  configFile: false,
  root: here,
  base: './',
  logLevel: 'warn',
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
  },
  plugins: [vue()],
  resolve: { alias: { '@': join(ui, 'src') } },
  build: { outDir: out, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8192 },
});

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf' };
const server = createServer((req, res) => {
  const path = join(out, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!path.startsWith(out) || !existsSync(path)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path.endsWith('/') ? join(path, 'index.html') : path));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const playwright = await load(fromTests, 'playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--enable-precise-memory-info'] });

const stats = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  const mean = v.reduce((a, b) => a + b, 0) / Math.max(1, v.length);
  return `mean ${mean.toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${v[v.length - 1].toFixed(2)} ms`;
};

try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.__bench && document.querySelector('.canvas-viewer__scroller'));

  console.log(`terminal_viewer: canvas viewer, bubble mode with time and hex, ${TOTAL} records`);
  for (let n = STEP; n <= TOTAL; n += STEP) {
    const t = await page.evaluate((k) => window.__bench.append(k), STEP);
    console.log(`  append ${STEP} records (log at ${n}): laid out in ${t.layout.toFixed(1)} ms, drawn after ${t.drawn.toFixed(1)} ms`);
  }
  const rows = await page.evaluate(() => window.__bench.rows());
  if (rows !== TOTAL) throw new Error(`viewer shows ${rows} rows, expected ${TOTAL}`);

  const relayout = [];
  for (let i = 0; i < 4; i++) relayout.push(await page.evaluate(() => window.__bench.relayout()));
  console.log(`  lay out all ${TOTAL} rows again (hex column switched): ${stats(relayout)}`);

  const scroll = await page.evaluate(([px, frames]) => window.__bench.scroll(px, frames), [SCROLL_PX, SCROLL_FRAMES]);
  console.log(`  smooth scroll, ${SCROLL_FRAMES} frames of ${SCROLL_PX} px`);
  console.log(`    frame interval: ${stats(scroll.intervals)}`);
  console.log(`    frame work (drawing): ${stats(scroll.callbacks)}`);
  const jump = await page.evaluate((frames) => window.__bench.jump(frames), JUMP_FRAMES);
  console.log(`  random jumps, ${JUMP_FRAMES} frames`);
  console.log(`    frame work (drawing): ${stats(jump.callbacks)}`);
  const heap = await page.evaluate(() => window.__bench.heap());
  if (heap) console.log(`  JS heap after the run: ${(heap / 1048576).toFixed(1)} MiB`);
  const worst = Math.max(...scroll.callbacks, ...jump.callbacks);
  console.log(`  goal: frame work under ${GOAL_MS} ms: ${worst < GOAL_MS ? 'met' : 'missed'} (worst ${worst.toFixed(2)} ms)`);
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
