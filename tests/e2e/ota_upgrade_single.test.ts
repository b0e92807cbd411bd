// Serial firmware upgrade of one application image (see otaUpgrade.ts): sent whole, found already
// installed, and resent packet by packet in indexed mode.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Status, type OtaResponder } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS } from './configPage.ts';
import { current, disconnect, dialogState, metaBytes, openWith, packages, sharedUpgradeRig, upgrade } from './otaUpgrade.ts';

sharedUpgradeRig();

describe('serial firmware upgrade of one image', () => {
  // Each upgrade in two steps: the package checked in the dialog, then the run.
  let ota: OtaResponder;

  it('checks one application with the meta frame alone', async () => {
    ota = await openWith('single/upgrade-app.bin', {});
    expect(ota.events).toEqual(['meta:app']);
    expect((await dialogState())?.message).toBe('Package validated, but the device could not determine whether some images need updating. Review the unconfirmed items.');
  }, TEST_TIMEOUT_MS);

  it('sends it as the meta frame and 65 packets, which the device opens back to the image', async () => {
    const end = await upgrade();
    expect(end).toMatchObject({ stage: 'success', stageText: 'Upgrade Complete', message: '升级完成', remote: 'Device Status: 0x22 · 升级完成' });
    const image = readFileSync(join(packages(), 'upgrade-app.firmware'));
    const crc = image.readUInt32LE(8196);
    const run = ota.metas[1];
    // The check says clear 0; the run clears, and both name the length, CRC and key big-endian.
    expect(metaBytes(ota).map((p) => [p[0], ...p.slice(1, 9), ...p.slice(13)])).toEqual(
      [0, 1].map((clear) => [clear, 0, 0, 0x20, 0x04, crc >>> 24, (crc >> 16) & 0xff, (crc >> 8) & 0xff, crc & 0xff, 0, 0, 0, 0, 0, 0, 0]),
    );
    expect(run).toMatchObject({ clear: true, len: 8196, crc, target: 'app' });
    expect(ota.packets.map((p) => p.bytes.length)).toEqual([...new Array(64).fill(132), 20]);
    expect(ota.packets.map((p) => p.header)).toEqual(Array.from({ length: 65 }, (_, i) => ((i >> 4) << 10) | ((i & 15) << 4) | (i === 64 ? 3 : (i & 15) === 15 ? 1 : 0)));
    expect(ota.images).toEqual([{ target: 'app', bytes: new Uint8Array(image) }]);
    // The flash wait: WaitingFlash, the restart, the device's progress, then Success.
    expect(ota.packets.at(-1)!.status).toBe(Status.WaitingFlash);
    expect(ota.events.slice(-2)).toEqual(['packet', 'restart']);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('ends at Already Latest when the device runs the image, without sending a packet', async () => {
    const image = readFileSync(join(packages(), 'upgrade-app.firmware'));
    await openWith('single/upgrade-app.bin', { installed: { app: { len: 8196, crc: image.readUInt32LE(8196) } } });
    const s = await dialogState();
    expect(s).toMatchObject({ stage: 'latest_version', stageText: 'Already Latest', message: 'All packaged firmware images already match the device.', start: false });
    expect(current().device.ota!.packets).toEqual([]);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('checks an application the device confirms in indexed mode', async () => {
    ota = await openWith('single/upgrade-app.bin', { meta: 'echo_indexed', packetFaults: new Map([[3, [Status.XorError, Status.XorError]]]) });
    expect((await dialogState())?.message).toBe('Package verified. Ready to upgrade.');
  }, TEST_TIMEOUT_MS);

  it('resends a packet the device could not check, in indexed mode', async () => {
    expect(await upgrade()).toMatchObject({ stage: 'success', message: '升级完成' });
    expect(ota.packets.slice(0, 6).map((p) => [p.packet, p.status])).toEqual([[0, 0], [1, 0], [2, 4], [2, 4], [2, 0], [3, 0]]);
    expect(ota.images).toHaveLength(1);
    await disconnect();
  }, TEST_TIMEOUT_MS);
});
