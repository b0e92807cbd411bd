// What the gateway address page shows of a report: the address cards, sizes and bars of memory and
// storage, uptime and load, and the text of a failed call. Pure functions of the report.

import type { GatewayNetworkInterface, GatewayStorageUsage, GatewaySystemReport } from '../../../../protocol/generated/recordTypes';

export type { GatewayConsoleCredentials, GatewayNetworkInterface, GatewayStorageUsage, GatewaySystemReport } from '../../../../protocol/generated/recordTypes';

type Translate = (key: string, named?: Record<string, unknown>) => string;

const ERROR_PREFIX = 'desktop.gatewayAddress.errors.';

/** "key|detail" as the translated key, ": " and the detail; anything else as the unknown error. */
export function gatewayErrorText(error: unknown, t: Translate): string {
  const raw = error instanceof Error ? error.message : String(error ?? '');
  const [first, ...rest] = raw.split('|');
  if (!first.startsWith(ERROR_PREFIX)) return t(`${ERROR_PREFIX}unknown`);
  return rest.length ? `${t(first)}: ${rest.join('|')}` : t(first);
}

export type CardKind = 'wired' | 'wifi' | 'hotspot';
export interface AddressCard {
  kind: CardKind;
  icon: string;
  entries: { iface: string; address: string }[];
}

const HOTSPOT = /^(ra[0-9]|ap[0-9]|uap|softap)/i;

export function cardKindOf(iface: GatewayNetworkInterface): CardKind | null {
  if (iface.kind === 'wired') return 'wired';
  if (iface.kind !== 'wireless') return null;
  return HOTSPOT.test(iface.name) ? 'hotspot' : 'wifi';
}

export function addressCards(report: GatewaySystemReport | null): AddressCard[] {
  const cards: AddressCard[] = [
    { kind: 'wired', icon: 'lan', entries: [] },
    { kind: 'wifi', icon: 'wifi', entries: [] },
    { kind: 'hotspot', icon: 'wifi_tethering', entries: [] },
  ];
  for (const iface of report?.interfaces ?? []) {
    const card = cards.find((c) => c.kind === cardKindOf(iface));
    for (const address of iface.addresses) card?.entries.push({ iface: iface.name, address });
  }
  return cards;
}

/** KiB as "x.y GiB" from 1 GiB on, else "x.y MiB". */
export function formatKib(kib: number): string {
  return kib >= 1048576 ? `${(kib / 1048576).toFixed(1)} GiB` : `${(kib / 1024).toFixed(1)} MiB`;
}

export function usageRatio(used: number, total: number): number {
  return total === 0 ? 0 : Math.min(used / total, 1);
}

export function barColor(ratio: number): 'negative' | 'warning' | 'primary' {
  return ratio >= 0.9 ? 'negative' : ratio >= 0.75 ? 'warning' : 'primary';
}

export function uptimeParts(seconds: number): { days: number; hours: number; minutes: number } {
  return { days: Math.floor(seconds / 86400), hours: Math.floor((seconds % 86400) / 3600), minutes: Math.floor((seconds % 3600) / 60) };
}

/** The storage entries to show: "/overlay" goes when "/" holds the same figures. */
export function shownStorage(report: GatewaySystemReport): GatewayStorageUsage[] {
  const root = report.storage.find((s) => s.mount === '/');
  return report.storage.filter((s) => !(s.mount === '/overlay' && root && root.total_kib === s.total_kib && root.used_kib === s.used_kib));
}

export function loadText(load: number[]): string | null {
  return load.length === 3 ? load.map((v) => v.toFixed(2)).join(' / ') : null;
}
