import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import i18n from '@/i18n';
import { useAppStore } from '@/stores/app';
import { kitPlugin } from '@/test-support/kit';
import MaskDialog from './MaskDialog.vue';
import ActivityMaskDialog from './ActivityMaskDialog.vue';
import ConfirmationDialog from './ConfirmationDialog.vue';
import { normalizeProgress } from './feedback';

let wrappers: VueWrapper[] = [];
beforeEach(() => {
  setActivePinia(createPinia());
  document.body.innerHTML = '';
});
afterEach(() => {
  wrappers.forEach((w) => w.unmount());
  wrappers = [];
  vi.useRealTimers();
});

function target(id = 'app-area', position = '') {
  const el = document.createElement('div');
  el.id = id;
  if (position) el.style.position = position;
  document.body.appendChild(el);
  return el;
}

function make(component: unknown, props: Record<string, unknown>, slot = '<p class="inside">content</p>'): VueWrapper<any> {
  const w = mount(component as never, {
    props: props as never,
    slots: { default: slot },
    attachTo: document.body,
    global: { plugins: [kitPlugin as never, i18n], stubs: { transition: false } },
  });
  wrappers.push(w);
  return w;
}


function pointer(type: string, init: { x: number; y: number; id?: number }) {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: init.x, clientY: init.y }) as MouseEvent & { pointerId: number };
  Object.defineProperty(e, 'pointerId', { value: init.id ?? 1 });
  return e;
}

describe('MaskDialog placement', () => {
  it('places the mask inside its target', async () => {
    const area = target();
    make(MaskDialog, { show: true });
    await flushPromises();
    expect(area.querySelector('.mask-dialog .inside')).not.toBeNull();
    expect(area.querySelector('.mask-dialog')!.classList).not.toContain('mask-dialog--window');
  });

  it('covers the window after 5 retries 5 ms apart when the target never shows up', async () => {
    vi.useFakeTimers();
    make(MaskDialog, { show: true, target: 'nowhere' });
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('.mask-dialog')).toBeNull();
    await vi.advanceTimersByTimeAsync(5 * 4);
    expect(document.querySelector('.mask-dialog')).toBeNull();
    await vi.advanceTimersByTimeAsync(5);
    const mask = document.querySelector('.mask-dialog');
    expect(mask?.parentElement).toBe(document.body);
    expect(mask?.classList).toContain('mask-dialog--window');
  });

  it('finds a target that appears while retrying', async () => {
    vi.useFakeTimers();
    make(MaskDialog, { show: true, target: '#late' });
    await vi.advanceTimersByTimeAsync(7);
    const late = target('late');
    await vi.advanceTimersByTimeAsync(5);
    expect(late.querySelector('.mask-dialog')).not.toBeNull();
  });

  it('gives an element target without an id an id of its own', async () => {
    const el = document.createElement('section');
    document.body.appendChild(el);
    make(MaskDialog, { show: true, target: el });
    await flushPromises();
    expect(el.id).toMatch(/^overlay-target-\d+$/);
    expect(el.querySelector('.mask-dialog')).not.toBeNull();
  });

  it('keeps a static target relative until the last of two dialogs has closed', async () => {
    const area = target('app-area', 'static');
    const a = make(MaskDialog, { show: true });
    const b = make(MaskDialog, { show: true });
    await flushPromises();
    expect([area.style.position, area.getAttribute('data-overlay-ref-count'), area.getAttribute('data-overlay-position-modified')]).toEqual(['relative', '2', 'true']);
    vi.useFakeTimers();
    await a.setProps({ show: false });
    await vi.advanceTimersByTimeAsync(300);
    expect([area.style.position, area.getAttribute('data-overlay-ref-count')]).toEqual(['relative', '1']);
    await b.setProps({ show: false });
    await vi.advanceTimersByTimeAsync(300);
    expect([area.style.position, area.hasAttribute('data-overlay-ref-count'), area.hasAttribute('data-overlay-original-position')]).toEqual(['static', false, false]);
  });

  it('leaves a positioned target alone', async () => {
    const area = target('app-area', 'absolute');
    make(MaskDialog, { show: true });
    await flushPromises();
    expect([area.style.position, area.hasAttribute('data-overlay-position-modified')]).toEqual(['absolute', false]);
  });
});

