// The front end's log. On the desktop every record goes into the host's log file through the
// logging service; in browser mode (no host log) it goes to the console.
import type { App } from 'vue';
import { isBrowserMode } from '@/platform/environment';
import { LogLevel, writeHostLog } from '@/platform/native';
import { formatIsoLocal } from '@/utils/time';

type LevelName = 'trace' | 'debug' | 'info' | 'warn' | 'error';

const LEVELS: Record<LevelName, LogLevel> = {
  trace: LogLevel.Trace,
  debug: LogLevel.Debug,
  info: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
};

function formatOne(value: unknown): string {
  if (value === null || typeof value !== 'object') return String(value);
  if (value instanceof Error) return `Error: ${value.message}\n${value.stack ?? ''}`;
  if (value instanceof Date) return formatIsoLocal(value);
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    try {
      return JSON.stringify({ ...value }, null, 2) ?? String(value);
    } catch {
      return '[Complex Object]';
    }
  }
}

export function format(values: readonly unknown[]): string {
  return values.map(formatOne).join(' ');
}

// One stack line as "function@file:line:column". Both the web view's form ("fn@url:1:2") and the
// form of the test runtime ("    at fn (url:1:2)") are understood.
export function parseStackFrame(line: string): string | undefined {
  const text = line.trim();
  if (!text) return undefined;
  let m = /^at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?$/.exec(text);
  if (m) return `${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`;
  m = /^(?:(.*?)@)?(.+?):(\d+):(\d+)$/.exec(text);
  if (m) return `${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`;
  return undefined;
}

// Frames above the caller: callerLocation, emit, the level method.
const CALLER_DEPTH = 3;

function callerLocation(): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  const lines = stack.split('\n').filter((l) => !/^Error\b/.test(l.trim()));
  const line = lines[CALLER_DEPTH];
  return line === undefined ? undefined : parseStackFrame(line);
}

function emit(level: LevelName, values: unknown[]): void {
  try {
    const location = callerLocation();
    const text = format(values);
    if (isBrowserMode) {
      console[level](text);
      return;
    }
    // Not awaited. A failing host log is dropped here: letting it reach the unhandled-rejection
    // handler would log it again through the same failing call.
    writeHostLog(LEVELS[level], text, location).catch(() => undefined);
  } catch {
    // logging never fails its caller
  }
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export const logger = {
  trace: (...values: unknown[]) => emit('trace', values),
  debug: (...values: unknown[]) => emit('debug', values),
  info: (...values: unknown[]) => emit('info', values),
  warn: (...values: unknown[]) => emit('warn', values),
  error: (...values: unknown[]) => emit('error', values),
  format,
  install(app: App): void {
    app.config.errorHandler = (err, _instance, info) => {
      logger.error(`Vue错误: ${errorText(err)} | ${info}`);
    };
    window.addEventListener('error', (e: ErrorEvent) => {
      logger.error(`JS错误: ${e.message} at ${e.filename}:${e.lineno}`);
    });
    window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
      logger.error(`Promise错误: ${format([e.reason])}`);
    });
    app.config.globalProperties.$log = logger;
    window.$log = logger;
  },
};

export type Logger = typeof logger;

declare module 'vue' {
  interface ComponentCustomProperties {
    $log: Logger;
  }
}
declare global {
  interface Window {
    $log?: Logger;
  }
}

export default logger;
