// Serial firmware upgrades that fail (see otaUpgrade.ts): a refused meta frame, a packet the device
// could not check, and a device that never answers the meta frame.
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { Status, sensorProfile, type OtaAnswers } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS, rig, toasts } from './configPage.ts';
import { current, disconnect, onRig, openWith, sharedUpgradeRig, upgrade } from './otaUpgrade.ts';

sharedUpgradeRig();

describe('serial firmware upgrade failures', () => {
  it.each([
    ['a refused meta frame', { meta: { refuse: 5 } }, '设备拒绝 OTA 元信息，错误码 0x05', 'Device Status: 0x05 · OTA 包头错误'],
    ['an XorError without indices', { packetFaults: new Map([[2, [Status.XorError]]]) }, 'OTA 数据校验失败', 'Device Status: 0x04 · OTA 数据校验失败'],
  ] as const)('fails on %s with its text', async (_name, answers, message, remote) => {
    await openWith('single/upgrade-app.bin', answers as Partial<OtaAnswers>);
    expect(await upgrade()).toMatchObject({ stage: 'failed', stageText: 'Upgrade Failed', message, remote });
    await waitFor(async () => (await toasts(current().session)).includes(message), 'the failure notice');
    await disconnect();
  }, TEST_TIMEOUT_MS);

  // On a program of its own whose engine runs four times as fast: the 8 s wait takes 2 s.
  describe('on a program four times as fast', () => {
    const scale = 0.25;
    let own: Awaited<ReturnType<typeof rig>>;
    beforeAll(async () => {
      own = await rig(sensorProfile(), { timeScale: scale });
    }, TEST_TIMEOUT_MS);

    it('gives up on a silent device after the meta wait', async () => {
      await onRig(own, async () => {
        await openWith('single/upgrade-app.bin', { meta: 'silent' });
        const started = Date.now();
        expect(await upgrade()).toMatchObject({ stage: 'failed', message: '等待 OTA 元信息响应超时' });
        expect(Date.now() - started).toBeGreaterThanOrEqual(8000 * scale);
        await disconnect();
      });
    }, TEST_TIMEOUT_MS);
  });
});
