// Small shared functions of the widgets: haptic taps, signal levels, pictures of devices and sections.
import { requestHapticImpact } from '@/platform/native';

// Asks the host for an impact and does not wait; only when the request cannot even be made does
// the page vibrate instead, where it can.
export function hapticTap(style: unknown = 'light'): void {
  const kind = typeof style === 'string' ? style : 'light';
  try {
    requestHapticImpact(kind).catch(() => undefined);
  } catch {
    try {
      navigator.vibrate?.(15);
    } catch {
      // no vibration either
    }
  }
}

export type SignalLevel = 0 | 1 | 2 | 3;

export function rssiLevel(rssi: number): 1 | 2 | 3 {
  if (rssi >= -70) return 3;
  if (rssi >= -90) return 2;
  return 1;
}

export function rssiLevelColor(level: number): string {
  if (level === 3) return 'var(--rssi-strong)';
  if (level === 2) return 'var(--rssi-mid)';
  return 'var(--rssi-weak)';
}

const deviceImages = new Map<string, string>();

// Pictures exist for some types only; a path that does not load is the caller's cue to fall back.
export function deviceImagePath(deviceType: unknown): string {
  const key = String(deviceType ?? '').trim();
  let path = deviceImages.get(key);
  if (path === undefined) {
    path = key === '' || key === '0' ? '/device/device.png' : `/device/${key}.png`;
    deviceImages.set(key, path);
  }
  return path;
}

const SECTION_ICONS = new Set(['content_copy', 'timer', 'public', 'code', 'info', 'account_circle', 'group', 'settings_remote', 'vpn_key', 'extension', 'bedtime']);

export function sectionIconPath(name: string): string {
  if (!name) return '';
  return SECTION_ICONS.has(name) ? `/icons/${name}.svg` : name;
}

// None or not a number: indeterminate. Otherwise rounded and kept within 0..100.
export function normalizeProgress(progress: unknown): number | null {
  if (typeof progress !== 'number' || Number.isNaN(progress)) return null;
  return Math.min(100, Math.max(0, Math.round(progress)));
}
