// The element a mask is placed in counts its users; while it has any, a static element is made
// relative so that the mask can cover it, and the old inline position comes back with the last one.
const COUNT = 'data-overlay-ref-count';
const ORIGINAL = 'data-overlay-original-position';
const MODIFIED = 'data-overlay-position-modified';

export function claimOverlayTarget(el: HTMLElement): void {
  const count = Number(el.getAttribute(COUNT) ?? '0') || 0;
  if (count === 0 && getComputedStyle(el).position === 'static') {
    el.setAttribute(ORIGINAL, el.style.position);
    el.setAttribute(MODIFIED, 'true');
    el.style.position = 'relative';
  }
  el.setAttribute(COUNT, String(count + 1));
}

export function releaseOverlayTarget(el: HTMLElement): void {
  const count = (Number(el.getAttribute(COUNT) ?? '0') || 0) - 1;
  if (count > 0) {
    el.setAttribute(COUNT, String(count));
    return;
  }
  if (el.hasAttribute(MODIFIED)) el.style.position = el.getAttribute(ORIGINAL) ?? '';
  el.removeAttribute(COUNT);
  el.removeAttribute(ORIGINAL);
  el.removeAttribute(MODIFIED);
}

// A text names an element id ("#" optional); an element without an id gets one.
export function resolveOverlayTarget(target: string | HTMLElement | null | undefined): HTMLElement | null {
  if (!target) return null;
  if (typeof target !== 'string') {
    if (!target.id) target.id = `overlay-target-${Date.now()}`;
    return target;
  }
  const id = target.startsWith('#') ? target.slice(1) : target;
  return id ? document.getElementById(id) : null;
}
