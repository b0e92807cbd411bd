import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { initialOtaTaskState, type OtaTaskState } from '@/link/otaTaskController';
import { otaTaskView } from '@/stores/otaTask';
import MobileOtaUpgradeDialog from './MobileOtaUpgradeDialog.vue';

let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
  otaTaskView.state = initialOtaTaskState();
  otaTaskView.shown = false;
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

async function mount(props: Record<string, unknown> = {}) {
  wrapper = (await mountWithFrame(MobileOtaUpgradeDialog, { attachTo: document.body, props })).wrapper;
  const dialog = vi.fn();
  (wrapper.vm as unknown as { $q: { dialog: unknown } }).$q.dialog = dialog;
  otaTaskView.shown = true;
  await flushPromises();
  return dialog;
}

// The controller publishes every change as a new state; a step that awaits lets the page draw in between.
async function publish(...steps: Partial<OtaTaskState>[]): Promise<void> {
  for (const step of steps) {
    otaTaskView.state = { ...otaTaskView.state, ...step };
    await nextTick();
  }
}

const TASK: Partial<OtaTaskState> = { fileName: 'fw.otapack', total: 2, deviceId: 'dev-1', checks: { app: 'required', bootloader: 'latest' } };

describe('MobileOtaUpgradeDialog outcome box', () => {
  it.each<[string, Partial<OtaTaskState>[], string, string]>([
    ['a package the device already runs', [{ busy: true, message: 'ota.mobile.checking' }, { phase: 'done', busy: false, progress: 100, message: 'ota.mobile.no_update' }], 'Already Latest', 'All packaged firmware images already match the device.'],
    ['a transfer that ends the task', [{ phase: 'transferring', busy: true, message: 'ota.mobile.transferring' }, { phase: 'done', message: 'ota.mobile.done', progress: 100 }, { busy: false }], 'Upgrade Complete', 'The device confirmed the upgrade is complete.'],
    [
      'a verification that finds every image in place',
      [{ phase: 'unconfirmed', busy: true, message: 'ota.mobile.verifying' }, { phase: 'done', message: 'ota.mobile.done' }, { message: 'ota.mobile.verified' }, { busy: false }],
      'Upgrade Complete',
      'Upgrade successful. All images in the package have been verified.',
    ],
    [
      'a last stage left to verify',
      [{ phase: 'transferring', busy: true, message: 'ota.mobile.transferring' }, { awaitingVerification: true }, { phase: 'done', message: 'ota.mobile.completed_pending_verify' }, { busy: false }],
      'Stage complete; reconnect to verify',
      'Stage complete; reconnect to verify Press the device Bluetooth button',
    ],
  ])('tells the outcome of %s once, when it is no longer busy', async (_name, steps, title, message) => {
    const dialog = await mount();
    await publish(TASK, ...steps);
    expect(dialog).toHaveBeenCalledTimes(1);
    expect(dialog.mock.calls[0][0]).toMatchObject({ title, persistent: true });
    expect(dialog.mock.calls[0][0].message).toContain(message);
    // The same outcome drawn again is not told twice.
    await publish({ progress: 100 });
    expect(dialog).toHaveBeenCalledTimes(1);
  });

  it('tells nothing on the desktop, nor while the dialog is hidden', async () => {
    const desktop = await mount({ desktop: true });
    await publish(TASK, { phase: 'done', message: 'ota.mobile.no_update' });
    wrapper!.unmount();
    const hidden = await mount();
    otaTaskView.shown = false;
    await publish({ phase: 'idle', message: 'ota.mobile.checking' }, { phase: 'done', message: 'ota.mobile.done' });
    expect([desktop.mock.calls.length, hidden.mock.calls.length]).toEqual([0, 0]);
  });
});
