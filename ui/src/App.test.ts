import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h, onActivated, ref } from 'vue';
import type { Router } from 'vue-router';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { installKit } from '@/test-support/kit';
import { mountWithFrame } from '@/test-support/frame';
import { setClassicConfigUi } from '@/host-utils/mode';
import { useSerialStore } from '@/stores/serialStore';
import { configReadOperation } from '@/config/operations';
import App from './App.vue';
import { pickTransition } from './page-transition';

let shell: FakeShell;
let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  localStorage.clear();
  setLang('en');
  setClassicConfigUi(false);
  shell = installFakeShell({ 'plugin:os|os_type': () => 'linux', 'plugin:app|name': () => 'OVTools', 'plugin:window|is_always_on_top': () => false });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
  vi.restoreAllMocks();
});

async function mountApp(path: string, laterStart = true) {
  if (laterStart) localStorage.setItem('startup_animation_done', 'true');
  const mounted = await mountWithFrame(App, { path, attachTo: document.body });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted;
}

describe('page transitions', () => {
  it.each([
    ['/home', 0.5, ''],
    ['/desktop/toolbox', 0, 'page-drop'],
    ['/desktop/toolbox', 0.34, 'page-flip'],
    ['/desktop/toolbox', 0.99, 'page-zoom'],
    ['/desktop/serial-config', 0.7, 'page-zoom'],
  ])('arriving at %s with chance %d uses %j', (path, chance, name) => {
    expect(pickTransition(path, () => chance)).toBe(name);
  });
});

describe('root component', () => {
  it('on the first start shows the choice and no page; "Classic Interface" opens the classic view', async () => {
    const { router } = await mountApp('/home', false);
    expect(document.querySelector('#app-area .unavailable-page')).toBeNull();
    const dialog = document.querySelector('#app-area .confirm-dialog')!;
    expect(dialog.textContent).toContain('Choose an Interface');
    dialog.querySelector<HTMLElement>('.confirm-dialog__confirm')!.click();
    // The page is loaded on demand: the navigation ends once its module is in. With its panels and
    // dialogs that first transform takes seconds while the whole suite runs beside it.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/desktop/serial-config'), { timeout: 30_000 });
    await flushPromises();
    expect(localStorage.getItem('desktop_classic_config_ui')).toBe('1');
    await vi.waitFor(() => expect(document.querySelector('#app-area .serial-config-page')).not.toBeNull(), { timeout: 30_000 });
  });

  it('"New Interface" opens the home page and stores the modern view', async () => {
    const { router } = await mountApp('/desktop/toolbox', false);
    document.querySelector<HTMLElement>('#app-area .confirm-dialog__secondary')!.click();
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/home'), { timeout: 30_000 });
    expect(localStorage.getItem('desktop_classic_config_ui')).toBe('0');
  });

  it('offers the languages in the choice, which then speaks the chosen one and stays open', async () => {
    setLang('zh');
    await mountApp('/home', false);
    const dialog = () => document.querySelector('#app-area .confirm-dialog')!;
    await vi.waitFor(() => expect(dialog().textContent).toContain('选择界面'));
    const choices = [...dialog().querySelectorAll<HTMLElement>('[data-testid="first-run-languages"] [data-locale]')];
    expect(choices.map((b) => [b.dataset.locale, b.textContent!.replace('language', '').trim(), b.getAttribute('aria-pressed')])).toEqual([
      ['zh', '简体中文', 'true'],
      ['en', 'English', 'false'],
      ['cht', '繁體中文', 'false'],
    ]);
    choices[1].click();
    await vi.waitFor(() => expect(dialog().textContent).toContain('Choose an Interface'));
    expect(dialog().querySelector('.confirm-dialog__secondary')!.textContent).toContain('New Interface');
    expect(localStorage.getItem('app_lang')).toBe('en');
  });

  it('does not close the choice on a click on the mask', async () => {
    await mountApp('/home', false);
    const mask = document.querySelector('#app-area .mask-dialog')!;
    mask.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    mask.dispatchEvent(new MouseEvent('pointerup', { bubbles: true }));
    await flushPromises();
    expect(document.querySelector('#app-area .confirm-dialog')).not.toBeNull();
  });

  it('on a later start shows the page at once, and the classic view sends home to the configuration page', async () => {
    localStorage.setItem('desktop_classic_config_ui', '1');
    const { router } = await mountApp('/home');
    expect(document.querySelector('#app-area .confirm-dialog')).toBeNull();
    expect(router.currentRoute.value.path).toBe('/desktop/serial-config');
  });

  it('hands the operating system type to the title bar', async () => {
    await mountApp('/home');
    expect(wrapper!.find('.bar-win').exists()).toBe(true);
    expect(wrapper!.find('.bar-mac').exists()).toBe(false);
  });

  it('mirrors the read tracker into its hidden element', async () => {
    await mountApp('/home');
    configReadOperation.id = 'op-1';
    configReadOperation.state = 'busy';
    await flushPromises();
    const span = wrapper!.find('[data-rv-id="terminal.config.read.operation"]');
    expect([span.attributes('data-state'), span.attributes('data-operation-id'), span.attributes('hidden')]).toEqual(['busy', 'op-1', '']);
    expect(wrapper!.find('[data-rv-id="terminal.config.disconnect.operation"]').attributes('data-state')).toBe('ready');
    configReadOperation.id = '';
    configReadOperation.state = 'ready';
  });

  it('observes the distinct serial paths in order of first appearance', async () => {
    await mountApp('/home');
    const serial = useSerialStore();
    serial.ports = ['/dev/ttyUSB0', '', '/dev/ttyACM0'];
    serial.autoDetectCandidates = [{ port: '/dev/ttyACM0' }, { port: '/dev/ttyUSB3' }] as never;
    // The home page selects the first candidate it sees; the setting chosen after that counts.
    await flushPromises();
    serial.serialCfg.port = '/dev/ttyUSB0';
    await flushPromises();
    const observations = wrapper!.findComponent({ name: 'ConfigurationAccessObservations' });
    expect(observations.props()).toMatchObject({ route: '/home', eligible: true, path: '/dev/ttyUSB0', paths: ['/dev/ttyUSB0', '/dev/ttyACM0', '/dev/ttyUSB3'] });
  });
});

describe('page cache', () => {
  // A page that counts its instances and activations.
  let created = 0;
  const activations: string[] = [];
  const Probe = defineComponent({
    setup() {
      const id = ++created;
      const clicks = ref(0);
      onActivated(() => activations.push(`probe-${id}`));
      return () => h('div', { class: 'probe', 'data-instance': id, onClick: () => clicks.value++ }, `clicks ${clicks.value}`);
    },
  });

  it('keeps one instance per full path and reactivates it with its state', async () => {
    const { router } = await mountApp('/home');
    (router as Router).addRoute({ path: '/probe', component: Probe });
    const go = async (path: string) => {
      await router.push(path);
      await flushPromises();
    };
    const visible = () => [...document.querySelectorAll<HTMLElement>('#app-area .probe')].filter((e) => e.style.display !== 'none').at(-1)!;
    await go('/probe?a=1');
    visible().click();
    await flushPromises();
    await go('/probe?a=2');
    expect(visible().dataset.instance).toBe('2');
    expect(visible().textContent).toBe('clicks 0');
    await go('/probe?a=1');
    expect(visible().dataset.instance).toBe('1');
    expect(visible().textContent).toBe('clicks 1');
    expect(created).toBe(2);
  });
});
