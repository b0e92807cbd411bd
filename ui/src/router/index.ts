// Client-side routes in the document's path (history mode; the hash stays free for browser mode).
import { createRouter, createWebHistory, type RouteComponent, type RouteRecordRaw, type RouterHistory } from 'vue-router';
import { SERIAL_CONFIG_ROUTE, homeRoute, modules } from '@/workbench/modules';
import { readClassicConfigUi } from '@/host-utils/mode';
import { dismissRestartRequired } from '@/host-utils/notify';

type Lazy = () => Promise<RouteComponent | { default: RouteComponent }>;

// Each page loads on its first visit.
const DesktopModulePage: Lazy = () => import('@/pages/DesktopModulePage.vue');
const DesktopHome: Lazy = () => import('@/pages/home/DesktopHome.vue');
const DesktopPrivateProtocolPage: Lazy = () => import('@/pages/private-protocol/DesktopPrivateProtocolPage.vue');
const DesktopSerialAssistant: Lazy = () => import('@/pages/serial-assistant/DesktopSerialAssistant.vue');
const DesktopSerialConfigPage: Lazy = () => import('@/pages/DesktopSerialConfigPage.vue');
const DesktopBluetoothConfigPage: Lazy = () => import('@/pages/bluetooth-config/DesktopBluetoothConfigPage.vue');
const DesktopToolsHubPage: Lazy = () => import('@/pages/toolbox/DesktopToolsHubPage.vue');

function pageOf(key: string): Lazy {
  switch (key) {
    case 'serialAssistant':
      return DesktopSerialAssistant;
    case 'serialConfig':
      return DesktopSerialConfigPage;
    case 'bluetoothConfig':
      return DesktopBluetoothConfigPage;
    // The gateway load module's route shows the toolbox itself.
    case 'toolbox':
    case 'gatewayLoad':
      return DesktopToolsHubPage;
    default:
      return DesktopModulePage;
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: homeRoute },
  { path: homeRoute, component: DesktopHome },
  { path: '/desktop/private-protocol', component: DesktopPrivateProtocolPage },
  ...modules.map((m): RouteRecordRaw => ({ path: m.route, component: pageOf(m.key), meta: { moduleKey: m.key } })),
  { path: '/:pathMatch(.*)*', redirect: homeRoute },
];

export function createAppRouter(history: RouterHistory = createWebHistory()) {
  const router = createRouter({ history, routes });
  // Redirects resolve before guards run, so "/" and unknown paths meet this test as "/home" too.
  router.beforeEach((to) => {
    if (to.path === homeRoute && readClassicConfigUi()) return SERIAL_CONFIG_ROUTE;
    return true;
  });
  router.afterEach((_to, _from, failure) => {
    if (!failure) dismissRestartRequired();
  });
  return router;
}

const router = createAppRouter();
export default router;
