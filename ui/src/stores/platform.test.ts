import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { usePlatformStore } from './platform';

let shell: FakeShell | undefined;
beforeEach(() => {
  setActivePinia(createPinia());
  for (const el of [document.documentElement, document.body]) el.className = 'platform-desktop';
});
afterEach(() => shell?.uninstall());

const classes = (el: Element) => [...el.classList].filter((c) => c.startsWith('platform-')).sort();

describe('platform store', () => {
  it('takes the host platform from the shell and marks the document as desktop', async () => {
    shell = installFakeShell({ get_platform: () => 'linux', 'plugin:log|log': () => null });
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(store.currentPlatform).toBe('linux');
    expect(classes(document.documentElement)).toEqual(['platform-desktop']);
    expect(classes(document.body)).toEqual(['platform-desktop']);
    expect(shell.calls.find((c) => c.name === 'plugin:log|log')?.args).toMatchObject({ level: 3, message: 'Platform initialized: linux' });
  });

  it('keeps "web" when get_platform fails, and logs the failure', async () => {
    shell = installFakeShell({
      get_platform: () => {
        throw new Error('unavailable');
      },
      'plugin:log|log': () => null,
    });
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(store.currentPlatform).toBe('web');
    expect(classes(document.documentElement)).toEqual(['platform-web']);
    const levels = shell.calls.filter((c) => c.name === 'plugin:log|log').map((c) => [c.args.level, String(c.args.message).split('\n')[0]]);
    expect(levels).toEqual([
      [5, 'Failed to init platform: unavailable'],
      [3, 'Platform initialized: web'],
    ]);
  });

  it('leaves the value without a shell on a desktop browser', async () => {
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(store.currentPlatform).toBe('web');
  });

  it.each([
    // platform, classes, isMobile, isDesktop, isIos, isAndroid
    ['linux', ['platform-desktop'], false, true, false, false],
    ['macos', ['platform-desktop'], false, true, false, false],
    ['web', ['platform-web'], false, true, false, false],
    ['mobile_web', ['platform-mobile', 'platform-mobile-web'], false, true, false, false],
    ['ios', ['platform-ios', 'platform-mobile'], true, false, true, false],
    ['android', ['platform-android', 'platform-mobile'], true, false, false, true],
  ])('%s', async (platform, expectedClasses, isMobile, isDesktop, isIos, isAndroid) => {
    shell = installFakeShell({ get_platform: () => platform, 'plugin:log|log': () => null });
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(classes(document.body)).toEqual(expectedClasses);
    expect([store.isMobile, store.isDesktop, store.isIos, store.isAndroid]).toEqual([isMobile, isDesktop, isIos, isAndroid]);
  });
});
