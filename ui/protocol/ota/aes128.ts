// The AES-128 inverse cipher (FIPS-197 decryption), applied to each 16-byte piece on its own
// (electronic code book). Firmware containers are opened with it, and OTA data packets are
// transformed with it before they are sent.

interface Tables {
  sbox: Uint8Array;
  invSbox: Uint8Array;
  // Products in GF(2^8) with the inverse MixColumns coefficients.
  mul9: Uint8Array;
  mul11: Uint8Array;
  mul13: Uint8Array;
  mul14: Uint8Array;
}

function times(a: number, b: number): number {
  let product = 0;
  for (; b; b >>= 1) {
    if (b & 1) product ^= a;
    a = (a << 1) ^ (a & 0x80 ? 0x11b : 0);
  }
  return product;
}

// Built on the first use, not when the module loads: every page start loads this module, few
// pages open a firmware file, and the search for the inverses is the costliest work at load.
let tables: Tables | null = null;

function aesTables(): Tables {
  if (tables) return tables;
  const t: Tables = {
    sbox: new Uint8Array(256),
    invSbox: new Uint8Array(256),
    mul9: new Uint8Array(256),
    mul11: new Uint8Array(256),
    mul13: new Uint8Array(256),
    mul14: new Uint8Array(256),
  };
  // The S-box from the multiplicative inverse and the affine map, so no 256-entry table is typed in.
  for (let x = 0; x < 256; x++) {
    let inverse = 0;
    if (x) for (inverse = 1; times(x, inverse) !== 1; inverse++);
    let s = inverse;
    for (let r = 1; r < 5; r++) s ^= ((inverse << r) | (inverse >> (8 - r))) & 0xff;
    s ^= 0x63;
    t.sbox[x] = s;
    t.invSbox[s] = x;
  }
  for (let x = 0; x < 256; x++) {
    t.mul9[x] = times(x, 9);
    t.mul11[x] = times(x, 11);
    t.mul13[x] = times(x, 13);
    t.mul14[x] = times(x, 14);
  }
  return (tables = t);
}

/** The 11 round keys of AES-128, 176 bytes. */
function expandKey(key: ArrayLike<number>, sbox: Uint8Array): Uint8Array {
  const w = new Uint8Array(176);
  for (let i = 0; i < 16; i++) w[i] = key[i];
  let rcon = 1;
  for (let i = 16; i < 176; i += 4) {
    let t0 = w[i - 4];
    let t1 = w[i - 3];
    let t2 = w[i - 2];
    let t3 = w[i - 1];
    if (i % 16 === 0) {
      const first = t0;
      t0 = sbox[t1] ^ rcon;
      t1 = sbox[t2];
      t2 = sbox[t3];
      t3 = sbox[first];
      rcon = times(rcon, 2);
    }
    w[i] = w[i - 16] ^ t0;
    w[i + 1] = w[i - 15] ^ t1;
    w[i + 2] = w[i - 14] ^ t2;
    w[i + 3] = w[i - 13] ^ t3;
  }
  return w;
}

function addRoundKey(s: Uint8Array, w: Uint8Array, round: number): void {
  const base = round * 16;
  for (let i = 0; i < 16; i++) s[i] ^= w[base + i];
}

// Column-major state: byte r of column c sits at 4c + r.
function invShiftRowsSubBytes(s: Uint8Array, t: Uint8Array, invSbox: Uint8Array): void {
  for (let c = 0; c < 4; c++) {
    for (let r = 0; r < 4; r++) t[4 * ((c + r) % 4) + r] = invSbox[s[4 * c + r]];
  }
  s.set(t);
}

function invMixColumns(s: Uint8Array, { mul9, mul11, mul13, mul14 }: Tables): void {
  for (let c = 0; c < 16; c += 4) {
    const a0 = s[c];
    const a1 = s[c + 1];
    const a2 = s[c + 2];
    const a3 = s[c + 3];
    s[c] = mul14[a0] ^ mul11[a1] ^ mul13[a2] ^ mul9[a3];
    s[c + 1] = mul9[a0] ^ mul14[a1] ^ mul11[a2] ^ mul13[a3];
    s[c + 2] = mul13[a0] ^ mul9[a1] ^ mul14[a2] ^ mul11[a3];
    s[c + 3] = mul11[a0] ^ mul13[a1] ^ mul9[a2] ^ mul14[a3];
  }
}

/**
 * `data` extended with zero bytes to a multiple of 16, each 16-byte piece put through the AES-128
 * inverse cipher under `key`. The result is as long as the extended data.
 */
export function aes128InverseBlocks(key: ArrayLike<number>, data: ArrayLike<number>): Uint8Array {
  if (key.length !== 16) throw new Error('AES-128 key must be 16 bytes');
  const tab = aesTables();
  const w = expandKey(key, tab.sbox);
  const out = new Uint8Array(Math.ceil(data.length / 16) * 16);
  for (let i = 0; i < data.length; i++) out[i] = data[i];
  const s = new Uint8Array(16);
  const t = new Uint8Array(16);
  for (let at = 0; at < out.length; at += 16) {
    s.set(out.subarray(at, at + 16));
    addRoundKey(s, w, 10);
    for (let round = 9; round > 0; round--) {
      invShiftRowsSubBytes(s, t, tab.invSbox);
      addRoundKey(s, w, round);
      invMixColumns(s, tab);
    }
    invShiftRowsSubBytes(s, t, tab.invSbox);
    addRoundKey(s, w, 0);
    out.set(s, at);
  }
  return out;
}
