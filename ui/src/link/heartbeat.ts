// How often the heartbeat runs: the period per device type and the user's setting in seconds.
const DEFAULT_FALLBACK_MS = 5000;
const MIN_SECONDS = 1;
const MAX_SECONDS = 40;

/** A heartbeat setting in whole seconds, 1 to 40; blank or unreadable gives the fallback. */
export function normalizeHeartbeatSeconds(value: unknown, fallbackMs = DEFAULT_FALLBACK_MS): number {
  const fallback = Math.round(fallbackMs / 1000);
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return fallback;
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(MAX_SECONDS, Math.max(MIN_SECONDS, Math.round(n)));
}

// Devices whose link drops quickly on silence get a faster heartbeat; the others the fallback.
const INTERVAL_BY_TYPE = new Map<number, number>([
  ...[19, 20, 21, 22, 25, 26].map((t) => [t, 1000] as [number, number]),
  ...[1, 6, 7, 8, 9, 12, 48, 52, 54, 55].map((t) => [t, 1000] as [number, number]),
  [2, 2000],
  [4, 2000],
  [5, 6000],
  [14, 5000],
  [49, 5000],
]);

export function heartbeatIntervalForDeviceType(deviceType: unknown, fallbackMs = DEFAULT_FALLBACK_MS): number {
  const type = Number(deviceType);
  return INTERVAL_BY_TYPE.get(type) ?? fallbackMs;
}
