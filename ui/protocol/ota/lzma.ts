// LZMA and LZMA2 decoding for firmware packages opened in the page. Packages come from outside, so
// the output is capped and the dictionary bounded before anything is allocated, and every error
// is one fixed text. Decoding runs in slices and yields now and then, so a large package never
// freezes the page. The file is long because the range decoder's bit decoding is written out in
// place in the hot loops: the shorter, shared form measured 15–25 % slower.

import { sleep, systemClock, type EngineClock } from '../clock';

/** Most bytes one LZMA or XZ stream may decode to. */
export const OTA_DECODED_OUTPUT_LIMIT = 262144;
/** Dictionary sizes beyond this are lowered to it; an LZMA2 stream always uses it. */
export const LZMA_DICTIONARY_LIMIT = 262144;
/** Bytes of an LZMA-alone header: properties, dictionary size, unpacked size. */
export const LZMA_HEADER_SIZE = 13;
/** Bytes of the header `lzma2_decompress` expects: dictionary byte, unpacked size. */
export const LZMA2_HEADER_SIZE = 9;

export const LZMA_ERRORS = {
  truncated: 'truncated input',
  corrupted: 'corrupted input',
  lzma2Control: 'CorruptedInputException',
  lzma2InputBoundary: 'corrupted LZMA2 input boundary',
  lzma2OutputBoundary: 'corrupted LZMA2 output boundary',
  tooLarge: 'OTA decompressed output too large',
} as const;

export interface DecodeOptions {
  /** Time source of the slicing; the page's clock when left out. */
  clock?: EngineClock;
  /** Decoded share of the expected output (0 to 1), reported when the decoder yields. */
  onProgress?: (fraction: number) => void;
}

const fail = (text: string): never => {
  throw new Error(text);
};

// Decoding steps between two looks at the clock, and the time a slice may run before it yields.
const STEPS_PER_SLICE_CHECK = 1000;
const SLICE_MS = 200;

/** Counts the time of the running slice, reports progress and yields once a slice has run long. */
class Slicer {
  private readonly clock: EngineClock;
  private sliceStart: number;

  constructor(
    private readonly options: DecodeOptions,
    private readonly expected: number | null,
  ) {
    this.clock = options.clock ?? systemClock;
    this.sliceStart = this.clock.now();
  }

  async tick(decoded: number): Promise<void> {
    if (this.clock.now() - this.sliceStart <= SLICE_MS) return;
    if (this.expected) this.options.onProgress?.(Math.min(1, decoded / this.expected));
    await sleep(this.clock, 0);
    this.sliceStart = this.clock.now();
  }
}

// Probability model layout in one array (indices as in the published LZMA decoder).
const STATES = 12;
const POS_STATES_MAX = 16;
const IS_MATCH = 0;
const IS_REP = IS_MATCH + STATES * POS_STATES_MAX;
const IS_REP_G0 = IS_REP + STATES;
const IS_REP_G1 = IS_REP_G0 + STATES;
const IS_REP_G2 = IS_REP_G1 + STATES;
const IS_REP0_LONG = IS_REP_G2 + STATES;
const POS_SLOT = IS_REP0_LONG + STATES * POS_STATES_MAX;
const SPEC_POS = POS_SLOT + 4 * 64;
const ALIGN = SPEC_POS + 114;
const LEN_CODER = ALIGN + 16;
const LEN_CHOICE2 = 1;
const LEN_LOW = 2;
const LEN_MID = LEN_LOW + POS_STATES_MAX * 8;
const LEN_HIGH = LEN_MID + POS_STATES_MAX * 8;
const LEN_CODER_SIZE = LEN_HIGH + 256;
const REP_LEN_CODER = LEN_CODER + LEN_CODER_SIZE;
const LITERAL = REP_LEN_CODER + LEN_CODER_SIZE;
const LITERAL_CODER_SIZE = 0x300;

const PROB_INIT = 1024;
const TOP = 0x1000000;
/** The distance of the end marker, all 32 bits set (held signed). */
const END_MARKER = -1;
const MATCH_MIN_LEN = 2;

