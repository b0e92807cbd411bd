// The rules the desktop applies to calls from browser pages: which commands a browser may run,
// which files it may touch, and how a configuration written from a browser is merged with what
// the desktop holds now.
import { COMMANDS, type BrowserRelay } from '../../protocol/generated/commands';
import { PROTOTYPE_KEYS } from '../utils/data-path';

// The commands a browser may run through "native", as the back end's command table marks them.
// Window, browser-service and Bluetooth commands, the streaming auto-detect scan and the gateway
// tool stay desktop-only: a browser scans and connects through the store actions instead.
const relayedAs = (relay: BrowserRelay): ReadonlySet<string> =>
  new Set(Object.entries(COMMANDS).flatMap(([name, c]) => (c.browser === relay ? [name] : [])));

export const browserNativeCommands = relayedAs('relay');

// Allowed only with a "path" that passes the file guard as a read.
export const browserPathCommands = relayedAs('path');

export const BRIDGE_ERRORS = {
  sessionExpired: 'Browser session expired',
  unsupportedOperation: 'Unsupported browser operation',
  unsupportedDevice: 'Unsupported device operation',
  invalidDeviceArgs: 'Invalid device arguments',
  deviceChangedSave: 'Device changed. Read again before saving.',
  deviceChangedCollect: 'Device changed. Read again before collection.',
  configChanged: 'Configuration changed on desktop. Read again before saving.',
  invalidConfigKey: 'Invalid configuration key',
  unsupportedOta: 'Unsupported OTA operation',
  unsupportedOtaTransport: 'Unsupported OTA transport operation',
  unsupportedCommand: 'Unsupported browser command',
  invalidPath: 'Invalid path',
  invalidFilePath: 'Invalid file path',
  pickFirst: 'Select the file in the file dialog first',
  unsupportedFile: 'Unsupported file operation',
} as const;

// ---- the file guard ----

export interface FileGuardContext {
  resourcesDir: string;
  pickedPaths: ReadonlySet<string>;
}

// A path with a ".." part is refused even when it was picked: the pick names the file, not a way
// out of its folder.
export function checkBrowserFilePath(path: unknown, write: boolean, ctx: FileGuardContext): string {
  if (typeof path !== 'string' || path.split(/[/\\]/).includes('..')) throw new Error(BRIDGE_ERRORS.invalidFilePath);
  if (ctx.pickedPaths.has(path)) return path;
  const dir = ctx.resourcesDir;
  if (!write && dir && (path === dir || path.startsWith(`${dir}/`) || path.startsWith(`${dir}\\`))) return path;
  throw new Error(BRIDGE_ERRORS.pickFirst);
}

// ---- the strict merge of a configuration write ----

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function conflict(): never {
  throw new Error(BRIDGE_ERRORS.configChanged);
}

// edited: what the browser wants to write; baseline: what it last saw; current: what the desktop
// holds now. The write changes exactly what the browser changed, keeps every change the desktop
// made meanwhile elsewhere, and refuses when both changed the same value.
export function mergeStrict(edited: unknown, baseline: unknown, current: unknown): unknown {
  if (same(edited, baseline)) return current;
  if (isObject(edited) && isObject(baseline) && isObject(current) && Array.isArray(edited) === Array.isArray(baseline) && Array.isArray(edited) === Array.isArray(current)) {
    const result: Record<string, unknown> | unknown[] = Array.isArray(current) ? [...current] : { ...current };
    const out = result as Record<string, unknown>;
    for (const key of new Set([...Object.keys(edited), ...Object.keys(baseline)])) {
      if (PROTOTYPE_KEYS.has(key)) throw new Error(BRIDGE_ERRORS.invalidConfigKey);
      const e = (edited as Record<string, unknown>)[key];
      const b = (baseline as Record<string, unknown>)[key];
      const c = (current as Record<string, unknown>)[key];
      // The collection plan counts as one value: any change on both sides is a conflict.
      if (key === 'dtu_round' && !same(e, b) && !same(c, b)) conflict();
      Object.defineProperty(out, key, { value: mergeStrict(e, b, c), enumerable: true, writable: true, configurable: true });
    }
    if (Array.isArray(edited) && Array.isArray(baseline) && Array.isArray(result) && edited.length !== baseline.length) {
      if ((current as unknown as unknown[]).length !== baseline.length) conflict();
      result.length = edited.length;
    }
    return result;
  }
  if (!same(current, baseline)) conflict();
  return edited;
}
