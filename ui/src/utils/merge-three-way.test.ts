import { describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { deepEqual, mergeThreeWay, plainCopy } from './merge-three-way';

describe('mergeThreeWay', () => {
  it.each<[string, unknown, unknown, unknown, unknown]>([
    ['an unedited value follows the remote side, an edited one stays', { a: 1, b: 2 }, { a: 1, b: 1 }, { a: 5, b: 1 }, { a: 5, b: 2 }],
    ['an edit wins also when the remote side changed it too', { a: 2 }, { a: 1 }, { a: 3 }, { a: 2 }],
    ['a key the remote side dropped goes unless it was edited', { a: 1, b: 1, c: 9 }, { a: 1, b: 1, c: 1 }, { a: 1 }, { a: 1, c: 9 }],
    ['a key only the remote side has arrives', { a: 1 }, { a: 1 }, { a: 1, n: 4 }, { a: 1, n: 4 }],
    ['lists merge by index up to the longest', [1, 2, 3], [1, 2, 0], [7, 8], [7, 8, 3]],
    ['nested records merge field by field', { l: { sf: 9, adr: true } }, { l: { sf: 7, adr: true } }, { l: { sf: 7, adr: false } }, { l: { sf: 9, adr: false } }],
    ['a list against a record is one value', { x: [1] }, { x: [1] }, { x: { y: 1 } }, { x: { y: 1 } }],
  ])('%s', (_name, local, base, remote, expected) => {
    expect(mergeThreeWay(local, base, remote).config).toEqual(expected);
  });

  it.each([
    ['follows the device when the plan was not edited', { mode: 0, tasks: [] }, { mode: 1, tasks: [{ id: 2 }] }],
    ['stays whole when the plan was edited', { mode: 1, tasks: [{ id: 1 }] }, { mode: 1, tasks: [{ id: 1 }] }],
  ])('takes the collection plan whole: %s', (_name, local, expected) => {
    const base = { dtu_round: { mode: 0, tasks: [] } };
    const remote = { dtu_round: { mode: 1, tasks: [{ id: 2 }] } };
    expect(mergeThreeWay({ dtu_round: local }, base, remote).config.dtu_round).toEqual(expected);
  });

  it('always takes the device reports from the remote side, and hands back a copy of it as the new base', () => {
    const remote = { dtu_round_status: { phase: 2 }, v: 1 };
    const result = mergeThreeWay({ dtu_round_status: { phase: 9 }, v: 1 }, { dtu_round_status: { phase: 1 }, v: 1 }, remote);
    expect(result.config.dtu_round_status).toEqual({ phase: 2 });
    expect(result.configOld).toEqual(remote);
    expect(result.configOld).not.toBe(remote);
  });

  it('copies through reactive proxies and keeps byte buffers', () => {
    const state = reactive({ a: { b: [1, 2] }, buf: new Uint8Array([1, 2]) });
    const copy = plainCopy(state);
    expect(copy).toEqual({ a: { b: [1, 2] }, buf: new Uint8Array([1, 2]) });
    expect(deepEqual(copy, { a: { b: [1, 2] }, buf: new Uint8Array([1, 2]) })).toBe(true);
    expect(deepEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
  });

  it('copies a "__proto__" key as data', () => {
    const copy = plainCopy(JSON.parse('{"__proto__":{"polluted":true}}') as object);
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect((copy as { polluted?: unknown }).polluted).toBeUndefined();
    expect(Object.keys(copy)).toEqual(['__proto__']);
  });
});
