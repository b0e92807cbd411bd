// The page's own context menu and the web view's developer keys are blocked; every other key,
// including the system's own shortcuts, passes.
export function isBlockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey'>): boolean {
  const key = (e.key ?? '').toLowerCase();
  if (key === 'f12') return true;
  return e.ctrlKey && e.shiftKey && (key === 'i' || key === 'c');
}

export function installInputBlocks(target: Pick<Window, 'addEventListener'> = window): void {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener(
    'keydown',
    (e) => {
      if (!isBlockedKey(e as KeyboardEvent)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    { capture: true },
  );
}