describe('MaskDialog behaviour', () => {
  it.each([
    ['a click in place', 0, 0, [false]],
    ['a press moved 6 px', 6, -6, [false]],
    ['a press dragged 7 px', 7, 0, undefined],
    ['a press dragged 7 px down', 0, 7, undefined],
  ])('%s on the mask closes: %j', async (_name, dx, dy, expected) => {
    target();
    const w = make(MaskDialog, { show: true });
    await flushPromises();
    const mask = document.querySelector('.mask-dialog')!;
    mask.dispatchEvent(pointer('pointerdown', { x: 100, y: 100 }));
    mask.dispatchEvent(pointer('pointerup', { x: 100 + dx, y: 100 + dy }));
    expect(w.emitted('update:show')?.map((a) => a[0])).toEqual(expected);
  });

  it.each([
    ['on the content', (m: Element) => m.querySelector('.inside')!, (m: Element) => m.querySelector('.inside')!, 1, {}],
    ['with another pointer', (m: Element) => m, (m: Element) => m, 2, {}],
    ['when closeOnMask is off', (m: Element) => m, (m: Element) => m, 1, { closeOnMask: false }],
  ])('a press %s does not close', async (_name, down, up, upId, extra) => {
    target();
    const w = make(MaskDialog, { show: true, ...extra });
    await flushPromises();
    const mask = document.querySelector('.mask-dialog')!;
    down(mask).dispatchEvent(pointer('pointerdown', { x: 10, y: 10 }));
    up(mask).dispatchEvent(pointer('pointerup', { x: 10, y: 10, id: upId }));
    expect(w.emitted('update:show')).toBeUndefined();
  });

  it('forgets a press when the pointer is cancelled', async () => {
    target();
    const w = make(MaskDialog, { show: true });
    await flushPromises();
    const mask = document.querySelector('.mask-dialog')!;
    mask.dispatchEvent(pointer('pointerdown', { x: 10, y: 10 }));
    mask.dispatchEvent(pointer('pointercancel', { x: 10, y: 10 }));
    mask.dispatchEvent(pointer('pointerup', { x: 10, y: 10 }));
    expect(w.emitted('update:show')).toBeUndefined();
  });

  it.each([
    [{}, 'rgba(0, 0, 0, 0.10)'],
    [{ maskColor: 'rgba(1, 2, 3, 0.5)' }, 'rgba(1, 2, 3, 0.5)'],
    [{ showMask: false, maskColor: 'red' }, 'transparent'],
  ])('mask colour for %j', async (props, colour) => {
    target();
    make(MaskDialog, { show: true, ...props });
    await flushPromises();
    expect((document.querySelector('.mask-dialog') as HTMLElement).style.background).toBe(colour);
  });

  it('holds the dialog lock while shown and releases it when hidden or unmounted', async () => {
    target();
    const store = useAppStore();
    const a = make(MaskDialog, { show: true });
    make(MaskDialog, { show: true });
    expect(store.dialogLockCount).toBe(2);
    await a.setProps({ show: false });
    expect(store.dialogLockCount).toBe(1);
    wrappers.pop()!.unmount();
    expect(store.isDialogLocked).toBe(false);
  });

  it('reports its access state: closed, unknown while moving, open after entering', async () => {
    vi.useFakeTimers();
    target();
    const w = make(MaskDialog, { show: false });
    const state = () => (w.vm as unknown as { accessState: string }).accessState;
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toBe('closed');
    await w.setProps({ show: true });
    expect(state()).toBe('unknown');
    await vi.advanceTimersByTimeAsync(100);
    expect(state()).toBe('unknown');
    await vi.advanceTimersByTimeAsync(300);
    expect(state()).toBe('open');
    await w.setProps({ show: false });
    expect(state()).toBe('unknown');
    await vi.advanceTimersByTimeAsync(300);
    expect(state()).toBe('closed');
  });

  it('names its transition after its position, or "fade"', async () => {
    target();
    make(MaskDialog, { show: true, position: 'bottom' });
    await flushPromises();
    const cls = document.querySelector('.mask-dialog')!.className;
    expect(cls).toContain('mask-dialog--bottom');
    expect(cls).toMatch(/mask-bottom-enter/);
  });
});

describe('ActivityMaskDialog', () => {
  it.each([
    [120, 100],
    [-5, 0],
    [42.6, 43],
    [null, null],
    [undefined, null],
    [NaN, null],
    ['50', null],
  ])('progress %j is %j', (p, expected) => {
    expect(normalizeProgress(p)).toBe(expected);
  });

  it.each([
    [120, '100', '100%'],
    [null, 'indeterminate', null],
  ])('with progress %j shows %s', async (progress, attr, text) => {
    target();
    make(ActivityMaskDialog, { modelValue: true, title: 'Reading', progress });
    await flushPromises();
    const card = document.querySelector('[data-testid="config-activity-mask"]')!;
    expect(card.getAttribute('data-progress')).toBe(attr);
    if (text) expect(card.textContent).toContain(text);
    else expect(card.querySelector('.q-spinner')).not.toBeNull();
  });

  it('offers a close button only when closable, and leaves closing to the caller', async () => {
    target();
    const w = make(ActivityMaskDialog, { modelValue: true, closable: true });
    await flushPromises();
    document.querySelector<HTMLElement>('.activity-card__close')!.click();
    expect(w.emitted('close')).toHaveLength(1);
    expect(w.emitted('update:modelValue')).toBeUndefined();
  });
});

