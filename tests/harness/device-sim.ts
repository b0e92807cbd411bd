// The native simulated device (build/tests/sim/native/ovtools-device-sim) as a child process on a
// pseudo-terminal it owns: its port path, and its line-per-command dialogue on standard input.
import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { ovtoolsBinary } from './proc.ts';

export interface DeviceSim {
  port: string;
  // Sends one command line and resolves with the simulator's one-line answer.
  ask(command: string): Promise<string>;
  // Kills the simulator (and its process group) and waits for it to end.
  stop(): Promise<void>;
}

export const deviceSimBinary = () =>
  process.env.OVTOOLS_DEVICE_SIM ?? resolve(dirname(ovtoolsBinary()), 'tests', 'sim', 'native', 'ovtools-device-sim');

export async function startDeviceSim(link: string, args: string[]): Promise<DeviceSim> {
  const proc: ChildProcess = spawn(deviceSimBinary(), ['--link', link, ...args], { detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr!.on('data', (d: Buffer) => (stderr += d.toString()));
  const exited = new Promise<void>((res) => proc.on('exit', () => res()));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      try {
        process.kill(-proc.pid!, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    await exited;
  };
  const lines: string[] = [];
  const waiting: Array<(line: string) => void> = [];
  createInterface({ input: proc.stdout! }).on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else lines.push(line);
  });
  const next = () =>
    new Promise<string>((res, rej) => {
      const l = lines.shift();
      if (l !== undefined) return res(l);
      waiting.push(res);
      exited.then(() => rej(new Error(`device simulator ended: ${stderr}`)));
    });
  let first: string;
  try {
    first = await next();
  } catch (e) {
    await stop();
    throw e;
  }
  if (!first.startsWith('port ')) {
    await stop();
    throw new Error(`device simulator: ${first} ${stderr}`);
  }
  return {
    port: first.slice(5),
    ask(command) {
      proc.stdin!.write(command + '\n');
      return next();
    },
    stop,
  };
}
