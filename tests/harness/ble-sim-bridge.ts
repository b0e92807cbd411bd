// A simulated field device behind a BlueZ-mock peripheral: the frames the program writes to the
// device's TX characteristic go to the device simulator, and its answers come back as notifications
// of the RX characteristic. The mock records writes rather than signalling them, so they are polled.
//
//   const device = await bridgeDevice(bluez, 'AA:BB:CC:00:00:01', sensorProfile());
//   ... device.sim.writes, device.sim.requests ...
//   await device.stop();
import type { BluezMock } from './bluez-mock.ts';
import { DeviceSimulator, toHex, type DeviceProfile } from '../sim/device/index.ts';

const fromHex = (hex: string) => Uint8Array.from(hex.match(/[0-9A-Fa-f]{2}/g) ?? [], (b) => parseInt(b, 16));

const POLL_MS = 25;

export interface BridgedDevice {
  sim: DeviceSimulator;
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
  let seen = 0;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const poll = async () => {
    timer = null;
    try {
      const writes = await bluez.writes(address);
      for (const w of writes.slice(seen)) sim.receive(fromHex(w.slice(w.indexOf(':') + 1)));
      seen = writes.length;
    } catch {
      // the device is not there yet, or gone
    }
    if (!stopped) timer = setTimeout(() => void poll(), POLL_MS);
  };
  void poll();
  return {
    sim,
    async stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      sim.close();
      await notifying;
    },
  };
}
