// The front end's shared encoders and checksums: UTF-8, hex, Base64, Base32 and the CRC and XOR
// checks. The codec calculator, the device decoder tool, the firmware transfer and the package
// reader use them; each failure carries a short code that the pages translate.

export type CodecErrorCode = 'empty' | 'invalidHex' | 'invalidBase32' | 'invalidInput';

export class CodecError extends Error {
  readonly code: CodecErrorCode;
  constructor(code: CodecErrorCode, message: string = code) {
    super(message);
    this.name = 'CodecError';
    this.code = code;
  }
}

// ---- text and hex ----

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true });

export function utf8Encode(text: string): Uint8Array {
  return encoder.encode(text);
}

/** Malformed UTF-8 is an error, not replacement characters. */
export function utf8DecodeStrict(bytes: ArrayLike<number>): string {
  try {
    return strictDecoder.decode(Uint8Array.from(bytes));
  } catch {
    throw new CodecError('invalidInput', 'The bytes are not valid UTF-8');
  }
}

/** White space is ignored; an empty, odd-length or non-hex text fails with "invalidHex". */
export function parseHex(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, '');
  if (clean.length === 0 || clean.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(clean)) {
    throw new CodecError('invalidHex', 'HEX must contain complete hexadecimal bytes');
  }
  const out = new Uint8Array(clean.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(clean.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Upper-case pairs joined by single blanks. */
export function formatHex(bytes: ArrayLike<number>): string {
  return Array.from(bytes, (b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

// ---- Base64 (RFC 4648, standard alphabet, padded) ----

export function base64Encode(bytes: ArrayLike<number>): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i] & 0xff);
  return btoa(binary);
}

/** White space is ignored; anything the standard alphabet cannot carry is "invalidInput". */
export function base64Decode(text: string): Uint8Array {
  let binary: string;
  try {
    binary = atob(text.replace(/\s+/g, ''));
  } catch {
    throw new CodecError('invalidInput', 'Invalid Base64 input');
  }
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

// ---- Base32 (RFC 4648, A-Z 2-7) ----

const BASE32_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

/** Padded with "=" to a multiple of 8 characters. */
export function base32Encode(bytes: ArrayLike<number>): string {
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (let i = 0; i < bytes.length; i++) {
    buffer = (buffer << 8) | (bytes[i] & 0xff);
    bits += 8;
    while (bits >= 5) {
      out += BASE32_ALPHABET[(buffer >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += BASE32_ALPHABET[(buffer << (5 - bits)) & 31];
  while (out.length % 8 !== 0) out += '=';
  return out;
}

/** Case, white space and "=" are ignored; any other character outside the alphabet fails. */
export function base32Decode(text: string): Uint8Array {
  const clean = text.toUpperCase().replace(/[\s=]+/g, '');
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const c of clean) {
    const value = BASE32_ALPHABET.indexOf(c);
    if (value < 0) throw new CodecError('invalidBase32', 'Invalid Base32 input');
    buffer = ((buffer << 5) | value) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      out.push((buffer >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Uint8Array.from(out);
}

// ---- checksums: each takes bytes and returns an unsigned integer ----

/** CRC-8/SMBUS: polynomial 0x07, initial 0x00, not reflected, no final XOR. */
export function crc8(bytes: ArrayLike<number>): number {
  let crc = 0;
  for (let i = 0; i < bytes.length; i++) {
    crc ^= bytes[i] & 0xff;
    for (let b = 0; b < 8; b++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

/** CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF. */
export function crc16Modbus(bytes: ArrayLike<number>): number {
  let crc = 0xffff;
  for (let i = 0; i < bytes.length; i++) {
    crc ^= bytes[i] & 0xff;
    for (let b = 0; b < 8; b++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

/** CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, not reflected, no final XOR. */
export function crc16Ccitt(bytes: ArrayLike<number>): number {
  let crc = 0xffff;
  for (let i = 0; i < bytes.length; i++) {
    crc ^= (bytes[i] & 0xff) << 8;
    for (let b = 0; b < 8; b++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

/** XOR of every byte, starting from 0. */
export function xorChecksum(bytes: ArrayLike<number>): number {
  let x = 0;
  for (let i = 0; i < bytes.length; i++) x ^= bytes[i] & 0xff;
  return x;
}

// Firmware images run to hundreds of kilobytes: one table lookup per byte.
const CRC32_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/**
 * CRC-32/ISO-HDLC (IEEE 802.3) of `bytes[start, end)`: reflected polynomial 0xEDB88320, initial value
 * and final XOR 0xFFFFFFFF.
 */
export function crc32(bytes: ArrayLike<number>, start = 0, end = bytes.length): number {
  let crc = 0xffffffff;
  for (let i = start; i < end; i++) crc = CRC32_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
