import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h, nextTick, withDirectives } from 'vue';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { kitPlugin } from '@/test-support/kit';
import { hoverSlideDirective, hoverSlideOptions } from '@/directives/hover-slide';
import { deviceImagePath, hapticTap, rssiLevel, rssiLevelColor, sectionIconPath } from './feedback';
import { iconColorStyle, recolorSvg } from './icon-colors';
import { sectionHarnessId, sectionTestId } from './sections';
import AppIcon from './AppIcon.vue';
import ConfigSidebarLayout from './ConfigSidebarLayout.vue';
import SignalStrengthIcon from './SignalStrengthIcon.vue';

let wrapper: VueWrapper | undefined;
let shell: FakeShell | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell?.uninstall();
  shell = undefined;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('signal and pictures', () => {
  it.each([
    [-50, 3],
    [-70, 3],
    [-71, 2],
    [-90, 2],
    [-91, 1],
    [-130, 1],
  ])('rssi %d dBm is level %d', (rssi, level) => {
    expect(rssiLevel(rssi)).toBe(level);
  });

  it.each([
    [3, 'var(--rssi-strong)'],
    [2, 'var(--rssi-mid)'],
    [1, 'var(--rssi-weak)'],
    [0, 'var(--rssi-weak)'],
  ])('level %d is %s', (level, colour) => {
    expect(rssiLevelColor(level)).toBe(colour);
  });

  it.each([
    [0, '/device/device.png'],
    ['0', '/device/device.png'],
    ['', '/device/device.png'],
    [undefined, '/device/device.png'],
    [' 12 ', '/device/12.png'],
    [48, '/device/48.png'],
  ])('device picture of %j is %s', (type, path) => {
    expect(deviceImagePath(type)).toBe(path);
  });

  it('carries a picture for every device type the cards name one for', () => {
    const types = [1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 14, 16, 17, 18, 19, 23, 24, 48, 50, 52, 54];
    const pictures = types.map((type) => {
      const file = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../public', deviceImagePath(type)));
      return [type, file.subarray(1, 4).toString('latin1'), file.readUInt32BE(16), file.readUInt32BE(20)];
    });
    expect(pictures).toEqual(types.map((type) => [type, 'PNG', 256, 256]));
  });

  it.each([
    ['', ''],
    ['vpn_key', '/icons/vpn_key.svg'],
    ['bedtime', '/icons/bedtime.svg'],
    ['settings', 'settings'],
    ['/custom/x.svg', '/custom/x.svg'],
  ])('section icon %j is %j', (name, path) => {
    expect(sectionIconPath(name)).toBe(path);
  });
});

describe('hapticTap', () => {
  it('asks the host and ignores its error answer', async () => {
    shell = installFakeShell();
    const vibrate = vi.fn();
    Object.defineProperty(navigator, 'vibrate', { value: vibrate, configurable: true });
    hapticTap({});
    await flushPromises();
    expect(shell.calls).toEqual([{ name: 'plugin:haptics|impact_feedback', args: { style: 'light' } }]);
    expect(vibrate).not.toHaveBeenCalled();
  });

  it('vibrates 15 ms when the request cannot be made', () => {
    const vibrate = vi.fn();
    Object.defineProperty(navigator, 'vibrate', { value: vibrate, configurable: true });
    expect(() => hapticTap('heavy')).not.toThrow();
    expect(vibrate).toHaveBeenCalledWith(15);
  });
});

describe('icon colours', () => {
  it.each([
    ['currentColor', {}],
    ['#abc', { color: '#abc' }],
    ['#a1b2c3', { color: '#a1b2c3' }],
    ['rgba(1,2,3,.5)', { color: 'rgba(1,2,3,.5)' }],
    ['hsl(120, 50%, 50%)', { color: 'hsl(120, 50%, 50%)' }],
    ['tomato', { color: 'tomato' }],
    ['red', { color: 'red' }],
    ['primary', { kit: 'primary' }],
    ['deep-orange', { kit: 'deep-orange' }],
    ['blue-grey', { kit: 'blue-grey' }],
  ])('%s', (color, expected) => {
    const r = iconColorStyle(color);
    expect({ ...(r.style.color ? { color: r.style.color } : {}), ...(r.kitColor ? { kit: r.kitColor } : {}) }).toEqual(expected);
  });

  const paint = (svg: string) => {
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    return [...doc.querySelectorAll('svg, svg *')].map((el) => `${el.tagName.toLowerCase()}:${el.getAttribute('fill') ?? '-'}/${el.getAttribute('stroke') ?? '-'}`);
  };

  it.each([
    ['strokes with fill none', '<svg fill="none"><path stroke="#000"/></svg>', ['svg:none/-', 'path:-/currentColor']],
    ['fills only', '<svg><path fill="#123"/><path fill="#456"/></svg>', ['svg:-/-', 'path:currentColor/-', 'path:currentColor/-']],
    ['fills and strokes', '<svg><path fill="#123" stroke="#456"/></svg>', ['svg:-/-', 'path:currentColor/currentColor']],
    ['strokes only', '<svg><path stroke="#456"/></svg>', ['svg:-/-', 'path:-/currentColor']],
    ['neither', '<svg><path d="M0 0"/></svg>', ['svg:currentColor/-', 'path:-/-']],
  ])('%s', (_name, input, expected) => {
    expect(paint(recolorSvg(input, '18px'))).toEqual(expected);
  });

  it('drops ids and classes and sets the size', () => {
    const out = recolorSvg('<svg id="a" class="b" width="1"><g id="c" class="d"><path/></g></svg>', '20px');
    expect(out).not.toMatch(/\b(id|class)=/);
    expect(out).toMatch(/width="20px"/);
    expect(out).toMatch(/height="20px"/);
  });
});

