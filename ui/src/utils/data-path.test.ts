import { describe, expect, it } from 'vitest';
import { getByPath, setByPath } from './data-path';

describe('getByPath', () => {
  const record = { a: { b: [1, 2], n: null, e: '' }, s: 'text' };
  it.each([
    ['a.b[1]', 2],
    ['a.b', [1, 2]],
    ['a.c[0]', undefined],
    ['s[0]', undefined],
    ['a.b[5]', undefined],
    ['a.n.x', undefined],
    ['a.e.x', undefined],
    ['missing.deeper', undefined],
    ['', undefined],
  ])('%s', (path, expected) => {
    expect(getByPath(record, path)).toEqual(expected);
  });

  it('gives none without a record', () => {
    expect(getByPath(null, 'a')).toBeUndefined();
    expect(getByPath(undefined, 'a')).toBeUndefined();
  });
});

describe('setByPath', () => {
  it('creates records on the way and lists only for indexed segments', () => {
    const r: Record<string, unknown> = {};
    setByPath(r, 'uart.cfg[2].baud', 9600);
    expect(r).toEqual({ uart: { cfg: [undefined, undefined, { baud: 9600 }] } });
    expect(Array.isArray((r.uart as { cfg: unknown }).cfg)).toBe(true);
    expect(Array.isArray(r.uart)).toBe(false);
  });

  it.each([
    // start, path, value, result
    [{ a: 5 }, 'a.b', 1, { a: { b: 1 } }],
    [{ a: 'x' }, 'a[1]', 7, { a: [undefined, 7] }],
    [{ a: [1, 'x'] }, 'a[1].b', 2, { a: [1, { b: 2 }] }],
    [{ a: { keep: 1 } }, 'a.b', 2, { a: { keep: 1, b: 2 } }],
    [{}, 'x', 1, { x: 1 }],
  ])('%j at %s', (start, path, value, expected) => {
    setByPath(start, path, value);
    expect(start).toEqual(expected);
  });

  it('stops at a malformed segment and keeps what was created before it', () => {
    const r: Record<string, unknown> = {};
    setByPath(r, 'a..b', 1);
    expect(r).toEqual({ a: {} });
    const q: Record<string, unknown> = {};
    setByPath(q, 'a.b[x].c', 1);
    expect(q).toEqual({ a: {} });
  });

  // Such a segment would reach a shared prototype or replace an object's own constructor; the
  // whole write is refused, so nothing on the way is created either.
  it.each([
    '__proto__.polluted',
    'a.__proto__.polluted',
    'a[0].__proto__.polluted',
    '__proto__[0]',
    'constructor.prototype.polluted',
    'a.constructor',
    'a.prototype.polluted',
    'prototype',
  ])('refuses %s', (path) => {
    const r: Record<string, unknown> = { a: [{}] };
    setByPath(r, path, 'yes');
    expect(r).toEqual({ a: [{}] });
    expect(Object.getOwnPropertyNames(r)).toEqual(['a']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype).not.toHaveProperty('0');
  });

  it('does nothing without a record or path', () => {
    expect(() => setByPath(null, 'a', 1)).not.toThrow();
    const r = {};
    setByPath(r, '', 1);
    expect(r).toEqual({});
  });
});
