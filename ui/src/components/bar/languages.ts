// The languages a user can switch to, each named in its own script, and the switch itself; the
// title bar's language menu and the first-start choice offer the same list.
import { langKeys, setLang } from '@/i18n';
import { refreshRestartRequired } from '@/host-utils/notify';

const LABELS: Record<string, string> = { zh: '简体中文', en: 'English', cht: '繁體中文' };
const MENU_ORDER = ['zh', 'en', 'cht'];

export const languageLabel = (id: string) => LABELS[id] ?? id;

/** The catalogue's locales in menu order. */
export const menuLocales = () => MENU_ORDER.filter((id) => langKeys.includes(id));

/** Switches the language; an open restart notice is shown again in the new one. */
export function chooseLanguage(id: string): void {
  setLang(id, refreshRestartRequired);
}
