import { describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { browserStartRoute, keepTokenInFragment, lastQueryValues, NO_DESKTOP_TEXT, showBootFailure } from './browser-boot';

describe('browser-mode boot', () => {
  it.each([
    ['/', '/desktop/serial-assistant', '/desktop/serial-assistant'],
    ['/browser.html', '/home', '/home'],
    ['/', '/index.html', '/home'],
    ['/', undefined, '/home'],
    ['/desktop/serial-config', '/home', '/desktop/serial-config'],
    ['/home', '/desktop/x', '/home'],
    ['/elsewhere', '/desktop/x', '/home'],
  ])('starts the page path %s (desktop on %s) on %s', (page, desktop, start) => {
    expect(browserStartRoute(page, desktop)).toBe(start);
  });

  it('keeps one value per query name, the last', () => {
    expect(lastQueryValues('?x=1&y=2&x=3')).toEqual({ x: '3', y: '2' });
  });

  it('puts the token back into the fragment on every navigation', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] });
    keepTokenInFragment(router, '#tok');
    await router.push({ path: '/desktop/serial-config', query: { x: '1' } });
    expect(router.currentRoute.value.fullPath).toBe('/desktop/serial-config?x=1#tok');
    await router.push('/home#other');
    expect(router.currentRoute.value.fullPath).toBe('/home#tok');
  });

  it('shows the no-desktop text followed by the error', () => {
    const host = document.createElement('div');
    showBootFailure(host, new Error('403: '));
    expect(host.className).toBe('app-panel q-pa-md');
    expect(host.textContent).toBe(`${NO_DESKTOP_TEXT}Error: 403: `);
  });
});
