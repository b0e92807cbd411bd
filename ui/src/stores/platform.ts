// Which host the page runs on, mirrored into classes on the document root and the body.
import { defineStore } from 'pinia';
import { Platform } from 'quasar';
import { isBrowserMode } from '@/platform/environment';
import { hasHostShell, invokeCommand } from '@/platform/native';
import { bootstrapData } from '@/platform/browser';
import { logger } from '@/host-utils/logger';

const PLATFORM_CLASSES = ['platform-android', 'platform-ios', 'platform-desktop', 'platform-mobile-web', 'platform-web', 'platform-mobile'];

export function platformClasses(platform: string): string[] {
  switch (platform) {
    case 'android':
      return ['platform-android', 'platform-mobile'];
    case 'ios':
      return ['platform-ios', 'platform-mobile'];
    case 'mobile_web':
      return ['platform-mobile-web', 'platform-mobile'];
    case 'web':
      return ['platform-web'];
    default:
      return ['platform-desktop'];
  }
}

export function applyPlatformClasses(platform: string): void {
  for (const el of [document.documentElement, document.body]) {
    el.classList.remove(...PLATFORM_CLASSES);
    el.classList.add(...platformClasses(platform));
  }
}

export const usePlatformStore = defineStore('platform', {
  state: () => ({ currentPlatform: 'web' as string }),
  getters: {
    isIos: (s) => s.currentPlatform === 'ios',
    isAndroid: (s) => s.currentPlatform === 'android',
    isMobile: (s) => s.currentPlatform === 'ios' || s.currentPlatform === 'android' || (s.currentPlatform === 'web' && Platform.is.mobile === true),
    // "web", "mobile_web" and every host name count as desktop.
    isDesktop: (s) => s.currentPlatform !== 'ios' && s.currentPlatform !== 'android',
  },
  actions: {
    async initHostPlatform(): Promise<void> {
      try {
        if (isBrowserMode) {
          if (bootstrapData) this.currentPlatform = bootstrapData.platform;
        } else if (hasHostShell()) {
          this.currentPlatform = await invokeCommand('get_platform');
        } else if (Platform.is.mobile) {
          this.currentPlatform = 'mobile_web';
        }
      } catch (e) {
        logger.error('Failed to init platform:', e);
      }
      applyPlatformClasses(this.currentPlatform);
      logger.info('Platform initialized:', this.currentPlatform);
    },
  },
});
