// Texts for modules that are not part of the application yet. They are the stand-ins' own (not
// catalogue keys) so that they go away together with their last use.

export interface UnavailableTexts {
  title: string;
  line: string;
  back: string;
}

const TEXTS: Readonly<Record<string, UnavailableTexts>> = {
  zh: { title: '模块尚未提供', line: '此模块在当前版本中尚不可用。', back: '返回首页' },
  cht: { title: '模組尚未提供', line: '此模組在目前版本中尚不可用。', back: '返回首頁' },
  en: { title: 'Module not available yet', line: 'This module is not available in this version yet.', back: 'Back to Home' },
};

export function unavailableTexts(locale: string): UnavailableTexts {
  return TEXTS[locale] ?? TEXTS.zh;
}
