// The rules of a configuration page that follow from its state alone: what it may do now, what it
// shows while busy, how an edit and a fresh device configuration change its two copies (the
// working copy the user edits and the snapshot of the last read or save).

import { ScriptPort, isDtuDeviceType, isRtuDeviceType } from '../../../protocol';
import { buildOverviewCard, type OverviewCard } from '@/config/liveData';
import { getByPath, setByPath } from '@/utils/data-path';
import { mergeThreeWay, plainCopy } from '@/utils/merge-three-way';

export type ConfigCopy = Record<string, unknown>;
export type Lookup = (key: string, params?: Record<string, unknown>) => string;
export type DeviceTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

export function deviceTypeOf(config: unknown): number {
  return num(getByPath(config, 'info.dev_type'));
}

/** A device has been read: its snapshot names a device type. */
export function hasSnapshot(param: unknown): boolean {
  return deviceTypeOf(param) > 0;
}

export interface LinkFlags {
  connected: boolean;
  initializing: boolean;
  activeTask: DeviceTask;
}

/** The page can operate the device: link up, device read, nothing under way. */
export function operationReady(flags: LinkFlags & { hasSnapshot: boolean }): boolean {
  return flags.connected && flags.hasSnapshot && !flags.initializing && flags.activeTask === 'none';
}

/** Restart and factory reset need a link that no initialization holds. */
export function dangerousActionsAllowed(flags: Pick<LinkFlags, 'connected' | 'initializing'>): boolean {
  return flags.connected && !flags.initializing;
}

// ---- busy mask ----

/** A catalogue text, or the fallback where the catalogue has none (the lookup returns the key). */
export function textOr(t: Lookup, key: string, fallback: string): string {
  const text = t(key);
  return text && text !== key ? text : fallback;
}

export function progressTitle(t: Lookup, task: DeviceTask, initializing: boolean, initStage: 'wake' | 'read'): string {
  switch (task) {
    case 'wake':
      return textOr(t, 'bluetooth.waking_up', 'Waking up...');
    case 'read':
      return textOr(t, 'bluetooth.reading', textOr(t, 'common.reading', 'Reading...'));
    case 'save':
      return textOr(t, 'config.saving', 'Saving...');
    case 'reboot':
      return textOr(t, 'config.restarting', 'Restarting...');
    case 'reset':
      return textOr(t, 'config.resetting', 'Resetting...');
    default:
      return initializing && initStage === 'wake' ? textOr(t, 'bluetooth.waking_up', 'Waking up...') : textOr(t, 'common.loading', 'Loading...');
  }
}

/** The task's progress, else the read's, rounded into 0..100; none while neither is known. */
export function progressPercent(taskProgress: number | null | undefined, initProgress: number | null | undefined): number | null {
  const value = [taskProgress, initProgress].find((p) => typeof p === 'number' && Number.isFinite(p));
  return value === undefined || value === null ? null : Math.min(100, Math.max(0, Math.round(value)));
}

// ---- what the page shows of the device ----

export function deviceModelText(param: unknown, candidates: ReadonlyArray<{ port: string; deviceModel?: string }>, port: string): string {
  const own = getByPath(param, 'device_model');
  if (typeof own === 'string' && own.trim()) return own;
  return candidates.find((c) => c.port === port)?.deviceModel ?? '';
}

export type LinkTestStatus = 'idle' | 'testing' | 'success' | 'failed';

export function lorawanTestStatus(param: unknown): LinkTestStatus {
  const status = getByPath(param, 'link_test.lorawan.status');
  return status === 'testing' || status === 'success' || status === 'failed' ? status : 'idle';
}

export function signalInfo(param: unknown): { rssi: number; snr: number } | null {
  if (lorawanTestStatus(param) !== 'success') return null;
  return { rssi: num(getByPath(param, 'link_test.lorawan.rssi')), snr: num(getByPath(param, 'link_test.lorawan.snr')) };
}

export type ScriptTestStatus = LinkTestStatus | 'partial';

export function scriptTestStatus(param: unknown): ScriptTestStatus {
  const test = getByPath(param, 'link_test.script');
  if (!isRecord(test)) return 'idle';
  const items = (Array.isArray(test.items) ? test.items : []).filter(
    (i): i is Record<string, unknown> => isRecord(i) && (i.visible === true || !!i.send || !!i.recv),
  );
  const finished = (s: unknown) => s === 'success' || s === 'failed';
  if (test.status === 'testing' || items.some((i) => !finished(i.status))) return 'testing';
  if (items.length === 0) return test.status === 'success' || test.status === 'failed' ? test.status : 'idle';
  if (items.every((i) => i.status === 'success')) return 'success';
  if (items.every((i) => i.status === 'failed')) return 'failed';
  return 'partial';
}

