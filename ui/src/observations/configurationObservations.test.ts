import { afterEach, describe, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { KeepAlive, defineComponent, effectScope, h, nextTick, ref } from 'vue';
import { ACCESS_OBSERVATION_IDS, computeAccessState, readObservationSource, registerObservationSource, type AccessContext } from './configurationObservations';
import ConfigurationAccessObservations from './ConfigurationAccessObservations.vue';

const tabs = (active: string, layout = 'tabs') => ({ active, keys: ['overview', 'app', 'ext'], layout });
// The configuration page open and operable on port A, tabs layout, "overview" shown.
const onA: AccessContext = {
  route: '/desktop/serial-config',
  eligible: true,
  path: 'A',
  requestedPath: 'A',
  page: { ready: true, active: true },
  tabs: tabs('overview'),
  dialog: 'closed',
  mode: 'hex',
};

describe('access state', () => {
  it.each<[string, string, Partial<AccessContext>, string]>([
    ['the page on its port', 'terminal.config', {}, 'open'],
    ['the shown section', 'terminal.config.overview', {}, 'open'],
    ['a section not shown', 'terminal.config.app', {}, 'closed'],
    ['a section the page lacks', 'terminal.config.rtu', {}, 'unknown'],
    ['another port', 'terminal.config', { requestedPath: 'B' }, 'unknown'],
    ['no path to ask about', 'terminal.config', { requestedPath: '' }, 'unknown'],
    ['not eligible (first-run choice or classic view)', 'terminal.config', { eligible: false }, 'unknown'],
    ['not eligible, even at home', 'terminal.config', { eligible: false, route: '/home' }, 'unknown'],
    ['at home', 'terminal.config.overview', { route: '/home', page: null }, 'closed'],
    ['at the other home route', 'script.slot_3.hex_mode', { route: '/desktop/home' }, 'closed'],
    ['another page', 'terminal.config', { route: '/desktop/toolbox' }, 'unknown'],
    ['a page that cannot operate', 'terminal.config', { page: { ready: false, active: true } }, 'unknown'],
    ['a page not shown', 'terminal.config', { page: { ready: true, active: false } }, 'unknown'],
    ['no page source', 'terminal.config', { page: undefined }, 'unknown'],
    ['sidebar layout: the page itself', 'terminal.config', { tabs: tabs('overview', 'sidebar') }, 'open'],
    ['sidebar layout: a section', 'terminal.config.overview', { tabs: tabs('overview', 'sidebar') }, 'unknown'],
    ['an active key not among the keys', 'terminal.config.overview', { tabs: { active: 'unknown', keys: ['overview'], layout: 'tabs' } }, 'unknown'],
    ['LoRaWAN dialog closed', 'dialog.lorawan_more', {}, 'closed'],
    ['LoRaWAN dialog open on overview', 'dialog.lorawan_more', { dialog: 'open' }, 'open'],
    ['LoRaWAN dialog in its transition', 'dialog.lorawan_more', { dialog: 'unknown' }, 'unknown'],
    ['LoRaWAN dialog open while another section is shown', 'dialog.lorawan_more', { dialog: 'open', tabs: tabs('app') }, 'unknown'],
    ['LoRaWAN dialog closed while another section is shown', 'dialog.lorawan_more', { tabs: tabs('app') }, 'closed'],
    ['LoRaWAN dialog without an overview section', 'dialog.lorawan_more', { tabs: { active: 'app', keys: ['app'], layout: 'tabs' } }, 'unknown'],
    ['script slot in HEX on its section', 'script.slot_1.hex_mode', { tabs: tabs('app') }, 'open'],
    ['script slot in ASCII on its section', 'script.slot_1.hex_mode', { tabs: tabs('app'), mode: 'ascii' }, 'closed'],
    ['script slot while another section is shown', 'script.slot_16.hex_mode', {}, 'closed'],
    ['a read-only script card', 'script.slot_2.hex_mode', { tabs: tabs('app'), mode: undefined }, 'unknown'],
    ['script slot without an app section', 'script.slot_2.hex_mode', { tabs: { active: 'overview', keys: ['overview'], layout: 'tabs' } }, 'unknown'],
  ])('%s: %s is %s', (_name, target, change, expected) => {
    expect(computeAccessState(target, { ...onA, ...change })).toBe(expected);
  });

  it('covers the 21 targets in order', () => {
    expect(ACCESS_OBSERVATION_IDS.slice(0, 6)).toEqual(['terminal.config', 'terminal.config.overview', 'terminal.config.app', 'terminal.config.ext', 'dialog.lorawan_more', 'script.slot_1.hex_mode']);
    expect(ACCESS_OBSERVATION_IDS).toHaveLength(21);
    expect(ACCESS_OBSERVATION_IDS.at(-1)).toBe('script.slot_16.hex_mode');
  });
});

describe('observation sources', () => {
  it('follow their key, end with their owner, and never remove a newer registration', async () => {
    const key = ref<string | null>('one');
    const value = ref(1);
    const first = effectScope();
    first.run(() => registerObservationSource(() => key.value, () => value.value));
    expect(readObservationSource('one')).toBe(1);
    value.value = 2;
    expect(readObservationSource('one')).toBe(2);

    key.value = 'two';
    await nextTick();
    expect([readObservationSource('one'), readObservationSource('two')]).toEqual([undefined, 2]);

    const second = effectScope();
    second.run(() => registerObservationSource(() => 'two', () => 'newer'));
    first.stop();
    expect(readObservationSource('two')).toBe('newer');
    second.stop();
    expect(readObservationSource('two')).toBeUndefined();

    key.value = null;
  });

  it('go back to the kept-alive page shown again, not to a page left behind that registered later', async () => {
    // Two pages with a section layout each, both kept alive: the one on screen is the one read.
    const layout = (active: string) =>
      defineComponent({
        name: `Layout-${active}`,
        setup() {
          registerObservationSource(() => 'test.tabs', () => active);
          return () => h('div');
        },
      });
    const pages = { serial: layout('serial'), bluetooth: layout('bluetooth') };
    const shown = ref<keyof typeof pages>('serial');
    const wrapper = mount({ render: () => h(KeepAlive, null, [h(pages[shown.value], { key: shown.value })]) });
    expect(readObservationSource('test.tabs')).toBe('serial');
    shown.value = 'bluetooth';
    await nextTick();
    expect(readObservationSource('test.tabs')).toBe('bluetooth');
    shown.value = 'serial';
    await nextTick();
    expect(readObservationSource('test.tabs')).toBe('serial');
    wrapper.unmount();
    expect(readObservationSource('test.tabs')).toBeUndefined();
  });
});

describe('access observation elements', () => {
  let wrapper: VueWrapper | undefined;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = undefined;
  });

  // Stands in for the configuration page and its section layout.
  const ConfigPage = defineComponent({
    props: { active: { type: String, default: 'overview' } },
    setup(props) {
      registerObservationSource(() => 'terminal.config', () => ({ ready: true, active: true }));
      registerObservationSource(() => 'terminal.config.tabs', () => ({ active: props.active, keys: ['overview', 'app', 'ext'], layout: 'tabs' }));
      return () => null;
    },
  });

  const spans = () => wrapper!.findAll('span').map((s) => [s.attributes('data-serial-path'), s.attributes('data-rv-id'), s.attributes('data-state'), s.attributes('hidden')]);

  it('one hidden span per path and target, in that order, recomputed as the sources change', async () => {
    const active = ref('overview');
    const route = ref('/desktop/serial-config');
    wrapper = mount({
      render: () => [h(ConfigPage, { active: active.value }), h(ConfigurationAccessObservations, { route: route.value, eligible: true, path: 'A', paths: ['A', 'B'] })],
    });
    const all = spans();
    expect(all).toHaveLength(42);
    expect(all.slice(0, 3)).toEqual([
      ['A', 'terminal.config.access', 'open', ''],
      ['A', 'terminal.config.overview.access', 'open', ''],
      ['A', 'terminal.config.app.access', 'closed', ''],
    ]);
    expect(all.slice(21).every(([path, , state]) => path === 'B' && state === 'unknown')).toBe(true);
    expect(all[21][1]).toBe('terminal.config.access');

    active.value = 'app';
    await nextTick();
    expect(spans().slice(1, 3).map((s) => s[2])).toEqual(['closed', 'open']);

    route.value = '/home';
    await nextTick();
    expect(spans().every((s) => s[2] === 'closed')).toBe(true);
  });

  it('renders nothing without paths', () => {
    wrapper = mount(ConfigurationAccessObservations, { props: { route: '/home', eligible: true, path: '', paths: [] } });
    expect(wrapper.findAll('span')).toHaveLength(0);
  });
});