/** Why `LzmaCore.run` stopped. */
const enum Stop {
  /** The step budget is spent; call again. */
  Budget,
  /** The output reached its limit. */
  Limit,
  /** The end marker was decoded. */
  EndMarker,
  /** A match runs past the output limit. */
  Overrun,
  /** The data is damaged (raised as an error once the decoder's state is saved). */
  Corrupted,
}

interface Properties {
  lc: number;
  lp: number;
  pb: number;
}

/** lc, lp and pb of a properties byte, or null when it is 225 or more. */
function splitProperties(byte: number): Properties | null {
  if (byte >= 9 * 5 * 5) return null;
  return { lc: byte % 9, lp: Math.floor(byte / 9) % 5, pb: Math.floor(byte / 45) };
}

/**
 * The range decoder and LZMA model over one input and one output buffer. The whole output is kept,
 * so it doubles as the dictionary; `dictStart` marks the last dictionary reset.
 *
 * `range` and `code` hold unsigned 32-bit values in signed 32-bit form, so that the optimised loop
 * keeps them in integer registers; comparisons read both sides as unsigned (`>>> 0`).
 */
class LzmaCore {
  inPos = 0;
  inEnd = 0;
  outPos = 0;
  outLimit = 0;
  dictStart = 0;
  private code = 0;
  private range = -1;
  private probs: Uint16Array;
  private lc = 0;
  private lp = 0;
  private pb = 0;
  private state = 0;
  private rep0 = 0;
  private rep1 = 0;
  private rep2 = 0;
  private rep3 = 0;

  constructor(
    private readonly input: Uint8Array,
    readonly out: Uint8Array,
    private readonly dictSize: number,
    maxLiteralBits: number,
    /** What reading past `inEnd` means where the caller is. */
    private readonly overrunText: string,
  ) {
    this.probs = new Uint16Array(LITERAL + (LITERAL_CODER_SIZE << maxLiteralBits));
  }

  setProperties({ lc, lp, pb }: Properties): void {
    this.lc = lc;
    this.lp = lp;
    this.pb = pb;
  }

  resetState(): void {
    this.probs.fill(PROB_INIT, 0, LITERAL + (LITERAL_CODER_SIZE << (this.lc + this.lp)));
    this.state = 0;
    this.rep0 = this.rep1 = this.rep2 = this.rep3 = 0;
  }

  /** Starts the range decoder on `input[start, end)`; its first byte is always 0. */
  startRangeDecoder(start: number, end: number): void {
    this.inPos = start;
    this.inEnd = end;
    if (end - start < 5) fail(this.overrunText);
    if (this.input[start] !== 0) fail(LZMA_ERRORS.corrupted);
    const b = this.input;
    this.code = (b[start + 1] << 24) | (b[start + 2] << 16) | (b[start + 3] << 8) | b[start + 4];
    this.range = -1;
    this.inPos = start + 5;
  }

  /** Whether the range decoder is at rest: what a finished chunk leaves. */
  get finished(): boolean {
    return this.code === 0;
  }

  // A corrupt-looking stream whose reads ran past the end is a short one.
  private corrupted(): never {
    return fail(this.inPos > this.inEnd ? this.overrunText : LZMA_ERRORS.corrupted);
  }

  normalize(): void {
    if ((this.range & 0xff000000) === 0) {
      this.range <<= 8;
      this.code = (this.code << 8) | this.input[this.inPos++];
    }
  }

