// Where this page runs. Only the browser-mode entry page marks its root element; the flag is fixed
// when the module first loads so that every caller sees one answer for the life of the page.
function detectBrowserMode(): boolean {
  if (typeof document === 'undefined' || !document.documentElement) return false;
  return document.documentElement.hasAttribute('data-ovtools-browser');
}

export const isBrowserMode: boolean = detectBrowserMode();
