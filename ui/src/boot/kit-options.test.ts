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
