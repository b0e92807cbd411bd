// Mounts a component with what the boot installs: the kit, a fresh store container, the
// catalogue, the hover-slide directive and a router on memory history.
import { mount, type ComponentMountingOptions } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { createMemoryHistory, type Router } from 'vue-router';
import type { Component } from 'vue';
import i18n from '@/i18n';
import { createAppRouter } from '@/router';
import { hoverSlideDirective } from '@/directives/hover-slide';
import { watchPageLeft } from '@/utils/pageLeft';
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
  // Without a path, installing the router starts the navigation to "/", whose page loads on
  // demand: it ends within the test, not while the file's environment is torn down.
  await router.isReady();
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

// Leaves the document as a reload does: what the stores stop then (their timers, port watchers and
// link listeners) stops, instead of running on past the test that started it.
const page = new EventTarget();
watchPageLeft(page as unknown as Window);
export function leavePage(): void {
  const e = new Event('pagehide') as Event & { persisted: boolean };
  Object.defineProperty(e, 'persisted', { value: false });
  page.dispatchEvent(e);
}
