// The registry that makes link adaptors by key; each store asks it for a fresh adaptor of its kind.
import type { LinkTransport } from './linkTransport';

export type TransportFactory = () => LinkTransport;

const factories = new Map<string, TransportFactory>();

/** Replaces any factory of that key. */
export function registerTransport(key: string, factory: TransportFactory): void {
  factories.set(key, factory);
}

export function hasTransport(key: string): boolean {
  return factories.has(key);
}

export function createTransport(key: string): LinkTransport {
  const factory = factories.get(key);
  if (!factory) throw new Error(`Transport not registered: ${key}`);
  return factory();
}
