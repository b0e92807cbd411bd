// Highlights the hovered item of a list with one marker that slides between items: the list gets a
// class and three CSS variables (top, height, opacity of the marker) that its sheet draws with.
import type { Directive, DirectiveBinding } from 'vue';
import { THEME_CHANGE_EVENT } from '@/host-utils/theme';

export interface HoverSlideOptions {
  itemSelector: string;
  listClass: string;
  topVar: string;
  heightVar: string;
  opacityVar: string;
}

export type HoverSlideValue = string | Partial<HoverSlideOptions> | null | undefined;

export const HOVER_SLIDE_DEFAULTS: Readonly<HoverSlideOptions> = {
  itemSelector: '.app-popover-item',
  listClass: 'app-popover-list--slide',
  topVar: '--hover-slide-top',
  heightVar: '--hover-slide-height',
  opacityVar: '--hover-slide-opacity',
};

export function hoverSlideOptions(value: HoverSlideValue): HoverSlideOptions {
  if (typeof value === 'string') return { ...HOVER_SLIDE_DEFAULTS, itemSelector: value };
  if (value && typeof value === 'object') return { ...HOVER_SLIDE_DEFAULTS, ...value };
  return { ...HOVER_SLIDE_DEFAULTS };
}

interface Installation {
  options: HoverSlideOptions;
  key: string;
  uninstall(): void;
}

const installations = new WeakMap<HTMLElement, Installation>();

function install(el: HTMLElement, value: HoverSlideValue): void {
  const options = hoverSlideOptions(value);
  const key = JSON.stringify(options);
  const existing = installations.get(el);
  if (existing?.key === key) return;
  existing?.uninstall();

  let current: HTMLElement | null = null;
  let pointer: { x: number; y: number } | null = null;
  let frame = 0;

  const show = (item: HTMLElement) => {
    current = item;
    el.style.setProperty(options.topVar, `${item.offsetTop}px`);
    el.style.setProperty(options.heightVar, `${item.offsetHeight}px`);
    el.style.setProperty(options.opacityVar, '1');
  };
  const hide = () => el.style.setProperty(options.opacityVar, '0');
  const itemOf = (target: EventTarget | null): HTMLElement | null => {
    const found = target instanceof Element ? target.closest<HTMLElement>(options.itemSelector) : null;
    return found && el.contains(found) ? found : null;
  };
  const track = (e: Event) => {
    if (e instanceof MouseEvent) pointer = { x: e.clientX, y: e.clientY };
    const item = itemOf(e.target);
    if (item) show(item);
  };
  const leave = () => {
    current = null;
    hide();
  };
  const later = (run: () => void) => {
    if (frame) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = 0;
      run();
    });
  };
  const onScroll = () =>
    later(() => {
      if (current) show(current);
    });
  const onThemeChange = () =>
    later(() => {
      const under = pointer ? itemOf(document.elementFromPoint(pointer.x, pointer.y)) : null;
      if (under) show(under);
      else if (current && el.contains(current)) show(current);
      else hide();
    });

  el.classList.add(options.listClass);
  el.style.setProperty(options.opacityVar, '0');
  el.addEventListener('mouseover', track);
  el.addEventListener('mousemove', track);
  el.addEventListener('focusin', track);
  el.addEventListener('mouseleave', leave);
  el.addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener(THEME_CHANGE_EVENT, onThemeChange);

  installations.set(el, {
    options,
    key,
    uninstall() {
      el.removeEventListener('mouseover', track);
      el.removeEventListener('mousemove', track);
      el.removeEventListener('focusin', track);
      el.removeEventListener('mouseleave', leave);
      el.removeEventListener('scroll', onScroll);
      document.removeEventListener(THEME_CHANGE_EVENT, onThemeChange);
      if (frame) cancelAnimationFrame(frame);
      el.style.removeProperty(options.topVar);
      el.style.removeProperty(options.heightVar);
      el.style.removeProperty(options.opacityVar);
      el.classList.remove(options.listClass);
      installations.delete(el);
    },
  });
}

export const hoverSlideDirective: Directive<HTMLElement, HoverSlideValue> = {
  mounted(el, binding: DirectiveBinding<HoverSlideValue>) {
    install(el, binding.value);
  },
  updated(el, binding) {
    install(el, binding.value);
  },
  beforeUnmount(el) {
    installations.get(el)?.uninstall();
  },
};

// For `<script setup>` users: `v-hover-slide`.
export const vHoverSlide = hoverSlideDirective;
