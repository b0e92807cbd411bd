import { afterEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, closeSync, readSync, writeSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from './display.ts';
import { makePtyPair } from './pty.ts';
import { runInDbusSession } from './dbus.ts';
import { waitFor } from './proc.ts';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

describe('harness', () => {
  it('starts a private X display and removes it again', async () => {
    const d = await startDisplay();
    const n = d.name.slice(1);
    expect(execFileSync('xdpyinfo', ['-display', d.name]).toString()).toContain('dimensions:    1920x1080');
    await d.stop();
    expect(existsSync(`/tmp/.X11-unix/X${n}`)).toBe(false);
  });

  it('makes a pseudo-terminal pair whose ends talk to each other', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'ovtools-pty-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const pair = await makePtyPair(join(dir, 'a'), join(dir, 'b'));
    const a = openSync(pair.a, 'r+');
    const b = openSync(pair.b, 'r+');
    cleanups.push(() => {
      closeSync(a);
      closeSync(b);
    });
    writeSync(a, Buffer.from([0xce, 0xde, 0x01, 0xec, 0xed]));
    const buf = Buffer.alloc(16);
    const got = await waitFor(() => {
      try {
        return readSync(b, buf, 0, 16, null);
      } catch {
        return 0;
      }
    }, 'bytes on the other end');
    expect([...buf.subarray(0, got)]).toEqual([0xce, 0xde, 0x01, 0xec, 0xed]);
    await pair.stop();
    await waitFor(() => !existsSync(pair.a), 'links removed');
  });

  it('runs a command inside its own D-Bus session', async () => {
    const r = await runInDbusSession('sh', [
      '-c',
      'echo "bus=$DBUS_SESSION_BUS_ADDRESS at=$NO_AT_BRIDGE"; dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId',
    ]);
    expect(r.code).toBe(0);
    expect(r.output).toMatch(/bus=unix:/);
    expect(r.output).toContain('at=1');
    expect(r.output).toMatch(/string "[0-9a-f]{32}"/);
  });
});
