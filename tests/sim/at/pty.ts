// The simulated master unit on one end of a pseudo-terminal pair.
import { openPtyPort, type PtyPort } from '../device/pty';
import { AtMasterSimulator, corvoMasterProfile, type AtMasterProfile } from './simulator';

export function attachAtMaster(path: string, profile: AtMasterProfile = corvoMasterProfile()): { master: AtMasterSimulator; port: PtyPort; close(): void } {
  const port = openPtyPort(path);
  const master = new AtMasterSimulator(profile, (bytes) => void port.write(bytes).catch(() => {}));
  port.onData((chunk) => master.receive(chunk));
  return {
    master,
    port,
    close() {
      master.close();
      port.close();
    },
  };
}
