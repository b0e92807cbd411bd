// A simulated field device behind a BlueZ-mock peripheral: the frames the program writes to the
// device's TX characteristic go to the device simulator, and its answers come back as notifications
// of the RX characteristic. The mock records writes rather than signalling them, so they are polled.
// The program splits a long write (an upgrade's data packet) into MTU - 3 pieces; they reach the
// simulator in order, which puts them together again (`device.sim.ota`, an `OtaResponder`).
//
//   const device = await bridgeDevice(bluez, 'AA:BB:CC:00:00:01', sensorProfile());
//   ... device.sim.writes, device.sim.requests ...
//   device.hold(); ... device.release();          // a device that is slow to answer
//   await device.dropWhen(() => device.sim.ota!.events.includes('restart'));  // it restarts
//   await device.stop();
import type { BluezMock } from './bluez-mock.ts';
import { DeviceSimulator, toHex, type DeviceProfile } from '../sim/device/index.ts';

const fromHex = (hex: string) => Uint8Array.from(hex.match(/[0-9A-Fa-f]{2}/g) ?? [], (b) => parseInt(b, 16));

const POLL_MS = 25;

export interface BridgedDevice {
  sim: DeviceSimulator;
  /** Every write the program made, as the mock recorded it: the bytes of each GATT write call. */
  chunks: Uint8Array[];
  /** Stops handing writes to the simulator (they wait in the mock) until `release`. */
  hold(): void;
  release(): void;
  /**
   * Drops the link (the device went away or restarted) once `condition` holds after a batch of
   * writes reached the simulator, after the answers it gave to them; resolves when dropped.
   */
  dropWhen(condition: () => boolean): Promise<void>;
  /** Stops the polling and waits for the notifications already on their way. */
  stop(): Promise<void>;
}

export function bridgeDevice(bluez: BluezMock, address: string, profile: DeviceProfile): BridgedDevice {
  // Notifications go out one after the other, in the order the simulator answered.
  let notifying: Promise<void> = Promise.resolve();
  const sim = new DeviceSimulator(profile, (bytes) => {
    const hex = toHex(bytes);
    notifying = notifying.then(() => bluez.notify(address, hex)).catch(() => {});
  });
  const chunks: Uint8Array[] = [];
  let held = false;
  let drop: { condition: () => boolean; done: () => void } | null = null;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const poll = async () => {
    timer = null;
    try {
      if (!held) {
        const writes = await bluez.writes(address);
        for (const w of writes.slice(chunks.length)) {
          const bytes = fromHex(w.slice(w.indexOf(':') + 1));
          chunks.push(bytes);
          sim.receive(bytes);
        }
      }
      if (drop && drop.condition()) {
        const { done } = drop;
        drop = null;
        await notifying;
        await bluez.dropDevice(address);
        done();
      }
    } catch {
      // the device is not there yet, or gone
    }
    if (!stopped) timer = setTimeout(() => void poll(), POLL_MS);
  };
  void poll();
  return {
    sim,
    chunks,
    hold: () => {
      held = true;
    },
    release: () => {
      held = false;
    },
    dropWhen: (condition) => new Promise((done) => (drop = { condition, done })),
    async stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      sim.close();
      await notifying;
    },
  };
}
