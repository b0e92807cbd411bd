// The encoding and checksum calculator's model: the algorithms it offers, one run over the input, and
// the swap that turns a result back into input. The page only binds these to its controls.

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
  type CodecErrorCode,
} from '../../../../protocol/codecAlgorithms';

export type CodecAlgorithm = 'base64' | 'base32' | 'hex' | 'url' | 'crc8' | 'crc16Modbus' | 'crc16Ccitt' | 'crc32' | 'xor';
export type CodecOperation = 'encode' | 'decode';
export type CodecInputFormat = 'text' | 'hex';

interface Encoder {
  kind: 'encoder';
  encode(text: string): string;
  decode(text: string): string;
}

interface Checksum {
  kind: 'checksum';
  /** Bytes of the checksum, which sets the digits shown. */
  width: number;
  compute(bytes: Uint8Array): number;
}

export interface CodecAlgorithmEntry {
  value: CodecAlgorithm;
  /** A literal label, or a message key when `labelKey` is set. */
  label: string;
  labelKey?: string;
  codec: Encoder | Checksum;
}

const encoderOf = (encode: Encoder['encode'], decode: Encoder['decode']): Encoder => ({ kind: 'encoder', encode, decode });
const checksumOf = (width: number, compute: Checksum['compute']): Checksum => ({ kind: 'checksum', width, compute });

function urlDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    throw new CodecError('invalidInput', 'Invalid percent escape');
  }
}

function urlEncode(text: string): string {
  try {
    return encodeURIComponent(text);
  } catch {
    // a lone surrogate has no UTF-8 form
    throw new CodecError('invalidInput', 'The text has no UTF-8 form');
  }
}

export const CODEC_ALGORITHMS: readonly CodecAlgorithmEntry[] = [
  {
    value: 'base64',
    label: 'Base64',
    codec: encoderOf(
      (t) => base64Encode(utf8Encode(t)),
      (t) => utf8DecodeStrict(base64Decode(t)),
    ),
  },
  {
    value: 'base32',
    label: 'Base32',
    codec: encoderOf(
      (t) => base32Encode(utf8Encode(t)),
      (t) => utf8DecodeStrict(base32Decode(t)),
    ),
  },
  {
    value: 'hex',
    label: 'HEX / Text',
    labelKey: 'desktop.codec.hexText',
    codec: encoderOf(
      (t) => formatHex(utf8Encode(t)),
      (t) => utf8DecodeStrict(parseHex(t)),
    ),
  },
  { value: 'url', label: 'URL', codec: encoderOf(urlEncode, urlDecode) },
  { value: 'crc8', label: 'CRC-8', codec: checksumOf(1, crc8) },
  { value: 'crc16Modbus', label: 'CRC-16/Modbus', codec: checksumOf(2, crc16Modbus) },
  { value: 'crc16Ccitt', label: 'CRC-16/CCITT-FALSE', codec: checksumOf(2, crc16Ccitt) },
  { value: 'crc32', label: 'CRC-32/ISO-HDLC', codec: checksumOf(4, crc32) },
  { value: 'xor', label: 'XOR', codec: checksumOf(1, xorChecksum) },
];

export function codecEntry(value: CodecAlgorithm): CodecAlgorithmEntry {
  return CODEC_ALGORITHMS.find((a) => a.value === value) ?? CODEC_ALGORITHMS[0];
}

export const isEncoder = (value: CodecAlgorithm): boolean => codecEntry(value).codec.kind === 'encoder';

export interface CodecRun {
  algorithm: CodecAlgorithm;
  operation: CodecOperation;
  inputFormat: CodecInputFormat;
  input: string;
}

export type CodecOutcome = { ok: true; result: string } | { ok: false; error: CodecErrorCode };

/** "0x" and the value in upper-case hex, two digits per byte of the checksum. */
export function formatChecksum(value: number, width: number): string {
  return `0x${(value >>> 0).toString(16).toUpperCase().padStart(2 * width, '0')}`;
}

export function runCodec(run: CodecRun): CodecOutcome {
  if (run.input === '') return { ok: false, error: 'empty' };
  const { codec } = codecEntry(run.algorithm);
  try {
    if (codec.kind === 'checksum') {
      const bytes = run.inputFormat === 'hex' ? parseHex(run.input) : utf8Encode(run.input);
      return { ok: true, result: formatChecksum(codec.compute(bytes), codec.width) };
    }
    return { ok: true, result: run.operation === 'encode' ? codec.encode(run.input) : codec.decode(run.input) };
  } catch (e) {
    return { ok: false, error: e instanceof CodecError ? e.code : 'invalidInput' };
  }
}

/** The result becomes the input and the operation flips; nothing happens without a result. */
export function swapCodec(run: CodecRun, result: string): CodecRun | null {
  if (!isEncoder(run.algorithm) || result === '') return null;
  return { ...run, input: result, operation: run.operation === 'encode' ? 'decode' : 'encode' };
}
