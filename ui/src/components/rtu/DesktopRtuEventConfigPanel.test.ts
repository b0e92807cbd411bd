import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { mountWithFrame } from '@/test-support/frame';
import DesktopRtuEventConfigPanel from './DesktopRtuEventConfigPanel.vue';

const notices = vi.hoisted(() => ({ error: [] as string[], info: [] as string[] }));
vi.mock('@/host-utils/notify', () => ({
  warning: () => {},
  success: () => {},
  error: (m: string) => notices.error.push(m),
  info: (m: string) => notices.info.push(m),
}));

const K31 = 19;
const K34 = 22;

/** A record as read from a device: output 1 pulses on every second for `pulse` ms. */
function record(pulse: number) {
  return {
    heartbeat_interval: 60,
    relays: [0, 1, 2, 3].map((i) => ({
      enabled: true,
      default_mode: 0,
      allow_remote_ctrl: true,
      timer_enabled: i === 0,
      timer_action: i === 0 ? 3 : 0,
      timer_period_ms: i === 0 ? 1000 : 10000,
      pulse_ms: i === 0 ? pulse : 500,
      monitor_mode: 0,
      change_flags: 3,
      rules: [0, 1, 2, 3].map(() => ({ enable: false, source_index: 0, action: 1, change_flags: 1 })),
    })),
    analogs: [0, 1, 2, 3].map((i) => (i < 2 ? { enabled: true, upper_limit: 20000, lower_limit: 4000, delta_threshold: 1000, hysteresis: 50, monitor_mode: 0 } : { enabled: true, upper_limit: 10000, lower_limit: 0, delta_threshold: 500, hysteresis: 50, monitor_mode: 0 })),
    inputs: [0, 1, 2, 3].map(() => ({ enabled: true, monitor_mode: 0, change_flags: 3 })),
  };
}

