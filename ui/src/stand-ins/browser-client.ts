// Stand-in for the browser-mode client (the HTTP call queue to the desktop window, its bootstrap
// data and its event bus). The facade already takes its browser road through these three exports;
// the real client replaces this module and nothing else has to change.
import { ref } from 'vue';

export interface BrowserEvent<T = unknown> {
  id: number;
  event: string;
  payload: T;
}
export type BrowserEventHandler = (event: BrowserEvent) => void;

export interface BootstrapData {
  name: string;
  version: string;
  platform: string;
  configDir: string;
}

export const bootstrapData: BootstrapData | null = null;

export const desktopConnected = ref(false);

export function callQueued<T = unknown>(method: string, _args: Record<string, unknown> = {}): Promise<T> {
  return Promise.reject(new Error(`Browser mode is not available yet (${method})`));
}

const bus = new Map<string, Set<BrowserEventHandler>>();

export function subscribeEvent(name: string, handler: BrowserEventHandler): Promise<() => void> {
  let set = bus.get(name);
  if (!set) bus.set(name, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => {
    set.delete(handler);
  });
}
