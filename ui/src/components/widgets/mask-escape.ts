// Escape dismisses the newest shown mask dialog exactly when a click on its mask would: a dialog
// that its mask does not close (a running task, unsaved edits) also keeps the key from the ones
// beneath it. A control that uses the key itself (an open list, a search field) cancels its
// default, and an open pop-up menu of the component kit takes it first (one fading out after its
// choice opened the dialog does not).

export interface EscapeTarget {
  dismissable(): boolean;
  dismiss(): void;
}

const shown: EscapeTarget[] = [];

function onKeydown(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
  if (document.querySelector('.q-menu:not([class*="-leave-"])')) return;
  const top = shown.at(-1);
  if (!top?.dismissable()) return;
  e.preventDefault();
  top.dismiss();
}

/** Marks `target` as shown, above every dialog shown before it. */
export function showForEscape(target: EscapeTarget): void {
  hideForEscape(target);
  shown.push(target);
  if (shown.length === 1) window.addEventListener('keydown', onKeydown);
}

export function hideForEscape(target: EscapeTarget): void {
  const i = shown.indexOf(target);
  if (i === -1) return;
  shown.splice(i, 1);
  if (shown.length === 0) window.removeEventListener('keydown', onKeydown);
}
