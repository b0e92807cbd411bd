import { describe, expect, it } from 'vitest';
import { OperationRecord, type Timers } from './operations';

function manualTimers() {
  let now = 0;
  const due: Array<{ at: number; action: () => void; live: boolean }> = [];
  const timers: Timers = {
    now: () => now,
    setTimeout: (action, ms) => {
      const t = { at: now + ms, action, live: true };
      due.push(t);
      return t;
    },
    clearTimeout: (t) => void ((t as { live: boolean }).live = false),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of due) if (t.live && t.at <= now) (t.live = false), t.action();
  };
  return { timers, advance };
}

describe('OperationRecord', () => {
  it('shows a success for 750 ms, then ready with the result kept', () => {
    const { timers, advance } = manualTimers();
    const record = new OperationRecord(timers);
    const id = record.start('op-1');
    expect(record.state).toEqual({ state: 'busy', id: 'op-1', result: 'none', errorCode: '' });
    record.finish(id, 'succeeded');
    advance(749);
    expect(record.state.state).toBe('succeeded');
    advance(1);
    expect(record.state).toEqual({ state: 'ready', id: 'op-1', result: 'succeeded', errorCode: '' });
  });

  it('ignores the end of an operation that a newer one replaced, and the newer keeps its state', () => {
    const { timers, advance } = manualTimers();
    const record = new OperationRecord(timers);
    const first = record.start('a');
    record.finish(first, 'succeeded');
    record.start('b');
    record.finish(first, 'failed', 'SERIAL_RESTART_FAILED');
    advance(1000);
    expect(record.state).toEqual({ state: 'busy', id: 'b', result: 'none', errorCode: '' });
  });

  it('gives each start a fresh id', () => {
    const record = new OperationRecord(manualTimers().timers);
    expect(record.start()).not.toBe(record.start());
  });
});
