// One end of a pseudo-terminal opened by Node as a file: raw bytes in both directions.

import { closeSync, constants, openSync, write } from 'node:fs';
import { ReadStream } from 'node:tty';

import { DeviceSimulator } from './simulator';
import type { DeviceProfile } from './profiles';

export interface PtyPort {
  readonly path: string;
  write(bytes: Uint8Array): Promise<void>;
  onData(callback: (chunk: Uint8Array) => void): void;
  close(): void;
}

export function openPtyPort(path: string): PtyPort {
  const fd = openSync(path, constants.O_RDWR | constants.O_NOCTTY);
  const reader = new ReadStream(fd);
  reader.setRawMode(true);
  const listeners: Array<(chunk: Uint8Array) => void> = [];
  reader.on('data', (chunk: Buffer) => {
    for (const l of listeners) l(new Uint8Array(chunk));
  });
  let closed = false;

  const writeAll = (bytes: Uint8Array, from = 0): Promise<void> =>
    new Promise((resolve, reject) => {
      if (closed) return reject(new Error(`${path} is closed`));
      write(fd, bytes, from, bytes.length - from, null, (err, n) => {
        // The reader put the descriptor in non-blocking mode: a full buffer asks to try again.
        if (err && (err as NodeJS.ErrnoException).code === 'EAGAIN') {
          setTimeout(() => writeAll(bytes, from).then(resolve, reject), 2);
        } else if (err) reject(err);
        else if (from + n < bytes.length) writeAll(bytes, from + n).then(resolve, reject);
        else resolve();
      });
    });

  return {
    path,
    write: (bytes) => writeAll(bytes),
    onData: (callback) => listeners.push(callback),
    close() {
      if (closed) return;
      closed = true;
      reader.destroy();
      try {
        closeSync(fd);
      } catch {
        /* the stream closed it */
      }
    },
  };
}

/** A simulated device answering on the pty end at `path`. */
export function attachDevice(path: string, profile: DeviceProfile): { device: DeviceSimulator; port: PtyPort; close(): void } {
  const port = openPtyPort(path);
  const device = new DeviceSimulator(profile, (bytes) => void port.write(bytes).catch(() => {}));
  port.onData((chunk) => device.receive(chunk));
  return {
    device,
    port,
    close() {
      device.close();
      port.close();
    },
  };
}
