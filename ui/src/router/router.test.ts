import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises } from '@vue/test-utils';
import { createMemoryHistory } from 'vue-router';
import { findModuleByRoute, homeModules, homeRoute, moduleRoute, modules } from '@/workbench/modules';
import { createAppRouter, routes } from './index';
import * as notify from '@/host-utils/notify';
import { mountWithFrame } from '@/test-support/frame';
import DesktopModulePage from '@/pages/DesktopModulePage.vue';
import { setLang } from '@/i18n';

// The first navigation to a route loads its page; compile the pages here, outside the tests' time.
beforeAll(async () => {
  await import('@/pages/DesktopModulePage.vue');
}, 60_000);
beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('module registry', () => {
  it('lists the modules in order, four of them on the home page', () => {
    expect(modules.map((m) => [m.key, m.route])).toEqual([
      ['serialAssistant', '/desktop/serial-assistant'],
      ['serialConfig', '/desktop/serial-config'],
      ['bluetoothConfig', '/desktop/bluetooth-config'],
      ['toolbox', '/desktop/toolbox'],
      ['gatewayLoad', '/desktop/toolbox/gateway-load'],
      ['modbusRtu', '/desktop/toolbox/modbus-rtu'],
      ['modbusTcp', '/desktop/toolbox/modbus-tcp'],
    ]);
    expect(homeModules().map((m) => m.key)).toEqual(['serialAssistant', 'serialConfig', 'bluetoothConfig', 'toolbox']);
    expect(modules[6]).toEqual({
      key: 'modbusTcp',
      route: '/desktop/toolbox/modbus-tcp',
      icon: 'lan',
      color: '#4CAF50',
      titleKey: 'desktop.modules.modbusTcp.title',
      descriptionKey: 'desktop.modules.modbusTcp.desc',
      showOnHome: false,
    });
    expect('showOnHome' in modules[0]).toBe(false);
  });

  it.each([
    ['/desktop/toolbox', 'toolbox'],
    ['/desktop/toolbox/', undefined],
    ['/DESKTOP/TOOLBOX', undefined],
    ['/home', undefined],
  ])('lookup of %s finds %s', (path, key) => {
    expect(findModuleByRoute(path)?.key).toBe(key);
  });

  it('gives a page its own route, or the literal fallback', () => {
    expect(moduleRoute('bluetoothConfig', '/x')).toBe('/desktop/bluetooth-config');
    expect(moduleRoute('nope', '/desktop/nope')).toBe('/desktop/nope');
  });

  it('builds one route per record between the fixed ones', () => {
    expect(routes.map((r) => r.path)).toEqual([
      '/',
      '/home',
      '/desktop/private-protocol',
      ...modules.map((m) => m.route),
      '/:pathMatch(.*)*',
    ]);
  });
});

describe('navigation', () => {
  async function land(path: string, classic: boolean) {
    if (classic) localStorage.setItem('desktop_classic_config_ui', '1');
    const router = createAppRouter(createMemoryHistory());
    await router.push(path);
    return router.currentRoute.value.fullPath;
  }

  it.each([
    ['/', false, '/home'],
    ['/', true, '/desktop/serial-config'],
    ['/index.html', false, '/home'],
    ['/index.html', true, '/desktop/serial-config'],
    ['/no/such/page', false, '/home'],
    ['/home', false, '/home'],
    ['/home', true, '/desktop/serial-config'],
    ['/desktop/toolbox/modbus-tcp', true, '/desktop/toolbox/modbus-tcp'],
    ['/desktop/private-protocol?port=%2Fdev%2FttyUSB0', false, '/desktop/private-protocol?port=%2Fdev%2FttyUSB0'],
    ['/desktop/toolbox/', false, '/desktop/toolbox/'],
  ])('%s in classic view %s lands on %s', async (path, classic, expected) => {
    expect(await land(path, classic)).toBe(expected);
  });

  it('reads the view from storage at every navigation', async () => {
    const router = createAppRouter(createMemoryHistory());
    localStorage.setItem('desktop_classic_config_ui', '1');
    await router.push('/home');
    expect(router.currentRoute.value.path).toBe('/desktop/serial-config');
    localStorage.setItem('desktop_classic_config_ui', '0');
    await router.push('/home');
    expect(router.currentRoute.value.path).toBe('/home');
  });

  it('closes the restart-required notice after every completed navigation, redirects included', async () => {
    const dismiss = vi.spyOn(notify, 'dismissRestartRequired');
    const router = createAppRouter(createMemoryHistory());
    await router.push('/desktop/serial-config');
    await router.push('/nowhere');
    expect(router.currentRoute.value.path).toBe('/home');
    expect(dismiss).toHaveBeenCalledTimes(2);
    await router.push('/home'); // same place: not a completed navigation
    expect(dismiss).toHaveBeenCalledTimes(2);
  });
});

describe('module placeholder page', () => {
  it.each([
    ['/desktop/toolbox/modbus-tcp', 'Modbus TCP Generator', 'Input Transaction ID, Unit ID, function code, and data to generate standard Modbus TCP frames'],
    ['/desktop/toolbox/modbus-rtu', 'Modbus RTU Generator', 'Input slave address, function code, register, and data to calculate CRC16 and generate a complete RTU frame'],
  ])('%s shows its record', async (path, title, desc) => {
    setLang('en');
    const { wrapper, router } = await mountWithFrame(DesktopModulePage, { path });
    expect(wrapper.find('.module-page__title').text()).toBe(title);
    expect(wrapper.find('.module-page__desc').text()).toBe(desc);
    expect(wrapper.find('.module-page__banner').text()).toBe('This module entry is ready. You can attach the concrete desktop page here.');
    await wrapper.find('.module-page__back').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe(homeRoute);
    wrapper.unmount();
  });

  it('names an unknown module', async () => {
    setLang('en');
    const { wrapper } = await mountWithFrame(DesktopModulePage, { path: '/desktop/private-protocol' });
    expect(wrapper.find('.module-page__title').text()).toBe('Unknown Module');
    expect(wrapper.find('.module-page__desc').text()).toBe('Module metadata not found');
    wrapper.unmount();
  });
});