let wrapper: VueWrapper | undefined;
beforeEach(() => {
  setLang('en');
  notices.error.length = 0;
  notices.info.length = 0;
  document.body.innerHTML = '<div id="app-area"></div><div id="desktop-config-page-id"></div>';
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

async function mountPanel(props: Record<string, unknown>) {
  const config = record(500);
  const mounted = await mountWithFrame(DesktopRtuEventConfigPanel, { attachTo: document.body, props: { deviceType: K34, config, configOld: structuredClone(config), ...props } });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted.wrapper;
}

const el = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
async function openGroup(key: string) {
  el(`rtu-group-${key}`)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  await flushPromises();
}
async function setNumber(testId: string, value: number) {
  const input = el(testId) as HTMLInputElement;
  input.value = String(value);
  input.dispatchEvent(new Event('input'));
  input.dispatchEvent(new Event('blur'));
  await flushPromises();
}
const updates = (w: VueWrapper) => (w.emitted('update:config') ?? []).map(([p]) => p as Record<string, unknown>);

describe('DesktopRtuEventConfigPanel', () => {
  it('emits the event records when a timer period changes, the period in milliseconds', async () => {
    const w = await mountPanel({});
    await openGroup('output-1');
    el('rtu-tab-timer')!.click();
    await flushPromises();
    await setNumber('rtu-field-timer-period', 30);
    const last = updates(w).at(-1)!;
    expect(Object.keys(last)).toEqual(['relays', 'analogs', 'inputs', 'heartbeat_interval']);
    expect((last.relays as Array<{ timer_period_ms: number }>)[1].timer_period_ms).toBe(30000);
  });

  it('refuses a pulse as long as the timer period with its error and emits nothing', async () => {
    const w = await mountPanel({});
    await openGroup('output-0');
    await setNumber('rtu-field-pulse-ms', 1000);
    expect(notices.error).toEqual(['Relay 1: pulse duration must be shorter than the timer period.']);
    expect(el('rtu-dialog-error')!.textContent!.trim()).toBe('Relay 1: pulse duration must be shorter than the timer period.');
    expect(updates(w)).toEqual([]);
  });

  it('keeps a refused edit and its error when another part of the record changes', async () => {
    const w = await mountPanel({});
    await openGroup('output-0');
    await setNumber('rtu-field-pulse-ms', 1000);
    await w.setProps({ config: { ...record(500), any_buffer: [19, 0] } });
    await flushPromises();
    expect(el('rtu-dialog-error')).not.toBeNull();
    expect((el('rtu-field-pulse-ms') as HTMLInputElement).value).toBe('1000');
  });

  it('keeps an AI upper limit of 3000 above the lower limit of 4000', async () => {
    const w = await mountPanel({});
    await openGroup('analog-i');
    el('rtu-tab-report')!.click();
    await flushPromises();
    await setNumber('rtu-field-upper', 3000);
    const analogs = updates(w).at(-1)!.analogs as Array<{ upper_limit: number; lower_limit: number }>;
    expect([analogs[0].upper_limit, analogs[0].lower_limit]).toEqual([4001, 4000]);
  });

  it('edits analog record 2 from the AV1 terminals of the 12 V model', async () => {
    const w = await mountPanel({ deviceType: K31 });
    await openGroup('analog-v');
    el('rtu-field-enabled')!.click();
    await flushPromises();
    const analogs = updates(w).at(-1)!.analogs as Array<{ enabled: boolean }>;
    expect(analogs.map((a) => a.enabled)).toEqual([true, true, false, true]);
  });

  it('answers Off for an output the last packet reports open without asking the host', async () => {
    // A K31 packet with both outputs off.
    const packet = [0x13, 0x00, 0, 0x0f, 0xa0, 0, 0x13, 0x88, 0, 1, 0, 0, 0, 0, 0, 0, 0x04, 0xb0];
    const w = await mountPanel({ deviceType: K31, liveBuffer: packet });
    const vm = w.vm as unknown as { $: { setupState: { control(slot: number, action: number): void } } };
    vm.$.setupState.control(0, 0);
    vm.$.setupState.control(1, 1);
    expect(notices.info).toEqual(['VOUT 1 is already off']);
    expect(w.emitted('relay-control')).toEqual([[{ relayIndex: 1, action: 1 }]]);
  });

  it('closes the output menu once an action is chosen, so that no second command follows', async () => {
    const packet = [0x13, 0x00, 0, 0x0f, 0xa0, 0, 0x13, 0x88, 0, 1, 0, 0, 0, 0, 0, 0, 0x04, 0xb0];
    const w = await mountPanel({ deviceType: K31, liveBuffer: packet });
    el('rtu-output-menu-1')!.click();
    await flushPromises();
    el('rtu-output-action-1-1')!.click();
    await flushPromises();
    expect(w.emitted('relay-control')).toEqual([[{ relayIndex: 1, action: 1 }]]);
    await vi.waitFor(() => expect(el('rtu-output-action-1-1')).toBeNull(), { timeout: 2000 });
  });

  it('shows nothing and closes its dialog while no snapshot is ready', async () => {
    const w = await mountPanel({});
    await openGroup('output-0');
    expect(el('rtu-dialog')).not.toBeNull();
    await w.setProps({ snapshotReady: false });
    await flushPromises();
    expect(el('rv-parameter--rtu.event_config')).toBeNull();
    expect(el('rtu-dialog')).toBeNull();
  });

  describe('board scale', () => {
    // A size observer the test drives, with animation frames run on demand.
    let observed: Array<{ el: Element; cb: ResizeObserverCallback }> = [];
    let frames: FrameRequestCallback[] = [];
    beforeEach(() => {
      observed = [];
      frames = [];
      vi.stubGlobal(
        'ResizeObserver',
        class {
          constructor(private cb: ResizeObserverCallback) {}
          observe(el: Element) {
            observed.push({ el, cb: this.cb });
          }
          disconnect() {
            observed = observed.filter((o) => o.cb !== this.cb);
          }
          unobserve() {}
        },
      );
      vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
      vi.stubGlobal('cancelAnimationFrame', () => {});
    });
    afterEach(() => vi.unstubAllGlobals());

    async function resize(width: number) {
      const board = el('rtu-board')!;
      for (const o of observed.filter((x) => x.el === board)) o.cb([{ contentRect: { width } } as ResizeObserverEntry], {} as ResizeObserver);
      frames.splice(0).forEach((f) => f(0));
      await flushPromises();
    }
    const labelSize = () => parseFloat(document.querySelector<SVGTextElement>('.rtu-panel__pin-label')!.style.fontSize);

    it.each([
      // Labels keep their size on screen: half the width draws them twice as large in board units.
      { widths: [620], size: 24 },
      // At most 2.5 times, however narrow the panel.
      { widths: [100], size: 30 },
      // A scale change below 0.0005 is not followed, even when the width moved by more than half a pixel.
      { widths: [620, 620.6], size: 24 },
      { widths: [620, 620.4, 621.2], size: 12 * (1240 / 621.2) },
    ])('draws labels at $size after widths $widths', async ({ widths, size }) => {
      await mountPanel({});
      for (const w of widths) await resize(w);
      expect(labelSize()).toBeCloseTo(size, 4);
    });

    it('follows the board that appears once the snapshot is ready', async () => {
      const w = await mountPanel({ snapshotReady: false });
      await w.setProps({ snapshotReady: true });
      await flushPromises();
      await resize(620);
      expect(labelSize()).toBe(24);
    });
  });

  it('takes in a new record without emitting it back', async () => {
    const w = await mountPanel({});
    const next = record(200);
    next.heartbeat_interval = 120;
    await w.setProps({ config: next });
    await flushPromises();
    expect(updates(w)).toEqual([]);
    expect((el('rtu-heartbeat-interval') as HTMLInputElement).value).toBe('120');
  });
});
