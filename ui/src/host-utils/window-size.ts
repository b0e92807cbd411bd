// Size and place of the main window: restored from the last run, clamped to the monitor's work
// area, centred, and remembered after every user resize that ends in a normal window.
import { appWindow, type Monitor, type PhysicalSize, type Unlisten } from '@/platform/native';
import { storageKeys } from '@/utils/storage-keys';

export interface Size {
  width: number;
  height: number;
}

export const DEFAULT_WINDOW_SIZE: Readonly<Size> = { width: 1200, height: 820 };
export const MIN_WINDOW_SIZE: Readonly<Size> = { width: 960, height: 720 };

// What the sizing needs of the window; the shell's window object has all of it.
export interface SizableWindow {
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
  setFullscreen(value: boolean): Promise<unknown>;
  unmaximize(): Promise<unknown>;
  setMinSize(size: Size): Promise<unknown>;
  setSize(size: Size): Promise<unknown>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  setPosition(position: { x: number; y: number }): Promise<unknown>;
  scaleFactor(): Promise<number>;
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
}

const usable = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

// Each dimension: the given value when usable, else the default; then at least the minimum and at
// most the limit (the limit wins over the minimum).
export function clampWindowSize(size: unknown, limit: Size = DEFAULT_WINDOW_SIZE): Size {
  const record = (typeof size === 'object' && size !== null ? size : {}) as Partial<Record<keyof Size, unknown>>;
  const pick = (key: keyof Size) => {
    const wanted = usable(record[key]) ? (record[key] as number) : DEFAULT_WINDOW_SIZE[key];
    return Math.min(Math.max(wanted, MIN_WINDOW_SIZE[key]), limit[key]);
  };
  return { width: pick('width'), height: pick('height') };
}

// Calls sent together: the shell runs a window's calls one after the other in the order they come,
// so a batch costs the page one wait for answers instead of one per call (at start the page's
// thread is busy with the home page between answers). The first failure in call order is passed
// on once every call has answered.
async function together(calls: Promise<unknown>[]): Promise<unknown[]> {
  const settled = await Promise.allSettled(calls);
  const failed = settled.find((s): s is PromiseRejectedResult => s.status === 'rejected');
  if (failed) throw failed.reason;
  return settled.map((s) => (s as PromiseFulfilledResult<unknown>).value);
}

export interface WindowSizer {
  applyWindowSize(size: unknown): Promise<void>;
  resetWindowSize(): Promise<void>;
  // Reads what the restore needs of the hidden window ahead, while the page is still starting.
  prepareWindowSize(): void;
  restoreWindowSize(): Promise<void>;
  readonly applying: boolean;
}

// What a size is fitted to: the window's monitor (null when none is known), the frame the window
// manager adds around the page, and the window's scale.
interface Figures {
  monitor: Monitor | null;
  frame: Size;
  scale: number;
}

