// The stand-ins' own texts for parts of the application that are not there yet. They are not
// catalogue keys, so that they leave together with the last stand-in that shows them.
export interface UnavailableTexts {
  title: string;
  line: string;
  back: string;
}

export const UNAVAILABLE_TEXTS: Readonly<Record<string, UnavailableTexts>> = {
  zh: { title: '模块尚未提供', line: '此模块在当前版本中尚不可用。', back: '返回首页' },
  cht: { title: '模組尚未提供', line: '此模組在目前版本中尚不可用。', back: '返回首頁' },
  en: { title: 'Module not available yet', line: 'This module is not available in this version yet.', back: 'Back to Home' },
};

export function unavailableTexts(locale: string): UnavailableTexts {
  return UNAVAILABLE_TEXTS[locale] ?? UNAVAILABLE_TEXTS.zh;
}
