// A stand-in for the object the window shell injects into its pages: records every call and
// answers from a table of handlers (a throwing handler becomes a rejection with its text).
import type { EventHandler, ShellInternals } from '@/platform/shell';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  on(name: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  uninstall(): void;
}

// `recovered`: the page stands for one the shell reloaded after its page process died.
export function installFakeShell(handlers: Record<string, Handler> = {}, label = 'main', recovered = false): FakeShell {
  const table = new Map(Object.entries(handlers));
  const subscriptions = new Map<string, Set<EventHandler>>();
  const calls: FakeShell['calls'] = [];
  let nextId = 1;
  const internals: ShellInternals = {
    label,
    recovered,
    invoke(name, args = {}) {
      calls.push({ name, args });
      const h = table.get(name);
      if (!h) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : e);
      }
    },
    send(name, args = {}) {
      calls.push({ name, args });
      try {
        table.get(name)?.(args);
      } catch (e) {
        console.error(`${name} failed`, e instanceof Error ? e.message : e);
      }
    },
    listen(event, handler) {
      let set = subscriptions.get(event);
      if (!set) subscriptions.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
      });
    },
  };
  window.__OVTOOLS_INTERNALS__ = internals;
  return {
    calls,
    on: (name, handler) => table.set(name, handler),
    emit(event, payload) {
      for (const h of subscriptions.get(event) ?? []) h({ id: nextId++, event, payload });
    },
    listeners: (event) => subscriptions.get(event)?.size ?? 0,
    uninstall() {
      delete window.__OVTOOLS_INTERNALS__;
    },
  };
}