export function supportsScriptTest(deviceType: number): boolean {
  return isDtuDeviceType(deviceType) || isRtuDeviceType(deviceType);
}

/** A script from slot 1 on that is switched on and goes to a serial port (slot 0 is the heartbeat). */
export function hasEnabledScript(edited: unknown, read: unknown): boolean {
  const own = getByPath(edited, 'script');
  const list = Array.isArray(own) && own.length > 0 ? own : getByPath(read, 'script');
  if (!Array.isArray(list)) return false;
  return list.slice(1).some((s) => isRecord(s) && s.is_open === true && s.port !== ScriptPort.LORA);
}

// ---- header summary ----

/** The device card's region and battery, with the page's lookup (which gives the key back when it has no text). */
export function regionBatterySummary(input: { region: unknown; batteryLevel: unknown; translate: Lookup }): OverviewCard {
  return buildOverviewCard({ region: input.region, batteryLevel: input.batteryLevel, translate: (key) => input.translate(key) });
}

/** The region and battery of the snapshot, else of the working copy, else region 0 at full battery. */
export function headerSummary(snapshot: unknown, edited: unknown, translate: Lookup): OverviewCard {
  const info = [snapshot, edited].map((c) => getByPath(c, 'info')).find(isRecord);
  return regionBatterySummary({ region: info ? info.region : 0, batteryLevel: info ? info.battery_level : 4, translate });
}

// ---- the two copies ----

/** A copy of the device's configuration as the page keeps it; the cast mode follows multicast when unset. */
export function adoptSnapshot(param: unknown): ConfigCopy {
  const copy = isRecord(param) ? (plainCopy(param) as ConfigCopy) : {};
  const lorawan = copy.lorawan;
  if (isRecord(lorawan) && (lorawan.cast_mode === undefined || lorawan.cast_mode === null || lorawan.cast_mode === 0)) {
    lorawan.cast_mode = getByPath(lorawan, 'multicast.enable') === true ? 1 : 0;
  }
  return copy;
}

export interface PageCopies {
  edited: ConfigCopy;
  read: ConfigCopy;
}

/**
 * The two copies after the device published `param`: none empties both; the first snapshot or one
 * of another device type replaces both; otherwise edits survive and unedited values follow the device.
 */
export function followSnapshot(copies: PageCopies, param: unknown): PageCopies {
  if (!isRecord(param)) return { edited: {}, read: {} };
  const type = deviceTypeOf(param);
  if (type <= 0 || Object.keys(copies.read).length === 0 || deviceTypeOf(copies.read) !== type) {
    return { edited: adoptSnapshot(param), read: adoptSnapshot(param) };
  }
  const merged = mergeThreeWay<ConfigCopy>(copies.edited, copies.read, adoptSnapshot(param));
  return { edited: merged.config, read: merged.configOld };
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * Stores one edit in the working copy, with the rules that tie fields together: multicast on means
 * class C and cast mode 1; a channel range never ends below its start (the other bound moves).
 */
export function applyEdit(config: ConfigCopy, path: string, value: unknown): void {
  if (path === 'lorawan.multicast.enable') {
    const on = value === true || value === 1 || value === '1';
    setByPath(config, path, on);
    setByPath(config, 'lorawan.cast_mode', on ? 1 : 0);
    if (on) setByPath(config, 'lorawan.class_mode', 1);
    return;
  }
  setByPath(config, path, value);
  if (path === 'lorawan.channel.start' || path === 'lorawan.channel.end') {
    const start = getByPath(config, 'lorawan.channel.start');
    const end = getByPath(config, 'lorawan.channel.end');
    if (finite(start) && finite(end) && end < start) {
      if (path === 'lorawan.channel.start') setByPath(config, 'lorawan.channel.end', start);
      else setByPath(config, 'lorawan.channel.start', end);
    }
  }
}

/** Merges a partial record a panel hands up into the working copy, field by field. */
export function mergeInto(config: ConfigCopy, partial: unknown): void {
  if (!isRecord(partial)) return;
  for (const [key, value] of Object.entries(partial)) config[key] = plainCopy(value);
}

// ---- device-connected indicator ----

const DEFAULT_PERIOD_MS = 20_000;

/** How long the device counts as online after its last published snapshot. */
export function deviceOnlineWindowMs(periodMs: unknown): number {
  const period = typeof periodMs === 'number' && Number.isFinite(periodMs) && periodMs > 0 ? periodMs : DEFAULT_PERIOD_MS;
  return Math.min(90_000, Math.max(5_000, period * 2 + 3_000));
}
