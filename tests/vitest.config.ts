import { defineConfig } from 'vitest/config';
import { LongestFirstSequencer } from './harness/sequencer.ts';

// End-to-end tests start real processes (Xvfb, the program, WebKitWebDriver, socat); files run
// in parallel only as far as each one owns its display, ports and paths. Each file's engine paints
// on the processor; eight at once pass beside a busy loop on every core, as a session is handed over
// only once its page is ready (tests/harness/webdriver.ts). Files start longest first by the
// committed table durations.json (harness/sequencer.ts; `npm run durations` refreshes it).
export default defineConfig({
  test: {
    include: ['harness/**/*.test.ts', 'sim/**/*.test.ts', 'e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    maxWorkers: 8,
    sequence: { sequencer: LongestFirstSequencer },
    reporters: ['default'],
  },
});
