// The hand-over of a serial link from the home page to the configuration page: the ordinary entry
// from a detected device and the safe-bound entry of the harness's safe start-up. Each runs its
// connect steps, leaves its result in session storage for the configuration page and navigates.
import { storageKeys } from '@/utils/storage-keys';

export interface EntryStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type SafeBoundEntryState = 'ready' | 'failed' | 'cancelled';
export interface SafeBoundEntryResult {
  state: SafeBoundEntryState;
  errorCode: string;
}

export type HomeEntryState = 'connected' | 'failed' | 'cancelled';
export interface HomeEntryResult {
  state: HomeEntryState;
  errorCode: string;
}

/** The bound settings `authorize_rovaline_safe_serial_connect` hands out. */
export interface SafeSerialBinding {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl?: string;
}

type MayWait<T> = T | Promise<T>;

export interface SafeBoundEntryContext {
  authorize(): MayWait<SafeSerialBinding>;
  applyBinding(binding: SafeSerialBinding): void;
  connect(): MayWait<boolean>;
  initialize(): MayWait<boolean>;
  disconnect(): MayWait<unknown>;
  revoke(): MayWait<unknown>;
  isCancelled(error: unknown): boolean;
  storage: EntryStorage;
  navigate(): MayWait<unknown>;
}

export interface HomeEntryContext {
  connect(): MayWait<boolean>;
  wake(): MayWait<boolean>;
  disconnect(): MayWait<unknown>;
  isCancelled(error: unknown): boolean;
  storage: EntryStorage;
  navigate(): MayWait<unknown>;
}

export const SAFE_ENTRY_ERRORS = {
  connect: 'safe-serial-connect-failed',
  initialize: 'safe-serial-initialization-failed',
  cancelled: 'safe-serial-operation-cancelled',
  other: 'safe-serial-operation-failed',
  stateInvalid: 'safe-serial-entry-state-invalid',
} as const;

export const HOME_ENTRY_ERRORS = {
  connect: 'SERIAL_CONNECT_FAILED',
  wake: 'SERIAL_WAKE_FAILED',
  cancelled: 'OPERATION_CANCELLED',
} as const;

// A step that answered false, as opposed to one that threw.
class StepFailed extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

async function tryQuietly(work: () => MayWait<unknown>): Promise<void> {
  try {
    await work();
  } catch {
    // the entry's own result is what counts
  }
}

function store(storage: EntryStorage, key: string, result: object): void {
  try {
    storage.setItem(key, JSON.stringify(result));
  } catch {
    // a full or missing session storage leaves the configuration page without a record
  }
}

export async function startSafeBoundEntry(ctx: SafeBoundEntryContext): Promise<SafeBoundEntryResult> {
  let result: SafeBoundEntryResult;
  try {
    ctx.applyBinding(await ctx.authorize());
    if (!(await ctx.connect())) throw new StepFailed(SAFE_ENTRY_ERRORS.connect);
    if (!(await ctx.initialize())) throw new StepFailed(SAFE_ENTRY_ERRORS.initialize);
    result = { state: 'ready', errorCode: '' };
  } catch (e) {
    result = ctx.isCancelled(e)
      ? { state: 'cancelled', errorCode: SAFE_ENTRY_ERRORS.cancelled }
      : { state: 'failed', errorCode: e instanceof StepFailed ? e.code : SAFE_ENTRY_ERRORS.other };
    // No armed or open safe session may stay behind a failed entry.
    await tryQuietly(() => ctx.disconnect());
    await tryQuietly(() => ctx.revoke());
  }
  store(ctx.storage, storageKeys.ROVALINE_SAFE_BOUND_CONFIG_ENTRY, result);
  await ctx.navigate();
  return result;
}

export async function startHomeEntry(ctx: HomeEntryContext): Promise<HomeEntryResult> {
  let result: HomeEntryResult;
  try {
    if (!(await ctx.connect())) throw new StepFailed(HOME_ENTRY_ERRORS.connect);
    if (!(await ctx.wake())) throw new StepFailed(HOME_ENTRY_ERRORS.wake);
    result = { state: 'connected', errorCode: '' };
  } catch (e) {
    result = ctx.isCancelled(e)
      ? { state: 'cancelled', errorCode: HOME_ENTRY_ERRORS.cancelled }
      : { state: 'failed', errorCode: e instanceof StepFailed ? e.code : HOME_ENTRY_ERRORS.connect };
    await tryQuietly(() => ctx.disconnect());
    return result;
  }
  store(ctx.storage, storageKeys.SERIAL_CONFIG_HOME_ENTRY, result);
  await ctx.navigate();
  return result;
}

// Read once: the record is removed whether or not it is usable.
function take<S extends string>(storage: EntryStorage, key: string, states: readonly S[]): { state: S; errorCode: string } | undefined {
  let raw: string | null;
  try {
    raw = storage.getItem(key);
    storage.removeItem(key);
  } catch {
    return undefined;
  }
  if (raw === null) return undefined;
  let record: unknown;
  try {
    record = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (typeof record !== 'object' || record === null) return undefined;
  const { state, errorCode } = record as { state?: unknown; errorCode?: unknown };
  if (!states.includes(state as S) || typeof errorCode !== 'string') return undefined;
  return { state: state as S, errorCode };
}

export function takeSafeBoundEntryResult(storage: EntryStorage): SafeBoundEntryResult | undefined {
  return take(storage, storageKeys.ROVALINE_SAFE_BOUND_CONFIG_ENTRY, ['ready', 'failed', 'cancelled'] as const);
}

export function takeHomeEntryResult(storage: EntryStorage): HomeEntryResult | undefined {
  return take(storage, storageKeys.SERIAL_CONFIG_HOME_ENTRY, ['connected', 'failed', 'cancelled'] as const);
}

export interface SafeBoundEntryOperation {
  state: 'ready' | 'failed' | 'cancelled';
  result: 'none' | 'failed' | 'cancelled';
  errorCode: string;
}

/** What the configuration page's operation element shows for a safe-bound record. */
export function safeBoundEntryOperation(record: SafeBoundEntryResult, canOperate: boolean): SafeBoundEntryOperation {
  if (record.state !== 'ready') return { state: record.state, result: record.state, errorCode: record.errorCode };
  return canOperate
    ? { state: 'ready', result: 'none', errorCode: '' }
    : { state: 'failed', result: 'failed', errorCode: SAFE_ENTRY_ERRORS.stateInvalid };
}
