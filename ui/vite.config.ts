import { cpSync, existsSync } from 'node:fs';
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
  },
  plugins: [vue(), rovalineData()],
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
    include: ['src/**/*.test.ts', 'protocol/**/*.test.ts', 'decoders/**/*.test.ts', 'harness/**/*.test.ts'],
  },
});
