import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { systemClock } from '../../../protocol/clock';
import DesktopOtaUpgradeDialog from './DesktopOtaUpgradeDialog.vue';
import { appImage, image, pack, serialOtaDevice } from './testing/serialDevice';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', async (original) => ({ ...(await original<object>()), notify: toasts, default: toasts }));
vi.mock('@/platform/native', async (original) => ({ ...(await original<object>()), openFileDialog: async () => '/tmp/fw.otapack' }));
vi.mock('@/link/otaPackages', async (original) => ({ ...(await original<object>()), parseOtaPackageFile: async () => pack(image('app', appImage())) }));
vi.mock('@/utils/otaKeyPrefix', async () => ({ otaKeyPrefix: (await import('../../../protocol/ota')).parseOtaKeyPrefix('00112233445566778899aabb') }));

let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
  Object.values(toasts).forEach((f) => f.mockClear());
  // The transfer waits on the system clock; only its timers are stepped, the page draws as usual.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

const el = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)!;

async function until(done: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !done(); i++) await vi.advanceTimersByTimeAsync(1000);
  expect(done()).toBe(true);
}

// A one-image package the device takes at once; the restore switch is turned on before the run.
async function upgradeWithRestoreOn(restoreConfiguration: ((saved: unknown) => Promise<unknown>) | undefined) {
  const device = serialOtaDevice({ check: {}, last: { app: 34, bootloader: 34 }, flash: [] }, systemClock);
  ({ wrapper } = await mountWithFrame(DesktopOtaUpgradeDialog, {
    attachTo: document.body,
    props: { modelValue: true, bridge: device.bridge, connected: true, config: { info: { dev_type: 1 } }, restoreConfiguration },
  }));
  await flushPromises();
  el('ota-restore').click();
  el('ota-choose').click();
  await until(() => !(el('ota-start') as HTMLButtonElement).disabled);
  el('ota-start').click();
  await until(() => el('ota-dialog').dataset.busy === 'false' && el('ota-dialog').dataset.stage === 'success');
  return device;
}

describe('DesktopOtaUpgradeDialog configuration restore', () => {
  it('tells a plain upgrade when the page gives no restore, not a configuration restored', async () => {
    const device = await upgradeWithRestoreOn(undefined);
    expect(device.events).toEqual(['check:app', 'meta:app', 'last:app']);
    expect(el('ota-message').textContent).not.toContain('configuration restored');
    expect(toasts.success.mock.calls.map((c) => c[0])).toEqual(['Upgrade complete. The device may reboot automatically. Reconnect before reading config again.']);
  });

  it('restores through the page and says so', async () => {
    const restore = vi.fn(async () => undefined);
    await upgradeWithRestoreOn(restore);
    expect(restore).toHaveBeenCalledWith({ info: { dev_type: 1 } });
    expect(el('ota-message').textContent).toBe('Upgrade complete and configuration restored');
    expect(toasts.success.mock.calls.map((c) => c[0])).toEqual(['Upgrade complete and configuration restored']);
  });
});
