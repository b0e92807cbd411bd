// The live state an RTU pushes: a packet laid out by its type's capability profile. The module also
// carries the exported catalogues, which its users reach through it.

import { readU16 } from './bytes';
import { getRtuProfile } from './deviceModels';
import { isRtuDeviceType } from './deviceTypes';

export { Command, CommandMeta, ExtraCommandMeta, getCommandMeta } from './commands';
export { DeviceType, DeviceTypeMeta } from './deviceTypes';

const ANALOG_FIELDS = ['current1', 'current2', 'voltage1', 'voltage2'] as const;
const ANALOG_FLAGS = ['ai1', 'ai2', 'av1', 'av2'] as const;
const INPUT_FIELDS = ['di1', 'di2', 'di3', 'di4'] as const;
const OUTPUT_FIELDS = ['relay1', 'relay2', 'relay3', 'relay4'] as const;

/** The twelve event-flag positions, in packet order. */
export const RTU_EVENT_FLAG_KEYS: readonly string[] = [...ANALOG_FLAGS, ...INPUT_FIELDS, ...OUTPUT_FIELDS];

export type RtuStatusField = (typeof ANALOG_FIELDS)[number] | (typeof INPUT_FIELDS)[number] | (typeof OUTPUT_FIELDS)[number];

/** Packet types. */
export const RTU_PACKET_HEARTBEAT = 0;
export const RTU_PACKET_EVENT = 1;
export const RTU_PACKET_HEARTBEAT_WITH_EVENT = 3;

/** Analog flag bits; inputs and outputs use 1 for a rising and 2 for a falling edge. */
export const RTU_ANALOG_FLAG_BITS = { highAlarm: 1, lowAlarm: 2, deltaAlarm: 4, recover: 8 } as const;

export interface RtuStatusLayout {
  length: number;
  offsets: {
    devType: 0;
    packetType: 1;
    fields: Partial<Record<RtuStatusField, number>>;
    eventFlags: Partial<Record<string, number>>;
    innerVoltage: number;
  };
  visibleFieldKeys: RtuStatusField[];
  visibleEventFlagKeys: string[];
}

export function rtuStatusLayout(type: unknown): RtuStatusLayout {
  const profile = getRtuProfile(type);
  const fields: Partial<Record<RtuStatusField, number>> = {};
  const eventFlags: Partial<Record<string, number>> = {};
  const visibleFieldKeys: RtuStatusField[] = [];
  const visibleEventFlagKeys: string[] = [];
  let o = 2;
  const add = (field: RtuStatusField, flagKey: string, valueSize: number) => {
    eventFlags[flagKey] = o;
    fields[field] = o + 1;
    visibleFieldKeys.push(field);
    visibleEventFlagKeys.push(flagKey);
    o += 1 + valueSize;
  };
  for (const slot of profile.analogSlots) add(ANALOG_FIELDS[slot], ANALOG_FLAGS[slot], 2);
  for (const slot of profile.inputSlots) add(INPUT_FIELDS[slot], INPUT_FIELDS[slot], 1);
  for (const slot of profile.outputSlots) add(OUTPUT_FIELDS[slot], OUTPUT_FIELDS[slot], 1);
  return {
    length: o + 2,
    offsets: { devType: 0, packetType: 1, fields, eventFlags, innerVoltage: o },
    visibleFieldKeys,
    visibleEventFlagKeys,
  };
}

export type RtuStatusPacket = {
  devType: number;
  packetType: number;
  eventFlags: number[];
  innerVoltage: number;
} & Record<RtuStatusField, number>;

/** Decodes a packet laid out for its own first byte (the full layout when that is no RTU type). */
export function decodeRtuStatusPacket(bytes: ArrayLike<number>): RtuStatusPacket | null {
  if (bytes.length < 2) return null;
  const layout = rtuStatusLayout(isRtuDeviceType(bytes[0]) ? bytes[0] : undefined);
  if (bytes.length < layout.length) return null;
  const packet = { devType: bytes[0], packetType: bytes[1], innerVoltage: readU16(bytes, layout.offsets.innerVoltage) } as RtuStatusPacket;
  for (const key of [...ANALOG_FIELDS, ...INPUT_FIELDS, ...OUTPUT_FIELDS]) {
    const at = layout.offsets.fields[key];
    const wide = (ANALOG_FIELDS as readonly string[]).includes(key);
    packet[key] = at === undefined ? 0 : wide ? readU16(bytes, at) : bytes[at];
  }
  packet.eventFlags = RTU_EVENT_FLAG_KEYS.map((k) => {
    const at = layout.offsets.eventFlags[k];
    return at === undefined ? 0 : bytes[at];
  });
  return packet;
}
