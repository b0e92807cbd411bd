import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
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

const toasts = vi.hoisted(() => ({ error: vi.fn() }));
vi.mock('@/host-utils/notify', async (original) => ({ ...(await original<object>()), error: toasts.error }));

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
  vi.restoreAllMocks();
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

// Lays the viewer out as a box of the given size whose scroller has a scrollbar `bar` px wide.
function fakeViewerBox(width: number, height: number, bar: number) {
  const isScroller = (el: Element) => el.classList.contains('canvas-viewer__scroller');
  const strip = (el: HTMLElement) => width - (parseFloat(el.style.left) || 0);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    if (isScroller(this)) return Math.max(0, strip(this) - bar);
    return this.classList.contains('canvas-viewer') ? width : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
    if (isScroller(this)) return strip(this);
    return this.classList.contains('canvas-viewer') ? width : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return isScroller(this) || this.classList.contains('canvas-viewer') ? height : 0;
  });
}

// A 2D context that measures every character 7.85 px wide and tells `onCall` of each drawing call
// with the fill style in effect.
function fakeContext(onCall: (call: string, args: unknown[], fillStyle: string) => unknown) {
  const state: Record<string, unknown> = {};
  const ctx = new Proxy(state, {
    get: (t, k) => (k === 'measureText' ? () => ({ width: 7.85 }) : k in t ? t[k as string] : (...args: unknown[]) => onCall(String(k), args, String(t.fillStyle))),
    set: (t, k, v) => ((t[k as string] = v), true),
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as never);
}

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

  // The host's clipboard refuses; the copy is told as failed only when no other way took the text.
  it.each([
    ['the page clipboard takes it', true, () => false, false],
    ['the copy command takes it', false, () => true, false],
    ['the copy command refuses', false, () => false, true],
    [
      'the copy command is missing',
      false,
      () => {
        throw new TypeError('execCommand is not a function');
      },
      true,
    ],
  ])('copies with Ctrl+C when %s, and says so only when nothing took the text', async (_name, pageClipboard, command, failed) => {
    shell.on('plugin:clipboard|write_text', () => {
      throw new Error('no clipboard owner');
    });
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: pageClipboard ? { writeText } : undefined, configurable: true });
    const execCommand = vi.fn(command);
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    toasts.error.mockClear();
    try {
      const w = viewer([rec(1, 'OK')]);
      await settle();
      const root = w.get('.canvas-viewer').element;
      key(root, 'a', { ctrlKey: true });
      key(root, 'c', { ctrlKey: true });
      await flushPromises();
      expect(writeText.mock.calls.length + execCommand.mock.calls.length).toBe(1);
      expect(toasts.error.mock.calls).toEqual(failed ? [[t('common.failed')]] : []);
    } finally {
      delete (document as { execCommand?: unknown }).execCommand;
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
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
  // The page engine repaints the whole of a scroller that moves, so the scroller is only the
  // scrollbar strip right of the canvas; its position follows the end without reading layout.
  it.each([
    { bar: 15, canvas: 385 },
    { bar: 8, canvas: 388 },
    { bar: 0, canvas: 388 },
  ])('keeps the scroller to the strip right of a $canvas px canvas with a $bar px scrollbar, and follows the end', async ({ bar, canvas }) => {
    const height = 100;
    fakeViewerBox(400, height, bar);
    // one-line bubble rows of 35 px, and the 24 px tail
    const logs = Array.from({ length: 10 }, (_, i) => rec(i + 1, 'a'));
    const w = viewer(logs, { revision: 0 });
    await settle();
    const scroller = w.get('.canvas-viewer__scroller').element as HTMLElement;
    const spacer = w.get('.canvas-viewer__spacer').element as HTMLElement;
    expect((w.get('.canvas-viewer__canvas').element as HTMLElement).style.width).toBe(`${canvas}px`);
    expect(scroller.style.left).toBe(`${canvas}px`);
    expect(spacer.style.height).toBe('374px');
    expect(scroller.scrollTop).toBe(374 - height);

    logs.push(...Array.from({ length: 5 }, (_, i) => rec(i + 11, 'b')));
    await w.setProps({ revision: 1 });
    await settle();
    expect(spacer.style.height).toBe('549px');
    expect(scroller.scrollTop).toBe(549 - height);

    // Dragged to the top on the scrollbar: new records leave the position and show the way back.
    scroller.scrollTop = 0;
    scroller.dispatchEvent(new Event('scroll'));
    logs.push(rec(16, 'c'));
    await w.setProps({ revision: 2 });
    await settle();
    expect(scroller.scrollTop).toBe(0);
    expect(w.find('.canvas-viewer__bottom').exists()).toBe(true);
    await w.get('.canvas-viewer__bottom').trigger('click');
    await settle();
    expect(scroller.scrollTop).toBe(584 - height);
  });

  // Ten one-line bubble rows of 35 px in a 100 px view at the end: the view starts at 274, so
  // the row with id 9 begins 6 px below the top edge, inside the edge-scroll zone.
  it('selects only the pressed row near the top edge until the pointer moves', async () => {
    fakeViewerBox(400, 100, 0);
    const w = viewer(Array.from({ length: 10 }, (_, i) => rec(i + 1, 'a')));
    await settle();
    const cv = w.get('.canvas-viewer__canvas');
    await cv.trigger('mousedown', { button: 0, clientY: 8 });
    await settle();
    expect(w.vm.getSelectedLogs().map((r: LogRecord) => r.id)).toEqual([9]);
    window.dispatchEvent(new MouseEvent('mouseup'));
    // A drag up to the edge does scroll and extends the selection over the rows it brings in.
    await cv.trigger('mousedown', { button: 0, clientY: 50 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientY: 2 }));
    await vi.waitFor(() => expect(w.vm.getSelectedLogs()[0].id).toBeLessThan(8), { timeout: 2000 });
    window.dispatchEvent(new MouseEvent('mouseup'));
  });

  it.each([
    { name: 'select-all', k: 'a' },
    { name: 'copy', k: 'c' },
  ])('leaves $name in the search field to the field', async ({ k }) => {
    const w = viewer([rec(1, 'OK'), rec(2, 'AT', 'tx')]);
    await settle();
    const root = w.get('.canvas-viewer').element;
    key(root, 'a', { ctrlKey: true });
    key(window, 'f', { ctrlKey: true });
    await settle();
    const input = w.get('.canvas-viewer__search-input').element;
    const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true });
    input.dispatchEvent(e);
    await settle();
    expect(e.defaultPrevented).toBe(false);
    expect(copied).toEqual([]);
    if (k === 'a') {
      key(root, 'Escape');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true }));
      expect(w.vm.getSelectedLogs()).toEqual([]);
    }
  });
  // Ten classic rows of 24 px in a 100 px view at the end (the view starts at 164). The pointer
  // rests 10 px below the canvas top; a wheel turn of 48 px up brings another row under it.
  it('highlights the row under the pointer after a wheel turn moved the rows', async () => {
    fakeViewerBox(400, 100, 0);
    const hovered: number[] = [];
    fakeContext((call, args, style) => call === 'fillRect' && style === 'rgba(0, 122, 255, 0.1)' && hovered.push(args[1] as number));
    const w = viewer(Array.from({ length: 10 }, (_, i) => rec(i + 1, 'a')), { mode: 'classic' });
    await settle();
    const cv = w.get('.canvas-viewer__canvas').element;
    cv.dispatchEvent(new MouseEvent('mousemove', { clientY: 10, bubbles: true }));
    await vi.waitFor(() => expect(hovered.at(-1)).toBe(168 - 164));
    cv.dispatchEvent(new WheelEvent('wheel', { deltaY: -48, deltaMode: 0, bubbles: true, cancelable: true }));
    hovered.length = 0;
    await vi.waitFor(() => expect(hovered.at(-1)).toBe(120 - 116));
  });
  it.each([
    { name: 'a change of the theme attribute', change: () => document.documentElement.setAttribute('data-theme', 'dark') },
    { name: 'the theme-change event', change: () => document.dispatchEvent(new CustomEvent(THEME_CHANGE_EVENT)) },
  ])('paints in the new theme colours after $name', async ({ change }) => {
    const tags: string[] = [];
    fakeContext((call, args, style) => call === 'fillText' && args[0] === 'RX' && tags.push(style));
    fakeViewerBox(400, 100, 0);
    const w = viewer([rec(1, 'a')]);
    await vi.waitFor(() => expect(tags.at(-1)).toBe('#34c759'));
    const sheet = document.createElement('style');
    sheet.textContent = '.canvas-viewer { --color-success: #123456; }';
    document.head.append(sheet);
    try {
      // A new sheet alone is no theme change: the colours are read once, not at every frame.
      await w.setProps({ showHex: true });
      await vi.waitFor(() => expect(tags.length).toBeGreaterThan(1));
      expect(tags.at(-1)).toBe('#34c759');
      change();
      await vi.waitFor(() => expect(tags.at(-1)).toBe('#123456'));
    } finally {
      sheet.remove();
      document.documentElement.removeAttribute('data-theme');
    }
  });
});
