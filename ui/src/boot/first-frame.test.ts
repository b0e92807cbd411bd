// What the main window loads before its first frame: the boot module and the home page. Code for
// what that frame does not show stays out, so that the engine does not parse and run it first.
import { describe, expect, it } from 'vitest';
import { staticClosure } from '@/test-support/static-imports';

const firstFrame = staticClosure(process.cwd(), ['src/main.ts', 'src/pages/home/DesktopHome.vue']);

describe('modules before the first frame', () => {
  it('include the boot, the root component and the home page', () => {
    for (const path of ['src/boot/boot.ts', 'src/App.vue', 'src/components/bar/BarMenu.vue', 'src/pages/home/DesktopHome.vue', 'src/i18n/index.ts']) expect(firstFrame).toContain(path);
  });

  it.each([
    ['the upgrade dialog', 'src/components/ota/MobileOtaUpgradeDialog.vue'],
    ['the upgrade task', 'src/stores/otaTask.ts'],
    ['the firmware package decoder', 'protocol/ota/lzma.ts'],
    ['the updater', 'src/components/updater/AppUpdater.vue'],
    ['the device statistics dialog', 'src/components/bar/LifecycleStatsDialog.vue'],
    ['the browser access dialog', 'src/components/browser/BrowserServiceDialog.vue'],
    ['the browser-mode connection dialog', 'src/components/browser/BrowserConnectionDialog.vue'],
    ['the cipher package', 'package:@noble/ciphers/aes.js'],
    ['the protocol engine', 'protocol/ProtocolManager.ts'],
    ['the configuration change rules', 'src/config/collectChanges.ts'],
    ['the home page\'s Bluetooth panel', 'src/pages/home/bluetooth/BluetoothHomePanel.vue'],
    ['the Bluetooth store', 'src/stores/bluetoothStore.ts'],
    ["the kit's dialog plug-in", 'src/boot/kit-dialog.ts'],
  ])('leave out %s', (_what, path) => {
    expect(firstFrame).not.toContain(path);
  });
});
