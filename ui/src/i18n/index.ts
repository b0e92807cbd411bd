// The message catalogue: one JSON document per locale under ./locales (the set of locales is the
// set of documents), the start locale, the switch and the stored choice.
import { createI18n, type MessageCompiler, type MessageContext } from 'vue-i18n';
import { storageKeys } from '@/utils/storage-keys';

export type MessageTree = { [key: string]: string | MessageTree };

const documents = import.meta.glob<MessageTree>('./locales/*.json', { eager: true, import: 'default' });

export const messages: Record<string, MessageTree> = Object.fromEntries(
  Object.entries(documents).map(([file, tree]) => [file.replace(/^.*\/([^/]+)\.json$/, '$1'), tree]),
);

// Catalogue order: the document names sorted (cht, en, zh).
export const langKeys: readonly string[] = Object.keys(messages).sort();

const DEFAULT_LOCALE = langKeys.includes('zh') ? 'zh' : (langKeys[0] ?? 'zh');

// A browser language tag as a locale id: Chinese for Taiwan or Hong Kong, or in the Traditional
// script, is "cht"; other Chinese "zh"; any English "en"; anything else stays as it is.
export function mapBrowserLanguage(tag: string): string {
  const lower = tag.toLowerCase();
  if (lower.startsWith('zh')) {
    const subtags = lower.split(/[-_]/).slice(1);
    return subtags.some((s) => s === 'tw' || s === 'hk' || s === 'hant') ? 'cht' : 'zh';
  }
  if (lower.startsWith('en')) return 'en';
  return tag;
}

export function pickStartLocale(stored: string | null, browserTag: string | undefined, available = langKeys): string {
  if (stored && available.includes(stored)) return stored;
  if (browserTag) {
    const mapped = mapBrowserLanguage(browserTag);
    if (available.includes(mapped)) return mapped;
  }
  return available.includes('zh') ? 'zh' : (available[0] ?? 'zh');
}

function readStoredLang(): string | null {
  try {
    return localStorage.getItem(storageKeys.LANG_KEY);
  } catch {
    return null;
  }
}

function browserLanguage(): string | undefined {
  if (typeof navigator === 'undefined') return undefined;
  return navigator.language || navigator.languages?.[0];
}

// Texts hold only named placeholders ("{bytes}"): no plural forms, no links to other keys. A plain
// substitution keeps characters such as "@" and "|" literal and needs no runtime compiler.
const PLACEHOLDER = /\{\s*([A-Za-z_$][\w$]*)\s*\}/g;
export const compilePlainMessage: MessageCompiler = (message, { key }) => {
  if (typeof message !== 'string') return () => key;
  if (!message.includes('{')) return () => message;
  return (ctx: MessageContext<string>) =>
    message.replace(PLACEHOLDER, (whole, name: string) => {
      const v = ctx.named(name);
      return v === undefined || v === null ? whole : String(v);
    });
};

const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: pickStartLocale(readStoredLang(), browserLanguage()),
  fallbackLocale: DEFAULT_LOCALE,
  messages,
  messageCompiler: compilePlainMessage,
  missingWarn: false,
  fallbackWarn: false,
});

export default i18n;
export type Catalogue = typeof i18n;

export function t(key: string, params?: Record<string, unknown>): string {
  return i18n.global.t(key, params ?? {});
}

export function currentLocale(): string {
  return i18n.global.locale.value;
}

export function setLang(id: string): boolean {
  if (!langKeys.includes(id)) return false;
  i18n.global.locale.value = id;
  document.documentElement.setAttribute('lang', id);
  try {
    localStorage.setItem(storageKeys.LANG_KEY, id);
  } catch {
    // the choice still holds for this page
  }
  return true;
}

// Deep-merges a block of trees, locale by locale, into the catalogue (new leaves land inside
// existing namespaces).
export function mergeMessages(instance: Catalogue, block: Record<string, MessageTree>): void {
  for (const [locale, tree] of Object.entries(block)) instance.global.mergeLocaleMessage(locale, tree);
}
