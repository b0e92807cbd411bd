import { describe, expect, it } from 'vitest';
import { decodeWire, encodeWire, INVALID_BINARY_PAYLOAD, WIRE_MARKER as M } from './wire';

describe('wire encoding', () => {
  const buffer = new Uint8Array([1, 2, 3, 4]).buffer;
  it.each([
    ['a function becomes the translator marker', () => 1, { [M]: 'translator' }],
    ['a byte buffer', new Uint8Array([0, 255]).buffer, { [M]: 'buffer', bytes: [0, 255] }],
    ['a view sends only its own window', new Uint8Array(buffer, 1, 2), { [M]: 'bytes', bytes: [2, 3] }],
    ['a wide typed array travels as its raw bytes', new Uint16Array([0x0102]), { [M]: 'bytes', bytes: [2, 1] }],
    ['an error keeps its message', new Error('boom'), { [M]: 'error', message: 'boom' }],
    ['a set encodes its members', new Set([1, new Uint8Array([9])]), { [M]: 'set', values: [1, { [M]: 'bytes', bytes: [9] }] }],
    ['a date and a map lose everything', { d: new Date(0), m: new Map([[1, 2]]) }, { d: {}, m: {} }],
    ['nested values in lists and objects', [{ a: [new Uint8Array([5])] }], [{ a: [{ [M]: 'bytes', bytes: [5] }] }]],
    ['scalars stay', [1, 'x', true, null], [1, 'x', true, null]],
  ])('%s', (_name, value, wire) => {
    expect(JSON.parse(JSON.stringify(encodeWire(value)))).toEqual(wire);
  });

  it('decodes the markers back into their values', () => {
    const t = () => 'translated';
    const out = decodeWire({ f: { [M]: 'translator' }, b: { [M]: 'buffer', bytes: [1] }, v: { [M]: 'bytes', bytes: [1, 2] }, e: { [M]: 'error', message: 7 }, s: { [M]: 'set', values: [1, 1, 2] }, o: { [M]: 'other', x: 1 } }, t) as Record<string, unknown>;
    expect(out.f).toBe(t);
    expect(out.b).toBeInstanceOf(ArrayBuffer);
    expect(out.v).toEqual(new Uint8Array([1, 2]));
    expect(out.e).toEqual(new Error('7'));
    expect(out.s).toEqual(new Set([1, 2]));
    expect(out.o).toEqual({ [M]: 'other', x: 1 });
  });

  it('gives no translator when the decoder has none', () => {
    expect(decodeWire([{ [M]: 'translator' }])).toEqual([undefined]);
  });

  it.each([
    ['out of range', [1, 256]],
    ['negative', [-1]],
    ['not integers', [1.5]],
    ['not a list', 'AQI='],
  ])('refuses bytes that are %s', (_name, bytes) => {
    expect(() => decodeWire({ [M]: 'bytes', bytes })).toThrow(INVALID_BINARY_PAYLOAD);
    expect(() => decodeWire({ [M]: 'buffer', bytes })).toThrow(INVALID_BINARY_PAYLOAD);
  });

  it('keeps a "__proto__" field as data instead of replacing the prototype', () => {
    const out = decodeWire(JSON.parse('{"__proto__":{"polluted":true}}')) as Record<string, unknown>;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(Object.keys(out)).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
