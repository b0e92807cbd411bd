// Shared parts of the desktop benchmarks: the front-end bundle of this build served from loopback,
// Chromium in app mode on it, the moment a page counts as interactive, and the memory of a
// process tree.
import { createServer, type Server } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, openSync, closeSync, readFileSync, readSync, readdirSync, rmSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { cpus, loadavg, tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { freePort, repoRoot, start, waitFor, type Child } from '../../tests/harness/proc.ts';

export const buildDir = join(repoRoot, process.env.OVTOOLS_BUILD ?? 'build');
export const bundleDir = join(buildDir, 'ui-dist');

// The home page's root element.
export const MARKER = '[data-rv-id="terminal.home"]';
// What of the home page a start must have drawn: the box from the header's logo to the last
// module tile, which holds the start of the title and subtitle; all of it is at rest as soon as
// it is there (the panel beside the tiles changes with what the quiet device search finds).
export const HOME_CONTENT = ['.desktop-home__logo', '.desktop-home__module'];
// The bare page's content: a block of fixed place and size, drawn at once.
export const BARE_CONTENT = { x: 0, y: 0, width: 320, height: 96 };

// A function body: the box around every element of the selectors in `arguments[0]`, in whole
// viewport pixels, or null while a selector finds none.
export const BOX_OF = `
  const found = arguments[0].map((css) => [...document.querySelectorAll(css)].map((e) => e.getBoundingClientRect()));
  if (found.some((f) => !f.length)) return null;
  const boxes = found.flat();
  if (boxes.some((b) => !b.width)) return null;
  const x = Math.floor(Math.min(...boxes.map((b) => b.left))), y = Math.floor(Math.min(...boxes.map((b) => b.top)));
  const right = Math.ceil(Math.max(...boxes.map((b) => b.right))), bottom = Math.ceil(Math.max(...boxes.map((b) => b.bottom)));
  return { x, y, width: Math.min(right, innerWidth) - x, height: Math.min(bottom, innerHeight) - y };
`;

// Resolves with Date.now() once the marker is in the document, the page is visible and two
// animation frames have passed since. A function body: `resolve` is its argument.
export const READY_PROBE = `
  const ready = () => !!document.querySelector(${JSON.stringify(MARKER)}) && document.visibilityState === 'visible';
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    const steps = (window.__benchSteps = { visible: Date.now(), frame1: 0 });
    requestAnimationFrame(() => {
      steps.frame1 = Date.now();
      requestAnimationFrame(() => resolve(Date.now()));
    });
  };
  if (ready()) return finish();
  const check = () => {
    if (!ready()) return;
    observer.disconnect();
    clearInterval(timer);
    finish();
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, attributes: true });
  document.addEventListener('visibilitychange', check);
  const timer = setInterval(check, 5);
`;

// The language both show: each would pick its own from the environment otherwise.
export const BENCH_LANG = 'en';

// What a later start of the program finds stored (the first-run choice made, the language),
// given to the served page, as Chromium may not have written a value set in an earlier run
// before it was stopped.
const PAGE_STATE = `<script>
  if (!localStorage.getItem('startup_animation_done')) {
    localStorage.setItem('startup_animation_done', 'true');
    localStorage.setItem('desktop_classic_config_ui', '0');
    localStorage.setItem('app_lang', '${BENCH_LANG}');
  }
</script>`;

// The probe as a script of the served page: its result lands in window.__benchReady.
const PAGE_PROBE = `<script>
  window.__benchReady = null;
  new Promise((resolve) => {${READY_PROBE}}).then((t) => (window.__benchReady = t));
</script>`;

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
};

export interface BundleServer {
  url: string;
  // Whether the entry pages carry the ready probe (they do unless turned off): a start timed from
  // outside runs the page as it is.
  probe: boolean;
  stop(): Promise<void>;
}

