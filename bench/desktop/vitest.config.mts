import { defineConfig } from 'vitest/config';

// The desktop benchmarks: one file at a time, so that no two of them share the machine. The
// profiling runs (*.profile.ts: perf, root) only when asked for (`make bench-startup-profile`,
// `make bench-relay-profile`).
export default defineConfig({
  test: {
    include: process.env.BENCH_PROFILE === '1' ? ['*.profile.ts'] : ['*.run.ts'],
    environment: 'node',
    testTimeout: 30 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    reporters: ['default'],
    silent: false,
  },
});
