import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import type { Router } from 'vue-router';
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
afterEach(async () => {
  // The dialog leaves through its transition: gone before the next test looks for its parts.
  otaTaskView.shown = false;
  await vi.waitFor(() => expect(document.querySelector('[data-testid="mobile-ota-dialog"]')).toBeNull());
  wrapper?.unmount();
  wrapper = undefined;
});

let router: Router;
async function mount(props: Record<string, unknown> = {}) {
  ({ wrapper, router } = await mountWithFrame(MobileOtaUpgradeDialog, { attachTo: document.body, props }));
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
    otaTaskView.shown = false;
    await vi.waitFor(() => expect(document.querySelector('[data-testid="mobile-ota-dialog"]')).toBeNull());
    wrapper!.unmount();
    const hidden = await mount();
    otaTaskView.shown = false;
    await publish({ phase: 'idle', message: 'ota.mobile.checking' }, { phase: 'done', message: 'ota.mobile.done' });
    expect([desktop.mock.calls.length, hidden.mock.calls.length]).toEqual([0, 0]);
  });
});

const el = <T extends HTMLElement = HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`);

describe('MobileOtaUpgradeDialog buttons', () => {
  it.each([
    ['the phone', {}, '/mobile/bluetooth'],
    ['the desktop', { desktop: true }, '/desktop/home'],
  ])('offers on %s to connect a device that dropped, closes and goes to its Bluetooth list', async (_name, props, path) => {
    await mount(props);
    await publish(TASK, { phase: 'reconnect', index: 0, target: 'app', message: 'ota.mobile.reconnect' });
    expect(el('mobile-ota-run')).toBeNull();
    expect(el<HTMLButtonElement>('mobile-ota-choose')!.disabled).toBe(true);
    const push = vi.spyOn(router, 'push');
    el('mobile-ota-connect')!.click();
    await flushPromises();
    expect(otaTaskView.shown).toBe(false);
    expect(push).toHaveBeenCalledWith(path);
  });

  it('keeps every button and the mask from acting while busy', async () => {
    await mount();
    await publish(TASK, { phase: 'transferring', busy: true, message: 'ota.mobile.writing', progress: 40 });
    expect(el('mobile-ota-connect')).toBeNull();
    expect(el('mobile-ota-clear')).toBeNull();
    expect([el<HTMLButtonElement>('mobile-ota-run')!.disabled, el<HTMLButtonElement>('mobile-ota-close')!.disabled]).toEqual([true, true]);
    expect(el('mobile-ota-run')!.textContent).toContain('Upgrading');
    expect(el('mobile-ota-stage')!.textContent).toBe('Waiting For Flash Write');
    wrapper!.findComponent({ name: 'MaskDialog' }).vm.$emit('update:show', false);
    expect(otaTaskView.shown).toBe(true);
  });

  it.each<[string, Partial<OtaTaskState>]>([
    ['a failed stage', { ...TASK, phase: 'failed', message: 'ota.mobile.failed' }],
    // A stored task that could not be taken back has no file name, and the message asks to clear it.
    ['a stored task refused at start', { phase: 'failed', message: 'ota.mobile.restore_failed', detail: 'ota.mobile.invalid_package' }],
  ])('clears %s only once the question is confirmed', async (_name, shown) => {
    await mount();
    await publish(shown);
    el('mobile-ota-clear')!.click();
    await flushPromises();
    expect(document.body.textContent).toContain('This only clears the task saved on the phone.');
    document.querySelector<HTMLElement>('.confirm-dialog__cancel')!.click();
    await flushPromises();
    expect(otaTaskView.state.phase).toBe('failed');
    el('mobile-ota-clear')!.click();
    await flushPromises();
    document.querySelector<HTMLElement>('.confirm-dialog__confirm')!.click();
    await flushPromises();
    expect(otaTaskView.state).toMatchObject({ phase: 'idle', fileName: '', message: 'ota.mobile.select_hint' });
    expect(el('mobile-ota-file')!.textContent).toBe('No firmware file selected yet');
  });
});
