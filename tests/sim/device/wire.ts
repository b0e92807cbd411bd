// The device side of the frame protocol, written apart from the program's own codec so that the
// two check each other: CE DE, command, payload, XOR of command and payload, EC ED.

export const HEADER = [0xce, 0xde] as const;
export const FOOTER = [0xec, 0xed] as const;
export const MAX_FRAME = 6 + 256;

export interface Frame {
  command: number;
  payload: number[];
}

export function encodeFrame(command: number, payload: readonly number[] = []): number[] {
  let check = command;
  for (const b of payload) check ^= b;
  return [...HEADER, command, ...payload, check, ...FOOTER];
}

/**
 * Cuts request frames out of a byte stream. A payload may hold EC ED (a key, an EUI), so a frame
 * ends at the first footer whose check byte holds; bytes that never form a frame are dropped.
 */
export class FrameScanner {
  private buffer: number[] = [];

  push(chunk: ArrayLike<number>): Frame[] {
    for (let i = 0; i < chunk.length; i++) this.buffer.push(chunk[i] & 0xff);
    const frames: Frame[] = [];
    for (;;) {
      const start = this.findHeader();
      if (start < 0) {
        this.buffer = this.buffer.at(-1) === 0xce ? [0xce] : [];
        return frames;
      }
      this.buffer = this.buffer.slice(start);
      const end = this.findEnd();
      if (end === 'wait') return frames;
      if (end === 'drop') {
        this.buffer = this.buffer.slice(2);
        continue;
      }
      const bytes = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end);
      frames.push({ command: bytes[2], payload: bytes.slice(3, -3) });
    }
  }

  private findHeader(): number {
    for (let i = 0; i + 1 < this.buffer.length; i++) if (this.buffer[i] === 0xce && this.buffer[i + 1] === 0xde) return i;
    return -1;
  }

  private findEnd(): number | 'wait' | 'drop' {
    const b = this.buffer;
    let check = 0;
    for (let i = 2; i + 1 < b.length && i < MAX_FRAME; i++) {
      // At i the footer would start; b[i - 1] is then the check byte over b[2 .. i - 2].
      if (i >= 4 && b[i] === 0xec && b[i + 1] === 0xed && check === b[i - 1]) return i + 2;
      if (i >= 3) check ^= b[i - 1];
    }
    return b.length >= MAX_FRAME ? 'drop' : 'wait';
  }
}

export const toHex = (bytes: ArrayLike<number>): string =>
  Array.from(bytes, (b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');
