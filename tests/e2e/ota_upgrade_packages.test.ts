// Serial firmware upgrade of packages of two images (see otaUpgrade.ts): their order, another
// model's package, and a bootloader the running application does not confirm.
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { user } from '../harness/user.ts';
import { Status } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS, js, q } from './configPage.ts';
import { current, disconnect, dialogState, openWith, packages, sharedUpgradeRig, upgrade } from './otaUpgrade.ts';

sharedUpgradeRig();

describe('serial firmware upgrade of packages', () => {
  it('runs a two-image package application first, wakes the device, and restarts only after the bootloader', async () => {
    const ota = await openWith('combined/upgrade-pack.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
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

  it("shows a package's model, region, versions and file size, and asks before another model goes out", async () => {
    const ota = await openWith('other/other-model.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
    const shown = await js<Record<string, string | string[]>>(
      current().session,
      `const d = document.querySelector('${q('ota-dialog')}');
       const text = (id) => d.querySelector('[data-testid="' + id + '"]')?.textContent.trim() ?? '';
       return { device: text('ota-package-device'), fits: d.querySelector('${q('ota-package-device')}').dataset.fits, region: text('ota-package-region'),
                versions: [...d.querySelectorAll('${q('ota-image-version')}')].map((e) => e.textContent.trim()), size: text('ota-file-size') };`,
    );
    const size = statSync(join(packages(), 'other/other-model.otapack')).size;
    expect(shown).toEqual({
      device: 'Device ModelRTU K32',
      fits: 'false',
      region: 'RegionEU868',
      versions: ['Version 1.2.0', 'Version 0.9.3'],
      size: size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`,
    });
    const question = () =>
      js<string | null>(current().session, `return [...document.querySelectorAll('.confirm-dialog')].map((e) => e.textContent).find((t) => t.includes('Another Device Model')) ?? null;`);
    const u = user(current().session, current().env);
    const answer = (label: string) => u.click({ css: '.confirm-dialog button', index: label === 'Cancel' ? 0 : 1 });
    // No: the device hears nothing beyond the package check.
    const heard = ota.events.length;
    await u.click(q('ota-start'));
    expect(await waitFor(question, 'the question')).toContain('This package is for RTU K32, but the connected device is Temp & Humidity (Q41).');
    await answer('Cancel');
    await waitFor(async () => !(await question()), 'the question to close');
    expect(await dialogState()).toMatchObject({ stage: 'idle', busy: 'false', start: true });
    expect(ota.events.length).toBe(heard);
    // Yes: the upgrade runs.
    await u.click(q('ota-start'));
    await waitFor(question, 'the question');
    await answer('Upgrade Anyway');
    const end = await waitFor(async () => {
      const s = await dialogState();
      return s && s.busy === 'false' && s.stage !== 'idle' ? s : undefined;
    }, 'the end of the upgrade', 45_000);
    expect(end).toMatchObject({ stage: 'success' });
    expect(ota.images.map((i) => i.target)).toEqual(['app', 'bootloader']);
    await disconnect();
  }, TEST_TIMEOUT_MS);

  it('refuses a bootloader the running application does not confirm', async () => {
    await openWith('combined/upgrade-pack.otapack', { meta: 'echo', echoTarget: 'app', finalStatus: { app: Status.Success, bootloader: Status.Success } });
    expect(await upgrade()).toMatchObject({ stage: 'failed', message: '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本' });
    await disconnect();
  }, TEST_TIMEOUT_MS);
});
