// Serial firmware upgrade of packages of two images (see otaUpgrade.ts): their order, and a
// bootloader the running application does not confirm. Another model's package has a file of its own.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Status, type OtaResponder } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS } from './configPage.ts';
import { dialogState, disconnect, openWith, packages, sharedUpgradeRig, upgrade } from './otaUpgrade.ts';

sharedUpgradeRig();

describe('serial firmware upgrade of packages', () => {
  // The upgrade in two steps: the package checked in the dialog, then the run.
  let ota: OtaResponder;

  it('checks a two-image package with a meta frame for each image, application first', async () => {
    ota = await openWith('combined/upgrade-pack.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
    expect(ota.events).toEqual(['meta:app', 'meta:bootloader']);
  }, TEST_TIMEOUT_MS);

  it('runs it application first, wakes the device, and restarts only after the bootloader', async () => {
    expect(await upgrade()).toMatchObject({ stage: 'success', message: '升级完成' });
    const runFrom = ota.events.indexOf('meta:app', 1);
    expect(ota.events.slice(0, 2)).toEqual(['meta:app', 'meta:bootloader']);
    const run = ota.events.slice(runFrom).filter((e) => e !== 'packet');
    expect(run).toEqual(['meta:app', 'wake', 'meta:bootloader', 'restart']);
    expect(ota.images.map((i) => [i.target, i.bytes.length])).toEqual([
      ['app', 8200],
      ['bootloader', 3004],
    ]);
    expect(ota.images[1].bytes).toEqual(new Uint8Array(readFileSync(join(packages(), 'upgrade-bl.firmware'))));
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('checks a package whose bootloader meta frame the running application echoes as its own, and lets it start', async () => {
    ota = await openWith('combined/upgrade-pack.otapack', { meta: 'echo', echoTarget: 'app', finalStatus: { app: Status.Success, bootloader: Status.Success } });
    expect(ota.events).toEqual(['meta:app', 'meta:bootloader']);
    expect(await dialogState()).toMatchObject({ stage: 'idle', busy: 'false', start: true });
  }, TEST_TIMEOUT_MS);

  it('refuses that bootloader when the run reaches it', async () => {
    expect(await upgrade()).toMatchObject({ stage: 'failed', message: '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本' });
    await disconnect();
  }, TEST_TIMEOUT_MS);
});
