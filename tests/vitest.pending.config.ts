import { defineConfig } from 'vitest/config';

// Tests that wait for parts of the program still being wired; not part of the default run.
export default defineConfig({
  test: {
    include: ['e2e-pending/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    reporters: ['default'],
  },
});
