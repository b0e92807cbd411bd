// The engine's time: what it reads as "now" and the timers it arms. Every wait, time-out and
// time stamp of the protocol layer goes through an `EngineClock`, so that a test can step time
// instead of waiting for it; `systemClock` is the page's own clock and the default everywhere.

declare const timerBrand: unique symbol;

/** A timer armed through an `EngineClock`; only that clock can clear it. */
export type TimerHandle = { readonly [timerBrand]: true };

export interface EngineClock {
  /** Milliseconds since the epoch. */
  now(): number;
  /** Calls `callback` once, `ms` from now. */
  setTimer(callback: () => void, ms: number): TimerHandle;
  /** Calls `callback` every `ms` until the timer is cleared. */
  setRepeatingTimer(callback: () => void, ms: number): TimerHandle;
  /** Stops a timer of either kind; one that has fired or was cleared already is ignored. */
  clearTimer(timer: TimerHandle): void;
}

interface SystemTimer {
  id: ReturnType<typeof setTimeout>;
  repeating: boolean;
}

// Under automation the shell may run the page's engine faster (see setSystemTimeScale): timers
// fire after `ms * scale` and the time read advances 1/scale as fast from the moment the scale
// was set, so that waits measured against `now()` agree with the timers.
let scale = 1;
let scaledFrom = 0;

/**
 * Runs `systemClock` at `factor` (above 0, at most 1) of its waits from now on; set once at the
 * page's start, before any engine runs. Anything else leaves the real time.
 */
export function setSystemTimeScale(factor: number): void {
  if (!(factor > 0 && factor <= 1)) factor = 1;
  scaledFrom = Date.now();
  scale = factor;
}

export function systemTimeScale(): number {
  return scale;
}

// The globals are looked up at each call, not captured, so that code under a faked global clock
// still sees the fake.
export const systemClock: EngineClock = {
  now: () => (scale === 1 ? Date.now() : scaledFrom + (Date.now() - scaledFrom) / scale),
  setTimer: (callback, ms) => ({ id: setTimeout(callback, ms * scale), repeating: false }) as SystemTimer as unknown as TimerHandle,
  setRepeatingTimer: (callback, ms) => ({ id: setInterval(callback, ms * scale), repeating: true }) as SystemTimer as unknown as TimerHandle,
  clearTimer: (timer) => {
    const { id, repeating } = timer as unknown as SystemTimer;
    if (repeating) clearInterval(id);
    else clearTimeout(id);
  },
};

/** Resolves `ms` from now on `clock`. */
export function sleep(clock: EngineClock, ms: number): Promise<void> {
  return new Promise((resolve) => clock.setTimer(resolve, ms));
}