describe('AppIcon', () => {
  it('inlines a picture fetched once and draws a name with the kit', async () => {
    const fetcher = vi.fn(async () => new Response('<svg viewBox="0 0 24 24"><path fill="#000" d="M0 0h24v24H0z"/></svg>'));
    vi.stubGlobal('fetch', fetcher);
    wrapper = mount(AppIcon, { props: { icon: '/icons/timer.svg', size: 18 }, global: { plugins: [kitPlugin as never] } });
    await flushPromises();
    expect(wrapper.find('.app-icon__svg svg').attributes('width')).toBe('18px');
    await wrapper.setProps({ size: 20 });
    await flushPromises();
    expect(fetcher).toHaveBeenCalledTimes(1);
    await wrapper.setProps({ icon: 'settings' });
    expect(wrapper.find('.app-icon__svg').exists()).toBe(false);
    expect(wrapper.find('.q-icon').text()).toBe('settings');
    vi.unstubAllGlobals();
  });

  it('leaves the icon empty when the picture cannot be fetched', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    wrapper = mount(AppIcon, { props: { icon: '/icons/missing.svg' }, global: { plugins: [kitPlugin as never] } });
    await flushPromises();
    expect(wrapper.find('.app-icon').element.children).toHaveLength(0);
    vi.unstubAllGlobals();
  });
});