  /**
   * Decodes at most `steps` symbols into `out[outPos, outLimit)`. This loop is where a package's
   * decoding time goes, so the range decoder lives in locals for the whole call and every bit is
   * decoded in place, the same dozen lines each time: routines over shared state measured 15 to
   * 25 % slower (make bench-ota-decode).
   */
  run(steps: number): Stop {
    const input = this.input;
    const out = this.out;
    const probs = this.probs;
    const inEnd = this.inEnd;
    const outLimit = this.outLimit;
    const dictStart = this.dictStart;
    const dictSize = this.dictSize;
    const pbMask = (1 << this.pb) - 1;
    const lpMask = (1 << this.lp) - 1;
    const lc = this.lc;
    const literalShift = 8 - lc;
    // `| 0` keeps them 32-bit integers in the optimised loop, whatever the fields held.
    let range = this.range | 0;
    let code = this.code | 0;
    let inPos = this.inPos | 0;
    let outPos = this.outPos | 0;
    let state = this.state | 0;
    let rep0 = this.rep0 | 0;
    let rep1 = this.rep1 | 0;
    let rep2 = this.rep2 | 0;
    let rep3 = this.rep3 | 0;
    let stop = Stop.Budget;
    let index = 0;
    let p = 0;
    let bound = 0;
    let b = 0;
    let m = 0;

    for (; steps > 0; steps--) {
      if (inPos > inEnd || outPos >= outLimit) break;
      const dictPos = outPos - dictStart;
      const posState = dictPos & pbMask;

      index = IS_MATCH + (state << 4) + posState;
      p = probs[index];
      if ((range & 0xff000000) === 0) {
        range <<= 8;
        code = (code << 8) | input[inPos++];
      }
      bound = Math.imul(range >>> 11, p);
      if ((code >>> 0) < (bound >>> 0)) {
        range = bound;
        probs[index] = p + ((2048 - p) >>> 5);
        b = 0;
      } else {
        range = (range - bound) | 0;
        code = (code - bound) | 0;
        probs[index] = p - (p >>> 5);
        b = 1;
      }
      if (b === 0) {
        const prev = dictPos > 0 ? out[outPos - 1] : 0;
        const base = LITERAL + LITERAL_CODER_SIZE * (((dictPos & lpMask) << lc) + (prev >>> literalShift));
        let symbol = 1;
        if (state >= 7 && rep0 < dictPos) {
          // After a match the literal is coded against the byte the last distance points at.
          let matchByte = out[outPos - rep0 - 1];
          while (symbol < 0x100) {
            const matchBit = (matchByte >>> 7) & 1;
            matchByte <<= 1;
            index = base + ((1 + matchBit) << 8) + symbol;
            p = probs[index];
            if ((range & 0xff000000) === 0) {
              range <<= 8;
              code = (code << 8) | input[inPos++];
            }
            bound = Math.imul(range >>> 11, p);
            if ((code >>> 0) < (bound >>> 0)) {
              range = bound;
              probs[index] = p + ((2048 - p) >>> 5);
              b = 0;
            } else {
              range = (range - bound) | 0;
              code = (code - bound) | 0;
              probs[index] = p - (p >>> 5);
              b = 1;
            }
            symbol = (symbol << 1) | b;
            if (b !== matchBit) break;
          }
        }
        while (symbol < 0x100) {
          index = base + symbol;
          p = probs[index];
          if ((range & 0xff000000) === 0) {
            range <<= 8;
            code = (code << 8) | input[inPos++];
          }
          bound = Math.imul(range >>> 11, p);
          if ((code >>> 0) < (bound >>> 0)) {
            range = bound;
            probs[index] = p + ((2048 - p) >>> 5);
            b = 0;
          } else {
            range = (range - bound) | 0;
            code = (code - bound) | 0;
            probs[index] = p - (p >>> 5);
            b = 1;
          }
          symbol = (symbol << 1) | b;
        }
        out[outPos++] = symbol & 0xff;
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        continue;
      }

      let lenBase: number;
      index = IS_REP + state;
      p = probs[index];
      if ((range & 0xff000000) === 0) {
        range <<= 8;
        code = (code << 8) | input[inPos++];
      }
      bound = Math.imul(range >>> 11, p);
      if ((code >>> 0) < (bound >>> 0)) {
        range = bound;
        probs[index] = p + ((2048 - p) >>> 5);
        b = 0;
      } else {
        range = (range - bound) | 0;
        code = (code - bound) | 0;
        probs[index] = p - (p >>> 5);
        b = 1;
      }
      if (b === 0) {
        lenBase = LEN_CODER;
        state = state < 7 ? 7 : 10;
      } else {
        if (dictPos === 0) {
          stop = Stop.Corrupted;
          break;
        }
        index = IS_REP_G0 + state;
        p = probs[index];
        if ((range & 0xff000000) === 0) {
          range <<= 8;
          code = (code << 8) | input[inPos++];
        }
        bound = Math.imul(range >>> 11, p);
        if ((code >>> 0) < (bound >>> 0)) {
          range = bound;
          probs[index] = p + ((2048 - p) >>> 5);
          b = 0;
        } else {
          range = (range - bound) | 0;
          code = (code - bound) | 0;
          probs[index] = p - (p >>> 5);
          b = 1;
        }
        if (b === 0) {
          index = IS_REP0_LONG + (state << 4) + posState;
          p = probs[index];
          if ((range & 0xff000000) === 0) {
            range <<= 8;
            code = (code << 8) | input[inPos++];
          }
          bound = Math.imul(range >>> 11, p);
          if ((code >>> 0) < (bound >>> 0)) {
            range = bound;
            probs[index] = p + ((2048 - p) >>> 5);
            b = 0;
          } else {
            range = (range - bound) | 0;
            code = (code - bound) | 0;
            probs[index] = p - (p >>> 5);
            b = 1;
          }
          if (b === 0) {
            // One byte from the last distance.
            state = state < 7 ? 9 : 11;
            if (rep0 >= dictPos) {
              stop = Stop.Corrupted;
              break;
            }
            out[outPos] = out[outPos - rep0 - 1];
            outPos++;
            continue;
          }
        } else {
          let dist: number;
          index = IS_REP_G1 + state;
          p = probs[index];
          if ((range & 0xff000000) === 0) {
            range <<= 8;
            code = (code << 8) | input[inPos++];
          }
          bound = Math.imul(range >>> 11, p);
          if ((code >>> 0) < (bound >>> 0)) {
            range = bound;
            probs[index] = p + ((2048 - p) >>> 5);
            b = 0;
          } else {
            range = (range - bound) | 0;
            code = (code - bound) | 0;
            probs[index] = p - (p >>> 5);
            b = 1;
          }
          if (b === 0) {
            dist = rep1;
          } else {
            index = IS_REP_G2 + state;
            p = probs[index];
            if ((range & 0xff000000) === 0) {
              range <<= 8;
              code = (code << 8) | input[inPos++];
            }
            bound = Math.imul(range >>> 11, p);
            if ((code >>> 0) < (bound >>> 0)) {
              range = bound;
              probs[index] = p + ((2048 - p) >>> 5);
              b = 0;
            } else {
              range = (range - bound) | 0;
              code = (code - bound) | 0;
              probs[index] = p - (p >>> 5);
              b = 1;
            }
            if (b === 0) {
              dist = rep2;
            } else {
              dist = rep3;
              rep3 = rep2;
            }
            rep2 = rep1;
          }
          rep1 = rep0;
          rep0 = dist;
        }
        lenBase = REP_LEN_CODER;
        state = state < 7 ? 8 : 11;
      }

      // Match length: a choice bit or two, then a tree of 3, 3 or 8 bits.
      let treeBase: number;
      let treeBits: number;
      let len: number;
      index = lenBase;
      p = probs[index];
      if ((range & 0xff000000) === 0) {
        range <<= 8;
        code = (code << 8) | input[inPos++];
      }
      bound = Math.imul(range >>> 11, p);
      if ((code >>> 0) < (bound >>> 0)) {
        range = bound;
        probs[index] = p + ((2048 - p) >>> 5);
        b = 0;
      } else {
        range = (range - bound) | 0;
        code = (code - bound) | 0;
        probs[index] = p - (p >>> 5);
        b = 1;
      }
      if (b === 0) {
        treeBase = lenBase + LEN_LOW + (posState << 3);
        treeBits = 3;
        len = 0;
      } else {
        index = lenBase + LEN_CHOICE2;
        p = probs[index];
        if ((range & 0xff000000) === 0) {
          range <<= 8;
          code = (code << 8) | input[inPos++];
        }
        bound = Math.imul(range >>> 11, p);
        if ((code >>> 0) < (bound >>> 0)) {
          range = bound;
          probs[index] = p + ((2048 - p) >>> 5);
          b = 0;
        } else {
          range = (range - bound) | 0;
          code = (code - bound) | 0;
          probs[index] = p - (p >>> 5);
          b = 1;
        }
        if (b === 0) {
          treeBase = lenBase + LEN_MID + (posState << 3);
          treeBits = 3;
          len = 8;
        } else {
          treeBase = lenBase + LEN_HIGH;
          treeBits = 8;
          len = 16;
        }
      }
      m = 1;
      for (let k = 0; k < treeBits; k++) {
        index = treeBase + m;
        p = probs[index];
        if ((range & 0xff000000) === 0) {
          range <<= 8;
          code = (code << 8) | input[inPos++];
        }
        bound = Math.imul(range >>> 11, p);
        if ((code >>> 0) < (bound >>> 0)) {
          range = bound;
          probs[index] = p + ((2048 - p) >>> 5);
          b = 0;
        } else {
          range = (range - bound) | 0;
          code = (code - bound) | 0;
          probs[index] = p - (p >>> 5);
          b = 1;
        }
        m = (m << 1) | b;
      }
      const lenSymbol = m - (1 << treeBits);
      len += lenSymbol;

      if (lenBase === LEN_CODER) {
        // A new distance: a 6-bit slot, then reverse-coded bits, direct bits and alignment bits.
        const slotBase = POS_SLOT + ((len < 4 ? len : 3) << 6);
        m = 1;
        for (let k = 0; k < 6; k++) {
          index = slotBase + m;
          p = probs[index];
          if ((range & 0xff000000) === 0) {
            range <<= 8;
            code = (code << 8) | input[inPos++];
          }
          bound = Math.imul(range >>> 11, p);
          if ((code >>> 0) < (bound >>> 0)) {
            range = bound;
            probs[index] = p + ((2048 - p) >>> 5);
            b = 0;
          } else {
            range = (range - bound) | 0;
            code = (code - bound) | 0;
            probs[index] = p - (p >>> 5);
            b = 1;
          }
          m = (m << 1) | b;
        }
        const posSlot = m - (1 << 6);
        let dist = posSlot;
        if (posSlot >= 4) {
          const directBits = (posSlot >>> 1) - 1;
          // Signed: the largest slots give negative values, refused below with the end marker (-1) aside.
          dist = (2 | (posSlot & 1)) << directBits;
          // Small slots code their low bits in reverse over their own probabilities; large ones
          // send all but four as plain bits, and those four in reverse over the alignment ones.
          let reverseBase = SPEC_POS + dist - posSlot - 1;
          let reverseBits = directBits;
          if (posSlot >= 14) {
            let direct = 0;
            for (let k = directBits - 4; k > 0; k--) {
              if ((range & 0xff000000) === 0) {
                range <<= 8;
                code = (code << 8) | input[inPos++];
              }
              range = range >>> 1;
              if ((code >>> 0) >= (range >>> 0)) {
                code = (code - range) | 0;
                direct = (direct << 1) | 1;
              } else {
                direct <<= 1;
              }
            }
            dist = (dist + (direct << 4)) | 0;
            reverseBase = ALIGN;
            reverseBits = 4;
          }
          m = 1;
          for (let k = 0; k < reverseBits; k++) {
            index = reverseBase + m;
            p = probs[index];
            if ((range & 0xff000000) === 0) {
              range <<= 8;
              code = (code << 8) | input[inPos++];
            }
            bound = Math.imul(range >>> 11, p);
            if ((code >>> 0) < (bound >>> 0)) {
              range = bound;
              probs[index] = p + ((2048 - p) >>> 5);
              b = 0;
            } else {
              range = (range - bound) | 0;
              code = (code - bound) | 0;
              probs[index] = p - (p >>> 5);
              b = 1;
            }
            m = (m << 1) | b;
            dist |= b << k;
          }
        }
        if (dist === END_MARKER) {
          stop = Stop.EndMarker;
          break;
        }
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = dist;
      }

      if (rep0 < 0 || rep0 >= dictPos || rep0 >= dictSize) {
        stop = Stop.Corrupted;
        break;
      }
      len += MATCH_MIN_LEN;
      if (outPos + len > outLimit) {
        stop = Stop.Overrun;
        break;
      }
      const from = outPos - rep0 - 1;
      if (len > 16 && rep0 + 1 >= len) {
        out.copyWithin(outPos, from, from + len);
      } else {
        // Byte by byte: the source may overlap what this match writes.
        for (let k = 0; k < len; k++) out[outPos + k] = out[from + k];
      }
      outPos += len;
    }

    this.range = range;
    this.code = code;
    this.inPos = inPos;
    this.outPos = outPos;
    this.state = state;
    this.rep0 = rep0;
    this.rep1 = rep1;
    this.rep2 = rep2;
    this.rep3 = rep3;
    if (stop === Stop.Corrupted) this.corrupted();
    if (stop === Stop.Budget && outPos >= outLimit) return Stop.Limit;
    return stop;
  }

