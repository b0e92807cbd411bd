import { describe, expect, it } from 'vitest';
import { mergeThreeWay } from './merge';

describe('mergeThreeWay', () => {
  it.each([
    ['a remote change of a field the browser kept', { a: 1, b: 2 }, { a: 1, b: 1 }, { a: 5, b: 1 }, { a: 5, b: 2 }],
    ['the browser change wins when both changed', { a: 2 }, { a: 1 }, { a: 3 }, { a: 2 }],
    ['a field gone on the desktop and untouched locally', { a: 1, b: 1 }, { a: 1, b: 1 }, { a: 1 }, { a: 1 }],
    ['a field gone on the desktop but edited locally', { a: 1, b: 9 }, { a: 1, b: 1 }, { a: 1 }, { a: 1, b: 9 }],
    ['a field new on the desktop', { a: 1 }, { a: 1 }, { a: 1, c: 3 }, { a: 1, c: 3 }],
    ['lists element by element', [1, 2, 3], [1, 2, 0], [7, 2, 0, 4], [7, 2, 3, 4]],
    ['a scalar unchanged locally follows remote', 'x', 'x', 'y', 'y'],
    ['shapes that differ keep a local edit', { a: 1 }, [1], 'r', { a: 1 }],
  ])('%s', (_name, local, base, remote, config) => {
    expect(mergeThreeWay(local, base, remote).config).toEqual(config);
  });

  it('takes the collection plan whole and the device results from remote', () => {
    const base = { dtu_round: { n: 1, m: 1 }, dtu_round_status: 's0', x: 0 };
    const local = { dtu_round: { n: 2, m: 1 }, dtu_round_status: 'local', x: 0 };
    const remote = { dtu_round: { n: 1, m: 5 }, dtu_round_status: 's1', x: 0 };
    const { config, configOld } = mergeThreeWay(local, base, remote);
    expect(config).toEqual({ dtu_round: { n: 2, m: 1 }, dtu_round_status: 's1', x: 0 });
    expect(configOld).toEqual(remote);
    expect(configOld).not.toBe(remote);
    expect(mergeThreeWay({ ...local, dtu_round: base.dtu_round }, base, remote).config.dtu_round).toEqual({ n: 1, m: 5 });
  });
});

describe('mergeThreeWay with keys from outside', () => {
  it('keeps a "__proto__" key as data, never as the prototype', () => {
    const remote = JSON.parse('{"a":1,"__proto__":{"polluted":true}}') as Record<string, unknown>;
    const local = JSON.parse('{"a":2,"__proto__":{"polluted":false}}') as Record<string, unknown>;
    const { config, configOld } = mergeThreeWay(local, {}, remote);
    for (const value of [config, configOld]) {
      expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
      expect(Object.prototype.hasOwnProperty.call(value, '__proto__')).toBe(true);
      expect((value as { polluted?: unknown }).polluted).toBeUndefined();
    }
    expect(Object.getOwnPropertyDescriptor(config, '__proto__')?.value).toEqual({ polluted: false });
  });

  it('copies what it keeps as it would cross the wire', () => {
    const local: Record<string, unknown> = { keep: new Set([1]), edited: { unset: undefined, y: 1 } };
    const { config } = mergeThreeWay(local, {}, { keep: new Set([2]), edited: 5 });
    expect(config.keep).toEqual(new Set([1]));
    expect(config.edited).toEqual({ y: 1 });
    expect(Object.keys(config.edited as object)).toEqual(['y']);
  });
});
