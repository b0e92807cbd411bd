// The products sold under each device type, recognition of a type from an advertised name, and the
// terminal layout (capability profile) of each RTU type.

import { clampInt } from './bytes';
import { DeviceType, deviceTypeValue } from './deviceTypes';

export interface DeviceModel {
  readonly code: string;
  readonly name?: string;
}

export const DeviceModelTable: Readonly<Record<number, readonly DeviceModel[]>> = {
  [DeviceType.Sht3x]: [
    { code: 'Q41', name: '温湿度传感器' },
    { code: 'Q50', name: '带显示温湿度传感器' },
    { code: 'Q61', name: '温湿度传感器' },
  ],
  [DeviceType.Soil]: [{ code: 'Q43', name: '土壤温湿度传感器' }],
  [DeviceType.Ds18b20]: [
    { code: 'Q42', name: '温度传感器' },
    { code: 'Q62', name: '温度传感器' },
  ],
  [DeviceType.Bh1750]: [{ code: 'Q45', name: '光照传感器' }],
  [DeviceType.Kyi2c]: [{ code: 'Q46', name: '压力传感器' }],
  [DeviceType.InfraredRect]: [{ code: 'Q68', name: '人体红外' }],
  [DeviceType.InfraredCircle]: [{ code: 'Q48', name: '人体红外' }],
  [DeviceType.DoorMagnet]: [{ code: 'Q49', name: '门磁' }],
  [DeviceType.Smoke]: [{ code: 'Q52', name: '烟雾报警器' }],
  [DeviceType.SwitchPanel]: [
    { code: 'Q53', name: '空调面板' },
    { code: 'Q59', name: '通断器' },
    { code: 'Q63', name: '智能插座' },
  ],
  [DeviceType.WaterLeak]: [
    { code: 'Q55', name: '绳式漏水传感器' },
    { code: 'Q58', name: '点式漏水传感器' },
  ],
  [DeviceType.Distance]: [{ code: 'Q56', name: '超声波距离传感器' }],
  [DeviceType.AirIntegrated]: [{ code: 'Q60', name: '综合传感器' }],
  [DeviceType.Q117]: [{ code: 'Q117', name: '陀螺仪' }],
  [DeviceType.SoundLightAlarm]: [{ code: 'Q65', name: '声光报警器' }],
  [DeviceType.Sos]: [{ code: 'Q57', name: '紧急呼叫器' }],
  [DeviceType.DtuM6]: [{ code: 'M6' }],
  [DeviceType.DtuM6P]: [{ code: 'M6P' }],
  [DeviceType.RtuK31]: [{ code: 'K31' }],
  [DeviceType.RtuK32]: [{ code: 'K32' }],
  [DeviceType.RtuK33]: [{ code: 'K33' }],
  [DeviceType.RtuK34]: [{ code: 'K34' }],
  [DeviceType.RtuK31Pa]: [{ code: 'K31-PA' }],
  [DeviceType.RtuK34Pa]: [{ code: 'K34-PA' }],
};

/** The models of a type; empty for a type without models or a value that is not a finite number. */
export function modelsForType(type: unknown): readonly DeviceModel[] {
  if (typeof type !== 'number' && typeof type !== 'string') return [];
  const n = deviceTypeValue(type);
  return Number.isFinite(n) ? (DeviceModelTable[n] ?? []) : [];
}

/** The model codes joined by "/". */
export function modelCodes(type: unknown): string {
  return modelsForType(type)
    .map((m) => m.code)
    .join('/');
}

/** Each model as code, a space and its name (the code alone without one), joined by " / ". */
export function modelLabels(type: unknown): string {
  return modelsForType(type)
    .map((m) => (m.name ? `${m.code} ${m.name}` : m.code))
    .join(' / ');
}

/**
 * The device type whose model code an advertised name announces ("N-<code>-..."); the longest
 * matching code wins, so N-K31-PA-... is a K31-PA rather than a K31.
 */
export function deviceTypeFromName(name: unknown): DeviceType | undefined {
  const text = String(name ?? '')
    .trim()
    .toUpperCase();
  if (!text) return undefined;
  let best: { type: number; length: number } | undefined;
  const types = Object.keys(DeviceModelTable)
    .map(Number)
    .sort((a, b) => a - b);
  for (const type of types) {
    for (const model of DeviceModelTable[type]) {
      const code = model.code.toUpperCase();
      if (text.startsWith(`N-${code}-`) && (!best || code.length > best.length)) best = { type, length: code.length };
    }
  }
  return best?.type as DeviceType | undefined;
}

