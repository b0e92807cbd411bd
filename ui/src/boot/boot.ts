// The main window's boot: build and mount the application behind the hidden window, then, after
// the start delay, size the window, show it (which closes the splash) and set up the platform.
import { createApp, nextTick, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { Quasar } from 'quasar';
import App from '@/App.vue';
import i18n, { preloadLocales, startLocalesLoaded } from '@/i18n';
import router from '@/router';
import { isBrowserMode } from '@/platform/environment';
import { engineTimeScale, invokeCommand, pageRecovered } from '@/platform/native';
import { setSystemTimeScale, systemTimeScale } from '../../protocol/clock';
import { hoverSlideDirective } from '@/directives/hover-slide';
import { usePlatformStore } from '@/stores/platform';
import { logger } from '@/host-utils/logger';
import { initTheme } from '@/host-utils/theme';
import { storageKeys } from '@/utils/storage-keys';
import { registerPrivateProtocolMessages } from '@/pages/private-protocol/messages';
import { installInputBlocks } from './input-blocks';
import { installLateKitPlugins, kitOptions } from './kit-options';
import { releaseOrphans } from './orphans';
import { prepareWindowSize, restoreWindowSize } from '@/host-utils/window-size';
import { onPageLeft, watchPageLeft } from '@/utils/pageLeft';
import { holdLateParts, releaseLateParts } from '@/host-utils/late-parts';
import { loadEngine } from '@/link/engineLoader';

// The splash stays up this long after the page's load event: long enough on the first start for
// its whole introduction.
export const FIRST_START_DELAY_MS = 3500;
export const LATER_START_DELAY_MS = 100;

/**
 * Resolves after the start delay `ms`, times the time scale the shell set for automation: a driven
 * first start need not sit through the whole introduction.
 */
export function startDelay(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms * systemTimeScale()));
}

export function markPlatformDesktop(): void {
  document.documentElement.classList.add('platform-desktop');
  document.body.classList.add('platform-desktop');
}

export interface StartupSteps {
  restoreWindowSize(): Promise<void>;
  // Settles once the page has something to show (the application mounted, its first route in).
  mounted: Promise<void>;
  windowStart(): Promise<unknown>;
  initHostPlatform(): Promise<void>;
  storage: Storage;
  sleep(ms: number): Promise<void>;
}

// A failing window_start ends the chain here: the platform stays as it is and the first-start
// marker is not written, so the next start counts as a first start again. The hidden window is
// sized while the application may still be mounting; only showing it waits for the mount, so
// that the sizing's round trips to the shell do not stand between the page and the screen.
export async function startupSequence(steps: StartupSteps): Promise<void> {
  const firstStart = steps.storage.getItem(storageKeys.STARTUP_ANIMATION_DONE) === null;
  await steps.sleep(firstStart ? FIRST_START_DELAY_MS : LATER_START_DELAY_MS);
  try {
    await steps.restoreWindowSize();
  } catch (e) {
    console.warn('Failed to restore window size', e);
  }
  await steps.mounted;
  await steps.windowStart();
  await steps.initHostPlatform();
  if (firstStart) steps.storage.setItem(storageKeys.STARTUP_ANIMATION_DONE, 'true');
}

// The application with everything installed, not yet mounted. The theme goes on once the kit is
// in: installing the kit resets its dark mode to its own default.
export function createMainApp(): VueApp {
  registerPrivateProtocolMessages(i18n);
  const app = createApp(App);
  app.use(Quasar, kitOptions);
  initTheme();
  app.use(createPinia());
  app.use(i18n);
  app.directive('hover-slide', hoverSlideDirective);
  app.use(logger);
  app.use(router);
  return app;
}

// After the page's next frame, or a second at most: a window that draws no frames (minimised)
// still gets there.
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 1000);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

export async function boot(): Promise<void> {
  markPlatformDesktop();
  if (isBrowserMode) return;
  setSystemTimeScale(engineTimeScale());
  // The hidden window's monitor and frame are read now, while the page starts, so that the
  // restore after the start delay waits for the shell only once.
  prepareWindowSize();

  // The start delay runs from the page's load event, which may come while the catalogue is still
  // loading; the window is shown once the application is also mounted.
  let markMounted = () => {};
  const mounted = new Promise<void>((r) => (markMounted = r));
  // Settles once the first frame is drawn (or the start failed), with the late parts released.
  let markLate = () => {};
  const late = new Promise<void>((r) => (markLate = r));
  const start = () => {
    // Unhandled on purpose: a failure reaches the logger's global handler. The other languages,
    // the parts the first frame does not show and the device protocol load once the window is up
    // and that frame drawn (their parsing would hold it back), so that a switch, a dialog or a
    // link finds them there; the parts and the protocol come even when the start failed.
    const started = startupSequence({
      restoreWindowSize,
      mounted,
      // The page's first style and layout are done while the window is still hidden, so that once
      // shown it only has to paint.
      windowStart: () => {
        void document.body.getBoundingClientRect();
        return invokeCommand('window_start');
      },
      initHostPlatform: () => usePlatformStore().initHostPlatform(),
      storage: localStorage,
      sleep: startDelay,
    });
    void started.then(afterNextFrame).then(() => preloadLocales().catch((e: unknown) => console.warn('Failed to load the catalogues', e)));
    void started
      .catch(() => undefined)
      .then(afterNextFrame)
      .then(() => {
        releaseLateParts();
        markLate();
        loadEngine().catch((e: unknown) => console.warn('Failed to load the device protocol', e));
      });
  };
  // The load event comes once this module's first part has run, so the application is built after
  // it: the delay then runs beside the build rather than after it.
  const loaded = document.readyState === 'complete' ? Promise.resolve() : new Promise<void>((resolve) => window.addEventListener('load', () => resolve(), { once: true }));
  void loaded.then(start);
  holdLateParts();
  watchPageLeft(window);
  await loaded;

  // The application is built (the router's first navigation starts) while the catalogue loads; it
  // renders once the texts are in. Without them the page still starts, showing the keys.
  const app = createMainApp();
  onPageLeft(() => app.unmount());
  void late.then(() => installLateKitPlugins(app)).catch((e: unknown) => console.warn('Failed to install the dialog plug-in', e));
  await startLocalesLoaded().catch((e: unknown) => console.error('Failed to load the catalogue', e));
  app.mount('#app');
  if (pageRecovered()) void releaseOrphans(invokeCommand);
  installInputBlocks(window);
  // The first route's page loads on its own; the window is shown once it is in, so that its first
  // frame shows that page rather than the frame around an empty page area. A failed navigation
  // still shows the window.
  await router.isReady().catch(() => undefined);
  await nextTick();
  markMounted();
}
