// Which animation brings in the next page: none for the home page, one of three at random else.
export type PageTransition = 'page-drop' | 'page-flip' | 'page-zoom' | '';

export const PAGE_TRANSITIONS = ['page-drop', 'page-flip', 'page-zoom'] as const;

export function pickTransition(path: string, random: () => number = Math.random): PageTransition {
  if (path === '/home') return '';
  return PAGE_TRANSITIONS[Math.min(PAGE_TRANSITIONS.length - 1, Math.floor(random() * PAGE_TRANSITIONS.length))];
}
