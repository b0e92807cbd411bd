// The native simulated device (build/tests/sim/native/ovtools-device-sim) on a pseudo-terminal:
// it prints the port it made, then answers each command on its standard input with one line.
import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { ovtoolsBinary } from './proc.ts';

export const simBinary = () =>
  process.env.OVTOOLS_DEVICE_SIM ?? resolve(dirname(ovtoolsBinary()), 'tests', 'sim', 'native', 'ovtools-device-sim');

export interface Sim {
  port: string;
  ask(command: string): Promise<string>;
  // Kills the simulator and waits for it to end.
  stop(): Promise<void>;
}

export async function startSim(link: string, args: string[]): Promise<Sim> {
  const proc: ChildProcess = spawn(simBinary(), ['--link', link, ...args], { detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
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
  try {
    const first = await next();
    if (!first.startsWith('port ')) throw new Error(`device simulator: ${first} ${stderr}`);
    return {
      port: first.slice(5),
      ask(command) {
        proc.stdin!.write(command + '\n');
        return next();
      },
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
