import { defineConfig } from 'vitest/config';

// End-to-end tests start real processes (Xvfb, the program, WebKitWebDriver, socat); files run
// in parallel only as far as each one owns its display, ports and paths. Each file's engine paints
// on the processor; with eight at once a page was seen to hang past the driver's patience.
export default defineConfig({
  test: {
    include: ['harness/**/*.test.ts', 'sim/**/*.test.ts', 'e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    maxWorkers: 4,
    reporters: ['default'],
  },
});