describe('SignalStrengthIcon', () => {
  const shown = () => wrapper!.find('.signal-strength-icon');
  it.each([
    [{ level: 2 }, '2', 'lorawan-signal-2.svg'],
    [{ level: 0 }, '0', 'lorawan-signal-off.svg'],
    [{ level: 3, disconnected: true }, '0', 'lorawan-signal-off.svg'],
  ])('%j', (props, level, picture) => {
    wrapper = mount(SignalStrengthIcon, { props });
    expect(shown().attributes('data-level')).toBe(level);
    expect(shown().attributes('style')).toContain(picture);
  });

  it.each([
    ['', 400, false],
    [' with reduced motion', 800, true],
  ])('cycles 1, 2, 3 while testing%s, a step every %i ms', async (_n, stepMs, reduced) => {
    vi.useFakeTimers();
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)' }));
    try {
      wrapper = mount(SignalStrengthIcon, { props: { testing: true } });
      const levels = [shown().attributes('data-level')];
      for (let i = 0; i < 3; i++) {
        vi.advanceTimersByTime(stepMs - 1);
        await nextTick();
        levels.push(shown().attributes('data-level'));
        vi.advanceTimersByTime(1);
        await nextTick();
        levels.push(shown().attributes('data-level'));
      }
      expect(levels).toEqual(['1', '1', '2', '2', '3', '3', '1']);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('section harness ids', () => {
  it.each([
    [{ key: '__tab_overview' }, 'overview', 'config-tab-overview'],
    [{ key: 'x', tabGroup: '__tab_App Params' }, 'app_params', 'config-tab-App-Params'],
    [{ key: '__section_LoRaWAN.more' }, 'lorawan_more', 'config-tab-__section_LoRaWAN-more'],
    [{ key: 'ext-params' }, 'ext_params', 'config-tab-ext-params'],
  ])('%j', (section, harnessId, testId) => {
    expect(sectionHarnessId(section)).toBe(harnessId);
    expect(sectionTestId(section)).toBe(testId);
  });
});

describe('ConfigSidebarLayout', () => {
  const sections = [
    { key: '__tab_overview', label: 'Overview', icon: 'info' },
    { key: 'app', label: 'App', hasChanges: true },
    { key: 'ext', label: 'Ext', tabGroup: '__tab_ext' },
  ];
  function make(props: Record<string, unknown>) {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<svg/>')));
    wrapper = mount(ConfigSidebarLayout, {
      props: { sections, ...props },
      slots: { 'section-content': '<template #section-content="{ section }"><p class="body">{{ section.key }}</p></template>' },
      global: { plugins: [kitPlugin as never] },
    });
    return wrapper;
  }

  it('activates the first section when none or an unknown one is chosen', async () => {
    make({});
    expect(wrapper!.emitted('update:modelValue')?.[0]).toEqual(['__tab_overview']);
    expect(wrapper!.attributes('data-state')).toBe('overview');
    await wrapper!.setProps({ modelValue: 'gone' });
    expect(wrapper!.emitted('update:modelValue')?.at(-1)).toEqual(['__tab_overview']);
  });

  it('marks each item for the harness and the active one as selected', () => {
    make({ modelValue: 'app' });
    const items = wrapper!.findAll('[role="tab"]');
    expect(items.map((i) => [i.attributes('data-testid'), i.attributes('data-rv-id'), i.attributes('data-rv-aliases'), i.attributes('aria-selected')])).toEqual([
      ['config-tab-overview', 'terminal.config.overview', 'rv-section--terminal.config.overview', 'false'],
      ['config-tab-app', 'terminal.config.app', 'rv-section--terminal.config.app', 'true'],
      ['config-tab-ext', 'terminal.config.ext', 'rv-section--terminal.config.ext', 'false'],
    ]);
    expect(wrapper!.attributes()).toMatchObject({ 'data-rv-id': 'terminal.config.active_tab', 'data-state': 'app' });
    expect(wrapper!.findAll('.sidebar-item__dot')).toHaveLength(1);
  });

  it('records the direction of a change and keeps every section mounted', async () => {
    make({ modelValue: 'app' });
    const vm = wrapper!.vm as unknown as { direction: string };
    await wrapper!.findAll('[role="tab"]')[2].trigger('click');
    expect(wrapper!.emitted('update:modelValue')?.at(-1)).toEqual(['ext']);
    expect(vm.direction).toBe('forward');
    await wrapper!.setProps({ modelValue: 'ext' });
    await wrapper!.findAll('[role="tab"]')[0].trigger('keydown', { key: 'Enter' });
    expect(vm.direction).toBe('backward');
    expect(wrapper!.findAll('.body').map((b) => b.text())).toEqual(['__tab_overview', 'app', 'ext']);
  });

  it('emits the search text and clears it', async () => {
    make({ modelValue: 'app', searchQuery: 'lora' });
    const field = wrapper!.find('.config-layout__search-field');
    (field.element as HTMLInputElement).value = 'lorawan';
    await field.trigger('input');
    await wrapper!.find('.config-layout__search-clear').trigger('click');
    expect(wrapper!.emitted('update:searchQuery')).toEqual([['lorawan'], ['']]);
  });

  it('shows a tab bar instead of the sidebar in any other layout', () => {
    make({ modelValue: 'app', layout: 'tabs' });
    expect(wrapper!.find('.config-layout__sidebar').exists()).toBe(false);
    expect(wrapper!.findAll('.config-layout__tab')).toHaveLength(3);
  });
});

describe('hover-slide', () => {
  const List = defineComponent({
    props: { value: { type: [String, Object], default: undefined } },
    setup(props) {
      return () =>
        withDirectives(
          h('div', { class: 'list' }, [h('div', { class: 'app-popover-item first' }, [h('span', { class: 'inner' }, 'a')]), h('div', { class: 'app-popover-item second' }, 'b'), h('div', { class: 'custom-item' }, 'c')]),
          [[hoverSlideDirective, props.value]],
        );
    },
  });
  const vars = (el: HTMLElement) => ['--hover-slide-top', '--hover-slide-height', '--hover-slide-opacity'].map((v) => el.style.getPropertyValue(v));

  it.each([
    [undefined, '.app-popover-item'],
    ['.x', '.x'],
    [{ listClass: 'mine' }, '.app-popover-item'],
  ])('options for %j', (value, selector) => {
    expect(hoverSlideOptions(value as never).itemSelector).toBe(selector);
  });

  it('follows the hovered item and hides when the pointer leaves', async () => {
    wrapper = mount(List, { attachTo: document.body });
    const list = wrapper.element as HTMLElement;
    expect(list.classList).toContain('app-popover-list--slide');
    expect(vars(list)[2]).toBe('0');
    const second = list.querySelector<HTMLElement>('.second')!;
    Object.defineProperty(second, 'offsetTop', { value: 30 });
    Object.defineProperty(second, 'offsetHeight', { value: 28 });
    second.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(vars(list)).toEqual(['30px', '28px', '1']);
    list.querySelector('.inner')!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    expect(vars(list)[0]).toBe('0px');
    list.dispatchEvent(new MouseEvent('mouseleave'));
    expect(vars(list)[2]).toBe('0');
  });

  it('reinstalls for a new selector and cleans up on unmount', async () => {
    wrapper = mount(List, { attachTo: document.body });
    const list = wrapper.element as HTMLElement;
    await wrapper.setProps({ value: { itemSelector: '.custom-item', listClass: 'other-list' } });
    expect(list.classList).not.toContain('app-popover-list--slide');
    expect(list.classList).toContain('other-list');
    list.querySelector('.second')!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(vars(list)[2]).toBe('0');
    list.querySelector('.custom-item')!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(vars(list)[2]).toBe('1');
    wrapper.unmount();
    wrapper = undefined;
    expect(list.classList).not.toContain('other-list');
    expect(vars(list)).toEqual(['', '', '']);
  });
});
