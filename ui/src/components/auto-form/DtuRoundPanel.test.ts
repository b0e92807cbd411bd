import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { applyDeviceTypeDefaults, decodeDtuRoundCapabilities, DeviceType, DtuRoundResult, ProtocolParam, selectedRegisterSets } from '../../../protocol';
import type { DtuRoundConfig } from '../../../protocol';
import { combinedPlan, planOf, V3_CAPS } from '../../../protocol/testing/dtuRoundDevice';
import type { PlanInit } from '../../../protocol/testing/dtuRoundDevice';
import { setLang } from '@/i18n';
import { mountWithFrame } from '@/test-support/frame';
import { notifications, settle } from '@/test-support/kit';
import DtuRoundPanel from './DtuRoundPanel.vue';
import DtuRoundTestView from './DtuRoundTestView.vue';
import { provideDtuRoundTestPreview } from './dtuRoundTestPreview';
import type { DtuRoundTestPreview } from './dtuRoundTestPreview';

function dtu(plan: DtuRoundConfig = combinedPlan(10), setup: (p: ProtocolParam) => void = () => {}): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = DeviceType.Dtu;
  p.info.version.protocol = '7';
  applyDeviceTypeDefaults(p);
  p.dtu_round_capabilities = decodeDtuRoundCapabilities(V3_CAPS);
  p.dtu_round = plan;
  p.script[0].period = 300;
  setup(p);
  return p;
}

let wrapper: VueWrapper | undefined;
let area: HTMLElement;
beforeEach(() => {
  setLang('en');
  area = document.createElement('div');
  area.id = 'app-area';
  document.body.appendChild(area);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  area.remove();
});

async function mountPanel(props: Record<string, unknown>) {
  const config = props.config as ProtocolParam;
  const mounted = await mountWithFrame(DtuRoundPanel, {
    attachTo: document.body,
    props: { configOld: config, isConnected: true, snapshotReady: true, ...props },
  });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted.wrapper;
}

const q = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const text = (selector: string) => q(selector)?.textContent?.trim() ?? null;
const plans = (w: VueWrapper) => (w.emitted('update:config') ?? []).map(([patch]) => (patch as { dtu_round?: DtuRoundConfig }).dtu_round).filter(Boolean) as DtuRoundConfig[];
const cell = (task: number, offset: number) => q(`[data-testid="dtu-round-task-${task}"] [data-offset="${offset}"]`)!;
const click = (el: HTMLElement, shiftKey = false) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey }));
const selectionOf = (plan: DtuRoundConfig, id: number) => [...(selectedRegisterSets(plan).get(id) ?? [])].sort((a, b) => a - b);
const toasts = () => notifications().map((n) => n.querySelector('.q-notification__message')?.textContent);

async function typeNumber(selector: string, value: string) {
  const input = q<HTMLInputElement>(`${selector} input`) ?? q<HTMLInputElement>(selector)!;
  input.dispatchEvent(new Event('focus'));
  input.value = value;
  input.dispatchEvent(new Event('input'));
  input.dispatchEvent(new Event('blur'));
  await flushPromises();
}

