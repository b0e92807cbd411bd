// The rows of the RTU status packet preview: each field of the last packet with its bytes and its
// value in words, laid out by the packet's own device type.

import {
  decodeRtuStatusPacket,
  getRtuProfile,
  isRtuDeviceType,
  RTU_ANALOG_FLAG_BITS,
  RTU_EVENT_FLAG_KEYS,
  rtuStatusLayout,
  type RtuStatusField,
} from '../../../protocol';

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface PacketRow {
  key: string;
  label: string;
  size: number;
  hex: string;
  value: string;
}

export interface PacketPreview {
  rows: PacketRow[];
  totalBytes: number;
  hex: string;
}

const RTU_MODEL_NAMES: Readonly<Record<number, string>> = { 19: 'RTU K31', 20: 'RTU K32', 21: 'RTU K33', 22: 'RTU K34', 25: 'RTU K31 PA', 26: 'RTU K34 PA' };

export const rtuModelName = (type: number): string => RTU_MODEL_NAMES[type] ?? 'RTU';

const hexOf = (bytes: ArrayLike<number>, from: number, size: number) =>
  Array.from({ length: size }, (_, i) => (bytes[from + i] ?? 0).toString(16).toUpperCase().padStart(2, '0')).join(' ');

const ANALOG_KEYS: readonly RtuStatusField[] = ['current1', 'current2', 'voltage1', 'voltage2'];

/** The words for an event flag byte of a source: analog bits, or an edge of an input or an output. */
function flagText(t: Translate, source: 'analog' | 'input' | 'output', flags: number, power12v: boolean): string {
  const parts: string[] = [];
  if (source === 'analog') {
    if (flags & RTU_ANALOG_FLAG_BITS.highAlarm) parts.push(t('desktop.rtu.packet.flag_values.analog_positive'));
    if (flags & RTU_ANALOG_FLAG_BITS.lowAlarm) parts.push(t('desktop.rtu.packet.flag_values.analog_negative'));
    if (flags & RTU_ANALOG_FLAG_BITS.deltaAlarm) parts.push(t('desktop.rtu.packet.flag_bits.delta'));
    if (flags & RTU_ANALOG_FLAG_BITS.recover) parts.push(t('desktop.rtu.packet.flag_bits.recover'));
  } else if (source === 'input') {
    if (flags & 1) parts.push(t('desktop.rtu.packet.flag_values.input_positive'));
    if (flags & 2) parts.push(t('desktop.rtu.packet.flag_values.input_negative'));
  } else {
    if (flags & 1) parts.push(t(power12v ? 'desktop.rtu.packet.flag_values.output_positive' : 'desktop.rtu.packet.flag_values.relay_positive'));
    if (flags & 2) parts.push(t(power12v ? 'desktop.rtu.packet.flag_values.output_negative' : 'desktop.rtu.packet.flag_values.relay_negative'));
  }
  return parts.length ? parts.join(' + ') : t('desktop.rtu.packet.none');
}

function packetTypeText(t: Translate, type: number): string {
  if (type === 0) return t('desktop.rtu.packet.packet_types.heartbeat');
  if (type === 1) return t('desktop.rtu.packet.packet_types.event');
  if (type === 3) return t('desktop.rtu.packet.packet_types.heartbeat_event');
  return t('desktop.rtu.packet.packet_types.unknown', { code: `0x${type.toString(16).toUpperCase().padStart(2, '0')}` });
}

/** The preview of a buffer, or none when it holds no whole packet of an RTU type. */
export function buildPacketPreview(buffer: ArrayLike<number> | null | undefined, t: Translate): PacketPreview | null {
  if (!buffer || buffer.length < 2) return null;
  const packet = decodeRtuStatusPacket(buffer);
  if (!packet || !isRtuDeviceType(packet.devType)) return null;
  const layout = rtuStatusLayout(packet.devType);
  if (buffer.length < layout.length) return null;
  const power12v = getRtuProfile(packet.devType).outputKind === 'power12v';
  const rows: PacketRow[] = [];
  const add = (key: string, label: string, at: number, size: number, value: string) => rows.push({ key, label, size, hex: hexOf(buffer, at, size), value });

  add('devType', t('desktop.rtu.packet.fields.devType'), 0, 1, rtuModelName(packet.devType));
  add('packetType', t('desktop.rtu.packet.fields.packetType'), 1, 1, packetTypeText(t, packet.packetType));
  layout.visibleFieldKeys.forEach((field, i) => {
    const flagKey = layout.visibleEventFlagKeys[i];
    const flags = packet.eventFlags[RTU_EVENT_FLAG_KEYS.indexOf(flagKey)];
    const valueAt = layout.offsets.fields[field]!;
    const raw = packet[field];
    const analog = ANALOG_KEYS.includes(field);
    const output = field.startsWith('relay');
    const n = Number(field.slice(-1));
    const label = output && power12v ? t('rtu_config.output12v.channel', { id: n }) : t(`desktop.rtu.packet.fields.${field}`);
    const eventLabel = output && power12v ? t('rtu_config.output12v.event', { id: n }) : t(`desktop.rtu.packet.fields.${field}Event`);
    add(`${field}Event`, eventLabel, layout.offsets.eventFlags[flagKey]!, 1, flagText(t, analog ? 'analog' : output ? 'output' : 'input', flags, power12v));
    let value: string;
    if (analog) value = field.startsWith('current') ? `${(raw / 1000).toFixed(3)} mA` : `${(raw / 1000).toFixed(3)} V`;
    else if (output && power12v) value = t(raw ? 'desktop.rtu.packet.binary.output_12v' : 'desktop.rtu.packet.binary.output_0v');
    else value = t(raw ? 'desktop.rtu.packet.binary.closed' : 'desktop.rtu.packet.binary.open');
    add(field, label, valueAt, analog ? 2 : 1, value);
  });
  add('innerVoltage', t('desktop.rtu.packet.fields.innerVoltage'), layout.offsets.innerVoltage, 2, `${(packet.innerVoltage / 100).toFixed(2)} V`);
  return { rows, totalBytes: rows.reduce((sum, r) => sum + r.size, 0), hex: hexOf(buffer, 0, layout.length) };
}
