// How the home page lists Bluetooth devices: their keys and display names (with a cache that keeps
// a good advertised name when a later advertisement loses it), the ordering by how well a name fits
// the "N-<model>-<serial>" naming scheme, the own-device filter, the search, and the card's lines.
import { deviceTypeFromName } from '../../../../protocol/deviceModels';
import { DeviceType } from '../../../../protocol/deviceTypes';

export interface BluetoothListedDevice {
  id: string;
  name: string;
  address: string;
  rssi: number;
  services?: string[];
}

const FULL_NAME = /^N-[A-Za-z0-9]{2,3}-[0-9A-F]{8,16}$/i;
const NAME_INSIDE = /N-[A-Za-z0-9]{2,3}-[0-9A-F]{8,16}/i;
const OWN_PREFIX = /^N-[A-Za-z0-9][A-Za-z0-9_-]{1,}$/i;
const UNKNOWN_NAMES = new Set(['unknown', 'unknown device', 'unknowndevice']);

export function deviceKey(d: BluetoothListedDevice): string {
  return d.id || d.address || d.name || '';
}

export function isUnknownLikeName(name: unknown): boolean {
  const text = String(name ?? '').trim();
  return text === '' || UNKNOWN_NAMES.has(text.toLowerCase());
}

/** Changes whenever a device's id, address, name or RSSI does. */
export function listSignature(devices: readonly BluetoothListedDevice[]): string {
  return devices.map((d) => [d.id, d.address, d.name, d.rssi].join(':')).join('|');
}

/** Stores every good advertised name under its device id. */
export function rememberNames(cache: Map<string, string>, devices: readonly BluetoothListedDevice[]): void {
  for (const d of devices) {
    const name = String(d.name ?? '').trim();
    if (d.id && !isUnknownLikeName(name)) cache.set(d.id, name);
  }
}

export function displayName(d: BluetoothListedDevice, cache: ReadonlyMap<string, string>): string {
  const own = String(d.name ?? '').trim();
  if (!isUnknownLikeName(own)) return own;
  return cache.get(d.id) ?? '';
}

export function nameTier(name: string): number {
  if (isUnknownLikeName(name)) return 4;
  if (FULL_NAME.test(name)) return 0;
  if (NAME_INSIDE.test(name)) return 1;
  if (name.includes('[') && name.includes(']')) return 2;
  return 3;
}

/** Sorted by tier; equal tiers keep the store's order. */
export function orderDevices<T extends BluetoothListedDevice>(devices: readonly T[], cache: ReadonlyMap<string, string>): T[] {
  return devices
    .map((d, i) => ({ d, i, tier: nameTier(displayName(d, cache)) }))
    .sort((a, b) => a.tier - b.tier || a.i - b.i)
    .map((e) => e.d);
}

export function isOwnDevice(name: string): boolean {
  return FULL_NAME.test(name) || NAME_INSIDE.test(name) || OWN_PREFIX.test(name);
}

export function matchesQuery(d: BluetoothListedDevice, cache: ReadonlyMap<string, string>, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const texts = [displayName(d, cache), d.id, d.address, ...(d.services ?? [])];
  return texts.some((text) => String(text ?? '').toLowerCase().includes(q));
}

export function modelType(name: string): number | undefined {
  return name ? deviceTypeFromName(name) : undefined;
}

/** The catalogue key of the model's type, or the address (the id when the address is empty or zeros). */
export function subLine(d: BluetoothListedDevice, name: string): { key: string } | { text: string } {
  const type = modelType(name);
  if (type !== undefined && DeviceType[type]) return { key: `device.device_type.${DeviceType[type]}` };
  const bare = String(d.address ?? '').replace(/[:-]/g, '');
  if (bare !== '' && !/^0+$/.test(bare)) return { text: d.address };
  return { text: d.id || 'N/A' };
}
