import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUnlockGesture, formatDuration, formatLifecycleValue, runLifecycleOperation, type LifecycleStatistics } from './lifecycle';

afterEach(() => vi.useRealTimers());

const record: LifecycleStatistics = {
  txCount: 1,
  txTimeoutCount: 0,
  rxCount: 2,
  joinAttemptCount: 3,
  joinSuccessCount: 1,
  activeTimeS: 59,
  lowPowerTimeS: 90061,
  hardwareResetCount: 0,
  softwareResetCount: 0,
  watchdogResetCount: 0,
  factoryResetCount: 0,
  clearCount: 4,
  reserved: 0,
};

describe('lifecycle values', () => {
  it.each([
    [59, '59s (0d 0h 0m 59s)'],
    [90061, '90061s (1d 1h 1m 1s)'],
    [0, '0s (0d 0h 0m 0s)'],
    [86400, '86400s (1d 0h 0m 0s)'],
  ])('%d seconds read %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it.each([
    ['activeTimeS', 59, '59s (0d 0h 0m 59s)'],
    ['lowPowerTimeS', 3600, '3600s (0d 1h 0m 0s)'],
    ['txCount', 90061, '90061'],
  ])('%s of %d shows %s', (field, value, text) => {
    expect(formatLifecycleValue(field, value)).toBe(text);
  });
});

describe('statistics operation', () => {
  const link = (connected: boolean, answer: LifecycleStatistics | null | Error = record) => ({
    connected,
    lifecycleStatistics: vi.fn(async (_clear: boolean) => {
      if (answer instanceof Error) throw answer;
      return answer;
    }),
  });

  it('does nothing without a connected device', async () => {
    const serial = link(false);
    const bt = link(false);
    expect(await runLifecycleOperation(serial, bt, false)).toEqual({ kind: 'not-connected' });
    expect(serial.lifecycleStatistics).not.toHaveBeenCalled();
    expect(bt.lifecycleStatistics).not.toHaveBeenCalled();
  });

  it('uses the serial link when both are connected', async () => {
    const serial = link(true);
    const bt = link(true);
    expect(await runLifecycleOperation(serial, bt, true)).toEqual({ kind: 'succeeded', record });
    expect(serial.lifecycleStatistics).toHaveBeenCalledWith(true);
    expect(bt.lifecycleStatistics).not.toHaveBeenCalled();
  });

  it('uses the Bluetooth link otherwise', async () => {
    const bt = link(true);
    expect((await runLifecycleOperation(link(false), bt, false)).kind).toBe('succeeded');
    expect(bt.lifecycleStatistics).toHaveBeenCalledWith(false);
  });

  it.each([
    ['an empty answer', null, 'invalid lifecycle statistics response'],
    ['a failing call', new Error('Device not connected'), 'Device not connected'],
  ])('treats %s as a failure', async (_name, answer, message) => {
    const outcome = await runLifecycleOperation(link(true, answer), link(false), false);
    expect(outcome.kind).toBe('failed');
    expect((outcome.error as Error).message).toBe(message);
  });
});

describe('unlock gesture', () => {
  it('opens after seven clicks less than 5 s apart', () => {
    vi.useFakeTimers();
    const unlock = vi.fn();
    const g = createUnlockGesture(unlock);
    for (let i = 0; i < 7; i++) {
      g.click();
      vi.advanceTimersByTime(4900);
    }
    expect(unlock).toHaveBeenCalledOnce();
    expect(g.count).toBe(0);
  });

  it('starts over after a pause of more than 5 s', () => {
    vi.useFakeTimers();
    const unlock = vi.fn();
    const g = createUnlockGesture(unlock);
    for (let i = 0; i < 6; i++) g.click();
    vi.advanceTimersByTime(5001);
    g.click();
    expect(unlock).not.toHaveBeenCalled();
    expect(g.count).toBe(1);
    for (let i = 0; i < 6; i++) g.click();
    expect(unlock).toHaveBeenCalledOnce();
  });

  it('forgets its count when disposed', () => {
    vi.useFakeTimers();
    const unlock = vi.fn();
    const g = createUnlockGesture(unlock);
    for (let i = 0; i < 6; i++) g.click();
    g.dispose();
    g.click();
    expect(unlock).not.toHaveBeenCalled();
  });
});
