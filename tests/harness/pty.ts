// A pseudo-terminal pair made by socat: bytes written to one end come out of the other.
import { existsSync, realpathSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { sleep, start, waitFor } from './proc.ts';

export interface PtyPair {
  a: string; // the link paths asked for
  b: string;
  stop(): Promise<void>;
}

export async function makePtyPair(a: string, b: string): Promise<PtyPair> {
  const socat = start('socat', ['-d', '-d', `pty,raw,echo=0,link=${a}`, `pty,raw,echo=0,link=${b}`]);
  try {
    await waitFor(() => (existsSync(a) && existsSync(b)) || socat.proc.exitCode !== null, `pty pair ${a} ${b}`);
    if (socat.proc.exitCode !== null) throw new Error(`socat failed: ${socat.output()}`);
    realpathSync(a);
    realpathSync(b);
  } catch (e) {
    await socat.stop();
    throw e;
  }
  return { a, b, stop: () => socat.stop() };
}

// Numbered text lines of `length` bytes: line n is n in ten digits, a space, "x" filler and CR LF.
export function numberedLine(n: number, length: number): string {
  const head = String(n).padStart(10, '0') + ' ';
  return head + 'x'.repeat(length - head.length - 2) + '\r\n';
}

// Writes `total` bytes of numbered lines to the pty end at `path`, at `rate` bytes per second,
// until `stop()` says so; resolves with the bytes written.
export async function streamLines(path: string, total: number, rate: number, lineLength: number, stop: () => boolean = () => false): Promise<number> {
  const fh = await open(path, 'w');
  const started = Date.now();
  let written = 0;
  let n = 0;
  let carry = '';
  try {
    while (written < total && !stop()) {
      const due = Math.min(total, Math.floor((rate * (Date.now() - started)) / 1000));
      if (due <= written) {
        await sleep(5);
        continue;
      }
      const take = Math.min(due - written, 64 * 1024);
      let text = carry;
      while (text.length < take) text += numberedLine(n++, lineLength);
      await fh.write(text.slice(0, take));
      carry = text.slice(take);
      written += take;
    }
  } finally {
    await fh.close();
  }
  return written;
}
