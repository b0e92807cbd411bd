import { describe, expect, it } from 'vitest';
import { crc32 } from './crc32';

const text = (s: string) => new TextEncoder().encode(s);

describe('crc32', () => {
  it.each([
    ['nothing', new Uint8Array(0), 0, 0, 0x00000000],
    ['the check string', text('123456789'), 0, 9, 0xcbf43926],
    ['a range inside it', text('xx123456789yy'), 2, 11, 0xcbf43926],
    ['bytes with the top bit set', Uint8Array.of(0xff, 0xff, 0xff, 0xff), 0, 4, 0xffffffff],
  ])('of %s', (_name, bytes, start, end, expected) => {
    expect(crc32(bytes, start, end)).toBe(expected);
  });
});
