import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { aes128InverseBlocks } from './aes128';

const hex = (s: string) => Uint8Array.from(Buffer.from(s, 'hex'));
const KEY = hex('000102030405060708090a0b0c0d0e0f');

describe('aes128InverseBlocks', () => {
  it('deciphers the published AES-128 example block', () => {
    expect(Buffer.from(aes128InverseBlocks(KEY, hex('69c4e0d86a7b0430d8cdb78070b4c55a'))).toString('hex')).toBe('00112233445566778899aabbccddeeff');
  });

  it('opens what openssl enciphered, block by block', () => {
    const key = hex('2b7e151628aed2a6abf7158809cf4f3c');
    const plain = Uint8Array.from({ length: 96 }, (_, i) => (i * 37) & 0xff);
    const cipher = execFileSync('openssl', ['enc', '-aes-128-ecb', '-nopad', '-K', Buffer.from(key).toString('hex')], { input: plain });
    expect(aes128InverseBlocks(key, cipher)).toEqual(plain);
  });

  it('extends the data with zeros to whole blocks', () => {
    const out = aes128InverseBlocks(KEY, [...hex('69c4e0d86a7b0430d8cdb78070b4c55a'), 0x01]);
    expect(out.length).toBe(32);
    expect(out.subarray(16)).toEqual(aes128InverseBlocks(KEY, [0x01, ...new Array(15).fill(0)]));
  });

  it.each([[15], [17], [0]])('refuses a key of %i bytes', (length) => {
    expect(() => aes128InverseBlocks(new Uint8Array(length), new Uint8Array(16))).toThrow('AES-128 key must be 16 bytes');
  });
});
