import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import i18n from '@/i18n';
import { kitPlugin } from '@/test-support/kit';
import BubbleDataViewer from './BubbleDataViewer.vue';
import ClassicDataViewer from './ClassicDataViewer.vue';
import type { LogRecord } from './viewerLayout';

const rec = (id: number): LogRecord => ({ id, time: '2026-01-02 03:04:05.006', direction: 'rx', hex: '41', ascii: 'A', time_diff: '' });
const seg = (text: string, fg: number, bold: boolean) => ({ text, hex: '45', fg, bg: 0, bold, dim: false, underline: false });

let wrapper: VueWrapper<any> | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
});

// The scroller reports a height and records where it was scrolled to.
function withScroller(w: VueWrapper<any>, height: number) {
  const el = w.get('.fixed-rows').element as HTMLElement;
  Object.defineProperty(el, 'clientHeight', { value: height, configurable: true });
  Object.defineProperty(el, 'scrollHeight', { get: () => 1e6, configurable: true });
  const tops: number[] = [];
  Object.defineProperty(el, 'scrollTop', { get: () => tops.at(-1) ?? 0, set: (v: number) => tops.push(v), configurable: true });
  return { el, tops };
}

describe('list viewers', () => {
  it('render only the rows in view and forty more, each with its id and styled segments', async () => {
    const logs = Array.from({ length: 5000 }, (_, i) => rec(i + 1));
    logs[0] = { ...logs[0], segments: [seg('ERR', 91, true), seg(' ok', 0, false)] };
    wrapper = mount(ClassicDataViewer, { props: { data: logs, showHex: true }, attachTo: document.body, global: { plugins: [kitPlugin as never, i18n] } });
    const { el } = withScroller(wrapper, 240);
    window.dispatchEvent(new Event('resize'));
    el.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(0);
    const rows = wrapper.findAll('[data-log-id]');
    expect(rows.length).toBeLessThanOrEqual(10 + 40 + 1);
    expect(rows[0].attributes('data-log-id')).toBe('1');
    expect(rows[0].get('.log-row__tag').classes()).toContain('tag-rx');
    expect(rows[0].findAll('.log-row__text span').map((s) => s.classes().join(' '))).toEqual(['log-bright-red log-bold', '']);
    expect(rows[0].get('.log-row__hex').text()).toBe('45 45');
  });

  it('show the hex of every segment with bytes, one space apart', async () => {
    const logs = [{ ...rec(1), hex: '41E4B8', segments: [{ ...seg('A', 0, false), hex: '41' }, { ...seg('', 0, false), hex: 'E4B8' }] }, { ...rec(2), hex: '', segments: [{ ...seg('\uFFFD', 0, false), hex: '' }] }];
    wrapper = mount(ClassicDataViewer, { props: { data: logs, showHex: true }, attachTo: document.body, global: { plugins: [kitPlugin as never, i18n] } });
    const { el } = withScroller(wrapper, 240);
    el.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(0);
    expect(wrapper.findAll('.log-row__hex').map((h) => h.text())).toEqual(['41 E4 B8', '']);
  });

  it('follow the tail 35 ms after the list grew, 100 ms after mounting, and not under the pointer', async () => {
    const logs = [rec(1)];
    wrapper = mount(BubbleDataViewer, { props: { logs, revision: 0 }, attachTo: document.body, global: { plugins: [kitPlugin as never, i18n] } });
    const { el, tops } = withScroller(wrapper, 300);
    await vi.advanceTimersByTimeAsync(99);
    expect(tops).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(tops).toEqual([1e6]);

    logs.push(rec(2));
    await wrapper.setProps({ revision: 1 });
    await vi.advanceTimersByTimeAsync(20);
    logs.push(rec(3));
    await wrapper.setProps({ revision: 2 });
    await vi.advanceTimersByTimeAsync(34);
    expect(tops).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(tops).toHaveLength(2);

    el.dispatchEvent(new MouseEvent('mouseenter'));
    logs.push(rec(4));
    await wrapper.setProps({ revision: 3 });
    await vi.advanceTimersByTimeAsync(100);
    expect(tops).toHaveLength(2);
  });
});
