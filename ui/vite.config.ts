import { cpSync, existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath, URL } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The test-harness data travels with the assets under /rovaline/ but is never imported by the app.
function rovalineData(): Plugin {
  let outDir = here('./dist');
  return {
    name: 'ovtools-rovaline-data',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const src = here('./rovaline');
      if (existsSync(src)) cpSync(src, resolve(outDir, 'rovaline'), { recursive: true });
    },
  };
}

// The main entry page also preloads the home route's chunk (and its style sheet and imports), so
// that it loads beside the boot module instead of after the router asks for it. The catalogues are
// not preloaded: only the shown one is read before the first frame, and which one that is the page
// knows only once it runs.
function preloadHomeRoute(): Plugin {
  const home = 'src/pages/home/DesktopHome.vue';
  return {
    name: 'ovtools-preload-home-route',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle || !ctx.filename.endsWith('index.html')) return html;
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
        const chunk = chunks.find((c) => c.facadeModuleId?.endsWith(home));
        if (!chunk) throw new Error(`no chunk for ${home}`);
        const present = (file: string) => html.includes(`/${file}"`);
        const tags: { tag: string; attrs: Record<string, string>; injectTo: 'head' }[] = [];
        for (const file of [chunk.fileName, ...chunk.imports].filter((f) => !present(f)))
          tags.push({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: '', href: `/${file}` }, injectTo: 'head' });
        for (const file of [...(chunk.viteMetadata?.importedCss ?? [])].filter((f) => !present(f)))
          tags.push({ tag: 'link', attrs: { rel: 'stylesheet', crossorigin: '', href: `/${file}` }, injectTo: 'head' });
        return { html, tags };
      },
    },
  };
}

// The catalogues as JSON text for JSON.parse, which the engine reads several times faster than the
// same object written as script; the shown one is read before the first frame.
function cataloguesAsJsonText(): Plugin {
  const catalogue = /\/src\/i18n\/locales\/[^/]+\.json$/;
  return {
    name: 'ovtools-catalogues-as-json-text',
    apply: 'build',
    enforce: 'pre',
    transform(code, id) {
      if (!catalogue.test(id)) return null;
      const text = JSON.stringify(JSON.parse(code));
      return { code: `export default JSON.parse(${JSON.stringify(text)});`, map: null, moduleType: 'js' };
    },
  };
}

// The icon font's style sheet names a WOFF file beside the WOFF2 one; every engine the program
// runs in reads WOFF2, so the older format is neither embedded nor served.
function woff2Only(): Plugin {
  return {
    name: 'ovtools-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('material-icons/material-icons.css')) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff['"]?\)\s*format\('woff'\)/g, ''), map: null };
    },
  };
}

// The kit's package is one prebuilt module whose top level the bundler cannot prove free of effects,
// so importing a single component from it keeps all of them (about 0.9 MB in the entry chunk). Each
// named import is sent to the kit's own source file for that export instead (its import map lists
// them); the kit's build flags are set below. Any import of the package left over would load a
// second copy of the kit beside the per-file one, so the build refuses it.
export function quasarPerFile(): Plugin {
  const kit = here('./node_modules/quasar');
  const map = JSON.parse(readFileSync(resolve(kit, 'dist/transforms/import-map.json'), 'utf8')) as Record<string, string>;
  const statement = /\b(import|export)\s*\{([^}]*)\}\s*from\s*(['"])quasar\3\s*;?/g;
  return {
    name: 'ovtools-quasar-per-file',
    apply: 'build',
    enforce: 'post',
    transform(code, id) {
      if (id.includes('/node_modules/') || !/(['"])quasar\1/.test(code)) return null;
      const out = code.replace(statement, (_whole, verb: string, list: string) => {
        const lines: string[] = [];
        for (const item of list.split(',').map((x) => x.trim()).filter((x) => x !== '' && !x.startsWith('type '))) {
          const [name, alias] = item.split(/\s+as\s+/).map((x) => x.trim());
          const file = map[name];
          if (!file) this.error(`${id}: no file of the component kit exports ${name}`);
          const from = JSON.stringify(`quasar/${file}`);
          lines.push(verb === 'import' ? `import ${alias ?? name} from ${from};` : `export { default as ${alias ?? name} } from ${from};`);
        }
        return lines.join('\n');
      });
      if (/(['"])quasar\1/.test(out.replace(/\/\/.*$/gm, ''))) this.error(`${id}: an import of the component kit's package is not a list of names`);
      return { code: out, map: null };
    },
    resolveId(source, importer) {
      if (source === 'quasar' && importer && !importer.includes('/node_modules/')) this.error(`${importer} loads the component kit's package as a whole`);
      return null;
    },
  };
}

// The fixed part of the firmware-transfer key comes from the build (a file the CMake build writes);
// a build without it gets an empty value and its upgrades refuse to start.
function otaKeyPrefix(): string {
  const file = process.env.OVTOOLS_OTA_KEY_FILE;
  if (!file || !existsSync(file)) return '';
  const value = readFileSync(file, 'utf8').trim();
  if (value !== '' && !/^[0-9a-fA-F]{24}$/.test(value)) throw new Error('OVTOOLS_OTA_KEY_PREFIX must be 24 hex digits');
  return value;
}

export default defineConfig({
  // Absolute asset paths: every entry page is also served at nested routes ("/desktop/toolbox/...",
  // on reload or directly), where a relative "./assets/..." would point under the route.
  base: '/',
  // The catalogue compiles its texts itself (named placeholders only), so the runtime compiler and
  // the legacy interface of the i18n library are left out.
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
    __OVTOOLS_OTA_KEY_PREFIX__: JSON.stringify(otaKeyPrefix()),
    // The component kit's build flags, for its per-file modules (see quasarPerFile).
    __QUASAR_VERSION__: JSON.stringify(JSON.parse(readFileSync(here('./node_modules/quasar/package.json'), 'utf8')).version),
    __QUASAR_SSR__: false,
    __QUASAR_SSR_SERVER__: false,
    __QUASAR_SSR_CLIENT__: false,
    __QUASAR_SSR_PWA__: false,
  },
  plugins: [vue(), rovalineData(), preloadHomeRoute(), cataloguesAsJsonText(), woff2Only(), quasarPerFile()],
  resolve: { alias: { '@': here('./src') } },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: here('./index.html'),
        waiting: here('./waiting.html'),
        browser: here('./browser.html'),
        'privacy-policy': here('./privacy-policy.html'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // Mounting the kit's components and the first on-demand load of a page's module graph are slow
    // on a loaded machine; this bounds hangs, it times nothing.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The kit's package sends Node to its server build; the tests need the client one.
    alias: [{ find: /^quasar$/, replacement: here('./node_modules/quasar/dist/quasar.client.js') }],
    server: { deps: { inline: ['quasar'] } },
    setupFiles: ['src/test-support/catalogues.setup.ts'],
    include: ['src/**/*.test.ts', 'protocol/**/*.test.ts', 'decoders/**/*.test.ts', 'harness/**/*.test.ts'],
  },
});
