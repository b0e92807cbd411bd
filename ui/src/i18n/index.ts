// The message catalogue: one JSON document per locale under ./locales (the set of locales is the
// set of documents), the start locale, the switch and the stored choice. Each document is its own
// chunk: the page waits for the shown locale only (`startLocalesLoaded`); the others, the
// fallback among them, load on first use or through `preloadLocales` once the window is up. Every
// document holds the same keys, so the fallback has nothing to add to the first frame.
import { createI18n, type MessageCompiler, type MessageContext } from 'vue-i18n';
import { storageKeys } from '@/utils/storage-keys';

export type MessageTree = { [key: string]: string | MessageTree };

const documents = import.meta.glob<MessageTree>('./locales/*.json', { import: 'default' });

const loaders: Record<string, () => Promise<MessageTree>> = Object.fromEntries(
  Object.entries(documents).map(([file, load]) => [file.replace(/^.*\/([^/]+)\.json$/, '$1'), load]),
);

// Catalogue order: the document names sorted (cht, en, zh).
export const langKeys: readonly string[] = Object.keys(loaders).sort();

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

const startLocale = pickStartLocale(readStoredLang(), browserLanguage());

const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: startLocale,
  fallbackLocale: DEFAULT_LOCALE,
  messages: {},
  messageCompiler: compilePlainMessage,
  missingWarn: false,
  fallbackWarn: false,
});

// Blocks merged into the catalogue (mergeMessages), applied again over a document that loads later
// so that they win over it as they do over a document already there.
const merged: Record<string, MessageTree>[] = [];
const loading = new Map<string, Promise<void>>();
const loaded = new Set<string>();

// Loads a locale's document into the catalogue once; a failed load may be tried again.
export function loadLocale(id: string): Promise<void> {
  const load = loaders[id];
  if (!load) return Promise.reject(new Error(`no catalogue for locale ${id}`));
  let pending = loading.get(id);
  if (!pending) {
    pending = load().then(
      (tree) => {
        i18n.global.setLocaleMessage(id, tree);
        for (const block of merged) if (block[id]) i18n.global.mergeLocaleMessage(id, block[id]);
        loaded.add(id);
      },
      (e: unknown) => {
        loading.delete(id);
        throw e;
      },
    );
    loading.set(id, pending);
  }
  return pending;
}

export function preloadLocales(): Promise<void> {
  return Promise.all(langKeys.map((id) => loadLocale(id))).then(() => undefined);
}

// The shown locale: the page mounts once it is in. It starts loading with this module, beside
// the rest of the boot.
export function startLocalesLoaded(): Promise<void> {
  return loadLocale(startLocale);
}
startLocalesLoaded().catch(() => undefined);

// The document speaks the shown language from the start (the CJK font fallback picks its glyph forms
// by it); the component kit is told to leave the attribute alone.
if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', startLocale);

export default i18n;
export type Catalogue = typeof i18n;

export function t(key: string, params?: Record<string, unknown>): string {
  return i18n.global.t(key, params ?? {});
}

export function currentLocale(): string {
  return i18n.global.locale.value;
}

function showLang(id: string): void {
  i18n.global.locale.value = id;
  document.documentElement.setAttribute('lang', id);
  try {
    localStorage.setItem(storageKeys.LANG_KEY, id);
  } catch {
    // the choice still holds for this page
  }
}

let wantedLang = '';

// Switches at once when the locale's document is there, else once it has loaded (the last choice
// wins); `onShown` runs after the switch. A document that fails to load leaves the language as it is.
export function setLang(id: string, onShown?: () => void): boolean {
  if (!langKeys.includes(id)) return false;
  wantedLang = id;
  if (loaded.has(id)) {
    showLang(id);
    onShown?.();
    return true;
  }
  loadLocale(id).then(
    () => {
      if (wantedLang !== id) return;
      showLang(id);
      onShown?.();
    },
    (e: unknown) => console.error(`Failed to load the ${id} catalogue`, e),
  );
  return true;
}

// Deep-merges a block of trees, locale by locale, into the catalogue (new leaves land inside
// existing namespaces).
export function mergeMessages(instance: Catalogue, block: Record<string, MessageTree>): void {
  if (instance === i18n) merged.push(block);
  for (const [locale, tree] of Object.entries(block)) instance.global.mergeLocaleMessage(locale, tree);
}
