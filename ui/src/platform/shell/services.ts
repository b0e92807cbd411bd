// Typed clients of the shell's services. Each is one "plugin:<service>|<op>" call; argument keys
// are camelCase. Paths are absolute texts unless a `baseDir` is given.
import { service, listen, currentLabel, type Unlisten } from './bridge';

// ---- application information ----
export const app = {
  name: () => service<string>('app', 'name'),
  version: () => service<string>('app', 'version'),
  identifier: () => service<string>('app', 'identifier'),
};

// ---- paths ----
export enum BaseDirectory {
  AppConfig = 1,
  AppData = 2,
  AppLocalData = 3,
  AppCache = 4,
  AppLog = 5,
  Home = 6,
  Temp = 7,
  Resource = 8,
}

export const path = {
  resolveDirectory: (directory: BaseDirectory, path?: string) => service<string>('path', 'resolve_directory', { directory, path }),
  appConfigDir: () => path.resolveDirectory(BaseDirectory.AppConfig),
  appDataDir: () => path.resolveDirectory(BaseDirectory.AppData),
  appLocalDataDir: () => path.resolveDirectory(BaseDirectory.AppLocalData),
  appCacheDir: () => path.resolveDirectory(BaseDirectory.AppCache),
  appLogDir: () => path.resolveDirectory(BaseDirectory.AppLog),
  join: (...paths: string[]) => service<string>('path', 'join', { paths }),
  resolve: (...paths: string[]) => service<string>('path', 'resolve', { paths }),
  normalize: (path: string) => service<string>('path', 'normalize', { path }),
  basename: (path: string, ext?: string) => service<string>('path', 'basename', { path, ext }),
  dirname: (path: string) => service<string>('path', 'dirname', { path }),
  extname: (path: string) => service<string>('path', 'extname', { path }),
  isAbsolute: (path: string) => service<boolean>('path', 'is_absolute', { path }),
};

// ---- file system (every path is checked against the window's scopes) ----
export interface FsOptions {
  baseDir?: BaseDirectory;
}
export interface ReadOptions extends FsOptions {
  // The most bytes to read: a larger file is refused before it is read.
  maxBytes?: number;
}
export interface WriteOptions extends FsOptions {
  append?: boolean;
  create?: boolean; // default true
}
export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null; // milliseconds since the epoch
}

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function fromBase64(b64: string): Uint8Array {
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

export const fs = {
  readTextFile: (path: string, options: ReadOptions = {}) => service<string>('fs', 'read_text_file', { path, options }),
  readFile: async (path: string, options: ReadOptions = {}) => fromBase64(await service<string>('fs', 'read_file', { path, options })),
  writeTextFile: (path: string, data: string, options: WriteOptions = {}) =>
    service<null>('fs', 'write_text_file', { path, data, options }),
  writeFile: (path: string, data: Uint8Array | ArrayBuffer, options: WriteOptions = {}) =>
    service<null>('fs', 'write_file', { path, data: toBase64(data instanceof Uint8Array ? data : new Uint8Array(data)), options }),
  readDir: (path: string, options: FsOptions = {}) => service<DirEntry[]>('fs', 'read_dir', { path, options }),
  exists: (path: string, options: FsOptions = {}) => service<boolean>('fs', 'exists', { path, options }),
  stat: (path: string, options: FsOptions = {}) => service<FileInfo>('fs', 'stat', { path, options }),
  mkdir: (path: string, options: FsOptions & { recursive?: boolean } = {}) => service<null>('fs', 'mkdir', { path, options }),
  remove: (path: string, options: FsOptions & { recursive?: boolean } = {}) => service<null>('fs', 'remove', { path, options }),
  rename: (oldPath: string, newPath: string, options: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory } = {}) =>
    service<null>('fs', 'rename', { oldPath, newPath, options }),
  copyFile: (fromPath: string, toPath: string, options: { fromPathBaseDir?: BaseDirectory; toPathBaseDir?: BaseDirectory } = {}) =>
    service<null>('fs', 'copy_file', { fromPath, toPath, options }),
};

// ---- dialogs ----
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
}
export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export type MessageKind = 'info' | 'warning' | 'error';
export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export const dialog = {
  // A path, a list of paths (multiple), or null when cancelled. A picked path joins the window's
  // file-system scope for the rest of the run.
  open: (options: OpenDialogOptions = {}) => service<string | string[] | null>('dialog', 'open', { options }),
  save: (options: SaveDialogOptions = {}) => service<string | null>('dialog', 'save', { options }),
  // One button; resolves when closed.
  message: (message: string, options: MessageOptions = {}) =>
    service<boolean>('dialog', 'message', { message, ...options, buttons: 'ok' }).then(() => null),
  // Two buttons (Yes/No unless labelled); true for the confirming one. The shell's message
  // dialog asks when given two buttons.
  ask: (message: string, options: MessageOptions = {}) =>
    service<boolean>('dialog', 'message', { message, ...options, buttons: 'yesNo' }),
};

// ---- clipboard ----
export const clipboard = {
  writeText: (text: string) => service<null>('clipboard', 'write_text', { text }),
};

