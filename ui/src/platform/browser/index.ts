// The page's one browser-mode client. The token is the page address's fragment, read once when
// this module loads; on the desktop the client exists but is never called.
import { createBrowserClient, type BootstrapData, type BridgeSnapshot } from './client';

export type { BootstrapData, BridgeSnapshot, BrowserEvent, BrowserEventHandler, MirroredEvent } from './client';
export { EXEMPT_STORE_ACTIONS } from './client';

function readToken(): string {
  if (typeof location === 'undefined' || !location) return '';
  return (location.hash ?? '').replace(/^#/, '');
}

const client = createBrowserClient({ token: readToken(), fetch: (...args) => globalThis.fetch(...args) });

export const desktopConnected = client.desktopConnected;
export const callDirect = client.callDirect;
export const callQueued = client.callQueued;
export const subscribeEvent = client.subscribeEvent;
export const currentEventCursor = client.currentEventCursor;
export const tokenHash = client.tokenHash;

// Kept for the life of the page; the facade answers name, version and directory from it.
export let bootstrapData: BootstrapData | null = null;

export async function bootstrapDesktop(): Promise<BootstrapData> {
  const data = await client.bootstrapDesktop();
  bootstrapData = data;
  return data;
}

export function deliverEvents(snapshot: Pick<BridgeSnapshot, 'events' | 'eventCursor'>): void {
  client.deliverEvents(snapshot);
}
