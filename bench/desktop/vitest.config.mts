import { defineConfig } from 'vitest/config';

// The desktop benchmarks: one file at a time, so that no two of them share the machine.
export default defineConfig({
  test: {
    include: ['*.run.ts'],
    environment: 'node',
    testTimeout: 30 * 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    reporters: ['default'],
    silent: false,
  },
});
