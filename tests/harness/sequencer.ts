// The order the suite's files start in: longest first by the committed table of their durations
// (tests/durations.json, refreshed with `npm run durations`), so that the long files do not end
// the run alone on a fresh clone, where Vitest has no record of its own. A file missing from the
// table starts first, as its length is unknown.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

export const DURATIONS_FILE = fileURLToPath(new URL('../durations.json', import.meta.url));
export const SUITE_ROOT = fileURLToPath(new URL('..', import.meta.url));

export type Durations = Record<string, number>;

export function readDurations(): Durations {
  return existsSync(DURATIONS_FILE) ? (JSON.parse(readFileSync(DURATIONS_FILE, 'utf8')) as Durations) : {};
}

/** The table longest first, one file a line, in milliseconds. */
export function writeDurations(table: Durations): void {
  const rows = Object.entries(table).sort(([a, x], [b, y]) => y - x || a.localeCompare(b));
  writeFileSync(DURATIONS_FILE, `{\n${rows.map(([f, ms]) => `  ${JSON.stringify(f)}: ${Math.round(ms)}`).join(',\n')}\n}\n`);
}

export function longestFirst(files: string[], table: Durations): string[] {
  const ms = (f: string) => table[f] ?? Number.POSITIVE_INFINITY;
  return [...files].sort((a, b) => ms(b) - ms(a) || a.localeCompare(b));
}

export class LongestFirstSequencer extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const key = (f: TestSpecification) => relative(SUITE_ROOT, f.moduleId);
    const byKey = new Map(files.map((f) => [key(f), f]));
    return longestFirst([...byKey.keys()], readDurations()).map((k) => byKey.get(k)!);
  }
}