  /** Runs until something other than the step budget stops the decoder. */
  async runToStop(slicer: Slicer): Promise<Stop> {
    for (;;) {
      const stop = this.run(STEPS_PER_SLICE_CHECK);
      if (this.inPos > this.inEnd) fail(this.overrunText);
      if (stop !== Stop.Budget) return stop;
      await slicer.tick(this.outPos);
    }
  }
}

const u32le = (b: ArrayLike<number>, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

/**
 * An unpacked size field (unsigned 64-bit little-endian) as a byte count, or null when it does not
 * give one: all bits clear, all bits set, or beyond 32 bits.
 */
function knownSize(b: ArrayLike<number>, at: number): number | null {
  const low = u32le(b, at);
  const high = u32le(b, at + 4);
  if (high !== 0) return null;
  return low === 0 ? null : low;
}

const asBytes = (bytes: ArrayLike<number>) => (bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));

/**
 * Decodes the LZMA-alone format: properties byte, dictionary size (u32 LE), unpacked size (u64 LE;
 * unknown when all bits are clear or set, or beyond 32 bits, and then the stream ends with the end
 * marker), then the range-coded data.
 */
export async function decompress(bytes: ArrayLike<number>, options: DecodeOptions = {}): Promise<Uint8Array> {
  const input = asBytes(bytes);
  if (input.length < LZMA_HEADER_SIZE) fail(LZMA_ERRORS.truncated);
  const properties = splitProperties(input[0]) ?? fail(LZMA_ERRORS.corrupted);
  // The whole output is the window, so only the distances the header allows are checked.
  const dictSize = Math.min(Math.max(u32le(input, 1), 4096), LZMA_DICTIONARY_LIMIT);
  const size = knownSize(input, 5);
  // Refused before any allocation: a header may claim gigabytes.
  if (size !== null && size > OTA_DECODED_OUTPUT_LIMIT) fail(LZMA_ERRORS.tooLarge);

  // Without a size the decoder runs one byte past the cap: an end marker right at the cap is fine,
  // anything beyond it is refused.
  const out = new Uint8Array(size ?? OTA_DECODED_OUTPUT_LIMIT + 1);
  const core = new LzmaCore(input, out, dictSize, properties.lc + properties.lp, LZMA_ERRORS.truncated);
  core.setProperties(properties);
  core.resetState();
  core.startRangeDecoder(LZMA_HEADER_SIZE, input.length);
  core.outLimit = size ?? OTA_DECODED_OUTPUT_LIMIT + 1;

  const stop = await core.runToStop(new Slicer(options, size));
  if (size !== null) {
    // A known size ends the stream; an end marker before it, or a match across it, is damage.
    if (stop !== Stop.Limit) fail(LZMA_ERRORS.corrupted);
    return out;
  }
  if (stop !== Stop.EndMarker) fail(LZMA_ERRORS.tooLarge);
  return out.slice(0, core.outPos);
}

