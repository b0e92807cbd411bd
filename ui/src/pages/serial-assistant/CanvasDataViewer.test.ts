import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import i18n, { t } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { kitPlugin, settle } from '@/test-support/kit';
import { THEME_CHANGE_EVENT } from '@/host-utils/theme';
import CanvasDataViewer from './CanvasDataViewer.vue';
import type { LogRecord } from './viewerLayout';

const rec = (id: number, ascii: string, direction = 'rx'): LogRecord => ({
  id,
  time: '2026-01-02 03:04:05.006',
  direction,
  hex: ascii === 'OK' ? '4F 4B' : '',
  ascii,
  time_diff: id > 1 ? '+0.010' : '',
});

let shell: FakeShell;
let wrapper: VueWrapper<any> | null = null;
let copied: string[];

beforeEach(() => {
  copied = [];
  shell = installFakeShell({ 'plugin:log|log': () => null, 'plugin:clipboard|write_text': (a) => copied.push(a.text as string) });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  shell.uninstall();
  vi.useRealTimers();
});

function viewer(logs: LogRecord[], props: Record<string, unknown> = {}) {
  wrapper = mount(CanvasDataViewer, {
    props: { logs, emptyText: t('desktop.serialAssistantPage.noLogs'), ...props },
    attachTo: document.body,
    global: { plugins: [kitPlugin as never, i18n] },
  });
  return wrapper;
}

const key = (target: EventTarget, k: string, mods: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }));

describe('canvas log viewer', () => {
  it('copies the selected rows in the line format with Ctrl+A and Ctrl+C', async () => {
    const w = viewer([rec(1, 'OK'), rec(2, 'AT', 'tx')], { showTime: true, showHex: true });
    await settle();
    const root = w.get('.canvas-viewer').element;
    key(root, 'a', { ctrlKey: true });
    key(root, 'c', { ctrlKey: true });
    await settle();
    expect(copied).toEqual(['RX 01-02 03:04:05.006 OK\t4F 4B\nTX 01-02 03:04:05.006 +0.010 AT']);
    expect(w.vm.getSelectedLogs().map((r: LogRecord) => r.id)).toEqual([1, 2]);
    key(root, 'Escape');
    expect(w.vm.getSelectedLogs()).toEqual([]);
  });

  it('counts matches up to the cap and marks the counter with "+"', async () => {
    vi.useFakeTimers();
    const logs = Array.from({ length: 2600 }, (_, i) => rec(i + 1, 'ab ab ab ab'));
    const w = viewer(logs);
    key(window, 'f', { ctrlKey: true });
    await settle();
    const input = w.get('.canvas-viewer__search-input');
    await input.setValue('AB');
    await vi.advanceTimersByTimeAsync(160);
    await vi.runAllTimersAsync();
    expect(w.get('.canvas-viewer__counter').text()).toBe('1/10000+');
    expect(w.vm.getSearchResultLogs()).toHaveLength(2500);

    await w.get('.canvas-viewer__chip--case').trigger('click');
    await vi.advanceTimersByTimeAsync(160);
    await vi.runAllTimersAsync();
    expect(w.get('.canvas-viewer__counter').text()).toBe('0/0');
  });

  it('keeps an empty frozen view when the log is cleared while paused', async () => {
    const logs = [rec(1, 'a'), rec(2, 'b')];
    const w = viewer(logs);
    await settle();
    await w.get('.canvas-viewer__pause').trigger('click');
    await w.setProps({ logs: [] });
    await settle();
    expect(w.find('.canvas-viewer__empty').exists()).toBe(true);
    await w.setProps({ logs: [rec(3, 'c')] });
    await settle();
    expect(w.find('.canvas-viewer__empty').exists()).toBe(true);
    expect(w.get('.canvas-viewer__canvas').attributes('data-rows')).toBe('0');
    await w.get('.canvas-viewer__pause').trigger('click');
    await settle();
    expect(w.get('.canvas-viewer__canvas').attributes('data-rows')).toBe('1');
  });

  it('sees records appended to the same list when the owner raises the revision', async () => {
    const logs = [rec(1, 'a')];
    const w = viewer(logs, { revision: 0 });
    await settle();
    logs.push(rec(2, 'b'), rec(3, 'c'));
    await w.setProps({ revision: 1 });
    await settle();
    expect(w.get('.canvas-viewer__canvas').attributes('data-rows')).toBe('3');
  });

  it('removes its listeners when it goes', async () => {
    const added = new Map<EventTarget, string[]>();
    const removed = new Map<EventTarget, string[]>();
    const spy = (target: EventTarget) => {
      const add = target.addEventListener.bind(target);
      const remove = target.removeEventListener.bind(target);
      vi.spyOn(target, 'addEventListener').mockImplementation((type, fn, o) => {
        added.set(target, [...(added.get(target) ?? []), type]);
        add(type, fn, o);
      });
      vi.spyOn(target, 'removeEventListener').mockImplementation((type, fn, o) => {
        removed.set(target, [...(removed.get(target) ?? []), type]);
        remove(type, fn, o);
      });
    };
    spy(window);
    spy(document);
    const w = viewer([rec(1, 'a')]);
    await settle();
    await w.get('.canvas-viewer__canvas').trigger('mousedown', { button: 0, clientY: 5 });
    expect(added.get(window)).toEqual(expect.arrayContaining(['keydown', 'mousemove', 'mouseup']));
    expect(added.get(document)).toContain(THEME_CHANGE_EVENT);
    w.unmount();
    wrapper = null;
    for (const target of [window, document]) {
      const left = [...(added.get(target) ?? [])];
      for (const type of removed.get(target) ?? []) left.splice(left.indexOf(type), 1);
      expect(left.filter((t) => ['keydown', 'mousemove', 'mouseup', THEME_CHANGE_EVENT].includes(t))).toEqual([]);
    }
    vi.restoreAllMocks();
  });
});
