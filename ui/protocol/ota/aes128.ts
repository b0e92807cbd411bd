// The AES-128 inverse cipher (FIPS-197 decryption), applied to each 16-byte piece on its own
// (electronic code book). Firmware containers are opened with it, and OTA data packets are
// transformed with it before they are sent. The cipher itself is the audited library's.
import { ecb } from '@noble/ciphers/aes.js';

/**
 * `data` extended with zero bytes to a multiple of 16, each 16-byte piece put through the AES-128
 * inverse cipher under `key`. The result is as long as the extended data.
 */
export function aes128InverseBlocks(key: ArrayLike<number>, data: ArrayLike<number>): Uint8Array {
  if (key.length !== 16) throw new Error('AES-128 key must be 16 bytes');
  const blocks = new Uint8Array(Math.ceil(data.length / 16) * 16);
  blocks.set(data);
  return ecb(Uint8Array.from(key), { disablePadding: true }).decrypt(blocks);
}
