// Serial firmware upgrade of another model's package of two images (see otaUpgrade.ts): what the
// dialog shows of it, and the question before it goes out.
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { user } from '../harness/user.ts';
import { Status, type OtaResponder } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS, js, q } from './configPage.ts';
import { current, disconnect, dialogState, openWith, packages, sharedUpgradeRig } from './otaUpgrade.ts';

sharedUpgradeRig();

describe("serial firmware upgrade of another model's package", () => {
  // In two steps on the one dialog: the question answered No, then Yes.
  let ota: OtaResponder;
  const question = () =>
    js<string | null>(current().session, `return [...document.querySelectorAll('.confirm-dialog')].map((e) => e.textContent).find((t) => t.includes('Another Device Model')) ?? null;`);
  const answer = (label: string) => user(current().session, current().env).click({ css: '.confirm-dialog button', index: label === 'Cancel' ? 0 : 1 });

  it("shows a package's model, region, versions and file size, and asks before another model goes out", async () => {
    ota = await openWith('other/other-model.otapack', { finalStatus: { app: Status.Success, bootloader: Status.Success } });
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
    // No: the device hears nothing beyond the package check.
    const heard = ota.events.length;
    await user(current().session, current().env).click(q('ota-start'));
    expect(await waitFor(question, 'the question')).toContain('This package is for RTU K32, but the connected device is Temp & Humidity (Q41).');
    await answer('Cancel');
    await waitFor(async () => !(await question()), 'the question to close');
    expect(await dialogState()).toMatchObject({ stage: 'idle', busy: 'false', start: true });
    expect(ota.events.length).toBe(heard);
  }, TEST_TIMEOUT_MS);

  it('runs the upgrade once the question is answered Yes', async () => {
    await user(current().session, current().env).click(q('ota-start'));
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
});