describe('DtuRoundPanel', () => {
  it('edits the heartbeat slot with its harness ids and reports all scripts', async () => {
    const config = dtu();
    const w = await mountPanel({ config });
    const period = q('[data-rv-id="script.slot_0.period"]')!;
    expect(period.dataset.testid).toBe('rv-parameter--script.slot_0.period');
    expect(q('[data-rv-id="script.slot_0.is_open"]')).not.toBeNull();
    await typeNumber('[data-rv-id="script.slot_0.period"]', '120');
    const patch = (w.emitted('update:config') ?? []).map(([p]) => p as { script?: Array<{ period: number }> }).find((p) => p.script)!;
    expect(patch.script!.map((s) => s.period)).toEqual([120, ...config.script.slice(1).map((s) => s.period)]);
  });

  it('toggles a register on click and selects a range with shift', async () => {
    const w = await mountPanel({ config: dtu(planOf({ ...combinedPlan(10), fields: [{ task_id: 1, offset: 0, count: 1 }] } as PlanInit)) });
    click(cell(1, 2));
    click(cell(1, 6), true);
    await flushPromises();
    const [first, second] = plans(w);
    expect(selectionOf(first, 1)).toEqual([0, 2]);
    // The second edit starts from the plan the page has not applied yet: the anchor still carries the range.
    expect(selectionOf(second, 1)).toEqual([0, 2, 3, 4, 5, 6]);
  });

  it('refuses the click that would select item 101 with the limit warning', async () => {
    const counts = [32, 32, 32, 8];
    const plan = planOf({
      mode: 1,
      period_s: 60,
      tasks: counts.map((count, i) => ({ id: i + 1, function: 1, count, timeout_ms: 100 })),
      fields: [32, 32, 32, 4].map((count, i) => ({ task_id: i + 1, count })),
    });
    const w = await mountPanel({ config: dtu(plan) });
    click(cell(4, 6));
    await settle();
    expect(plans(w)).toEqual([]);
    expect(toasts()).toContain('Selection over the limit: at most 32 fields, 200 bytes and 100 registers');
  });

  it('adds a task with its register selected', async () => {
    const w = await mountPanel({ config: dtu() });
    q('[data-testid="dtu-round-add-task"]')!.click();
    const [plan] = plans(w);
    expect(plan.tasks.map((t) => t.id)).toEqual([1, 2]);
    expect(selectionOf(plan, 2)).toEqual([0]);
    expect(text('[data-testid="dtu-round-task-count"]')).toBe('Collection Tasks 1/16');
  });

  it('rewrites a plan whose fields the selection would merge, once editable', async () => {
    const split = planOf({ ...combinedPlan(4), fields: [{ task_id: 1, offset: 0, count: 2 }, { task_id: 1, offset: 2, count: 2 }] } as PlanInit);
    const locked = await mountPanel({ config: dtu(split), isConnected: false });
    expect(plans(locked)).toEqual([]);
    click(cell(1, 3));
    expect(plans(locked)).toEqual([]);
    await locked.setProps({ isConnected: true });
    expect(plans(locked).map((p) => p.fields.map((f) => [f.offset, f.count]))).toEqual([[[0, 4]]]);
  });

  it.each([
    ['protocol 6', (p: ProtocolParam) => (p.info.version.protocol = '6'), 'Combined collection requires protocol 7 or newer. Reading and switching are disabled for earlier versions. Heartbeat and independent collection are unaffected.'],
    ['capabilities not read yet', (p: ProtocolParam) => (p.dtu_round_capabilities = new ProtocolParam().dtu_round_capabilities), "Reading the device's combined collection capabilities..."],
  ])('keeps the plan read-only with %s', async (_name, setup, message) => {
    const w = await mountPanel({ config: dtu(combinedPlan(10), setup) });
    expect(text('[data-testid="dtu-round-gate"]')).toBe(message);
    click(cell(1, 3));
    q('[data-testid="dtu-round-add-task"]')!.click();
    expect(plans(w)).toEqual([]);
  });

  it('names what is wrong with the plan', async () => {
    await mountPanel({ config: dtu(planOf({ ...combinedPlan(10), fields: [] } as PlanInit)) });
    expect(text('[data-testid="dtu-round-error"]')).toBe('Select at least one register to report');
    expect(text('[data-testid="dtu-round-preview"] .dtu-preview__note')).toBe('Choose the registers to report');
  });

  it('previews ten registers under an 11-byte limit as four fragments, and their decoder', async () => {
    await mountPanel({ config: dtu() });
    expect(text('[data-testid="dtu-round-preview-meta"]')).toBe('20 B · Simulated data');
    expect(document.querySelectorAll('[data-testid="dtu-round-fragment"]')).toHaveLength(1);
    await typeNumber('[data-testid="dtu-round-example-mtu"]', '11');
    const fragments = [...document.querySelectorAll('[data-testid="dtu-round-fragment"]')];
    expect(fragments.map((f) => f.querySelector('.dtu-fragment__length')!.textContent)).toEqual(['10 B', '10 B', '10 B', '6 B']);
    expect(fragments[3].querySelector('.dtu-fragment__head')!.textContent).toContain('Fragment 4/4');

    q('[data-testid="dtu-round-decoder-open"]')!.click();
    await flushPromises();
    const code = q<HTMLTextAreaElement>('[data-testid="dtu-round-decoder-code"]')!;
    expect(code.getAttribute('rows')).toBe('14');
    expect(code.value.startsWith('// 同一设备、同一轮分包：')).toBe(true);
    const output = JSON.parse(text('[data-testid="dtu-round-decoder-output"]')!);
    expect(output).toEqual({ complete: true, failedTasks: [], data: { '#1': Object.fromEntries(Array.from({ length: 10 }, (_, i) => [i, i + 1])) } });
  });

  it('shows the page\'s accepted test result in the preview', async () => {
    let holder!: DtuRoundTestPreview;
    const config = reactive(dtu()) as ProtocolParam;
    const Page = defineComponent({
      setup() {
        holder = provideDtuRoundTestPreview(() => config, () => false);
        return () => h(DtuRoundPanel, { config, configOld: config, isConnected: true, snapshotReady: true });
      },
    });
    wrapper = (await mountWithFrame(Page, { attachTo: document.body })).wrapper;
    holder.accept(holder.begin(), new DtuRoundResult({ revision: 7, valid_fields: 1, data: Array.from({ length: 20 }, (_, i) => i) }), config);
    await flushPromises();
    expect(text('[data-testid="dtu-round-preview-meta"]')).toBe('20 B · Latest test data');
    expect(q('[data-testid="dtu-round-example-outcome"]')).toBeNull();
    expect(text('[data-testid="dtu-round-fragment"] .dtu-fragment__segment')).toContain('00 01');
  });
});

describe('DtuRoundTestView', () => {
  it('asks to save an edited plan first and sends nothing', async () => {
    const run = vi.fn(async () => new DtuRoundResult());
    const saved = dtu();
    const edited = dtu(planOf({ ...combinedPlan(10), period_s: 30 } as PlanInit));
    wrapper = (await mountWithFrame(DtuRoundTestView, { attachTo: document.body, props: { roundConfig: edited, roundSavedConfig: saved, runRoundTest: run } })).wrapper;
    await flushPromises();
    expect(text('[data-testid="dtu-round-test"] [data-testid="link-test-state"]')).toContain('Save the current collection mode and configuration before testing the serial port.');
    expect(run).not.toHaveBeenCalled();
  });

  it('runs the saved plan and lists its fields', async () => {
    const saved = dtu();
    const run = vi.fn(async () => new DtuRoundResult({ revision: 7, valid_fields: 1, data: Array.from({ length: 20 }, (_, i) => i) }));
    wrapper = (await mountWithFrame(DtuRoundTestView, { attachTo: document.body, props: { roundConfig: saved, roundSavedConfig: saved, runRoundTest: run } })).wrapper;
    await flushPromises();
    expect(run).toHaveBeenCalledWith(0);
    expect(text('[data-testid="link-test-round-summary"]')).toContain('1/1 ranges succeeded · Data length 20 B');
    expect(text('[data-testid="dtu-round-test-row"] .link-test__hex')).toBe('00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13');
    expect(wrapper.emitted('update:running')).toEqual([[true], [false]]);
  });
});
