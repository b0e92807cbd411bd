// The rules of the band scan dialog that follow from its inputs alone: the channels and spreading
// factors a region offers, the selection and what a start sends, the header's round and average,
// and the map: which cells it spans and how each cell's bar is drawn.

import { channelFrequencyLabel, formatFrequencyMHz, getSfOptions, getUplinkChannelFrequencies } from '../../../protocol';

export interface ChannelScanSelection {
  channelStart: number;
  channelEnd: number;
  sfStart: number;
  sfEnd: number;
}

export interface ScanCell {
  channel: number;
  sf: number;
  rssiAvg: number;
  round?: number;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const at = (v: unknown, ...path: string[]): unknown => path.reduce<unknown>((node, k) => (isRecord(node) ? node[k] : undefined), v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const DEFAULT_SFS = [7, 8, 9, 10, 11, 12];

/** The channels as MHz texts: the device's extended list when it has one (unusable entries left out), else its region's plan. */
export function scanFrequencies(config: unknown): string[] {
  const extended = at(config, 'extend', 'extend_freq');
  if (Array.isArray(extended) && extended.length > 0) return extended.map(formatFrequencyMHz).filter((f) => f !== '');
  return [...getUplinkChannelFrequencies(at(config, 'info', 'region'))];
}

export const lastChannelOf = (frequencies: readonly string[]): number => Math.max(0, frequencies.length - 1);

/** The region's spreading factors from 5 to 12, ascending; 7 to 12 when it names none. */
export function scanSfList(region: unknown): number[] {
  const values = getSfOptions(region)
    .map((o) => Number(o.value))
    .filter((v) => Number.isInteger(v) && v >= 5 && v <= 12);
  const sorted = [...new Set(values)].sort((a, b) => a - b);
  return sorted.length > 0 ? sorted : [...DEFAULT_SFS];
}

export const INITIAL_SELECTION: ChannelScanSelection = { channelStart: 0, channelEnd: 95, sfStart: 7, sfEnd: 12 };

/** The whole of a region: every channel and spreading factor. */
export const fullSelection = (lastChannel: number, sfs: readonly number[]): ChannelScanSelection => ({
  channelStart: 0,
  channelEnd: lastChannel,
  sfStart: sfs[0],
  sfEnd: sfs[sfs.length - 1],
});

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const bounded = (v: unknown, lo: number, hi: number) => (finite(Number(v)) && v !== '' && v !== null ? clamp(Math.round(Number(v)), lo, hi) : lo);

/** A new channel count keeps both channels inside it and the start not above the end. */
export function clampToChannels(selection: ChannelScanSelection, lastChannel: number): ChannelScanSelection {
  const channelEnd = bounded(selection.channelEnd, 0, lastChannel);
  const channelStart = Math.min(bounded(selection.channelStart, 0, lastChannel), channelEnd);
  return { ...selection, channelStart, channelEnd };
}

/** What a start sends: each value rounded into its range, each pair in order. */
export function startRange(selection: ChannelScanSelection, lastChannel: number, sfs: readonly number[]): ChannelScanSelection {
  const lo = sfs[0];
  const hi = sfs[sfs.length - 1];
  const a = bounded(selection.channelStart, 0, lastChannel);
  const b = bounded(selection.channelEnd, 0, lastChannel);
  const c = bounded(selection.sfStart, lo, hi);
  const d = bounded(selection.sfEnd, lo, hi);
  return { channelStart: Math.min(a, b), channelEnd: Math.max(a, b), sfStart: Math.min(c, d), sfEnd: Math.max(c, d) };
}

// ---- header ----

export interface ScanPosition {
  round: number;
  channel: number | null;
  sf: number | null;
}

/** Where the scan is: the round of the last result, else of the status, else of the round report; its channel and SF when known. */
export function scanPosition(results: unknown, status: unknown, roundInfo: unknown): ScanPosition {
  const last = Array.isArray(results) && results.length > 0 ? results[results.length - 1] : undefined;
  const round = [at(last, 'round'), at(status, 'round'), at(roundInfo, 'round')].find(finite) ?? 0;
  const source = finite(at(last, 'channel')) ? last : status;
  const channel = at(source, 'channel');
  const sf = at(source, 'sf');
  return { round, channel: finite(channel) ? channel : null, sf: finite(sf) ? sf : null };
}

export function averageRssi(cells: ReadonlyArray<ScanCell | undefined>): number | null {
  const values = cells.filter((c): c is ScanCell => !!c && finite(c.rssiAvg)).map((c) => c.rssiAvg);
  return values.length > 0 ? Math.round(values.reduce((a, b) => a + b, 0) / values.length) : null;
}

// ---- map ----

const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);

/** The map spans the selection and every cell that has a result, so a result outside the selection still shows. */
export function mapAxes(selection: ChannelScanSelection, latest: unknown): { channels: number[]; sfs: number[] } {
  const cells = isRecord(latest) ? Object.values(latest).filter(isRecord) : [];
  const channels = cells.map((c) => c.channel).filter(finite);
  const sfs = cells.map((c) => c.sf).filter(finite);
  const lo = (own: number, seen: number[]) => Math.min(own, ...seen);
  const hi = (own: number, seen: number[]) => Math.max(own, ...seen);
  const { channelStart, channelEnd, sfStart, sfEnd } = selection;
  return {
    channels: range(lo(Math.min(channelStart, channelEnd), channels), hi(Math.max(channelStart, channelEnd), channels)),
    sfs: range(lo(Math.min(sfStart, sfEnd), sfs), hi(Math.max(sfStart, sfEnd), sfs)),
  };
}

export const cellKey = (channel: number, sf: number): string => `${channel}-${sf}`;

export function cellOf(map: unknown, channel: number, sf: number): ScanCell | undefined {
  const cell = isRecord(map) ? map[cellKey(channel, sf)] : undefined;
  return isRecord(cell) && finite(cell.rssiAvg) ? (cell as unknown as ScanCell) : undefined;
}

export interface CellLook {
  height: number;
  color: string;
  empty: boolean;
}

/** -125 dBm and below is an idle channel, -85 dBm and above a busy one. */
const RSSI_FLOOR_DBM = -125;
const RSSI_SPAN_DB = 40;
export const EMPTY_CELL_COLOR = '#14b8a6';

export function cellLook(rssiAvg: number | undefined): CellLook {
  if (!finite(rssiAvg)) return { height: 3, color: EMPTY_CELL_COLOR, empty: true };
  const fill = clamp((rssiAvg - RSSI_FLOOR_DBM) / RSSI_SPAN_DB, 0, 1);
  const color = fill >= 0.84 ? '#dc2626' : fill >= 0.56 ? '#ea580c' : fill >= 0.28 ? '#d97706' : fill > 0.02 ? '#059669' : EMPTY_CELL_COLOR;
  return { height: Math.max(3, Math.round(5 + fill * 44)), color, empty: false };
}

/** The frequency under a channel's number. */
export function channelFrequency(config: unknown, frequencies: readonly string[], channel: number): string {
  return channelFrequencyLabel(config as never, channel) || frequencies[channel] || '';
}

export const LEGEND_KEYS = ['idle', 'low', 'mid', 'high', 'full'] as const;
export const LEGEND_COLORS: Readonly<Record<(typeof LEGEND_KEYS)[number], string>> = {
  idle: EMPTY_CELL_COLOR,
  low: '#059669',
  mid: '#d97706',
  high: '#ea580c',
  full: '#dc2626',
};
/** Placeholder cells per row before the map is built. */
export const PLACEHOLDER_COLUMNS = 32;
