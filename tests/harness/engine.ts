// The protocol engine in Node against the simulated device: the engine's link adaptor over the
// program's end of a pseudo-terminal pair, the device on the other end.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { makePtyPair } from './pty.ts';
import { attachDevice, openPtyPort } from '../sim/device/index.ts';
import type { DeviceProfile, PtyPort } from '../sim/device/index.ts';
import { ProtocolManager } from '../../ui/protocol/ProtocolManager';
import type { DeviceState, ProtocolParam } from '../../ui/protocol/generated/recordTypes';
import type { ProtocolLogger, ProtocolTransport, Translate } from '../../ui/protocol/transport';

export class PtyTransport implements ProtocolTransport {
  readonly transportKind = 'serial';
  readonly currentBaudRate = 115200;
  constructor(private readonly port: PtyPort) {}
  send(bytes: Uint8Array): Promise<void> {
    return this.port.write(bytes);
  }
  on_data_received(callback: (chunk: ArrayLike<number>) => void): void {
    this.port.onData(callback);
  }
  updata_state(_state: DeviceState): void {}
  updata_param(_param: ProtocolParam): void {}
}

export function quietLogger(): ProtocolLogger & { lines: string[] } {
  const lines: string[] = [];
  const keep = (text: string) => void lines.push(text);
  return { lines, info: keep, warn: keep, error: keep, rx: keep, tx: keep };
}

/** An engine and the simulated device it talks to; everything it starts goes onto `cleanups`. */
export async function engineOverPty(profile: DeviceProfile, cleanups: Array<() => Promise<void> | void>, translate?: Translate) {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-engine-sim-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const pair = await makePtyPair(join(dir, 'program'), join(dir, 'device'));
  cleanups.push(() => pair.stop());
  const sim = attachDevice(pair.b, profile);
  cleanups.push(() => sim.close());
  const port = openPtyPort(pair.a);
  cleanups.push(() => port.close());
  const log = quietLogger();
  const engine = new ProtocolManager(new PtyTransport(port), log, translate);
  cleanups.push(() => engine.terminate());
  return { device: sim.device, engine, log };
}