// The built bundle on loopback, routes falling back to index.html as in the program; the entry
// pages carry the ready probe. "/bare.html" is a trivial page with only the marker, a block of
// BARE_CONTENT's place and size.
export async function serveBundle(): Promise<BundleServer> {
  if (!existsSync(join(bundleDir, 'index.html'))) throw new Error(`no front-end bundle in ${bundleDir}: run make build`);
  const bare = BARE_CONTENT;
  const block = `position:fixed;left:${bare.x}px;top:${bare.y}px;width:${bare.width}px;height:${bare.height}px;margin:0;box-sizing:border-box;padding:24px;background:#1d5fbf;color:#fff;font:bold 32px sans-serif`;
  const served: BundleServer = { url: '', probe: true, stop: async () => {} };
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const probe = PAGE_STATE + (served.probe ? PAGE_PROBE : '');
    if (path === '/bare.html') {
      res.writeHead(200, { 'content-type': TYPES['.html'] });
      res.end(`<!doctype html><html><head><meta charset="utf-8"><title>bare</title>${probe}</head><body><div data-rv-id="terminal.home" style="${block}">bare</div></body></html>`);
      return;
    }
    let file = normalize(join(bundleDir, path));
    if (!file.startsWith(bundleDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(bundleDir, 'index.html');
    let body: Buffer | string = readFileSync(file);
    if (extname(file) === '.html') body = body.toString().replace('<head>', `<head>${probe}`);
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  const port = await freePort();
  await new Promise<void>((r) => server.listen(port, '127.0.0.1', r));
  served.url = `http://127.0.0.1:${port}`;
  served.stop = () => new Promise((r) => server.close(() => r()));
  return served;
}

const fromTests = createRequire(join(repoRoot, 'tests', 'package.json'));
type Playwright = typeof import('playwright-core');
let playwright: Playwright | undefined;
async function chromiumDriver() {
  playwright ??= (await import(fromTests.resolve('playwright-core'))) as Playwright;
  return playwright.chromium;
}

export interface ChromiumApp {
  child: Child;
  // The app's page, once it is there.
  page(): Promise<import('playwright-core').Page>;
  // Date.now() just before the process was started.
  startedAt: number;
  // The value of window.__benchReady once it is set.
  readyAt(): Promise<number>;
  stop(): Promise<void>;
}

export const CHROMIUM = '/usr/bin/chromium';

// The system Chromium's arguments for app mode on `url` with its own profile folder (kept between
// starts).
export function chromiumAppArgs(url: string, profile: string): string[] {
  const args = ['--no-first-run', '--no-default-browser-check', '--password-store=basic', `--user-data-dir=${profile}`, `--app=${url}`];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return args;
}

// Chromium in app mode under its remote debugging.
export async function startChromiumApp(url: string, profile: string, env: NodeJS.ProcessEnv): Promise<ChromiumApp> {
  const port = await freePort();
  const args = [`--remote-debugging-port=${port}`, '--remote-debugging-address=127.0.0.1', ...chromiumAppArgs(url, profile)];
  const startedAt = Date.now();
  const child = start(CHROMIUM, args, { env });
  const chromium = await chromiumDriver();
  const browser = await waitFor(
    async () => chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => undefined),
    'Chromium remote debugging',
    30_000,
  );
  const page = async () =>
    waitFor(() => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(url.split('#')[0])), 'the app page', 30_000);
  return {
    child,
    page,
    startedAt,
    readyAt: async () => {
      const p = await page();
      return waitFor(() => p.evaluate(() => (window as unknown as { __benchReady: number | null }).__benchReady), 'the page ready', 30_000);
    },
    async stop() {
      await browser.close().catch(() => undefined);
      await child.stop();
    },
  };
}

export function tempDir(prefix: string) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function machine(): string {
  return `${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`;
}

export function median(values: number[]): number {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// The processes of the tree below `root` (itself included).
export function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      /* ended meanwhile */
    }
  }
  const tree: number[] = [];
  const walk = (pid: number) => {
    tree.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return tree;
}

const PAGE = 4096;
const PRESENT = 1n << 63n;
const SWAPPED = 1n << 62n;
const PFN_MASK = (1n << 55n) - 1n;

export interface TreeMemory {
  bytes: number; // proportional set size of the tree, each physical page once
  perProcess: Array<{ pid: number; name: string; rss: number }>;
}

