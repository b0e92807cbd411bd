// Firmware packages in the page: the package record, the reader with its own LZMA, LZMA2 and XZ
// decoding, the image inspection, AES-128 and CRC-32.

export * from './records';
export * from './crc32';
export * from './aes128';
export * from './lzma';
export * from './xz';
export * from './inspect';
export * from './package';
export * from './status';
export * from './transfer';
export * from './receiver';
export * from './session';
