import { describe, expect, it } from 'vitest';
import { formatHexPairs, hexToAscii, hexToUtf8, isHexText, normalizeHexInput, truncateUtf8Bytes, utf8ByteLength, utf8ToHex } from './hex';

describe('hex text', () => {
  it.each([
    ['ce de', true],
    ['CEDE0A', true],
    ['abc', false],
    ['', false],
    ['   ', false],
    ['zz', false],
  ])('isHexText(%j) is %s', (text, expected) => {
    expect(isHexText(text)).toBe(expected);
  });

  it.each([
    ['ce de 0a1', 'CE DE 0A 1'],
    ['', ''],
    ['a', 'A'],
  ])('formatHexPairs(%j)', (text, expected) => {
    expect(formatHexPairs(text)).toBe(expected);
  });

  it.each([
    ['4142 00', 'AB.'],
    ['G4', ''],
    ['4G', '.'],
    ['414', ''],
    ['', ''],
    ['7e7f20', '~. '],
    ['41-1', ''],
  ])('hexToAscii(%j)', (text, expected) => {
    expect(hexToAscii(text)).toBe(expected);
  });

  it.each([
    ['中', 'E4B8AD'],
    ['A1', '4131'],
    ['', ''],
  ])('utf8ToHex(%j)', (text, expected) => {
    expect(utf8ToHex(text)).toBe(expected);
  });

  it.each([
    ['E4 B8 AD', '中'],
    ['e4b8', '\ufffd'],
    ['41zz42', 'A\u0000B'],
    ['414', ''],
    ['', ''],
  ])('hexToUtf8(%j)', (text, expected) => {
    expect(hexToUtf8(text)).toBe(expected);
  });

  it.each([
    ['', 0],
    ['aé中😀', 1 + 2 + 3 + 4],
  ])('utf8ByteLength(%j)', (text, expected) => {
    expect(utf8ByteLength(text)).toBe(expected);
  });

  it.each([
    ['ééé', 5, 'éé'],
    ['ééé', 6, 'ééé'],
    ['a😀b', 4, 'a'],
    ['a😀b', 5, 'a😀'],
    ['abc', 0, ''],
    ['abc', -1, ''],
    ['', 3, ''],
  ])('truncateUtf8Bytes(%j, %d)', (text, max, expected) => {
    expect(truncateUtf8Bytes(text, max)).toBe(expected);
  });

  // Terminal hex input: white space is the only separator; anything else is refused, not dropped.
  it.each([
    ['aa bb\tcc', 'AABBCC'],
    [' 0a0D ', '0A0D'],
    ['abc', null],
    ['aa bb-cc', null],
    ['0x01', null],
    ['', null],
    ['  ', null],
  ])('normalizeHexInput(%j)', (text, expected) => {
    expect(normalizeHexInput(text)).toBe(expected);
  });
});
