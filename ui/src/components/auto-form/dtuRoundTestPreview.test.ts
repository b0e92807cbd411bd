import { describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, reactive, ref } from 'vue';
import { mount } from '@vue/test-utils';
import { DtuRoundResult, ProtocolParam } from '../../../protocol';
import { combinedPlan } from '../../../protocol/testing/dtuRoundDevice';
import { createDtuRoundTestPreview, provideDtuRoundTestPreview, useDtuRoundTestPreview } from './dtuRoundTestPreview';

const config = () => {
  const p = new ProtocolParam();
  p.dtu_round = combinedPlan(10, 7);
  return p;
};
const result = (patch: Partial<DtuRoundResult> = {}) => new DtuRoundResult({ revision: 7, data: new Array(20).fill(1), ...patch });

describe('DTU round test preview', () => {
  it.each([
    ['the latest token and a matching result', (t: number) => t, result(), true],
    ['an older token', (t: number) => t - 1, result(), false],
    ['another revision', (t: number) => t, result({ revision: 8 }), false],
    ['data of another length', (t: number) => t, result({ data: [1] }), false],
  ])('accepts %s: %s', (_name, token, r, accepted) => {
    const holder = createDtuRoundTestPreview();
    holder.begin();
    const latest = holder.begin();
    expect(holder.accept(token(latest), r, config())).toBe(accepted);
    expect(holder.result.value !== null).toBe(accepted);
  });

  it('keeps a copy, and a new test drops the last result', () => {
    const holder = createDtuRoundTestPreview();
    const r = result();
    holder.accept(holder.begin(), r, config());
    r.data[0] = 9;
    expect(holder.result.value?.data[0]).toBe(1);
    holder.begin();
    expect(holder.result.value).toBeNull();
  });

  it('drops the result when the plan, the UART or the scripts change, on the reset condition and on unmount', async () => {
    const edited = reactive(config());
    const reset = ref(false);
    let holder!: ReturnType<typeof createDtuRoundTestPreview>;
    let seen: unknown = 'none';
    const Child = defineComponent({ setup: () => ((seen = useDtuRoundTestPreview()), () => null) });
    const Page = defineComponent({
      setup() {
        holder = provideDtuRoundTestPreview(() => edited as ProtocolParam, () => reset.value);
        return () => h(Child);
      },
    });
    const wrapper = mount(Page);
    expect(seen).toBe(holder);
    const fill = () => expect(holder.accept(holder.begin(), result(), edited as ProtocolParam)).toBe(true);

    fill();
    edited.uart.wait_delay = 5;
    expect(holder.result.value).toBeNull();
    fill();
    edited.dtu_round.period_s = 30;
    expect(holder.result.value).toBeNull();
    fill();
    edited.lorawan.sf = 9;
    expect(holder.result.value).not.toBeNull();
    reset.value = true;
    await nextTick();
    expect(holder.result.value).toBeNull();
    reset.value = false;
    fill();
    wrapper.unmount();
    expect(holder.result.value).toBeNull();
  });
});
