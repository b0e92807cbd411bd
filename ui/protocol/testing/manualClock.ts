// A clock for tests that moves only when told to: `advance(ms)` fires the timers that fall due on
// the way, in time order (ties in the order they were armed), and lets every promise callback run
// after each one, as the page's event loop would between two timer tasks.

import type { EngineClock, TimerHandle } from '../clock';

interface ManualTimer {
  id: number;
  at: number;
  ms: number;
  repeating: boolean;
  callback: () => void;
}

/**
 * One turn of the real event loop: promise callbacks run to the end before it. Only this waits for
 * the real loop; no time passes for the code under test.
 */
const promiseCallbacksRun = () => new Promise<void>((resolve) => setImmediate(resolve));

export class ManualClock implements EngineClock {
  private time: number;
  private readonly timers = new Map<number, ManualTimer>();
  private nextId = 1;

  constructor(start = 1_700_000_000_000) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  setTimer(callback: () => void, ms: number): TimerHandle {
    return this.arm(callback, ms, false);
  }

  setRepeatingTimer(callback: () => void, ms: number): TimerHandle {
    return this.arm(callback, ms, true);
  }

  clearTimer(timer: TimerHandle): void {
    this.timers.delete((timer as unknown as { id: number }).id);
  }

  /** Timers armed and neither fired nor cleared. */
  get pendingTimers(): number {
    return this.timers.size;
  }

  /** Moves time on by `ms`, firing each timer due up to and including the end. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    await promiseCallbacksRun();
    for (let timer = this.nextDue(end); timer; timer = this.nextDue(end)) {
      this.time = timer.at;
      if (timer.repeating) timer.at += timer.ms;
      else this.timers.delete(timer.id);
      timer.callback();
      await promiseCallbacksRun();
    }
    this.time = end;
  }

  private arm(callback: () => void, ms: number, repeating: boolean): TimerHandle {
    // A repeating timer of 0 ms would fire forever within one advance.
    const delay = Math.max(repeating ? 1 : 0, Number.isFinite(ms) ? ms : 0);
    const timer: ManualTimer = { id: this.nextId++, at: this.time + delay, ms: delay, repeating, callback };
    this.timers.set(timer.id, timer);
    return { id: timer.id } as unknown as TimerHandle;
  }

  private nextDue(end: number): ManualTimer | undefined {
    let next: ManualTimer | undefined;
    for (const timer of this.timers.values()) {
      if (timer.at <= end && (!next || timer.at < next.at)) next = timer;
    }
    return next;
  }
}
