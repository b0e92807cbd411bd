// The operation records of the configuration pages, which the outside test harness reads from
// hidden elements: the page's own record (state, id, result, error code) and the two shared
// trackers of the last configuration read and the last restart-and-disconnect, which the
// application root shows.
import { reactive } from 'vue';
import { newOperationId } from '@/observations/operationId';

export { newOperationId };

export type OperationState = 'ready' | 'busy' | 'succeeded' | 'failed' | 'cancelled';
export type OperationOutcome = 'succeeded' | 'failed' | 'cancelled';
export type OperationResult = 'none' | OperationOutcome;

export const OPERATION_CANCELLED = 'OPERATION_CANCELLED';
export const SERIAL_CONNECT_FAILED = 'SERIAL_CONNECT_FAILED';
export const SERIAL_CONFIG_READ_FAILED = 'SERIAL_CONFIG_READ_FAILED';
export const CONFIG_WRITE_FAILED = 'CONFIG_WRITE_FAILED';
export const SERIAL_RESTART_FAILED = 'SERIAL_RESTART_FAILED';

export interface OperationTracker {
  id: string;
  state: OperationState;
}

export interface OperationObservation extends OperationTracker {
  result: OperationResult;
  errorCode: string;
}

export const configReadOperation = reactive<OperationTracker>({ id: '', state: 'ready' });
export const configDisconnectOperation = reactive<OperationTracker>({ id: '', state: 'ready' });

/** A succeeded operation shows as such this long before the record is ready again. */
export const SUCCEEDED_SHOWN_MS = 750;

export interface Timers {
  now(): number;
  setTimeout(action: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (action, ms) => setTimeout(action, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The page's operation record with its start and end rules. */
export class OperationRecord {
  readonly state = reactive<OperationObservation>({ state: 'ready', id: '', result: 'none', errorCode: '' });
  /** When the current operation became busy. */
  startedAt = 0;
  private readyTimer: unknown = null;

  constructor(private readonly timers: Timers = browserTimers) {}

  /** A fresh busy operation; its id is what `finish` must name. */
  start(id = newOperationId()): string {
    this.clearReadyTimer();
    Object.assign(this.state, { state: 'busy', id, result: 'none', errorCode: '' });
    this.startedAt = this.timers.now();
    return id;
  }

  /** Shows a state handed over from elsewhere (the home page's entry) as it is. */
  show(record: OperationObservation): void {
    this.clearReadyTimer();
    Object.assign(this.state, record);
  }

  isCurrentBusy(id: string): boolean {
    return this.state.id === id && this.state.state === 'busy';
  }

  /** Ends the operation `id`; an operation that another one has replaced meanwhile changes nothing. */
  finish(id: string, outcome: OperationOutcome, errorCode = ''): void {
    if (this.state.id !== id) return;
    this.clearReadyTimer();
    Object.assign(this.state, { state: outcome, result: outcome, errorCode });
    if (outcome === 'succeeded') {
      this.readyTimer = this.timers.setTimeout(() => {
        this.readyTimer = null;
        if (this.state.id === id && this.state.state === 'succeeded') this.state.state = 'ready';
      }, SUCCEEDED_SHOWN_MS);
    }
  }

  dispose(): void {
    this.clearReadyTimer();
  }

  private clearReadyTimer(): void {
    if (this.readyTimer !== null) this.timers.clearTimeout(this.readyTimer);
    this.readyTimer = null;
  }
}
