import { describe, expect, it, vi } from 'vitest';
import { onPageLeft, watchPageLeft } from './pageLeft';

const hide = (target: EventTarget, persisted: boolean) => {
  const e = new Event('pagehide') as Event & { persisted: boolean };
  Object.defineProperty(e, 'persisted', { value: persisted });
  target.dispatchEvent(e);
};

describe('onPageLeft', () => {
  it('stops the work once the document is left for good, each piece once, past a failing one', () => {
    const target = new EventTarget() as unknown as Window;
    watchPageLeft(target);
    const failing = vi.fn(() => {
      throw new Error('gone');
    });
    const stop = vi.fn();
    const takenBack = vi.fn();
    onPageLeft(failing);
    onPageLeft(stop);
    onPageLeft(takenBack)();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    // Put aside in the back-forward cache, the page may come back: nothing stops.
    hide(target, true);
    expect(stop).not.toHaveBeenCalled();

    hide(target, false);
    hide(target, false);
    expect([failing.mock.calls.length, stop.mock.calls.length, takenBack.mock.calls.length]).toEqual([1, 1, 0]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});
