// The device lifecycle counters behind the engineering dialog of the title-bar menu.
import type { LifecycleStatistics } from '@/stores/serialStore';

export type { LifecycleStatistics };

export const LIFECYCLE_FIELDS = [
  'txCount',
  'txTimeoutCount',
  'rxCount',
  'joinAttemptCount',
  'joinSuccessCount',
  'activeTimeS',
  'lowPowerTimeS',
  'hardwareResetCount',
  'softwareResetCount',
  'watchdogResetCount',
  'factoryResetCount',
  'clearCount',
] as const satisfies ReadonlyArray<keyof LifecycleStatistics>;

const DURATION_FIELDS = new Set<string>(['activeTimeS', 'lowPowerTimeS']);

// 90061 -> "90061s (1d 1h 1m 1s)"
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${seconds}s (${days}d ${hours}h ${minutes}m ${s % 60}s)`;
}

export function formatLifecycleValue(field: string, value: unknown): string {
  if (DURATION_FIELDS.has(field) && typeof value === 'number' && Number.isFinite(value)) return formatDuration(value);
  return String(value);
}

// The engineering password is a guard in the interface only, against opening a dangerous feature
// by accident: it ships inside the page's script, so anyone can read it. It is a build setting
// (VITE_ENGINEERING_PASSWORD) so that a build can choose its own; nothing secret depends on it.
export const ENGINEERING_PASSWORD: string = import.meta.env.VITE_ENGINEERING_PASSWORD || 'Kqv807392';

export interface StatisticsLink {
  connected: boolean;
  lifecycleStatistics(clear: boolean): Promise<LifecycleStatistics | null>;
}

export interface StatisticsOutcome {
  kind: 'not-connected' | 'succeeded' | 'failed';
  record?: LifecycleStatistics;
  error?: unknown;
}

// The serial link wins when both are connected.
export async function runLifecycleOperation(serial: StatisticsLink, bluetooth: StatisticsLink, clear: boolean): Promise<StatisticsOutcome> {
  const link = serial.connected ? serial : bluetooth.connected ? bluetooth : null;
  if (!link) return { kind: 'not-connected' };
  try {
    const record = await link.lifecycleStatistics(clear);
    if (!record) throw new Error('invalid lifecycle statistics response');
    return { kind: 'succeeded', record };
  } catch (error) {
    return { kind: 'failed', error };
  }
}

// Seven clicks, each less than the window after the previous one, unlock; a pause resets the count.
export function createUnlockGesture(onUnlock: () => void, clicks = 7, windowMs = 5000) {
  let count = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    click() {
      count++;
      clearTimeout(timer);
      timer = setTimeout(() => (count = 0), windowMs);
      if (count >= clicks) {
        count = 0;
        clearTimeout(timer);
        onUnlock();
      }
    },
    dispose() {
      clearTimeout(timer);
      count = 0;
    },
    get count() {
      return count;
    },
  };
}
