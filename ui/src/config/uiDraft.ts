// The harness's view of the configuration being edited: a few radio settings only, never keys,
// identifiers or scripts, as JSON text.
import { getByPath } from '@/utils/data-path';

const NUMBERS = ['lorawan.channel.start', 'lorawan.channel.end', 'lorawan.sf', 'lorawan.tx_power', 'lorawan.nb_trials'] as const;
const FLAGS = ['lorawan.ack', 'lorawan.adr'] as const;

export function buildUiDraftSafeSubset(config: unknown): string {
  const values: Record<string, number | boolean> = {};
  for (const path of NUMBERS) {
    const v = getByPath(config, path);
    if (typeof v === 'number' && Number.isFinite(v)) values[path] = v;
  }
  for (const path of FLAGS) {
    const v = getByPath(config, path);
    if (typeof v === 'boolean') values[path] = v;
  }
  return JSON.stringify({ schemaVersion: 1, source: 'ui-draft', values });
}
