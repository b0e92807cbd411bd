// AES-128 and AES-CMAC for the LoRaWAN parser, from an audited library: LoRaWAN 1.0.x uses the cipher
// only in the encrypt direction (key streams, Join Accept "decryption") and cuts the CMAC to 4 bytes.
import { cmac, ecb } from '@noble/ciphers/aes.js';

/** Encrypts whole 16-byte blocks, each on its own (ECB). */
export function aesEncryptBlocks(key: Uint8Array, blocks: Uint8Array): Uint8Array {
  return ecb(key, { disablePadding: true }).encrypt(blocks);
}

/** The first four bytes of AES-CMAC(key, message): the LoRaWAN MIC. */
export function lorawanMic(key: Uint8Array, message: Uint8Array): Uint8Array {
  return cmac(message, key).slice(0, 4);
}
