// Stand-in for the field registry's change collection: it recognises an unchanged configuration
// and refuses every other, until the registry that lists the changed items replaces this module.
import type { SaveItem } from '../../protocol/ProtocolManager';

export function collectChanges(current: unknown, next: unknown): SaveItem[] {
  if (JSON.stringify(current ?? {}) === JSON.stringify(next ?? {})) return [];
  throw new Error('Configuration changes cannot be collected yet');
}
