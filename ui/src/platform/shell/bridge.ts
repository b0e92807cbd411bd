// The page side of the window shell: every call and event subscription goes through the object
// the shell injects into each page of the app origin before any page script runs.
export interface EventRecord<T = unknown> {
  id: number;
  event: string;
  // The event's number among all events this page ran, in order.
  seq?: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: EventRecord<T>) => void;
export type Unlisten = () => void;

export interface ShellInternals {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // A call whose result the page does not wait for; the shell writes a failure to the console.
  send(name: string, args?: Record<string, unknown>): void;
  listen(event: string, handler: EventHandler, options?: { target?: string }): Promise<Unlisten>;
  // Label of the window this page lives in.
  readonly label: string;
  // True when the shell loaded this page again after the page process of the one before died.
  readonly recovered?: boolean;
  // The engine's time scale: 1, or below it under automation when a test asked for it.
  readonly timeScale?: number;
}

declare global {
  interface Window {
    __OVTOOLS_INTERNALS__?: ShellInternals;
  }
}

function internals(): ShellInternals {
  const i = typeof window === 'undefined' ? undefined : window.__OVTOOLS_INTERNALS__;
  if (!i) throw new Error('The window shell is not available in this page');
  return i;
}

// Calls an application command (dispatched by the host) or a shell service ("plugin:<service>|<op>").
// Rejects with the plain error text of the command or service.
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(name, args) as Promise<T>;
}

// A command whose result the caller does not wait for: the shell may carry it with the page's
// next event poll. A failure is written to the console.
export function send(name: string, args: Record<string, unknown> = {}): void {
  internals().send(name, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>, options?: { target?: string }): Promise<Unlisten> {
  return internals().listen(event, handler as EventHandler, options);
}

export function currentLabel(): string {
  return internals().label;
}

// Whether this page replaces one whose process died; only such a page can find links and servers
// in the back end that no page holds.
export function pageRecovered(): boolean {
  return hasShell() && window.__OVTOOLS_INTERNALS__!.recovered === true;
}

export function timeScale(): number {
  return hasShell() ? (window.__OVTOOLS_INTERNALS__!.timeScale ?? 1) : 1;
}

export function hasShell(): boolean {
  return typeof window !== 'undefined' && !!window.__OVTOOLS_INTERNALS__;
}

export function service<T = unknown>(service: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${service}|${op}`, args);
}