// ---- operating system ----
export const os = {
  type: () => service<string>('os', 'os_type'), // "linux"
  platform: () => service<string>('os', 'platform'),
  family: () => service<string>('os', 'family'),
  arch: () => service<string>('os', 'arch'),
  version: () => service<string>('os', 'version'),
  locale: () => service<string | null>('os', 'locale'),
  exeExtension: () => service<string>('os', 'exe_extension'),
};

// ---- opener: mail, telephone and web links only ----
export const opener = {
  openUrl: (url: string) => service<null>('opener', 'open_url', { url }),
  openPath: (path: string) => service<null>('opener', 'open_path', { path }),
};

// ---- updater ----
// The offer of a newer version, as the updater service's check returns it; `rid` is the
// service's handle of it for download and install.
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  rawJson: unknown;
}
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: null };
// The service sends download progress to the calling window as this event.
export const UPDATER_PROGRESS_EVENT = 'updater://progress';

async function withProgress(op: string, rid: number, onEvent: (e: UpdateDownloadEvent) => void): Promise<void> {
  const unlisten = await listen<UpdateDownloadEvent & { rid: number }>(UPDATER_PROGRESS_EVENT, (e) => {
    if (e.payload.rid === rid) onEvent({ event: e.payload.event, data: e.payload.data } as UpdateDownloadEvent);
  });
  try {
    await service<null>('updater', op, { rid });
  } finally {
    unlisten();
  }
}

export const updater = {
  // The offer when the manifest names a newer version, else null.
  check: () => service<UpdateRecord | null>('updater', 'check'),
  // Downloads the package and verifies its signature; nothing is installed yet.
  download: (update: UpdateRecord, onEvent: (e: UpdateDownloadEvent) => void) => withProgress('download', update.rid, onEvent),
  install: (update: UpdateRecord) => service<null>('updater', 'install', { rid: update.rid }),
  downloadAndInstall: (update: UpdateRecord, onEvent: (e: UpdateDownloadEvent) => void) =>
    withProgress('download_and_install', update.rid, onEvent),
};

// ---- process ----
export const processControl = {
  restart: () => service<never>('process', 'restart'),
};

// ---- log: records go into the host log with target "webview:" + location ----
export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}
export const log = {
  write: (level: LogLevel, message: string, location?: string) => service<null>('log', 'log', { level, message, location }),
};

// ---- windows ----
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

// The shell emits "shell://resized" to a window with its new inner size (physical pixels).
export const RESIZED_EVENT = 'shell://resized';

export class ShellWindow {
  constructor(readonly label: string) {}
  private op<T>(op: string, args: Record<string, unknown> = {}) {
    return service<T>('window', op, { label: this.label, ...args });
  }
  scaleFactor() { return this.op<number>('scale_factor'); }
  innerSize() { return this.op<PhysicalSize>('inner_size'); }
  outerSize() { return this.op<PhysicalSize>('outer_size'); }
  innerPosition() { return this.op<PhysicalPosition>('inner_position'); }
  outerPosition() { return this.op<PhysicalPosition>('outer_position'); }
  currentMonitor() { return this.op<Monitor | null>('current_monitor'); }
  primaryMonitor() { return this.op<Monitor | null>('primary_monitor'); }
  availableMonitors() { return this.op<Monitor[]>('available_monitors'); }
  title() { return this.op<string>('title'); }
  isMaximized() { return this.op<boolean>('is_maximized'); }
  isMinimized() { return this.op<boolean>('is_minimized'); }
  isFullscreen() { return this.op<boolean>('is_fullscreen'); }
  isVisible() { return this.op<boolean>('is_visible'); }
  isFocused() { return this.op<boolean>('is_focused'); }
  isResizable() { return this.op<boolean>('is_resizable'); }
  isDecorated() { return this.op<boolean>('is_decorated'); }
  isAlwaysOnTop() { return this.op<boolean>('is_always_on_top'); }
  // Sizes given in logical pixels unless `physical` is set.
  setSize(size: { width: number; height: number }, physical = false) { return this.op<null>('set_size', { ...size, physical }); }
  setMinSize(size: { width: number; height: number } | null, physical = false) {
    return this.op<null>('set_min_size', size ? { ...size, physical } : { width: null, height: null, physical });
  }
  setPosition(pos: { x: number; y: number }, physical = true) { return this.op<null>('set_position', { ...pos, physical }); }
  setFullscreen(fullscreen: boolean) { return this.op<null>('set_fullscreen', { value: fullscreen }); }
  setAlwaysOnTop(onTop: boolean) { return this.op<null>('set_always_on_top', { value: onTop }); }
  minimize() { return this.op<null>('minimize'); }
  toggleMaximize() { return this.op<null>('toggle_maximize'); }
  unmaximize() { return this.op<null>('unmaximize'); }
  close() { return this.op<null>('close'); }
  startDragging() { return this.op<null>('start_dragging'); }
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
    return listen<PhysicalSize>(RESIZED_EVENT, (e) => handler(e.payload), { target: this.label });
  }
}

export function currentWindow(): ShellWindow {
  return new ShellWindow(currentLabel());
}
