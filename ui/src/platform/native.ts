// The one road from pages and stores to the host. Each browser-aware operation looks at
// `isBrowserMode` when it is called: on the desktop it uses the window shell, in browser mode it
// becomes a call of the browser-mode client (answered by the desktop window) or is answered from the
// client's bootstrap data. There is no fallback from one road to the other. The raw forms always use
// the shell; the desktop side of the browser bridge needs them so that a request coming from a
// browser runs locally instead of being routed back into the client.
import * as shell from './shell';
import { isBrowserMode } from './environment';
import * as client from './browser';
import type { CommandCallArgs, CommandName, CommandResults } from '../../protocol/generated/commands';

export { BaseDirectory, LogLevel } from './shell';
export type {
  DirEntry,
  DialogFilter,
  EventRecord,
  Monitor,
  OpenDialogOptions,
  PhysicalPosition,
  PhysicalSize,
  SaveDialogOptions,
  ShellWindow,
  Unlisten,
  UpdateDownloadEvent,
  UpdateRecord,
} from './shell';

export interface EventEnvelope<T = unknown> {
  id: number;
  event: string;
  payload: T;
}
export type EventCallback<T = unknown> = (event: EventEnvelope<T>) => void;
export interface ListenOptions {
  target?: string;
}
// Per-call options of a command call; the shell's bridge takes none so far, so on the desktop they
// are accepted and not used, and browser mode never sends them.
export type InvokeOptions = Record<string, unknown>;

