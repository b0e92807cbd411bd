import { describe, expect, it, vi } from 'vitest';
import { createApp } from 'vue';
import { Quasar } from 'quasar';
import { kitOptions } from './kit-options';

describe('document language at start', () => {
  it('is the stored locale, and installing the component kit keeps it', async () => {
    localStorage.setItem('app_lang', 'cht');
    // The test set-up loaded the catalogue module before the stored choice was set.
    vi.resetModules();
    const { currentLocale } = await import('@/i18n');
    expect([currentLocale(), document.documentElement.lang]).toEqual(['cht', 'cht']);
    const host = document.createElement('div');
    document.body.appendChild(host);
    createApp({ render: () => null }).use(Quasar, kitOptions).mount(host);
    expect(document.documentElement.lang).toBe('cht');
  });
});

describe('dialog plug-in', () => {
  it('is missing at start and opens dialogs once installed after the first frame, installed once', async () => {
    const { installLateKitPlugins } = await import('./kit-options');
    const host = document.createElement('div');
    document.body.appendChild(host);
    const app = createApp({ render: () => null }).use(Quasar, kitOptions);
    app.mount(host);
    const $q = app.config.globalProperties.$q;
    expect($q.dialog).toBeUndefined();
    await installLateKitPlugins(app);
    const open = $q.dialog;
    await installLateKitPlugins(app);
    expect($q.dialog).toBe(open);
    open({ title: 'Upgrade done', message: 'The device runs the new image' });
    await vi.waitFor(() => expect(document.querySelector('.q-dialog')?.textContent).toContain('The device runs the new image'));
  });
});
