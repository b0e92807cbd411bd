import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { leavePage, mountWithFrame } from '@/test-support/frame';
import DesktopConfigLayout from '@/components/config/DesktopConfigLayout.vue';
import DesktopSerialConfigPage from './DesktopSerialConfigPage.vue';
import ConfigPageOverlays from './config-page/ConfigPageOverlays.vue';
import type { DialogName } from './serial-config/serialTypes';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', async (original) => ({ ...(await original<object>()), notify: toasts, default: toasts }));

// What each dialog the page can open shows once open.
const SHOWN: Readonly<Record<DialogName, string>> = {
  terminal: '[data-testid="config-terminal-overlay"]',
  commandPreview: '[data-testid="config-command-preview"]',
  linkTest: '[data-testid="link-test-dialog"]',
  channelScan: '[data-testid="channel-scan-dialog"]',
  transfer: '[data-testid="config-transfer-dialog"]',
  decoder: '[data-testid="config-device-decoder"] .device-decoder',
  firmware: '[data-testid="ota-dialog"]',
  confirmReset: '.confirm-dialog',
};

let shell: FakeShell;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setLang('en');
  document.body.innerHTML = '';
  shell = installFakeShell({
    get_serial_ports: () => [],
    get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
    transport_status: () => false,
    cancel_serial_auto_detect: () => null,
    'plugin:log|log': () => null,
  });
});
afterEach(async () => {
  wrapper?.unmount();
  wrapper = null;
  // The page's entry bound the serial store to the link, which lists the ports a moment later;
  // leaving the page stops that with the rest of the store's work.
  leavePage();
  // The serial store asks the shell for the link at its creation; that call settles while the
  // shell is still there, not after the file's environment has gone.
  await flushPromises();
  shell.uninstall();
});

async function until(found: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200 && !found(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(found(), what).toBe(true);
}

describe('the serial configuration page', () => {
  it('has a component for every dialog it can open', async () => {
    ({ wrapper } = await mountWithFrame(DesktopSerialConfigPage, { path: '/desktop/serial-config', attachTo: document.body }));
    await flushPromises();
    const dialogs = wrapper.findComponent(ConfigPageOverlays).props('dialogs') as Record<DialogName, boolean>;
    expect(Object.keys(dialogs).sort()).toEqual(Object.keys(SHOWN).sort());
    for (const name of Object.keys(SHOWN) as DialogName[]) {
      dialogs[name] = true;
      await until(() => document.querySelector(SHOWN[name]) !== null, `the ${name} dialog`);
      dialogs[name] = false;
      await flushPromises();
    }
  });

  it("opens the device decoder from the layout's menu for the device's type", async () => {
    ({ wrapper } = await mountWithFrame(DesktopSerialConfigPage, { path: '/desktop/serial-config', attachTo: document.body }));
    await flushPromises();
    wrapper.findComponent(DesktopConfigLayout).vm.$emit('device-decoder');
    await until(() => document.querySelector(SHOWN.decoder) !== null, 'the decoder');
    expect(document.querySelector('[data-testid="config-device-decoder"] .app-dialog-card__title')?.textContent).toBe('Device Payload Decoder');
    expect(toasts.info).not.toHaveBeenCalled();
  });
});