export interface ReadOptions extends shell.ReadOptions {
  // Text encoding label for `readTextFile`; UTF-8 when absent.
  encoding?: string;
}
export type WriteOptions = shell.WriteOptions;
export type FileDialogOptions = shell.OpenDialogOptions;
export type FileSaveOptions = shell.SaveDialogOptions;
export interface AskOptions {
  title?: string;
  kind?: shell.MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

function bootstrap(): client.BootstrapData {
  const data = client.bootstrapData;
  if (!data) throw new Error('Browser mode has no bootstrap data');
  return data;
}

// Any failure, also a synchronous one (no shell in this page), reaches the caller as a rejection.
function attempt<T>(run: () => Promise<T>): Promise<T> {
  try {
    return run();
  } catch (e) {
    return Promise.reject(e);
  }
}

const isUtf8 = (label: string | undefined) => !label || /^utf-?8$/i.test(label.trim());

// ---- browser-aware operations ----

// A page in a browser never replaces a desktop page, so it never counts as recovered.
export function pageRecovered(): boolean {
  return !isBrowserMode && shell.pageRecovered();
}

// The engine's time scale the shell gives under automation; a browser page keeps the real time.
export function engineTimeScale(): number {
  return isBrowserMode ? 1 : shell.timeScale();
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>, _options?: InvokeOptions): Promise<T> {
  if (isBrowserMode) return client.callQueued<T>('native', { command, params: args ?? {} });
  return attempt(() => shell.invoke<T>(command, args ?? {}));
}

// One application command, its arguments and answer typed by the back end's command table.
export function invokeCommand<K extends CommandName>(command: K, ...args: CommandCallArgs<K>): Promise<CommandResults[K]> {
  return invoke<CommandResults[K]>(command, args[0] as Record<string, unknown> | undefined);
}

// Desktop only: a command whose result the caller does not wait for; a failure (also the want of
// a shell in this page) is written to the console.
export function rawSend(command: string, args: Record<string, unknown> = {}): void {
  try {
    shell.send(command, args);
  } catch (e) {
    console.error(`${command} failed`, e);
  }
}

export function listen<T = unknown>(event: string, handler: EventCallback<T>, options?: ListenOptions): Promise<shell.Unlisten> {
  if (isBrowserMode) return client.subscribeEvent(event, handler as client.BrowserEventHandler);
  return attempt(() => shell.listen<T>(event, handler, options));
}

export function getAppName(): Promise<string> {
  if (isBrowserMode) return attempt(async () => bootstrap().name);
  return rawAppName();
}

export function getAppVersion(): Promise<string> {
  if (isBrowserMode) return attempt(async () => bootstrap().version);
  return rawAppVersion();
}

export function getAppConfigDir(): Promise<string> {
  if (isBrowserMode) return attempt(async () => bootstrap().configDir);
  return rawAppConfigDir();
}

export function joinPath(...paths: string[]): Promise<string> {
  if (isBrowserMode) return client.callQueued<string>('path', { paths });
  return rawJoinPath(...paths);
}

export async function writeClipboardText(text: string): Promise<void> {
  if (isBrowserMode) {
    await navigator.clipboard.writeText(text);
    return;
  }
  await attempt(() => shell.clipboard.writeText(text));
}

export function openFileDialog(options: FileDialogOptions = {}): Promise<string | string[] | null> {
  if (isBrowserMode) return client.callQueued('file', { action: 'open', options });
  return rawOpenDialog(options);
}

export function saveFileDialog(options: FileSaveOptions = {}): Promise<string | null> {
  if (isBrowserMode) return client.callQueued('file', { action: 'save', options });
  return rawSaveDialog(options);
}

export function readTextFile(path: string, options?: ReadOptions): Promise<string> {
  if (isBrowserMode) return client.callQueued('file', { action: 'readTextFile', path: String(path), options });
  return rawReadTextFile(path, options);
}

export function readDir(path: string, options?: shell.FsOptions): Promise<shell.DirEntry[]> {
  if (isBrowserMode) return client.callQueued('file', { action: 'readDir', path: String(path), options });
  return rawReadDir(path, options);
}

export async function writeTextFile(path: string, data: string, options?: WriteOptions): Promise<void> {
  if (isBrowserMode) {
    await client.callQueued('file', { action: 'writeTextFile', path: String(path), data, options });
    return;
  }
  await rawWriteTextFile(path, data, options);
}

export async function writeFile(path: string, data: Uint8Array | ArrayBuffer, options?: WriteOptions): Promise<void> {
  if (isBrowserMode) {
    await client.callQueued('file', { action: 'writeFile', path: String(path), data, options });
    return;
  }
  await rawWriteFile(path, data, options);
}

// ---- desktop only ----

export function askYesNo(message: string, titleOrOptions?: string | AskOptions): Promise<boolean> {
  const o: AskOptions = typeof titleOrOptions === 'string' ? { title: titleOrOptions } : { ...(titleOrOptions ?? {}) };
  // Either label switches both buttons to labelled ones; otherwise the shell's own Yes and No.
  if (o.okLabel !== undefined || o.cancelLabel !== undefined) {
    o.okLabel = o.okLabel ?? 'Yes';
    o.cancelLabel = o.cancelLabel ?? 'No';
  }
  return attempt(() => shell.dialog.ask(message, o));
}

export interface MessageOptions {
  title?: string;
  kind?: shell.MessageKind;
  okLabel?: string;
}

// The shell's message dialog with one button; resolves when it is closed.
export async function showMessage(message: string, options: MessageOptions = {}): Promise<void> {
  await attempt(() => shell.dialog.message(message, options));
}

// The updater service (there is none in browser mode).
export function checkForAppUpdate(): Promise<shell.UpdateRecord | null> {
  return attempt(() => shell.updater.check());
}
export function downloadAppUpdate(update: shell.UpdateRecord, onEvent: (e: shell.UpdateDownloadEvent) => void): Promise<void> {
  return attempt(() => shell.updater.download(update, onEvent));
}
export function installAppUpdate(update: shell.UpdateRecord): Promise<void> {
  return attempt(async () => {
    await shell.updater.install(update);
  });
}
// Runs the program again; the answer never comes, the page goes away with the process.
export function restartApp(): Promise<never> {
  return attempt(() => shell.processControl.restart());
}

// ---- raw forms: always the shell ----

export function rawAppName(): Promise<string> {
  return attempt(() => shell.app.name());
}
export function rawAppVersion(): Promise<string> {
  return attempt(() => shell.app.version());
}
export function rawAppConfigDir(): Promise<string> {
  return attempt(() => shell.path.appConfigDir());
}
export function rawJoinPath(...paths: string[]): Promise<string> {
  return attempt(() => shell.path.join(...paths));
}
export function rawReadDir(path: string, options: shell.FsOptions = {}): Promise<shell.DirEntry[]> {
  return attempt(() => shell.fs.readDir(path, options));
}
export function rawReadTextFile(path: string, options: ReadOptions = {}): Promise<string> {
  const { encoding, ...fsOptions } = options;
  if (isUtf8(encoding)) return attempt(() => shell.fs.readTextFile(path, fsOptions));
  return attempt(async () => {
    const decoder = new TextDecoder(encoding!.trim());
    return decoder.decode(await shell.fs.readFile(path, fsOptions));
  });
}
export async function rawWriteTextFile(path: string, data: string, options: WriteOptions = {}): Promise<void> {
  await attempt(() => shell.fs.writeTextFile(path, data, options));
}
export async function rawWriteFile(path: string, data: Uint8Array | ArrayBuffer, options: WriteOptions = {}): Promise<void> {
  await attempt(() => shell.fs.writeFile(path, data, options));
}
export function rawOpenDialog(options: FileDialogOptions = {}): Promise<string | string[] | null> {
  return attempt(() => shell.dialog.open(options));
}
export function rawSaveDialog(options: FileSaveOptions = {}): Promise<string | null> {
  return attempt(() => shell.dialog.save(options));
}

// ---- host services the frame uses on the desktop only ----

// True when this page runs inside the window shell (its bridge object is present).
export function hasHostShell(): boolean {
  return shell.hasShell();
}

// The window this page lives in (the main window for the application page).
export function appWindow(): shell.ShellWindow {
  return shell.currentWindow();
}

// Opens a web address in the system's default browser.
export function openUrl(url: string): Promise<unknown> {
  return attempt(() => shell.opener.openUrl(url));
}

export function osType(): Promise<string> {
  return attempt(() => shell.os.type());
}

export function writeHostLog(level: shell.LogLevel, message: string, location?: string): Promise<unknown> {
  return attempt(() => shell.log.write(level, message, location));
}

// Haptic feedback through the host's haptics service. The request is made synchronously so that a
// missing service surfaces as an exception the caller can fall back on; its answer is not awaited.
export function requestHapticImpact(style: string): Promise<unknown> {
  if (isBrowserMode) throw new Error('No haptics service in browser mode');
  return shell.service('haptics', 'impact_feedback', { style });
}
