// Mounts a component with what the boot installs: the kit, a fresh store container, the
// catalogue, the hover-slide directive and a router on memory history.
import { mount, type ComponentMountingOptions } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import type { Component } from 'vue';
import i18n from '@/i18n';
import { createAppRouter } from '@/router';
import { hoverSlideDirective } from '@/directives/hover-slide';
import { kitPlugin } from './kit';

export interface FrameOptions {
  path?: string;
  attachTo?: HTMLElement | string;
  props?: Record<string, unknown>;
  slots?: ComponentMountingOptions<Component>['slots'];
}

export async function mountWithFrame(component: Component, options: FrameOptions = {}) {
  const pinia: Pinia = createPinia();
  setActivePinia(pinia);
  const router: Router = createAppRouter(createMemoryHistory());
  if (options.path) {
    await router.push(options.path);
    await router.isReady();
  }
  const wrapper = mount(component, {
    attachTo: options.attachTo,
    props: options.props,
    slots: options.slots,
    global: {
      plugins: [kitPlugin as never, pinia, i18n, router],
      directives: { 'hover-slide': hoverSlideDirective },
      // real transitions: dialogs report their state from them
      stubs: { transition: false, 'transition-group': false },
    },
  });
  return { wrapper, router, pinia };
}

// An element with id "app-area", where dialogs place their masks.
export function appArea(): HTMLElement {
  let el = document.getElementById('app-area');
  if (!el) {
    el = document.createElement('div');
    el.id = 'app-area';
    document.body.appendChild(el);
  }
  return el;
}
