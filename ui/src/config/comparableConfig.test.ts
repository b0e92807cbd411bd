import { describe, expect, it } from 'vitest';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults, ensureRtuDefaults } from '../../protocol';
import { setByPath } from '@/utils/data-path';
import { configsDiffer, pendingChangesState, type PendingChangesInput } from './comparableConfig';

function device(type: number): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  ensureRtuDefaults(p);
  return p;
}

const edited = (base: ProtocolParam, changes: Record<string, unknown>) => {
  const copy = structuredClone(base);
  for (const [path, value] of Object.entries(changes)) setByPath(copy, path, value);
  return copy;
};

const dtu = device(DeviceType.Dtu);
const k31 = device(DeviceType.RtuK31); // outputs 0 and 1, analogs 0 and 2
const sensor = device(DeviceType.Sht3x);

describe('configsDiffer', () => {
  it.each<[string, ProtocolParam, Record<string, unknown>, boolean]>([
    ['the plan revision', dtu, { 'dtu_round.revision': 7 }, false],
    ['the form-only cast mode', dtu, { 'lorawan.cast_mode': 1 }, false],
    ['the collection status the device reports', dtu, { 'dtu_round_status.round': 12, 'dtu_round_result.data': [1, 2] }, false],
    ['the capabilities the device reports', dtu, { 'dtu_round_capabilities.version': 3 }, false],
    ['a plan value', dtu, { 'dtu_round.period_s': 30 }, true],
    ['an ordinary value', sensor, { 'lorawan.adr': true }, true],
    ['an output the RTU profile lacks', k31, { 'relays[3].enabled': false }, false],
    ['an analog slot the RTU profile lacks', k31, { 'analogs[1].upper_limit': 5000 }, false],
    ['an output of the RTU profile', k31, { 'relays[1].enabled': false }, true],
    // 0 and 3 both mean "both edges" for a discrete input.
    ['RTU change flags that mean the same', k31, { 'inputs[0].change_flags': 0 }, false],
  ])('%s', (_name, base, changes, differs) => {
    expect(configsDiffer(base.info.dev_type, base, edited(base, changes))).toBe(differs);
  });

  it('counts a configuration that cannot be compared as unchanged', () => {
    const cyclic = edited(sensor, {}) as unknown as Record<string, unknown>;
    cyclic.self = cyclic;
    expect(configsDiffer(DeviceType.Sht3x, sensor, cyclic)).toBe(false);
  });
});

describe('pendingChangesState', () => {
  const ready: PendingChangesInput = { operationReady: true, connecting: false, writing: false, operationBusy: false, config: edited(sensor, { 'lorawan.adr': true }), configOld: sensor };

  it.each<[string, Partial<PendingChangesInput>, string]>([
    ['an edit while idle', {}, 'dirty'],
    ['no edit', { config: structuredClone(sensor) }, 'clean'],
    ['not operable', { operationReady: false }, 'unknown'],
    ['while connecting', { connecting: true }, 'unknown'],
    ['while writing', { writing: true }, 'unknown'],
    ['while an operation runs', { operationBusy: true }, 'unknown'],
    ['before a device type is known', { configOld: new ProtocolParam() }, 'unknown'],
  ])('%s', (_name, change, expected) => {
    expect(pendingChangesState({ ...ready, ...change })).toBe(expected);
  });
});
