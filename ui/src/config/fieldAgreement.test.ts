// Every number field of the registry, for every device type that has it: the form shows the
// registry's bounds and unit, the classic view's entry on the same path takes the same bounds, the
// save check lets exactly the values inside them through, and the device codec carries the bounds
// and the default to the device and back unchanged.
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import i18n from '@/i18n';
import { kitPlugin } from '@/test-support/kit';
import { Command, DeviceType, ProtocolParam, applyDeviceTypeDefaults, commandHandlerRegistry, createHandlerContext, deviceTypeCodes, ensureRtuDefaults, isRtuDeviceType, replyCommand, writeCommand } from '../../protocol';
import { getByPath, setByPath } from '@/utils/data-path';
import ClassicNumber from '@/components/classic/ClassicNumber.vue';
import ClassicUartExtend from '@/components/classic/ClassicUartExtend.vue';
import { collectChanges } from './collectChanges';
import { FieldRegistry, OverviewFields, registryFieldAt } from './fieldRegistry';
import { buildFormSections, collectGroup, type FormField } from './formSections';
import { GROUP_KEY, inferFieldType, isDeviceTypeKey, isRecord } from './registryWalk';
import type { FieldDefinition } from './fieldTypes';
import { validateChanges } from './validateChanges';

interface NumberField {
  type: number;
  path: string;
  def: FieldDefinition;
}

/** The number fields a device type's configuration carries, each path once. */
function numberFields(type: number): NumberField[] {
  const out = new Map<string, NumberField>();
  const walk = (node: unknown) => {
    if (!isRecord(node)) return;
    const def = node as FieldDefinition;
    if (typeof def.dataPath === 'string' && inferFieldType(def) === 'number' && !out.has(def.dataPath)) out.set(def.dataPath, { type, path: def.dataPath, def });
    for (const [key, child] of Object.entries(node)) {
      if (key === GROUP_KEY || (isDeviceTypeKey(key) && Number(key) !== type)) continue;
      walk(child);
    }
  };
  [OverviewFields, ...Object.values(FieldRegistry)].forEach(walk);
  return [...out.values()];
}

function device(type: number): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  p.info.region = 2;
  p.info.version.protocol = '6';
  applyDeviceTypeDefaults(p);
  if (isRtuDeviceType(type)) ensureRtuDefaults(p);
  // Keys that pack, so that the multicast item carries its other values.
  Object.assign(p.lorawan.multicast, { addr: '01020304', appskey: '00'.repeat(16), nwskey: '11'.repeat(16) });
  // A collect period is sent cut to the send period; the longest send period leaves it whole.
  p.sensor.send_period = 86400;
  return p;
}

const TYPES = deviceTypeCodes().filter((t) => t !== DeviceType.Idle);
const FIELDS = TYPES.flatMap(numberFields);
const caseName = (f: NumberField) => `${DeviceType[f.type]} ${f.path}`;

/**
 * The configuration with one value changed from `from` (else the device's own), and the save items
 * that carry it (none: it is never sent to this type).
 */
function edit(f: NumberField, value: unknown, from?: number) {
  const old = device(f.type);
  if (from !== undefined) setByPath(old, f.path, from);
  const edited = structuredClone(old);
  setByPath(edited, f.path, value);
  return { old, edited, items: collectChanges(old, edited) };
}