/**
 * Decodes LZMA2 chunks behind a 9-byte header: the dictionary byte (at most 40) and the unpacked
 * size (u64 LE; all bits set when unknown).
 */
export async function lzma2_decompress(bytes: ArrayLike<number>, options: DecodeOptions = {}): Promise<Uint8Array> {
  const input = asBytes(bytes);
  if (input.length < LZMA2_HEADER_SIZE) fail(LZMA_ERRORS.truncated);
  const high = u32le(input, 5);
  const low = u32le(input, 1);
  const size = high === 0xffffffff && low === 0xffffffff ? null : high !== 0 ? Infinity : low;
  return decodeLzma2(input, LZMA2_HEADER_SIZE, input.length, input[0], size, options);
}

/**
 * LZMA2 chunks of `input[start, end)`, decoded to exactly `size` bytes (any number up to the cap
 * when null). Used for XZ blocks without copying their data.
 */
export async function decodeLzma2(
  input: Uint8Array,
  start: number,
  end: number,
  dictionaryByte: number,
  size: number | null,
  options: DecodeOptions = {},
): Promise<Uint8Array> {
  if (dictionaryByte > 40) fail(LZMA_ERRORS.lzma2Control);
  if (size !== null && size > OTA_DECODED_OUTPUT_LIMIT) fail(LZMA_ERRORS.tooLarge);
  const out = new Uint8Array(size ?? OTA_DECODED_OUTPUT_LIMIT);
  // LZMA2 limits lc + lp to 4, which bounds the literal model.
  const core = new LzmaCore(input, out, LZMA_DICTIONARY_LIMIT, 4, LZMA_ERRORS.lzma2InputBoundary);
  const slicer = new Slicer(options, size);
  const pastOutput = size === null ? LZMA_ERRORS.tooLarge : LZMA_ERRORS.lzma2OutputBoundary;
  let pos = start;
  let outPos = 0;
  let needDictionaryReset = true;
  let needProperties = true;

  for (;;) {
    if (pos >= end) fail(LZMA_ERRORS.truncated);
    const control = input[pos++];
    if (control === 0x00) break;
    if (control >= 0xe0 || control === 0x01) {
      needProperties = true;
      needDictionaryReset = false;
      core.dictStart = outPos;
    } else if (needDictionaryReset) {
      fail(LZMA_ERRORS.lzma2Control);
    }

    if (control < 0x80) {
      // Stored chunk.
      if (control > 0x02) fail(LZMA_ERRORS.lzma2Control);
      if (end - pos < 2) fail(LZMA_ERRORS.truncated);
      const n = ((input[pos] << 8) | input[pos + 1]) + 1;
      pos += 2;
      if (end - pos < n) fail(LZMA_ERRORS.truncated);
      if (outPos + n > out.length) fail(pastOutput);
      out.set(input.subarray(pos, pos + n), outPos);
      pos += n;
      outPos += n;
      continue;
    }

    if (end - pos < 4) fail(LZMA_ERRORS.truncated);
    const unpacked = (control & 0x1f) * 0x10000 + ((input[pos] << 8) | input[pos + 1]) + 1;
    const packed = ((input[pos + 2] << 8) | input[pos + 3]) + 1;
    pos += 4;
    if (control >= 0xc0) {
      if (pos >= end) fail(LZMA_ERRORS.truncated);
      const properties = splitProperties(input[pos++]);
      if (!properties || properties.lc + properties.lp > 4) fail(LZMA_ERRORS.lzma2Control);
      needProperties = false;
      core.setProperties(properties!);
      core.resetState();
    } else if (needProperties) {
      fail(LZMA_ERRORS.lzma2Control);
    } else if (control >= 0xa0) {
      core.resetState();
    }
    if (end - pos < packed) fail(LZMA_ERRORS.truncated);
    if (outPos + unpacked > out.length) fail(pastOutput);

    const chunkEnd = pos + packed;
    core.startRangeDecoder(pos, chunkEnd);
    core.outPos = outPos;
    core.outLimit = outPos + unpacked;
    const stop = await core.runToStop(slicer);
    if (stop === Stop.EndMarker) fail(LZMA_ERRORS.corrupted);
    if (stop === Stop.Overrun) fail(LZMA_ERRORS.lzma2OutputBoundary);
    // A chunk uses up exactly its packed bytes, and its range decoder ends at rest (the encoder's
    // last byte may only be read by the normalisation after the last symbol).
    core.normalize();
    if (core.inPos !== chunkEnd || !core.finished) fail(LZMA_ERRORS.lzma2InputBoundary);
    pos = chunkEnd;
    outPos += unpacked;
  }

  if (size !== null && outPos !== size) fail(LZMA_ERRORS.lzma2OutputBoundary);
  if (pos !== end) fail(LZMA_ERRORS.lzma2InputBoundary);
  return size === null ? out.slice(0, outPos) : out;
}
