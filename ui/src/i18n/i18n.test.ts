import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n, { compilePlainMessage, currentLocale, langKeys, mapBrowserLanguage, mergeMessages, pickStartLocale, setLang, t } from './index';

afterEach(() => {
  setLang('en');
  localStorage.clear();
});

describe('catalogue', () => {
  it('offers one locale per document, in catalogue order', () => {
    expect(langKeys).toEqual(['cht', 'en', 'zh']);
  });

  it.each([
    ['zh-TW', 'cht'],
    ['zh-HK', 'cht'],
    ['zh-Hant', 'cht'],
    ['ZH-hant-MO', 'cht'],
    ['zh_TW', 'cht'],
    ['zh-CN', 'zh'],
    ['zh', 'zh'],
    ['zh-Hans-HK', 'cht'],
    ['en-GB', 'en'],
    ['EN', 'en'],
    ['de-DE', 'de-DE'],
  ])('browser language %s maps to %s', (tag, expected) => {
    expect(mapBrowserLanguage(tag)).toBe(expected);
  });

  it.each([
    ['en', 'zh-CN', 'en'],
    ['fr', 'zh-TW', 'cht'],
    [null, 'zh-CN', 'zh'],
    [null, 'de-DE', 'zh'],
    [null, undefined, 'zh'],
    ['', 'en-US', 'en'],
  ])('stored %j with browser %j starts in %s', (stored, browser, expected) => {
    expect(pickStartLocale(stored, browser)).toBe(expected);
  });

  it('falls back to the first locale when there is no "zh"', () => {
    expect(pickStartLocale(null, 'de', ['en', 'fr'])).toBe('en');
  });

  it('switches locale, document language and stored choice', () => {
    expect(setLang('zh')).toBe(true);
    expect([currentLocale(), document.documentElement.lang, localStorage.getItem('app_lang')]).toEqual(['zh', 'zh', 'zh']);
    expect(t('common.cancel')).toBe('取消');
  });

  it('refuses an id that is not a locale and changes nothing', () => {
    setLang('cht');
    expect(setLang('fr')).toBe(false);
    expect([currentLocale(), document.documentElement.lang, localStorage.getItem('app_lang')]).toEqual(['cht', 'cht', 'cht']);
  });

  it('looks a missing key up in "zh", then shows the key path', () => {
    mergeMessages(i18n, { zh: { probe: { only: '仅简体' } } });
    setLang('cht');
    expect(t('probe.only')).toBe('仅简体');
    expect(t('probe.nowhere')).toBe('probe.nowhere');
    expect(t('close')).toBe('close');
  });

  it('fills named placeholders and leaves other characters literal', () => {
    expect(t('msg.hex_bytes_exactly', { bytes: 4 })).toBe('Must be exactly 4 bytes of HEX');
    mergeMessages(i18n, { en: { probe: { literal: 'mail a@b.cn | {count} items {missing}' } } });
    expect(t('probe.literal', { count: 3 })).toBe('mail a@b.cn | 3 items {missing}');
  });

  it('merges a block into existing namespaces without losing keys', () => {
    mergeMessages(i18n, { en: { desktop: { privateProtocol: { title: 'Point-to-point private device' } } } });
    expect(t('desktop.privateProtocol.title')).toBe('Point-to-point private device');
    expect(t('desktop.bar.systemLogs')).toBe('System Logs');
  });

  it('compiles a text without placeholders to itself', () => {
    const fn = compilePlainMessage('plain {', { key: 'k' } as never) as (ctx: unknown) => string;
    expect(fn({ named: () => undefined })).toBe('plain {');
  });
});

// A fresh copy of the module has only the start locale and the fallback, as the page has at start.
describe('catalogue loaded on demand', () => {
  async function fresh(stored: string) {
    localStorage.setItem('app_lang', stored);
    vi.resetModules();
    const mod = await import('./index');
    await mod.startLocalesLoaded();
    return mod;
  }

  it('starts with the shown document alone; the fallback comes with the others', async () => {
    const mod = await fresh('en');
    const held = () => mod.langKeys.filter((id) => Object.keys(mod.default.global.getLocaleMessage(id)).length > 0);
    expect(held()).toEqual(['en']);
    await mod.preloadLocales();
    expect(held()).toEqual(['cht', 'en', 'zh']);
  });

  it('switches to a locale not yet loaded once its document is in, then runs the follow-up', async () => {
    const mod = await fresh('en');
    const shown = vi.fn();
    expect(mod.setLang('cht', shown)).toBe(true);
    expect([mod.currentLocale(), shown.mock.calls.length]).toEqual(['en', 0]);
    await mod.loadLocale('cht');
    expect([mod.currentLocale(), document.documentElement.lang, localStorage.getItem('app_lang')]).toEqual(['cht', 'cht', 'cht']);
    expect(shown).toHaveBeenCalledOnce();
    expect(mod.t('common.cancel')).toBe('取消');
  });

  it('keeps the last choice when an earlier one finishes loading later', async () => {
    const mod = await fresh('zh');
    const late = vi.fn();
    mod.setLang('cht', late);
    mod.setLang('zh');
    await mod.loadLocale('cht');
    expect(mod.currentLocale()).toBe('zh');
    expect(late).not.toHaveBeenCalled();
  });

  it('lets a block merged before the document loads win over it', async () => {
    const mod = await fresh('zh');
    mod.mergeMessages(mod.default, { en: { common: { cancel: 'Dismiss' } }, zh: { probe: { kept: '留' } } });
    await mod.preloadLocales();
    mod.setLang('en');
    expect([mod.t('common.cancel'), mod.t('common.confirm')]).toEqual(['Dismiss', 'Confirm']);
    expect(mod.t('probe.kept')).toBe('留');
  });

  it('refuses an unknown locale without loading anything', async () => {
    const mod = await fresh('zh');
    await expect(mod.loadLocale('fr')).rejects.toThrow('no catalogue for locale fr');
    expect(mod.setLang('fr')).toBe(false);
  });
});
