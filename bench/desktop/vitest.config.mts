import { defineConfig } from 'vitest/config';

// The desktop benchmarks: one file at a time, so that no two of them share the machine.
export default defineConfig({
  test: {
    // The start-up profile (a .prof.ts file) runs only when asked for: it needs perf and root.
    include: process.env.BENCH_PROFILE === '1' ? ['*.prof.ts'] : ['*.run.ts'],
    environment: 'node',
    testTimeout: 30 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    reporters: ['default'],
    silent: false,
  },
});
