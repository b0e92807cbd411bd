// `npm run durations`: a whole run that passed writes each file's duration into the table the
// sequencer orders by (harness/sequencer.ts); files that are gone leave it.
import { existsSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';
import { readDurations, SUITE_ROOT, writeDurations } from './sequencer.ts';

export default class DurationsReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>, errors: ReadonlyArray<unknown>, reason: string): void {
    if (reason !== 'passed' || errors.length) {
      console.warn('durations: the run did not pass; the table is kept as it was');
      return;
    }
    const table = readDurations();
    for (const m of modules) table[relative(SUITE_ROOT, m.moduleId)] = m.diagnostic().duration;
    for (const f of Object.keys(table)) if (!existsSync(join(SUITE_ROOT, f))) delete table[f];
    writeDurations(table);
  }
}