// The tree's share of physical memory: every physical page mapped by one of its processes is
// counted once, weighted by the part of its mappings that lie inside the tree (a shared library
// page mapped by 40 processes, 4 of them in the tree, counts 4/40); swapped pages count whole.
export function treeMemory(pids: number[]): TreeMemory {
  const mapped = new Map<bigint, number>();
  let swapped = 0;
  const perProcess: TreeMemory['perProcess'] = [];
  const entry = Buffer.alloc(8 * 16384);
  for (const pid of pids) {
    let maps: string, name: string, fd: number;
    try {
      maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    let rss = 0;
    try {
      for (const line of maps.split('\n')) {
        const m = /^([0-9a-f]+)-([0-9a-f]+)/.exec(line);
        if (!m || line.endsWith('[vsyscall]')) continue;
        let page = parseInt(m[1], 16) / PAGE;
        const end = parseInt(m[2], 16) / PAGE;
        while (page < end) {
          const n = Math.min(end - page, entry.length / 8);
          const got = readSync(fd, entry, 0, n * 8, page * 8) / 8;
          if (got <= 0) break;
          for (let i = 0; i < got; i++) {
            const e = entry.readBigUInt64LE(i * 8);
            if (e & PRESENT) {
              const pfn = e & PFN_MASK;
              mapped.set(pfn, (mapped.get(pfn) ?? 0) + 1);
              rss += PAGE;
            } else if (e & SWAPPED) {
              swapped += PAGE;
            }
          }
          page += got;
        }
      }
    } finally {
      closeSync(fd);
    }
    perProcess.push({ pid, name, rss });
  }
  const counts = openSync('/proc/kpagecount', 'r');
  const one = Buffer.alloc(8);
  let bytes = swapped;
  try {
    for (const [pfn, inTree] of mapped) {
      if (pfn === 0n) throw new Error('page frame numbers are hidden: run the memory benchmark as root');
      readSync(counts, one, 0, 8, Number(pfn) * 8);
      const total = Number(one.readBigUInt64LE(0));
      bytes += PAGE * Math.min(1, total > 0 ? inTree / total : 1);
    }
  } finally {
    closeSync(counts);
  }
  return { bytes, perProcess };
}

// The same share read from the kernel's own sums (Pss and SwapPss of each process): fast enough
// to sample every second a page process that holds gigabytes, where walking its page map is not.
export function treePss(pids: number[]): number {
  let bytes = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const m of rollup.matchAll(/^(Pss|SwapPss):\s+(\d+) kB/gm)) bytes += Number(m[2]) * 1024;
    } catch {
      /* ended meanwhile */
    }
  }
  return bytes;
}

// A process's proportional set size split into what only it wrote (anonymous pages, with the
// private copies of its libraries' relocated data) and its share of file and shared-memory pages.
// The share moves with how many other processes map the same libraries: on a shared machine a
// web engine process's file part rises and falls as other engine processes start and end.
export function pssParts(pid: number): { anon: number; shared: number } {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) * 1024;
    return { anon: kb('Pss_Anon'), shared: kb('Pss_File') + kb('Pss_Shmem') };
  } catch {
    return { anon: 0, shared: 0 }; // ended meanwhile
  }
}

// The processes of the machine outside `own` that map the web engine's libraries: other
// instances of the program and their engine processes.
export function otherEngineProcesses(own: number[]): number {
  let count = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || own.includes(Number(entry))) continue;
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, 'utf8').trim();
      if (comm === 'ovtools' || comm.startsWith('WebKitWebProces') || comm.startsWith('WebKitNetworkPr')) count++;
    } catch {
      /* ended meanwhile */
    }
  }
  return count;
}

// Whether the X server of this display renders OpenGL in hardware.
export function glRenderer(env: NodeJS.ProcessEnv): string {
  try {
    return /OpenGL renderer string: (.*)/.exec(execFileSync('glxinfo', ['-B'], { env, encoding: 'utf8' }))?.[1] ?? 'unknown';
  } catch {
    return 'unknown (no glxinfo)';
  }
}

/**
 * A session bus with the accessibility bus already up, as a desktop session has them. Without a
 * session bus each WebKitGTK program launches one of its own on the display at every start and
 * then has the accessibility bus started, where a desktop's programs find both running; Chromium
 * waits for neither. The returned variables name the bus; `stop` ends both.
 */
export async function startDesktopBus(): Promise<{ env: NodeJS.ProcessEnv; stop: () => Promise<void> }> {
  const daemon = start('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = await waitFor(() => /^unix:\S+/m.exec(daemon.output())?.[0], 'the session bus address').catch(async (e: unknown) => {
    await daemon.stop();
    throw e;
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const launcher = start('/usr/libexec/at-spi-bus-launcher', [], { env });
  const stop = async () => {
    await launcher.stop();
    await daemon.stop();
  };
  const a11y = ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'];
  await waitFor(() => {
    try {
      return execFileSync('dbus-send', a11y, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().includes('unix:');
    } catch {
      return false;
    }
  }, 'the accessibility bus').catch(async (e: unknown) => {
    await stop();
    throw e;
  });
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
}

