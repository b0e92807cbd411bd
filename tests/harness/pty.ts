// A pseudo-terminal pair made by socat: bytes written to one end come out of the other.
import { existsSync, realpathSync } from 'node:fs';
import { start, waitFor } from './proc.ts';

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
