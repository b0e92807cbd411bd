// Runs device operations strictly one after another. An operation that waits too long, or is
// cancelled before its turn, fails its caller at once but keeps its place in the chain, where it ends
// without running; an operation that has started always runs to its end.

import { systemClock } from './clock';
import type { EngineClock } from './clock';

export const OPERATION_QUEUE_TIMEOUT_MS = 30000;
export const OPERATION_CANCELLED = 'protocol operation cancelled';
export const OPERATION_QUEUE_TIMEOUT = 'protocol operation queue timeout';

export class OperationQueue {
  private tail: Promise<void> = Promise.resolve();
  private readonly waiting = new Set<(error: Error) => void>();
  private reservations = 0;

  constructor(private readonly clock: EngineClock = systemClock) {}

  /** True while an operation waits or runs. */
  get pending(): boolean {
    return this.reservations > 0;
  }

  run<T>(operation: () => Promise<T>, limitMs = OPERATION_QUEUE_TIMEOUT_MS): Promise<T> {
    this.reservations += 1;
    let started = false;
    let cancelled = false;
    let fail!: (error: Error) => void;
    const cancellation = new Promise<never>((_, reject) => (fail = reject));
    const cancel = (error: Error) => {
      if (started || cancelled) return;
      cancelled = true;
      fail(error);
    };
    this.waiting.add(cancel);
    const timer = this.clock.setTimer(() => cancel(new Error(OPERATION_QUEUE_TIMEOUT)), limitMs);

    const step = this.tail.then(() => {
      if (cancelled) throw new Error(OPERATION_CANCELLED);
      started = true;
      this.clock.clearTimer(timer);
      this.waiting.delete(cancel);
      return operation();
    });
    // One failed operation never blocks the next.
    this.tail = step.then(
      () => undefined,
      () => undefined,
    );

    return Promise.race([step, cancellation]).finally(() => {
      this.clock.clearTimer(timer);
      this.waiting.delete(cancel);
      this.reservations -= 1;
    });
  }

  /** Fails every operation that has not started; running ones go on. */
  cancelPending(): void {
    for (const cancel of [...this.waiting]) cancel(new Error(OPERATION_CANCELLED));
  }
}
