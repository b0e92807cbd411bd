// A device on the serial link as the upgrade dialog meets it, and the images of its packages: it
// answers checks, metas, data packets and the restart a moment later, and notes each in `events`.
import { build_frame } from '../../../../protocol/frame';
import { inspectOtaImage } from '../../../../protocol/ota/inspect';
import type { EngineClock } from '../../../../protocol/clock';
import type { OtaBridge, OtaPackage, OtaTarget } from '../../../../protocol/ota';

export function appImage(): Uint8Array {
  const data = Uint8Array.from({ length: 8200 }, (_, i) => i & 0xff);
  new DataView(data.buffer).setUint32(8192, 8196, true);
  return data;
}
export const bootImage = () => Uint8Array.from({ length: 1028 }, (_, i) => (i * 3) & 0xff);
export const image = (target: OtaTarget, firmware: Uint8Array) => ({ fileName: `${target}.ota`, version: '1', target, firmware, inspection: inspectOtaImage(firmware, target) });
export const pack = (...images: ReturnType<typeof image>[]): OtaPackage => ({ packageKind: 'otapack', device: '', region: '', upgradeOrder: ['app', 'bootloader'], images });

export interface SerialOtaDevice {
  /** Answer to a check's meta frame, per target. */
  check: Partial<Record<OtaTarget, 'latest' | 'reply'>>;
  /** Answer to the last packet, per target. */
  last: Record<OtaTarget, number>;
  /** Frames sent after a restart. */
  flash: number[][];
}

export function serialOtaDevice(device: SerialOtaDevice, clock: EngineClock): { bridge: OtaBridge; events: string[] } {
  const events: string[] = [];
  let listener: ((c: ArrayLike<number>) => void) | null = null;
  let target: OtaTarget = 'app';
  const answer = (frames: number[][]) => clock.setTimer(() => frames.forEach((f) => listener?.(f)), 5);
  const bridge: OtaBridge = {
    kind: 'serial',
    sendRaw: (b) => {
      if (b[0] === 0xd8) {
        const last = (b[2] & 3) === 3;
        if (last) events.push(`last:${target}`);
        return void answer([build_frame(0x91, [last ? device.last[target] : 0])]);
      }
      if (b[2] === 0x90) {
        target = b[16] === 1 ? 'bootloader' : 'app';
        const check = b[3] === 0;
        events.push(`${check ? 'check' : 'meta'}:${target}`);
        return void answer([check && device.check[target] === 'latest' ? build_frame(0x91, [36]) : build_frame(1, [0x90, 0])]);
      }
      if (b[2] === 0x04) {
        events.push('restart');
        return void answer(device.flash);
      }
    },
    onData: (cb) => ((listener = cb), () => (listener = null)),
    suspendProtocol: () => undefined,
    resumeProtocol: () => undefined,
    wake: async () => (events.push('wake'), true),
  };
  return { bridge, events };
}
