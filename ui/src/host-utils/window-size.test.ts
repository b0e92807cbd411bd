import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Monitor, PhysicalSize } from '@/platform/native';
import { clampWindowSize, createWindowSizer, type SizableWindow } from './window-size';

describe('clampWindowSize', () => {
  it.each([
    [{ width: 3000, height: 2000 }, { width: 1440, height: 875 }, { width: 1440, height: 875 }],
    [{ width: 500, height: 400 }, { width: 1440, height: 875 }, { width: 960, height: 720 }],
    [{ width: 1300.5, height: 800 }, { width: 1440, height: 875 }, { width: 1300.5, height: 800 }],
    [{ width: 0, height: '900' }, { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    [{ width: -5, height: Infinity }, { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    [{ width: NaN }, { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    [null, { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    ['1200x820', { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    [[1000, 800], { width: 1440, height: 875 }, { width: 1200, height: 820 }],
    [{ width: 3000, height: 2000 }, { width: 900, height: 700 }, { width: 900, height: 700 }],
    [{ width: 3000, height: 2000 }, undefined, { width: 1200, height: 820 }],
  ])('%j within %j gives %j', (size, limit, expected) => {
    expect(clampWindowSize(size, limit)).toEqual(expected);
  });
});

function monitor(width: number, height: number, scale = 1, x = 0, y = 0): Monitor {
  return {
    name: 'screen',
    scaleFactor: scale,
    position: { x, y },
    size: { width: width + 2 * x, height: height + 2 * y },
    workArea: { position: { x, y }, size: { width, height } },
  };
}

// A window whose outer size is the set size (logical) times the scale plus a frame. Once shown it
// reports a new size only after the window manager has answered (`configure`).
class FakeWindow implements SizableWindow {
  calls: string[] = [];
  size = { width: 0, height: 0 };
  reported = { width: 0, height: 0 };
  shown = false;
  min = { width: 0, height: 0 };
  position: { x: number; y: number } | null = null;
  maximized = false;
  fullscreen = false;
  minimized = false;
  failOn = '';
  resized: ((s: PhysicalSize) => void) | null = null;
  unlistened = false;
  constructor(
    public current: Monitor | null,
    public primary: Monitor | null = null,
    public scale = current?.scaleFactor ?? 1,
  ) {}
  private step(name: string) {
    this.calls.push(name);
    if (this.failOn === name) throw new Error(`${name} failed`);
  }
  async currentMonitor() {
    this.step('currentMonitor');
    return this.current;
  }
  async primaryMonitor() {
    this.step('primaryMonitor');
    return this.primary;
  }
  async setFullscreen(v: boolean) {
    this.step('setFullscreen');
    this.fullscreen = v;
  }
  async unmaximize() {
    this.step('unmaximize');
    this.maximized = false;
  }
  async setMinSize(s: { width: number; height: number }) {
    this.step('setMinSize');
    this.min = s;
  }
  async setSize(s: { width: number; height: number }) {
    this.step('setSize');
    this.size = s;
    if (!this.shown) this.configure();
  }
  configure() {
    this.reported = { ...this.size };
  }
  async innerSize() {
    return { width: this.reported.width * this.scale, height: this.reported.height * this.scale };
  }
  async outerSize() {
    return { width: this.reported.width * this.scale + 2, height: this.reported.height * this.scale + 30 };
  }
  async setPosition(p: { x: number; y: number }) {
    this.step('setPosition');
    this.position = p;
  }
  async scaleFactor() {
    return this.scale;
  }
  async isMaximized() {
    return this.maximized;
  }
  async isFullscreen() {
    return this.fullscreen;
  }
  async isMinimized() {
    return this.minimized;
  }
  async onResized(h: (s: PhysicalSize) => void) {
    this.calls.push('onResized');
    this.resized = h;
    return () => {
      this.unlistened = true;
    };
  }
}

let store: Storage;
beforeEach(() => {
  localStorage.clear();
  store = localStorage;
});

const stored = () => JSON.parse(store.getItem('desktop_window_size') ?? 'null');
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('applyWindowSize', () => {
  it.each([
    // stored size, monitor, expected size, expected minimum, expected position
    ['too big', { width: 3000, height: 2000 }, monitor(1440, 875), { width: 1440, height: 875 }, { width: 960, height: 720 }, { x: 0, y: 0 }],
    ['too small', { width: 500, height: 400 }, monitor(1440, 875), { width: 960, height: 720 }, { width: 960, height: 720 }, { x: 239, y: 62 }],
    ['small work area', { width: 1200, height: 820 }, monitor(900, 700), { width: 900, height: 700 }, { width: 900, height: 700 }, { x: 0, y: 0 }],
    ['offset work area', { width: 1000, height: 700 }, monitor(1920, 1040, 1, 0, 40), { width: 1000, height: 720 }, { width: 960, height: 720 }, { x: 459, y: 40 + 145 }],
    ['scaled monitor', { width: 3000, height: 2000 }, monitor(2880, 1750, 2), { width: 1440, height: 875 }, { width: 960, height: 720 }, { x: 0, y: 0 }],
    ['scaled, centred in physical pixels', { width: 1200, height: 820 }, monitor(3840, 2160, 2), { width: 1200, height: 820 }, { width: 960, height: 720 }, { x: 719, y: 245 }],
  ])('%s', async (_name, size, mon, expectedSize, expectedMin, expectedPosition) => {
    const win = new FakeWindow(mon);
    await createWindowSizer(() => win, store).applyWindowSize(size);
    expect(win.size).toEqual(expectedSize);
    expect(win.min).toEqual(expectedMin);
    expect(win.position).toEqual(expectedPosition);
    expect(stored()).toEqual(expectedSize);
    expect(win.calls).toEqual(['currentMonitor', 'setFullscreen', 'unmaximize', 'setMinSize', 'setSize', 'setPosition']);
  });

  it.each([
    ['reset', (sizer: ReturnType<typeof createWindowSizer>) => sizer.resetWindowSize(), { width: 1200, height: 820 }, { x: 359, y: 115 }],
    ['a too small stored size', (sizer: ReturnType<typeof createWindowSizer>) => sizer.applyWindowSize({ width: 500, height: 400 }), { width: 960, height: 720 }, { x: 479, y: 165 }],
  ])('centres a shown window on its new size after %s, before the window manager has answered', async (_name, apply, size, position) => {
    const win = new FakeWindow(monitor(1920, 1080));
    win.shown = true;
    win.size = { width: 1500, height: 1000 };
    win.configure();
    await apply(createWindowSizer(() => win, store));
    expect(win.size).toEqual(size);
    expect(win.position).toEqual(position);
  });

  it('waits for the shell twice: the calls go out in two batches', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    const batches = await inBatches(win, (gated) => createWindowSizer(() => gated, store).applyWindowSize({ width: 1000, height: 760 }));
    expect(batches).toEqual([
      ['currentMonitor', 'setFullscreen', 'unmaximize'],
      ['setMinSize', 'setSize', 'setPosition'],
    ]);
    expect(win.size).toEqual({ width: 1000, height: 760 });
    expect(win.position).toEqual({ x: 459, y: 145 });
  });

  it('uses the primary monitor when the current one is unknown', async () => {
    const win = new FakeWindow(null, monitor(1024, 768));
    await createWindowSizer(() => win, store).applyWindowSize({ width: 1200, height: 820 });
    expect(win.size).toEqual({ width: 1024, height: 768 });
    expect(win.position).toEqual({ x: 0, y: 0 });
  });

  it('without any monitor limits to the default and does not centre', async () => {
    const win = new FakeWindow(null, null);
    await createWindowSizer(() => win, store).applyWindowSize({ width: 3000, height: 2000 });
    expect(win.size).toEqual({ width: 1200, height: 820 });
    expect(win.min).toEqual({ width: 960, height: 720 });
    expect(win.position).toBeNull();
  });

  it('clears the applying flag after a failure and passes the failure on', async () => {
    const win = new FakeWindow(monitor(1440, 875));
    win.failOn = 'setSize';
    const sizer = createWindowSizer(() => win, store);
    await expect(sizer.applyWindowSize(null)).rejects.toThrow('setSize failed');
    expect(sizer.applying).toBe(false);
    expect(stored()).toBeNull();
  });

  it('reset applies the default unless an apply is running', async () => {
    const win = new FakeWindow(monitor(1440, 875));
    const sizer = createWindowSizer(() => win, store);
    const running = sizer.applyWindowSize({ width: 1000, height: 800 });
    await sizer.resetWindowSize();
    await running;
    expect(win.calls.filter((c) => c === 'setSize')).toHaveLength(1);
    expect(win.size).toEqual({ width: 1000, height: 800 });
    await sizer.resetWindowSize();
    expect(win.size).toEqual({ width: 1200, height: 820 });
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });
});

// Runs `body` against `win` with every answer held until the pending ones are let through
// together, as a busy page thread takes them; the fake window runs the calls in the order they are
// sent, as the shell does. Gives the calls of each batch.
async function inBatches(win: FakeWindow, body: (gated: FakeWindow) => Promise<unknown>): Promise<string[][]> {
  let pending: Array<() => void> = [];
  const gated = new Proxy(win, {
    get(target, key) {
      const value: unknown = Reflect.get(target, key);
      if (typeof value !== 'function') return value;
      return (...args: unknown[]) => {
        const answer = (value as (...a: unknown[]) => Promise<unknown>).apply(target, args);
        return new Promise((resolve, reject) => pending.push(() => answer.then(resolve, reject)));
      };
    },
  });
  let done = false;
  const running = body(gated).finally(() => (done = true));
  const batches: string[][] = [];
  for (let round = 0; round < 12 && !done; round++) {
    await flush();
    const answers = pending;
    pending = [];
    if (answers.length > 0) batches.push(win.calls.splice(0));
    answers.forEach((letThrough) => letThrough());
  }
  await running;
  return batches;
}

describe('restoreWindowSize', () => {
  const page = () => {
    const listeners: Array<() => void> = [];
    return {
      addEventListener: (_type: string, l: () => void) => listeners.push(l),
      unload: () => listeners.forEach((l) => l()),
    };
  };

  it.each([
    ['{"width":1000,"height":760}', { width: 1000, height: 760 }],
    ['not json', { width: 1200, height: 820 }],
    ['[1000,800]', { width: 1200, height: 820 }],
    [null, { width: 1200, height: 820 }],
  ])('restores %j as %j', async (text, expected) => {
    if (text !== null) store.setItem('desktop_window_size', text);
    const win = new FakeWindow(monitor(1920, 1080));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    expect(win.size).toEqual(expected);
  });

  it('remembers a user resize of a normal window in logical pixels', async () => {
    const win = new FakeWindow(monitor(2880, 1750, 2));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    win.resized!({ width: 2201, height: 1500 });
    await flush();
    expect(stored()).toEqual({ width: 1100.5, height: 750 });
  });

  it.each([
    ['maximised', (w: FakeWindow) => (w.maximized = true)],
    ['full screen', (w: FakeWindow) => (w.fullscreen = true)],
    ['minimised', (w: FakeWindow) => (w.minimized = true)],
  ])('stores nothing while %s, and again after a resize back to normal', async (_name, enter) => {
    const win = new FakeWindow(monitor(1920, 1080));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    enter(win);
    win.resized!({ width: 1920, height: 1080 });
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
    win.maximized = win.fullscreen = win.minimized = false;
    win.resized!({ width: 1300, height: 900 });
    await flush();
    expect(stored()).toEqual({ width: 1300, height: 900 });
  });

  it.each([
    [{ width: 0, height: 900 }],
    [{ width: 1300, height: -1 }],
  ])('ignores an empty size %j', async (size) => {
    const win = new FakeWindow(monitor(1920, 1080));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    win.resized!(size);
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });

  it('ignores resize events caused by its own sizing', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    const sizer = createWindowSizer(() => win, store, page() as never);
    await sizer.restoreWindowSize();
    const orig = win.setSize.bind(win);
    win.setSize = async (s) => {
      await orig(s);
      win.resized!({ width: 1111, height: 777 });
    };
    await sizer.resetWindowSize();
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });

  it('a later resize event supersedes the save of an earlier one', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const isMax = win.isMaximized.bind(win);
    let first = true;
    win.isMaximized = async () => {
      if (first) {
        first = false;
        await gate;
      }
      return isMax();
    };
    win.resized!({ width: 1000, height: 750 });
    win.resized!({ width: 1400, height: 950 });
    await flush();
    release();
    await flush();
    expect(stored()).toEqual({ width: 1400, height: 950 });
  });

  it('logs a failing save and stores nothing for that event', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const win = new FakeWindow(monitor(1920, 1080));
    await createWindowSizer(() => win, store, page() as never).restoreWindowSize();
    win.scaleFactor = () => Promise.reject(new Error('gone'));
    win.resized!({ width: 1300, height: 900 });
    await flush();
    expect(warn).toHaveBeenCalledWith('Failed to save window size', expect.any(Error));
    expect(stored()).toEqual({ width: 1200, height: 820 });
    warn.mockRestore();
  });

  it('does not subscribe when the apply fails', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    win.failOn = 'unmaximize';
    await expect(createWindowSizer(() => win, store, page() as never).restoreWindowSize()).rejects.toThrow('unmaximize failed');
    expect(win.resized).toBeNull();
  });

  it('read ahead, waits for the shell once: the sizing and the subscription go out together', async () => {
    store.setItem('desktop_window_size', '{"width":1000,"height":760}');
    const win = new FakeWindow(monitor(1920, 1080));
    let current: SizableWindow = win;
    const sizer = createWindowSizer(() => current, store, page() as never);
    sizer.prepareWindowSize();
    await flush();
    expect(win.calls.splice(0)).toEqual(['currentMonitor', 'setFullscreen', 'unmaximize']);
    const batches = await inBatches(win, (gated) => {
      current = gated;
      return sizer.restoreWindowSize();
    });
    expect(batches).toEqual([['onResized', 'setMinSize', 'setSize', 'setPosition']]);
    expect(win.size).toEqual({ width: 1000, height: 760 });
    expect(win.position).toEqual({ x: 459, y: 145 });
  });

  it('drops the subscription when the sizing fails', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    win.failOn = 'setSize';
    const sizer = createWindowSizer(() => win, store, page() as never);
    sizer.prepareWindowSize();
    await expect(sizer.restoreWindowSize()).rejects.toThrow('setSize failed');
    await flush();
    expect(win.unlistened).toBe(true);
  });

  it('unsubscribes when the page unloads', async () => {
    const win = new FakeWindow(monitor(1920, 1080));
    const p = page();
    await createWindowSizer(() => win, store, p as never).restoreWindowSize();
    p.unload();
    expect(win.unlistened).toBe(true);
  });
});