describe('ConfirmationDialog', () => {
  async function open(props: Record<string, unknown>) {
    target();
    const w = make(ConfirmationDialog, { modelValue: true, title: 'T', message: 'M', ...props });
    await flushPromises();
    return w;
  }
  const click = (sel: string) => document.querySelector<HTMLElement>(sel)!.click();

  it('shows cancel and confirm by default, each closing the dialog', async () => {
    const w = await open({});
    expect(document.querySelector('.confirm-dialog__cancel')!.textContent).toBe('Cancel');
    expect(document.querySelector('.confirm-dialog__confirm')!.textContent).toBe('Confirm');
    click('.confirm-dialog__cancel');
    click('.confirm-dialog__confirm');
    expect(w.emitted('cancel')).toHaveLength(1);
    expect(w.emitted('confirm')).toHaveLength(1);
    expect(w.emitted('update:modelValue')).toEqual([[false], [false]]);
  });

  it('replaces cancel with the secondary button when labelled', async () => {
    const w = await open({ secondaryLabel: 'New Interface', confirmLabel: 'Classic Interface' });
    expect(document.querySelector('.confirm-dialog__cancel')).toBeNull();
    click('.confirm-dialog__secondary');
    expect(w.emitted('secondary')).toHaveLength(1);
    expect(document.querySelector('.confirm-dialog__confirm')!.textContent).toBe('Classic Interface');
  });

  it.each([
    ['plain without emphasis', false, 'Bind “COM3” now?', ['Bind “COM3” now?', []]],
    ['the quoted passages bold with emphasis', true, 'Bind “COM3” to 「DTU」?', ['Bind “COM3” to 「DTU」?', ['COM3', 'DTU']]],
    ['nothing bold without quotes', true, 'Bind now?', ['Bind now?', []]],
    ['an empty quote', true, 'Name “” kept', ['Name “” kept', []]],
  ])('shows a message %s', async (_n, messageEmphasis, message, expected) => {
    await open({ message, messageEmphasis });
    const shown = document.querySelector('.confirm-dialog__message')!;
    expect([shown.textContent!.trim(), [...shown.querySelectorAll('strong')].map((b) => b.textContent)]).toEqual(expected);
  });

  it('does not close on the mask when asked not to, and has no close button by default', async () => {
    const w = await open({ closeOnMask: false });
    const mask = document.querySelector('.mask-dialog')!;
    mask.dispatchEvent(pointer('pointerdown', { x: 1, y: 1 }));
    mask.dispatchEvent(pointer('pointerup', { x: 1, y: 1 }));
    expect(w.emitted('update:modelValue')).toBeUndefined();
    expect(document.querySelector('.confirm-dialog__close')).toBeNull();
  });
});

describe('MaskDialog and Escape', () => {
  const escape = () => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.dispatchEvent(e);
    return e;
  };
  const closed = (w: VueWrapper) => (w.emitted('update:show') ?? []).some(([v]) => v === false);

  it.each([
    ['a dialog its mask closes', [{}], [true]],
    ['a dialog its mask does not close', [{ closeOnMask: false }], [false]],
    ['only the newest of two', [{}, {}], [false, true]],
    ['none when the newest is held open', [{}, { closeOnMask: false }], [false, false]],
  ])('dismisses %s', async (_name, dialogs, expected) => {
    target();
    const shown = dialogs.map((props) => make(MaskDialog, { show: true, ...props }));
    await flushPromises();
    const e = escape();
    expect(shown.map(closed)).toEqual(expected);
    expect(e.defaultPrevented).toBe(expected.includes(true));
  });

  it('leaves the key to a control that used it, an open menu, and dialogs no longer shown', async () => {
    target();
    const w = make(MaskDialog, { show: true });
    await flushPromises();
    const used = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    used.preventDefault();
    document.dispatchEvent(used);
    const menu = document.createElement('div');
    menu.className = 'q-menu';
    document.body.appendChild(menu);
    escape();
    expect(closed(w)).toBe(false);
    // A menu fading out after its choice opened the dialog no longer holds the key.
    menu.className = 'q-menu q-transition--fade-leave-active';
    escape();
    expect(closed(w)).toBe(true);
    menu.remove();
    await w.setProps({ show: false });
    w.unmount();
    wrappers = wrappers.filter((x) => x !== w);
    expect(escape().defaultPrevented).toBe(false);
  });
});
