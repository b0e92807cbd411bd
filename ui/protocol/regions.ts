// Region channel tables. The region byte's low four bits name the base plan, its high four bits the
// variant (AS923-1..4 are 0, 16, 32, 48; CN470 variants 2, 18, 34). Frequencies are MHz texts.

import type { FieldOption } from './options';

export { LorawanRegion, LorawanRegionMeta } from './generated/recordTypes';

/** `count` frequencies from `start` in steps of `step`, each written with one decimal. */
const series = (count: number, start: number, step: number): string[] =>
  Array.from({ length: count }, (_, i) => (start + i * step).toFixed(1));

/** RX2 and multicast channel choices per region. */
export const regionSingleChannelTable: Readonly<Record<number, readonly string[]>> = {
  0: ['923.2'],
  16: ['921.4'],
  32: ['916.6'],
  48: ['917.3'],
  1: series(8, 923.3, 0.6),
  8: series(8, 923.3, 0.6),
  2: series(48, 500.3, 0.2),
  3: series(1, 786.0, 0),
  4: ['434.665'],
  5: ['869.525'],
  6: ['921.9'],
  7: ['866.55'],
  9: ['869.1'],
};

/** Uplink channel frequencies per region; the index is the channel number. */
export const regionChannelPlanTable: Readonly<Record<number, readonly string[]>> = {
  0: ['923.2', '923.4'],
  16: ['921.4', '921.6'],
  32: ['916.6', '916.8'],
  48: ['917.3', '917.5'],
  1: series(64, 915.2, 0.2),
  2: series(96, 470.3, 0.2),
  3: ['779.5', '779.7', '779.9'],
  4: ['433.175', '433.375', '433.575'],
  5: ['868.1', '868.3', '868.5'],
  6: ['922.1', '922.3', '922.5'],
  7: ['865.0625', '865.4025', '865.985'],
  8: series(64, 902.3, 0.2),
  9: series(8, 868.9, 0.2),
};

export function regionChannelPlan(region: unknown): readonly string[] {
  return regionChannelPlanTable[Number(region)] ?? [];
}
export const getUplinkChannelFrequencies = regionChannelPlan;

/** Option i is labelled with the index, a space and the frequency in parentheses. */
export function singleChannelOptions(region: unknown): FieldOption[] {
  return (regionSingleChannelTable[Number(region)] ?? []).map((f, i) => ({ value: i, label: `${i} (${f})` }));
}
export const getRegionChannelOptions = singleChannelOptions;

/** Hz as MHz with at most four decimals and no trailing zeros; empty for anything but a positive number. */
export function formatFrequencyMHz(hz: unknown): string {
  if (typeof hz !== 'number' || !Number.isFinite(hz) || hz <= 0) return '';
  return String(Number((hz / 1_000_000).toFixed(4)));
}

interface FrequencySource {
  info?: { region?: unknown };
  extend?: { extend_freq?: unknown };
}

/** The frequency shown before a channel number: the extended list when the device has one, else the region plan. */
export function channelFrequencyLabel(config: FrequencySource | null | undefined, index: unknown): string {
  const i = typeof index === 'number' ? index : typeof index === 'string' && index.trim() ? Number(index) : Number.NaN;
  if (!Number.isFinite(i) || i < 0) return '';
  const extended = config?.extend?.extend_freq;
  if (Array.isArray(extended) && extended.length > 0) return formatFrequencyMHz(extended[i]);
  return regionChannelPlan(config?.info?.region)[i] ?? '';
}

/** The base channel list (Hz) that the extended frequencies of a device follow. */
export function extendFreqBaseList(region: unknown): number[] {
  const r = Number(region) & 0xff;
  const base = r & 0x0f;
  const variant = r >> 4;
  switch (base) {
    case 0:
      if (variant === 1) return [921400000, 921600000];
      if (variant === 2) return [916600000, 916800000];
      if (variant === 3) return [917300000, 917500000];
      return [923200000, 923400000];
    case 3:
      return [779500000, 779700000, 779900000];
    case 4:
      return [433175000, 433375000, 433575000];
    case 5:
      return [868100000, 868300000, 868500000];
    case 6:
      return [922100000, 922300000, 922500000];
    case 7:
      return [865062500, 865402500, 865985000];
    case 9:
      return [868900000, 869100000];
    default:
      return [];
  }
}