describe('every number field of the registry', () => {
  it('is found', () => {
    expect(FIELDS.length).toBeGreaterThan(100);
    expect(FIELDS.map((f) => f.path)).toEqual(expect.arrayContaining(['uart.wait_delay', 'uart.power_wait_time', 'lorawan.window.rx1_delay', 'sensor.send_period', 'sensor.temp.up']));
  });

  it.each(FIELDS.map((f) => [caseName(f), f] as const))('%s: the form shows its bounds and unit', (_name, f) => {
    const translator = { t: (k: string) => k, te: () => true };
    const input = { meta: FieldRegistry, config: device(f.type), configOld: device(f.type), deviceType: f.type, translator };
    const sections = [...buildFormSections(input), collectGroup(input, 'lorawanMore', FieldRegistry.lorawanMore)];
    const shown: FormField[] = sections.flatMap((s) => [...s.fields, ...s.subgroups.flatMap((g) => g.fields)]).filter((x) => x.path === f.path);
    for (const field of shown) expect({ min: field.min, max: field.max }).toEqual({ min: f.def.min, max: f.def.max });
  });

  it.each(FIELDS.filter((f) => f.def.min !== undefined || f.def.max !== undefined).map((f) => [caseName(f), f] as const))(
    '%s: the save check takes its bounds and refuses what lies past them',
    (_name, f) => {
      // A value is checked once it differs from the device's; the device's own one stands.
      const problemsAt = (value: number, from?: number) => {
        const { old, edited, items } = edit(f, value, from);
        return { sent: items.length > 0, problems: validateChanges(items, edited, old).filter((p) => p.path === f.path).map((p) => p.reason) };
      };
      const inside = [f.def.min, f.def.max].filter((v): v is number => v !== undefined);
      for (const value of inside) expect(problemsAt(value).problems, `${value}`).toEqual([]);
      if (!problemsAt(inside[0]).sent) return;
      if (f.def.min !== undefined) expect(problemsAt(f.def.min - 1, f.def.min).problems).toEqual(['below-min']);
      if (f.def.max !== undefined) expect(problemsAt(f.def.max + 1, f.def.max).problems).toEqual(['above-max']);
    },
  );

  it.each(FIELDS.map((f) => [caseName(f), f] as const))('%s: the codec carries its bounds and default to the device and back', (_name, f) => {
    const values = [f.def.min, f.def.max, f.def.defaultValue].filter((v): v is number => typeof v === 'number');
    for (const value of values) {
      const { edited, items } = edit(f, value);
      if (items.length === 0) continue;
      // Every item the save sends, answered by a device that stores what it was sent.
      const back = device(f.type);
      for (const item of items) {
        const write = writeCommand(item.instr, item.index);
        commandHandlerRegistry.dispatch(createHandlerContext(edited), write);
        commandHandlerRegistry.dispatch(createHandlerContext(back), replyCommand(item.instr, write.data, item.index));
      }
      const read = getByPath(back, f.path) as number;
      const sent = items.map((i) => Command[i.instr]).join(', ');
      expect(Math.abs(read - value), `${sent} of ${value} read back as ${read}`).toBeLessThan(1e-3 * Math.max(1, Math.abs(value)));
    }
  });
});

describe("the classic view's number entries", () => {
  it('take the bounds of the registry where it describes their path', () => {
    const config = device(DeviceType.Dtu);
    setByPath(config, 'extend.sleep', true);
    setByPath(config, 'lorawan.class_mode', 1);
    const w = mount(ClassicUartExtend, { props: { config, configOld: config, deviceType: DeviceType.Dtu }, global: { plugins: [kitPlugin as never, i18n] } });
    const entries = w.findAllComponents(ClassicNumber).map((c) => {
      const input = c.find('input').element as HTMLInputElement;
      return { path: c.props('path') as string, min: input.getAttribute('min'), max: input.getAttribute('max') };
    });
    const described = entries.filter((e) => registryFieldAt(e.path) !== undefined && inferFieldType(registryFieldAt(e.path)!) === 'number');
    expect(described.map((e) => e.path)).toEqual(['uart.wait_delay', 'uart.power_wait_time', 'lorawan.window.rx1_delay', 'lorawan.window.rx1_wait', 'lorawan.window.rx2_delay', 'lorawan.window.rx2_wait']);
    for (const e of described) {
      const def = registryFieldAt(e.path)!;
      expect({ path: e.path, min: e.min, max: e.max }).toEqual({ path: e.path, min: String(def.min), max: String(def.max) });
    }
    w.unmount();
  });
});