// The same lookups under the names other modules know them by.
export const getDeviceModels = modelsForType;
export const deviceModelCodes = modelCodes;
export const deviceModelLabels = modelLabels;
export const findDeviceTypeByName = deviceTypeFromName;

// ---- RTU capability profiles ----

export type RtuOutputKind = 'relay' | 'power12v';

export interface RtuProfile {
  readonly analogSlots: readonly number[];
  readonly aiSlots: readonly number[];
  readonly avSlots: readonly number[];
  readonly inputSlots: readonly number[];
  readonly outputSlots: readonly number[];
  readonly outputKind: RtuOutputKind;
  readonly relayCount: number;
  readonly aiCount: number;
  readonly avCount: number;
  readonly diCount: number;
  readonly scriptCount: number;
}

function profile(analogSlots: number[], inputSlots: number[], outputSlots: number[], outputKind: RtuOutputKind): RtuProfile {
  const aiSlots = analogSlots.filter((s) => s < 2);
  const avSlots = analogSlots.filter((s) => s >= 2);
  return Object.freeze({
    analogSlots,
    aiSlots,
    avSlots,
    inputSlots,
    outputSlots,
    outputKind,
    relayCount: outputSlots.length,
    aiCount: aiSlots.length,
    avCount: avSlots.length,
    diCount: inputSlots.length,
    scriptCount: 5,
  });
}

export const RTU_FULL_PROFILE = profile([0, 1, 2, 3], [0, 1, 2, 3], [0, 1, 2, 3], 'relay');
export const RTU_K31_PROFILE = profile([0, 2], [0, 1], [0, 1], 'power12v');

function isProfile(value: unknown): value is RtuProfile {
  return typeof value === 'object' && value !== null && Array.isArray((value as RtuProfile).analogSlots);
}

/** The profile of a device type; a profile given in place of the type is that profile. */
export function getRtuProfile(type: unknown): RtuProfile {
  if (isProfile(type)) return type;
  const n = deviceTypeValue(type);
  return n === DeviceType.RtuK31 || n === DeviceType.RtuK31Pa ? RTU_K31_PROFILE : RTU_FULL_PROFILE;
}

export function rtuAnalogCounts(type: unknown): { ai: number; av: number } {
  const p = getRtuProfile(type);
  return { ai: p.aiCount, av: p.avCount };
}

/**
 * The slot number of the index-th "ai" or "av" slot, or -1. Called as (kind, index) it uses the full
 * profile; a profile object is used as given, anything else is looked up as a device type.
 */
export function rtuSlotIndex(kind: 'ai' | 'av', index: number): number;
export function rtuSlotIndex(profileOrType: unknown, kind: 'ai' | 'av', index: number): number;
export function rtuSlotIndex(...args: unknown[]): number {
  const [source, kind, index] = args.length < 3 ? [RTU_FULL_PROFILE, args[0], args[1]] : args;
  const p = getRtuProfile(source);
  const slots = kind === 'ai' ? p.aiSlots : kind === 'av' ? p.avSlots : [];
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 && index < slots.length ? slots[index] : -1;
}

/** Slots 0 and 1 measure current whatever the profile. */
export const isCurrentSlot = (slot: number): boolean => slot === 0 || slot === 1;

export interface AnalogRange {
  unit: 'uA' | 'mV';
  min: number;
  max: number;
}

export function analogRange(slot: number): AnalogRange {
  return isCurrentSlot(slot) ? { unit: 'uA', min: 4000, max: 20000 } : { unit: 'mV', min: 0, max: 10000 };
}

/** Limits kept inside the slot's range with the upper one always above the lower one. */
export function clampAnalogLimits(slot: number, upper: unknown, lower: unknown): { upper_limit: number; lower_limit: number } {
  const { min, max } = analogRange(slot);
  const upper_limit = clampInt(upper, Math.min(min + 1, max), max, max);
  const lower_limit = clampInt(lower, min, Math.max(min, upper_limit - 1), min);
  return { upper_limit, lower_limit };
}
