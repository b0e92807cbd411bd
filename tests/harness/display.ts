// A private X display: Xvfb on a free display number, with openbox managing its windows.
import { existsSync } from 'node:fs';
import { start, waitFor, type Child } from './proc.ts';

export interface Display {
  name: string; // ":N"
  env: NodeJS.ProcessEnv;
  stop(): Promise<void>;
}

let nextCandidate = 90 + (process.pid % 50) * 10;

function displayTaken(n: number) {
  return existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`);
}

export async function startDisplay(opts: { width?: number; height?: number; windowManager?: boolean } = {}): Promise<Display> {
  const { width = 1920, height = 1080, windowManager = true } = opts;
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = nextCandidate++;
    if (displayTaken(n)) continue;
    const xvfb = start('Xvfb', [`:${n}`, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-nolisten', 'unix:abstract'].filter(Boolean));
    try {
      await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`) || xvfb.proc.exitCode !== null, `Xvfb :${n}`);
    } catch (e) {
      await xvfb.stop();
      throw e;
    }
    if (xvfb.proc.exitCode !== null) continue; // lost a race for this number
    const env: NodeJS.ProcessEnv = { ...process.env, DISPLAY: `:${n}`, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
    delete env.WAYLAND_DISPLAY;
    const children: Child[] = [xvfb];
    if (windowManager) children.unshift(start('openbox', ['--sm-disable'], { env }));
    return {
      name: `:${n}`,
      env,
      async stop() {
        for (const c of children) await c.stop();
      },
    };
  }
  throw new Error('no free X display number found');
}
