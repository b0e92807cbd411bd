// Runs a command inside a private D-Bus session (dbus-run-session), with the accessibility
// bridge off so GTK programs do not look for an AT-SPI bus.
import type { SpawnOptions } from 'node:child_process';
import { start, type Child } from './proc.ts';

export function startInDbusSession(cmd: string, args: string[], opts: SpawnOptions = {}): Child {
  const env = { ...(opts.env ?? process.env), NO_AT_BRIDGE: '1' };
  return start('dbus-run-session', ['--', cmd, ...args], { ...opts, env });
}

export async function runInDbusSession(cmd: string, args: string[], opts: SpawnOptions = {}) {
  const child = startInDbusSession(cmd, args, opts);
  const code = await child.exited;
  return { code, output: child.output() };
}
