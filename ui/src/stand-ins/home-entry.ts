// Stand-in for the readers of the home page's hand-over records (module `serialConfigHomeEntry`,
// which the home page brings together with the entry flows that write them). Each record is JSON
// in session storage, read once and removed at once, also when it is unusable.

export type HomeEntryState = 'connected' | 'failed' | 'cancelled';
export type SafeBoundEntryState = 'ready' | 'failed' | 'cancelled';

export interface HomeEntryResult {
  state: HomeEntryState;
  errorCode: string;
}
export interface SafeBoundEntryResult {
  state: SafeBoundEntryState;
  errorCode: string;
}

export const HOME_ENTRY_KEY = 'serial_config_home_entry';
export const SAFE_BOUND_ENTRY_KEY = 'rovaline_safe_bound_config_entry';

type SessionStore = Pick<Storage, 'getItem' | 'removeItem'>;

function take<S extends string>(storage: SessionStore, key: string, states: readonly S[]): { state: S; errorCode: string } | undefined {
  const text = storage.getItem(key);
  storage.removeItem(key);
  if (text === null) return undefined;
  try {
    const record = JSON.parse(text) as { state?: unknown; errorCode?: unknown } | null;
    if (!record || !states.includes(record.state as S) || typeof record.errorCode !== 'string') return undefined;
    return { state: record.state as S, errorCode: record.errorCode };
  } catch {
    return undefined;
  }
}

export function takeHomeEntryResult(storage: SessionStore): HomeEntryResult | undefined {
  return take(storage, HOME_ENTRY_KEY, ['connected', 'failed', 'cancelled'] as const);
}

export function takeSafeBoundEntryResult(storage: SessionStore): SafeBoundEntryResult | undefined {
  return take(storage, SAFE_BOUND_ENTRY_KEY, ['ready', 'failed', 'cancelled'] as const);
}

/** The page's operation record for a safe-bound record, given whether the page can operate now. */
export function safeBoundEntryOperation(
  record: SafeBoundEntryResult,
  operationReady: boolean,
): { state: 'ready' | 'failed' | 'cancelled'; result: 'none' | 'failed' | 'cancelled'; errorCode: string } {
  if (record.state === 'failed' || record.state === 'cancelled') return { state: record.state, result: record.state, errorCode: record.errorCode };
  if (operationReady) return { state: 'ready', result: 'none', errorCode: '' };
  return { state: 'failed', result: 'failed', errorCode: 'safe-serial-entry-state-invalid' };
}
