import { describe, expect, it } from 'vitest';
import { longestFirst } from './sequencer.ts';

describe('the files\' start order', () => {
  it('puts files the table does not know first, then the longest, equal ones by name', () => {
    const table = { 'e2e/a.test.ts': 5000, 'e2e/b.test.ts': 30_000, 'e2e/c.test.ts': 5000, 'e2e/gone.test.ts': 90_000 };
    expect(longestFirst(['e2e/c.test.ts', 'e2e/a.test.ts', 'e2e/new.test.ts', 'e2e/b.test.ts'], table)).toEqual([
      'e2e/new.test.ts',
      'e2e/b.test.ts',
      'e2e/a.test.ts',
      'e2e/c.test.ts',
    ]);
  });
});
