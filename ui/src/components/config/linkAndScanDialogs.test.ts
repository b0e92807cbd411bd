import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { computed, defineComponent, h, provide } from 'vue';
import { setLang } from '@/i18n';
import { installKit } from '@/test-support/kit';
import { appArea, mountWithFrame } from '@/test-support/frame';
import ChannelScanDialog from './ChannelScanDialog.vue';
import LinkTestDialog from './LinkTestDialog.vue';
import { DTU_TEST_PREVIEW_KEY, type DtuRoundTestPreview } from '@/components/auto-form/dtuRoundTestPreview';

let wrapper: VueWrapper | undefined;
beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  appArea();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

async function mount(component: object, props: Record<string, unknown>) {
  wrapper = (await mountWithFrame(component, { attachTo: document.body, props })).wrapper;
  await flushPromises();
  return wrapper;
}
const el = <T extends HTMLElement = HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`);
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent!.replace(/\s+/g, ' ').trim());

describe('LinkTestDialog', () => {
  it.each([
    ['testing', { status: 'testing' }, 'The test command has been sent. Waiting for the device to return a result.'],
    ['failed', { status: 'failed' }, 'No valid test response was received. Check join status and platform link.'],
  ])('shows a LoRaWAN test %s', async (_name, lorawanResult, text) => {
    await mount(LinkTestDialog, { modelValue: true, lorawanResult });
    expect(el('link-test-dialog')!.textContent).toContain(text);
  });

  it('shows the signal of a successful LoRaWAN test', async () => {
    await mount(LinkTestDialog, { modelValue: true, lorawanResult: { status: 'success', rssi: -75, snr: -7, sf: 7 } });
    expect(texts('.link-test__figure > span')).toEqual(['RSSI', '-75 dBm', 'SNR', '-7 dB', 'SF', '7']);
    expect(el('link-test-state')!.textContent).toContain('Success');
  });

  it('keeps the mask from closing the dialog while a test runs', async () => {
    const w = await mount(LinkTestDialog, { modelValue: true, lorawanResult: { status: 'testing' } });
    w.findComponent({ name: 'MaskDialog' }).vm.$emit('update:show', false);
    expect(w.emitted('update:modelValue')).toBeUndefined();
    await w.setProps({ lorawanResult: { status: 'success' } });
    w.findComponent({ name: 'MaskDialog' }).vm.$emit('update:show', false);
    expect(w.emitted('update:modelValue')).toEqual([[false]]);
  });

  describe('script test', () => {
    const item = (status: string, reason = '', extra: Record<string, unknown> = {}) => ({ visible: true, status, reason, send: '0103', recv: '', ...extra });

    it('shows every item busy as a warning', async () => {
      await mount(LinkTestDialog, { modelValue: true, initialMode: 'script', scriptResult: { status: 'failed', items: [{}, item('failed', 'busy'), item('failed', 'busy')] } });
      expect(el('link-test-script-summary')!.dataset.state).toBe('warning');
      expect(el('link-test-script-summary')!.textContent).toContain('Busy');
      expect(texts('tbody td:first-child')).toEqual(['#1', '#2']);
    });

    it('counts results while the test runs', async () => {
      await mount(LinkTestDialog, {
        modelValue: true,
        initialMode: 'script',
        scriptResult: { status: 'testing', items: [{}, item('success', '', { recv: '01030400' }), item('testing'), { visible: false, send: '0104' }] },
      });
      expect(el('link-test-script-summary')!.textContent!.trim()).toBe('hourglass_empty1/3 Success · 2 Testing');
      expect(texts('tbody td:nth-child(3)')).toEqual(['01030400', '--']);
    });

    it.each([
      ['no enabled script', false, { status: 'idle', items: [] }, 'Enable at least one non-heartbeat script before running the test'],
      ['a failure without items', true, { status: 'failed', items: [] }, 'No valid script test response was received. Check the serial wiring and peer device state.'],
    ])('says so for %s', async (_name, hasEnabledScript, scriptResult, text) => {
      await mount(LinkTestDialog, { modelValue: true, initialMode: 'script', hasEnabledScript, scriptResult });
      expect(el('link-test-state')!.textContent).toContain(text);
    });
  });

  describe('combined collection round', () => {
    const plan = { mode: 1, revision: 9, period_s: 60, tasks: [{ id: 1, function: 3, start: 0, count: 2 }], fields: [{ task_id: 1, packet_id: 0, offset: 0, count: 2 }] };
    const saved = { info: { dev_type: 16, version: { protocol: '7' } }, dtu_round_capabilities: { version: 3, header_len: 4, flags: 1 }, dtu_round: plan };

    function withPreview(accept: boolean) {
      const preview: DtuRoundTestPreview = { result: computed(() => null), clear: vi.fn(), begin: vi.fn(() => 4), accept: vi.fn(() => accept) };
      const Host = defineComponent({
        props: {
          run: { type: Function, required: true },
          edited: { type: Object, required: true },
          open: { type: Boolean, default: true },
          mode: { type: String, default: 'script' },
        },
        setup(props) {
          // The key the configuration pages install their holder under.
          provide(DTU_TEST_PREVIEW_KEY, preview);
          return () =>
            h(LinkTestDialog, { modelValue: props.open, initialMode: props.mode as never, roundConfig: props.edited, roundSavedConfig: saved, runRoundTest: props.run as never });
        },
      });
      return { Host, preview };
    }

    it('runs the round when it opens and shows the fields that came back', async () => {
      const run = vi.fn(async () => ({ revision: 9, valid_fields: 1, data: [0, 0x2a, 0x01, 0x00] }));
      const { Host, preview } = withPreview(true);
      await mount(Host, { run, edited: saved });
      expect(run).toHaveBeenCalledWith(0);
      expect(preview.accept).toHaveBeenCalledWith(4, expect.objectContaining({ revision: 9 }), saved);
      expect(el('link-test-round-summary')!.textContent).toContain('1/1 ranges succeeded · Data length 4 B');
      expect(texts('tbody td')).toEqual(['#1', '0–14 B', '00 2A 01 00', 'OK']);
    });

    it('can be closed again after the page closed it while a round ran', async () => {
      let finish: (v: unknown) => void = () => {};
      const run = vi.fn(() => new Promise((r) => (finish = r)));
      const { Host } = withPreview(true);
      const w = await mount(Host, { run, edited: saved });
      expect(el<HTMLButtonElement>('link-test-dialog')!.querySelector('button')!.disabled).toBe(true);
      // A link that drops closes every dialog of the page.
      await w.setProps({ open: false });
      finish({ revision: 9, valid_fields: 1, data: [0, 1, 2, 3] });
      await flushPromises();
      await w.setProps({ open: true, mode: 'lorawan' });
      await flushPromises();
      expect(el<HTMLButtonElement>('link-test-dialog')!.querySelector('button')!.disabled).toBe(false);
      const dialog = w.findComponent(LinkTestDialog);
      dialog.findComponent({ name: 'MaskDialog' }).vm.$emit('update:show', false);
      expect(dialog.emitted('update:modelValue')).toEqual([[false]]);
    });

    it.each([
      ['unsaved edits, without running', { ...saved, dtu_round: { ...plan, period_s: 10 } }, async () => ({ revision: 9 }), true, 'Save the current collection mode', 0],
      ['a result of another plan', saved, async () => ({ revision: 8, valid_fields: 1, data: [1, 2, 3, 4] }), true, 'No valid script test response', 1],
      ['a result the page no longer takes', saved, async () => ({ revision: 9, valid_fields: 1, data: [1, 2, 3, 4] }), false, 'This test result is no longer valid', 1],
      ['a failed round', saved, async () => Promise.reject(new Error('timeout')), true, 'No valid script test response', 1],
    ])('warns about %s', async (_name, edited, result, accept, text, runs) => {
      const run = vi.fn(result);
      const { Host } = withPreview(accept);
      await mount(Host, { run, edited });
      expect(run).toHaveBeenCalledTimes(runs);
      expect(el('link-test-state')!.textContent).toContain(text);
      expect(el('link-test-round-summary')).toBeNull();
    });
  });
});

describe('ChannelScanDialog', () => {
  const region5 = { info: { region: 5 } };

  async function openScan(props: Record<string, unknown> = {}) {
    vi.useFakeTimers();
    const w = await mount(ChannelScanDialog, { modelValue: true, connected: true, config: region5, ...props });
    await vi.advanceTimersByTimeAsync(120);
    return w;
  }
  const setInput = async (key: string, value: string) => {
    const input = el<HTMLInputElement>(`channel-scan-${key}`)!;
    input.value = value;
    input.dispatchEvent(new Event('input'));
    await flushPromises();
  };

  it('starts over the whole region, and sends the pairs in order after an edit', async () => {
    const w = await openScan();
    el('channel-scan-start')!.click();
    await setInput('channelStart', '2');
    await setInput('channelEnd', '0');
    await setInput('sfEnd', '15');
    el('channel-scan-start')!.click();
    expect(w.emitted('start')).toEqual([
      [{ channelStart: 0, channelEnd: 2, sfStart: 7, sfEnd: 12 }],
      [{ channelStart: 0, channelEnd: 2, sfStart: 7, sfEnd: 12 }],
    ]);
  });

  it('limits a two-channel plan and widens the map to a result outside the selection', async () => {
    const latest = { '5-9': { channel: 5, sf: 9, rssiAvg: -85, round: 2 }, '0-7': { channel: 0, sf: 7, rssiAvg: -125, round: 2 } };
    const w = await openScan({ config: { info: { region: 0 } }, latest, history: latest, results: [latest['5-9']], running: true });
    expect(el<HTMLInputElement>('channel-scan-channelEnd')!.value).toBe('1');
    expect(texts('.scan__axis:not(.scan__axis--freq) td')).toEqual(['0', '1', '2', '3', '4', '5']);
    const bar = (cell: string) => document.querySelector<HTMLElement>(`[data-cell="${cell}"] .scan__bar`)!.style;
    expect([bar('5-9').height, bar('5-9').background]).toEqual(['49px', '#dc2626']);
    expect([bar('0-7').height, bar('0-7').background]).toEqual(['5px', '#14b8a6']);
    expect([bar('3-8').height]).toEqual(['3px']);
    expect(document.querySelector('[data-cell="0-7"]')!.getAttribute('title')).toBe('CH0 / SF7\nAvg RSSI -125 dBm');
    expect(el('channel-scan-round')!.textContent).toBe('Round 2 · CH5 / SF9');
    expect(el('channel-scan-average')!.textContent).toBe('Avg RSSI: -105 dBm');
    expect(el<HTMLButtonElement>('channel-scan-stop')!.disabled).toBe(false);
    el('channel-scan-stop')!.click();
    expect(w.emitted('stop')).toHaveLength(1);
  });

  it('keeps the map inside the region whatever is typed into the entries', async () => {
    await openScan({ config: { info: { region: 0 } } });
    // A typed number is not clamped by the entry itself; the map must not follow it.
    await setInput('channelEnd', '40');
    await setInput('channelStart', '-3');
    await setInput('sfEnd', '15');
    expect(texts('.scan__axis:not(.scan__axis--freq) td')).toEqual(['0', '1']);
    expect(texts('.scan__row-head')).toEqual(['SF12', 'SF11', 'SF10', 'SF9', 'SF8', 'SF7']);
  });

  it('shows placeholder rows until the map is built, and builds none after it is gone', async () => {
    vi.useFakeTimers();
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    await mount(ChannelScanDialog, { modelValue: true, connected: true, config: { info: { region: 2 } } });
    expect(el('channel-scan-map')).toBeNull();
    expect(document.querySelectorAll('[data-testid="channel-scan-placeholder"] tr:first-child td')).toHaveLength(32);
    wrapper!.unmount();
    wrapper = undefined;
    await vi.advanceTimersByTimeAsync(200);
    // The dialog's own frame request is the one that builds the map; transitions ask for frames too.
    expect(frames.mock.calls.filter(([callback]) => String(callback).includes('mapReady'))).toEqual([]);
  });
});
