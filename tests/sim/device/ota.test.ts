// The simulated device's upgrade side against the page's own transfer session, with no link in
// between: every byte the session sends reaches the device, which opens the image again.
import { describe, expect, it } from 'vitest';
import { OtaTransferSession, parseOtaKeyPrefix, prepareOtaJob, type OtaBridge, type OtaRunOptions } from '../../../ui/protocol/ota/index.ts';
import { DeviceSimulator } from './simulator.ts';
import { sensorProfile } from './profiles.ts';
import { OtaResponder, Status, TEST_OTA_KEY_PREFIX, type OtaAnswers } from './ota.ts';
import { zlibCrc32 } from './otaCrc.ts';

function appImage(length: number): Uint8Array {
  const image = Uint8Array.from({ length }, (_, i) => (i * 31 + 7) & 0xff);
  const view = new DataView(image.buffer);
  view.setUint32(8192, length - 4, true);
  view.setUint32(length - 4, zlibCrc32(image.subarray(0, length - 4)), true);
  return image;
}

function run(image: Uint8Array, answers: Partial<OtaAnswers>, options: OtaRunOptions = {}) {
  const responder = new OtaResponder();
  Object.assign(responder.answers, answers);
  let listener: ((c: ArrayLike<number>) => void) | null = null;
  const device = new DeviceSimulator(sensorProfile(), (bytes) => listener?.(bytes));
  device.ota = responder;
  const bridge: OtaBridge = {
    kind: 'serial',
    sendRaw: (bytes) => device.receive(bytes),
    onData: (cb) => ((listener = cb), () => (listener = null)),
    suspendProtocol: () => undefined,
    resumeProtocol: () => undefined,
  };
  const job = prepareOtaJob(image, 'app.bin', true, 'app', 0x12eced34);
  const session = new OtaTransferSession(bridge, { keyPrefix: parseOtaKeyPrefix(TEST_OTA_KEY_PREFIX) });
  return { responder, device, job, outcome: session.run(job, options) };
}

describe('the simulated device in an upgrade', () => {
  it('takes the meta frame and 65 packets and opens them back to the image', async () => {
    const image = appImage(8200);
    const r = run(image, { flashDelayMs: 20 });
    expect(await r.outcome).toMatchObject({ outcome: 'success', remoteStatus: Status.Success });
    expect(r.responder.metas).toEqual([{ payload: [1, 0, 0, 0x20, 0x04, ...r.job.crc.toString(16).padStart(8, '0').match(/../g)!.map((h) => parseInt(h, 16)), 0x12, 0xec, 0xed, 0x34, 0, 0, 0, 0, 0, 0, 0], clear: true, len: 8196, crc: r.job.crc, key: 0x12eced34, target: 'app' }]);
    expect(r.responder.packets.map((p) => p.bytes.length)).toEqual([...new Array(64).fill(132), 20]);
    expect(r.responder.packets.map((p) => p.header)).toEqual(Array.from({ length: 65 }, (_, i) => ((i >> 4) << 10) | ((i & 15) << 4) | (i === 64 ? 3 : (i & 15) === 15 ? 1 : 0)));
    expect(r.responder.images).toEqual([{ target: 'app', bytes: image }]);
    expect(r.responder.events.at(-1)).toBe('restart');
  });

  it('answers a packet with XorError in indexed mode and takes the resend', async () => {
    const image = appImage(8200);
    const r = run(image, { meta: 'echo_indexed', packetFaults: new Map([[3, [Status.XorError]]]), flashDelayMs: 20 });
    expect(await r.outcome).toMatchObject({ outcome: 'success' });
    expect(r.responder.packets.map((p) => p.packet).slice(0, 5)).toEqual([0, 1, 2, 2, 3]);
    expect(r.responder.images[0].bytes).toEqual(image);
  });

  it('answers a known image with LatestVersion', async () => {
    const image = appImage(8200);
    const r = run(image, { installed: { app: { len: 8196, crc: new DataView(image.buffer).getUint32(8196, true) } } });
    expect(await r.outcome).toMatchObject({ outcome: 'latest_version', message: '设备已是最新版本' });
    expect(r.responder.packets).toEqual([]);
  });
});