export function createWindowSizer(getWindow: () => SizableWindow, storage: Storage = localStorage, page: Pick<Window, 'addEventListener'> = window): WindowSizer {
  let applying = false;
  // Bumped by every apply and every counted resize event: a save that finds it changed is stale.
  let generation = 0;
  let prepared: Promise<Figures> | null = null;

  // The frame (what the window manager adds around the page) is measured before the resize: a
  // shown window takes a new size only when the window manager answers, so its outer size read
  // right after the resize may still be the old one.
  async function readFigures(win: SizableWindow): Promise<Figures> {
    const [current, , , outer, inner, scale] = (await together([
      win.currentMonitor(),
      win.setFullscreen(false),
      win.unmaximize(),
      win.outerSize(),
      win.innerSize(),
      win.scaleFactor(),
    ])) as [Monitor | null, unknown, unknown, PhysicalSize, PhysicalSize, number];
    const monitor = current ?? (await win.primaryMonitor()) ?? null;
    return { monitor, frame: { width: Math.max(0, outer.width - inner.width), height: Math.max(0, outer.height - inner.height) }, scale };
  }

  // The target size plus the frame is centred in the monitor's work area.
  async function place(win: SizableWindow, size: unknown, { monitor, frame, scale }: Figures): Promise<Size> {
    const limit = monitor
      ? { width: monitor.workArea.size.width / monitor.scaleFactor, height: monitor.workArea.size.height / monitor.scaleFactor }
      : { ...DEFAULT_WINDOW_SIZE };
    const target = clampWindowSize(size, limit);
    const sizing = [
      win.setMinSize({ width: Math.min(MIN_WINDOW_SIZE.width, limit.width), height: Math.min(MIN_WINDOW_SIZE.height, limit.height) }),
      win.setSize(target),
    ];
    if (monitor) {
      const box = { width: Math.round(target.width * scale) + frame.width, height: Math.round(target.height * scale) + frame.height };
      const area = monitor.workArea;
      sizing.push(
        win.setPosition({
          x: area.position.x + Math.max(0, Math.floor((area.size.width - box.width) / 2)),
          y: area.position.y + Math.max(0, Math.floor((area.size.height - box.height) / 2)),
        }),
      );
    }
    await together(sizing);
    storage.setItem(storageKeys.DESKTOP_WINDOW_SIZE, JSON.stringify(target));
    return target;
  }

  async function apply(size: unknown, figures?: Promise<Figures>): Promise<Size> {
    applying = true;
    generation++;
    try {
      const win = getWindow();
      return await place(win, size, await (figures ?? readFigures(win)));
    } finally {
      applying = false;
    }
  }

  async function applyWindowSize(size: unknown): Promise<void> {
    await apply(size);
  }

  async function resetWindowSize(): Promise<void> {
    if (applying) return;
    await applyWindowSize({ ...DEFAULT_WINDOW_SIZE });
  }

  async function saveAfterResize(win: SizableWindow, size: PhysicalSize): Promise<void> {
    if (applying || !(size.width > 0) || !(size.height > 0)) return;
    const taken = ++generation;
    if ((await win.isMaximized()) || (await win.isFullscreen()) || (await win.isMinimized())) return;
    const scale = await win.scaleFactor();
    const logical = { width: size.width / scale, height: size.height / scale };
    if (!applying && generation === taken) storage.setItem(storageKeys.DESKTOP_WINDOW_SIZE, JSON.stringify(logical));
  }

  function prepareWindowSize(): void {
    // Its failure, also the want of a window, is the restore's to report.
    prepared = Promise.resolve().then(() => readFigures(getWindow()));
    prepared.catch(() => undefined);
  }

  // One wait for the shell once the figures were read ahead: the sizing and the subscription to
  // resizes go out together, and the subscription is dropped again when the sizing fails.
  async function restoreWindowSize(): Promise<void> {
    let stored: unknown = null;
    const text = storage.getItem(storageKeys.DESKTOP_WINDOW_SIZE);
    if (text !== null) {
      try {
        stored = JSON.parse(text);
      } catch {
        stored = null;
      }
    }
    const figures = prepared ?? readFigures(getWindow());
    prepared = null;
    await figures;
    const placing = apply(stored, figures);
    const win = getWindow();
    const listening = win.onResized((size) => {
      saveAfterResize(win, size).catch((e) => console.warn('Failed to save window size', e));
    });
    try {
      await placing;
    } catch (e) {
      listening.then((unlisten) => unlisten(), () => undefined);
      throw e;
    }
    const unlisten = await listening;
    page.addEventListener('unload', () => unlisten(), { once: true });
  }

  return {
    applyWindowSize,
    resetWindowSize,
    prepareWindowSize,
    restoreWindowSize,
    get applying() {
      return applying;
    },
  };
}

const mainSizer = createWindowSizer(() => appWindow());

export const applyWindowSize = (size: unknown) => mainSizer.applyWindowSize(size);
export const resetWindowSize = () => mainSizer.resetWindowSize();
export const prepareWindowSize = () => mainSizer.prepareWindowSize();
export const restoreWindowSize = () => mainSizer.restoreWindowSize();
