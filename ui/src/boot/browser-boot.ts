// The boot of the browser-mode page: fetch the desktop's bootstrap data first, copy its settings
// into local storage before any module that reads them loads, then build the same application as
// the main window on the desktop's current route, with the token kept in the address fragment.
import type { LocationQuery, LocationQueryRaw, Router } from 'vue-router';

export const NO_DESKTOP_TEXT = '无法连接上位机，请在上位机中重新打开浏览器访问。';
export const HOME_ROUTE = '/home';

// Opening the bare service address starts on the desktop's route, when it is one the browser
// page can show.
export function browserStartRoute(pagePath: string, desktopRoute: string | undefined): string {
  const path = pagePath === '/' || pagePath === '/browser.html' ? (desktopRoute ?? '') : pagePath;
  return path === HOME_ROUTE || path.startsWith('/desktop/') ? path : HOME_ROUTE;
}

// One value per name; for a repeated name the last.
export function lastQueryValues(search: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of new URLSearchParams(search)) out[k] = v;
  return out;
}

// Every navigation keeps "#" + token in the address bar.
export function keepTokenInFragment(router: Router, tokenHash: string): void {
  router.beforeEach((to) => (to.hash === tokenHash ? true : { path: to.path, query: to.query as LocationQuery, hash: tokenHash, replace: true }));
}

export function showBootFailure(host: HTMLElement | null, error: unknown): void {
  if (!host) return;
  host.className = 'app-panel q-pa-md';
  host.textContent = `${NO_DESKTOP_TEXT}${String(error)}`;
}

export async function bootBrowser(): Promise<void> {
  const client = await import('@/platform/browser');
  const data = await client.bootstrapDesktop();
  localStorage.setItem('app_lang', data.language);
  localStorage.setItem('app_theme', data.theme);
  localStorage.setItem('desktop_classic_config_ui', data.classic ? '1' : '0');
  localStorage.setItem('startup_animation_done', 'true');

  const [{ default: App }, { default: router }, { default: i18n, preloadLocales, startLocalesLoaded }, theme, { logger }, { hoverSlideDirective }, messages, { usePlatformStore }, runtime, { createApp }, { createPinia }, { Quasar, kitOptions, installLateKitPlugins }] = await Promise.all([
    import('@/App.desktop'),
    import('@/router'),
    import('@/i18n'),
    import('@/host-utils/theme'),
    import('@/host-utils/logger'),
    import('@/directives/hover-slide'),
    import('@/pages/private-protocol/messages'),
    import('@/stores/platform'),
    import('@/platform/browser/runtimeStore'),
    import('vue'),
    import('pinia'),
    import('./kit-options'),
  ]);

  keepTokenInFragment(router, client.tokenHash());
  await startLocalesLoaded().catch((e: unknown) => console.error('Failed to load the catalogue', e));

  const pinia = createPinia();
  const app = createApp(App);
  messages.registerPrivateProtocolMessages(i18n);
  app.use(pinia);
  app.use(Quasar, kitOptions);
  // After the kit: installing it resets its dark mode to its own default.
  theme.initTheme();
  app.use(i18n);
  app.directive('hover-slide', hoverSlideDirective);
  app.use(logger);
  app.use(router);

  const path = browserStartRoute(location.pathname, data.route);
  const query: LocationQueryRaw = lastQueryValues(location.search);
  await router.replace({ path, query, hash: client.tokenHash() });

  await usePlatformStore(pinia).initHostPlatform();
  app.mount('#app');
  void installLateKitPlugins(app).catch((e: unknown) => console.warn('Failed to install the dialog plug-in', e));
  void preloadLocales().catch((e: unknown) => console.warn('Failed to load the catalogues', e));
  void import('@/link/engineLoader').then((m) => m.loadEngine()).catch((e: unknown) => console.warn('Failed to load the device protocol', e));

  const stop = runtime.startDesktopStateSync();
  window.addEventListener('pagehide', () => stop(), { once: true });
}
