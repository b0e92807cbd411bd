// Child processes of a test: each runs in its own process group and is killed with its
// children when the test stops it, when the test file ends, or when the test process exits.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function ovtoolsBinary(): string {
  return process.env.OVTOOLS_BIN ?? resolve(repoRoot, 'build', 'ovtools');
}

// The window shell with test commands, built beside the program.
export function shellTestHostBinary(): string {
  return process.env.OVTOOLS_SHELL_TESTHOST ?? resolve(dirname(ovtoolsBinary()), 'ovtools-shell-testhost');
}

export interface Child {
  proc: ChildProcess;
  output(): string;
  exited: Promise<number | null>;
  stop(): Promise<void>;
}

const live = new Set<ChildProcess>();

function signalProcess(pid: number, signal: NodeJS.Signals) {
  try {
    process.kill(pid, signal);
  } catch {
    /* already gone */
  }
}

const signalGroup = (pgid: number, signal: NodeJS.Signals) => signalProcess(-pgid, signal);

function killGroup(p: ChildProcess, signal: NodeJS.Signals) {
  if (p.pid === undefined || p.exitCode !== null || p.signalCode !== null) return;
  signalGroup(p.pid, signal);
}

async function groupEnded(pgid: number, limitMs: number): Promise<boolean> {
  const end = Date.now() + limitMs;
  while (groupProcesses(pgid).length) {
    if (Date.now() >= end) return false;
    await sleep(20);
  }
  return true;
}

process.on('exit', () => {
  for (const p of live) killGroup(p, 'SIGKILL');
});

export function start(cmd: string, args: string[], opts: SpawnOptions = {}): Child {
  const proc = spawn(cmd, args, { ...opts, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(proc);
  let out = '';
  proc.stdout?.on('data', (d: Buffer) => (out += d.toString()));
  proc.stderr?.on('data', (d: Buffer) => (out += d.toString()));
  const exited = new Promise<number | null>((res) => {
    proc.on('exit', (code) => {
      live.delete(proc);
      res(code);
    });
    proc.on('error', (e) => {
      out += String(e);
      live.delete(proc);
      res(-1);
    });
  });
  return {
    proc,
    output: () => out,
    exited,
    // The group's other processes (the program behind a driver, the engine's processes) may still
    // be writing into the test's folders after its leader exited: the stop waits for all of them.
    async stop() {
      const group = proc.pid;
      killGroup(proc, 'SIGTERM');
      const timer = setTimeout(() => killGroup(proc, 'SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
      if (group === undefined) return;
      // The session bus launcher that GLib started for the program waits out a SIGTERM for
      // seconds and holds nothing of the test's: it goes at once.
      for (const p of groupProcesses(group)) if (p.name === 'dbus-launch') signalProcess(p.pid, 'SIGKILL');
      if (!(await groupEnded(group, 3000))) {
        signalGroup(group, 'SIGKILL');
        await groupEnded(group, 3000);
      }
    },
  };
}

// The live processes of a process group with their command names (at most 15 characters, as the
// kernel keeps them).
export function groupProcesses(pgid: number): Array<{ pid: number; name: string }> {
  const found: Array<{ pid: number; name: string }> = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // pid (name) state ppid pgrp ...: the name may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const [state, , pgrp] = stat.slice(close + 2).split(' ');
    if (Number(pgrp) === pgid && state !== 'Z') found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
  }
  return found;
}

export function sleep(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls until check() gives a truthy value; fails with what() after timeoutMs.
export async function waitFor<T>(check: () => T | Promise<T>, what: string, timeoutMs = 10_000): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const v = await check();
      if (v) return v as NonNullable<T>;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(50);
  }
}

// A loopback port that was free a moment ago.
export function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === 'object' && addr ? res(addr.port) : rej(new Error('no port'))));
    });
  });
}

export function exists(path: string) {
  return existsSync(path);
}
