import { describe, expect, it } from 'vitest';

import { OperationQueue } from './operationQueue';

describe('OperationQueue', () => {
  it('runs operations one after another, a failure not blocking the next', async () => {
    const queue = new OperationQueue();
    const order: string[] = [];
    const step = (name: string, fail = false) => async () => {
      order.push(`${name} start`);
      await Promise.resolve();
      order.push(`${name} end`);
      if (fail) throw new Error(`${name} failed`);
      return name;
    };
    const results = await Promise.allSettled([queue.run(step('a')), queue.run(step('b', true)), queue.run(step('c'))]);
    expect(order).toEqual(['a start', 'a end', 'b start', 'b end', 'c start', 'c end']);
    expect(results.map((r) => (r.status === 'fulfilled' ? r.value : (r.reason as Error).message))).toEqual(['a', 'b failed', 'c']);
    expect(queue.pending).toBe(false);
  });

  it('cancels only what has not started, and a cancelled entry never runs', async () => {
    const queue = new OperationQueue();
    let release!: () => void;
    const ran: string[] = [];
    const first = queue.run(() => new Promise<string>((r) => (release = () => r('first'))));
    const second = queue.run(async () => ran.push('second')).catch((e: Error) => e.message);
    await Promise.resolve();
    expect(queue.pending).toBe(true);
    queue.cancelPending();
    expect(await second).toBe('protocol operation cancelled');
    release();
    expect(await first).toBe('first');
    expect(await queue.run(async () => 'third')).toBe('third');
    expect(ran).toEqual([]);
  });
});
