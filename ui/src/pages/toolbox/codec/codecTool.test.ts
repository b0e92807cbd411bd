import { describe, expect, it } from 'vitest';
import { runCodec, swapCodec, type CodecRun } from './codecTool';

const run = (over: Partial<CodecRun>): CodecRun => ({ algorithm: 'base64', operation: 'encode', inputFormat: 'text', input: '', ...over });

describe('running the calculator', () => {
  it.each<[Partial<CodecRun>, string]>([
    [{ algorithm: 'crc8', input: '123456789' }, '0xF4'],
    [{ algorithm: 'crc16Modbus', input: '123456789' }, '0x4B37'],
    [{ algorithm: 'crc16Ccitt', input: '123456789' }, '0x29B1'],
    [{ algorithm: 'crc32', input: '123456789' }, '0xCBF43926'],
    [{ algorithm: 'xor', input: '123456789' }, '0x31'],
    // two digits per byte of the width, also for small values
    [{ algorithm: 'crc16Modbus', inputFormat: 'hex', input: '01 03 00 00 00 01' }, '0x0A84'],
    [{ algorithm: 'xor', inputFormat: 'hex', input: '01 02' }, '0x03'],
    [{ algorithm: 'base64', input: 'abc' }, 'YWJj'],
    [{ algorithm: 'base32', input: 'abc' }, 'MFRGG==='],
    [{ algorithm: 'hex', input: 'abc' }, '61 62 63'],
    [{ algorithm: 'url', input: 'a b&c' }, 'a%20b%26c'],
    [{ algorithm: 'url', input: "-_.!~*'()" }, "-_.!~*'()"],
    [{ algorithm: 'base64', operation: 'decode', input: 'YW Jj\n' }, 'abc'],
    [{ algorithm: 'base32', operation: 'decode', input: 'mfrgg' }, 'abc'],
    [{ algorithm: 'hex', operation: 'decode', input: '61 6263' }, 'abc'],
    [{ algorithm: 'url', operation: 'decode', input: 'a%20b%26c' }, 'a b&c'],
  ])('%j gives %s', (over, result) => {
    expect(runCodec(run(over))).toEqual({ ok: true, result });
  });

  it.each<[Partial<CodecRun>, string]>([
    [{ algorithm: 'crc8', input: '' }, 'empty'],
    [{ algorithm: 'base64', operation: 'decode', input: '' }, 'empty'],
    [{ algorithm: 'crc8', inputFormat: 'hex', input: '0A8' }, 'invalidHex'],
    [{ algorithm: 'hex', operation: 'decode', input: 'zz' }, 'invalidHex'],
    [{ algorithm: 'base32', operation: 'decode', input: 'MFRGG1' }, 'invalidBase32'],
    [{ algorithm: 'hex', operation: 'decode', input: 'FF' }, 'invalidInput'],
    [{ algorithm: 'base64', operation: 'decode', input: '/w==' }, 'invalidInput'],
    [{ algorithm: 'base64', operation: 'decode', input: 'Y@' }, 'invalidInput'],
    [{ algorithm: 'url', operation: 'decode', input: '%E4%B8' }, 'invalidInput'],
    [{ algorithm: 'url', input: '\ud800' }, 'invalidInput'],
  ])('%j fails with %s', (over, error) => {
    expect(runCodec(run(over))).toEqual({ ok: false, error });
  });
});

describe('swap and reverse', () => {
  it('puts the result into the input and flips the operation', () => {
    const first = run({ algorithm: 'base64', input: 'abc' });
    const swapped = swapCodec(first, 'YWJj');
    expect(swapped).toEqual({ ...first, input: 'YWJj', operation: 'decode' });
    expect(swapCodec(swapped!, 'abc')?.operation).toBe('encode');
  });

  it.each<[Partial<CodecRun>, string]>([
    [{ algorithm: 'base64', input: 'abc' }, ''],
    [{ algorithm: 'crc32', input: 'abc' }, '0x352441C2'],
  ])('does nothing for %j with result %j', (over, result) => {
    expect(swapCodec(run(over), result)).toBeNull();
  });
});
