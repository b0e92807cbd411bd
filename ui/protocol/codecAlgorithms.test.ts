import { describe, expect, it } from 'vitest';
import {
  CodecError,
  base32Decode,
  base32Encode,
  base64Decode,
  base64Encode,
  crc16Ccitt,
  crc16Modbus,
  crc32,
  crc8,
  formatHex,
  parseHex,
  utf8DecodeStrict,
  utf8Encode,
  xorChecksum,
} from './codecAlgorithms';

const text = (s: string) => utf8Encode(s);
const codeOf = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    return e instanceof CodecError ? e.code : 'thrown';
  }
  return 'none';
};

describe('checksums', () => {
  // The catalogue check values: each algorithm over the nine ASCII digits.
  it.each([
    ['CRC-8', crc8, 0xf4],
    ['CRC-16/MODBUS', crc16Modbus, 0x4b37],
    ['CRC-16/CCITT-FALSE', crc16Ccitt, 0x29b1],
    ['CRC-32', crc32, 0xcbf43926],
    ['XOR', xorChecksum, 0x31],
  ])('%s of "123456789"', (_name, f, check) => {
    expect(f(text('123456789'))).toBe(check);
  });

  it.each([
    ['CRC-8', crc8, 0x00],
    ['CRC-16/MODBUS', crc16Modbus, 0xffff],
    ['CRC-16/CCITT-FALSE', crc16Ccitt, 0xffff],
    ['CRC-32', crc32, 0],
    ['XOR', xorChecksum, 0],
  ])('%s of nothing is its initial value', (_name, f, value) => {
    expect(f([])).toBe(value);
  });

  it('keeps CRC-32 unsigned over bytes with the top bit set', () => {
    expect(crc32([0xff, 0xff, 0xff, 0xff])).toBe(0xffffffff);
    expect(crc32(Uint8Array.of(0x80))).toBeGreaterThan(0);
  });
});

describe('Base64 and Base32', () => {
  it.each([
    ['', '', ''],
    ['a', 'YQ==', 'ME======'],
    ['abc', 'YWJj', 'MFRGG==='],
    ['foobar', 'Zm9vYmFy', 'MZXW6YTBOI======'],
    ['温度', '5rip5bqm', '424KTZN2UY======'],
  ])('%j encodes to %s and %s, and back', (plain, b64, b32) => {
    expect(base64Encode(text(plain))).toBe(b64);
    expect(base32Encode(text(plain))).toBe(b32);
    expect(utf8DecodeStrict(base64Decode(b64))).toBe(plain);
    expect(utf8DecodeStrict(base32Decode(b32))).toBe(plain);
  });

  it.each([
    ['lower case, no padding', 'mfrgg', 'abc'],
    ['white space', 'MFR GG===\n', 'abc'],
  ])('Base32 decoding ignores %s', (_what, input, plain) => {
    expect(utf8DecodeStrict(base32Decode(input))).toBe(plain);
  });

  it.each([
    ['a digit outside 2-7', () => base32Decode('MFRGG1'), 'invalidBase32'],
    ['Base64 outside the alphabet', () => base64Decode('YW*j'), 'invalidInput'],
    ['Base64 of impossible length', () => base64Decode('YWJjZ'), 'invalidInput'],
    ['malformed UTF-8', () => utf8DecodeStrict([0xff]), 'invalidInput'],
  ])('refuses %s', (_what, f, code) => {
    expect(codeOf(f)).toBe(code);
  });
});

describe('hex', () => {
  it('reads pairs across white space and writes upper-case pairs', () => {
    expect(Array.from(parseHex(' 0a FF\t1b\n'))).toEqual([0x0a, 0xff, 0x1b]);
    expect(formatHex([0x0a, 0xff, 1])).toBe('0A FF 01');
  });

  it.each(['', '  ', '0A8', 'GG', '0x0A'])('refuses %j', (input) => {
    expect(codeOf(() => parseHex(input))).toBe('invalidHex');
  });
});
