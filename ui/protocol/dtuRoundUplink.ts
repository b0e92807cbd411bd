// The uplinks of a combined collection round (LoRaWAN FPort 33): how the device splits a round's
// data into fragments, the preview the collection panel draws from sample or test data, the
// decoder that joins fragments back into values, and the JavaScript source of that decoder for a
// network server. Pure functions of the plan, the capabilities and the device type.
//
// Fragment: [device type, count × 16 + index, failed-task bitmap high, low, item bytes...]. An item
// (one register, two bytes, or one state, one byte) never straddles two fragments; a failed task's
// items are zero placeholders.

import { bytesToHex } from './bytes';
import { isDtuDeviceType } from './deviceTypes';
import { dtuRoundFieldLayout, dtuRoundFields, dtuRoundItemWidth, dtuRoundTasks, isDtuRoundV3, totalOutputBytes, validateDtuRoundPlan } from './dtuRound';
import type { DtuRoundCapabilities, DtuRoundResult } from './generated/recordTypes';

export const DTU_UPLINK_FPORT = 33;
const HEADER_BYTES = 4;
const MAX_FRAGMENTS = 15;

type CapsLike = Partial<DtuRoundCapabilities> | null | undefined;

/** One reported item: its task (id and place in the plan), its offset in the task, its bytes in the data. */
export interface DtuUplinkItem {
  taskId: number;
  taskIndex: number;
  offset: number;
  width: number;
  position: number;
}

/** What a decoder needs of a plan: the device type, the task ids in plan order, each item's [task index, address, width]. */
export interface DtuUplinkMapping {
  deviceType: number;
  tasks: number[];
  items: Array<[number, number, number]>;
}

const isByte = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255;
const bitOf = (bitmap: number, i: number) => Math.floor(bitmap / 2 ** i) % 2 === 1;

/** The items of a plan in report order; refuses a field whose task is missing or has no Modbus read function. */
export function dtuUplinkItems(plan: unknown): DtuUplinkItem[] {
  const tasks = dtuRoundTasks(plan);
  return dtuRoundFieldLayout(plan).flatMap((field) => {
    const taskIndex = tasks.findIndex((t) => t.id === field.task_id);
    const fn = tasks[taskIndex]?.function;
    if (taskIndex < 0 || !(typeof fn === 'number' && Number.isInteger(fn) && fn >= 1 && fn <= 4)) throw new Error('Invalid task mapping');
    const width = dtuRoundItemWidth(fn);
    return Array.from({ length: field.count }, (_, i) => ({
      taskId: field.task_id,
      taskIndex,
      offset: field.register_offset + i,
      width,
      position: field.offset + i * width,
    }));
  });
}

/** The fragments the device sends for one round of `data` under a payload limit of `limit` bytes (header included). */
export function buildV3Packets(plan: unknown, caps: CapsLike, deviceType: unknown, limit: unknown, data: unknown, failedBitmap: unknown = 0): number[][] {
  if (!isDtuRoundV3(caps)) throw new Error('V3 capability required');
  const fields = dtuRoundFields(plan);
  if (fields.length === 0 || validateDtuRoundPlan(plan, caps).length > 0) throw new Error('Invalid report mapping');
  const bytes = Array.isArray(data) ? (data as unknown[]) : null;
  if (
    !isDtuDeviceType(deviceType) ||
    !(typeof limit === 'number' && Number.isInteger(limit) && limit >= 5 && limit <= 255) ||
    !bytes ||
    bytes.length !== totalOutputBytes(plan) ||
    !bytes.every(isByte) ||
    fields.some((f) => f.packet_id !== 0)
  ) {
    throw new Error('Invalid V3 packet input');
  }
  const taskCount = dtuRoundTasks(plan).length;
  if (!(typeof failedBitmap === 'number' && Number.isInteger(failedBitmap) && failedBitmap >= 0 && failedBitmap < 2 ** taskCount)) {
    throw new Error('Invalid failed task bitmap');
  }
  const room = limit - HEADER_BYTES;
  const payloads: number[][] = [];
  let current: number[] | null = null;
  for (const item of dtuUplinkItems(plan)) {
    if (item.width > room) throw new Error('MTU cannot fit a complete item');
    const failed = bitOf(failedBitmap, item.taskIndex);
    const value = failed ? new Array<number>(item.width).fill(0) : (bytes.slice(item.position, item.position + item.width) as number[]);
    if (item.width === 1 && value[0] > 1) throw new Error('Invalid state value');
    if (!current || current.length + item.width > room) payloads.push((current = []));
    current.push(...value);
  }
  if (payloads.length === 0 || payloads.length > MAX_FRAGMENTS) throw new Error('V3 fragment count exceeds 15');
  const m = payloads.length;
  return payloads.map((p, k) => [Number(deviceType) & 0xff, m * 16 + k, (failedBitmap >> 8) & 0xff, failedBitmap & 0xff, ...p]);
}

export interface DtuPreviewSegment {
  key: string;
  taskId: number;
  offset: number;
  /** Every other item is shaded. */
  alternate: boolean;
  label: string;
  failed: boolean;
  hex: string;
}

export interface DtuPreviewFragment {
  index: number;
  count: number;
  headerHex: string;
  hex: string;
  length: number;
  bytes: number[];
  segments: DtuPreviewSegment[];
}

export interface DtuUplinkPreview {
  fragments: DtuPreviewFragment[];
  bitmap: number;
  fromTest: boolean;
}

/** Sample data: a state alternates 0 and 1, register i reads i + 1. */
function simulatedData(items: readonly DtuUplinkItem[]): number[] {
  return items.flatMap((item, i) => (item.width === 1 ? [i % 2] : [((i + 1) >> 8) & 0xff, (i + 1) & 0xff]));
}

/** The fragments of the last accepted test result, or of sample data with the simulated failures. */
export function previewV3Packets(
  plan: unknown,
  caps: CapsLike,
  deviceType: unknown,
  limit: unknown,
  testResult: Pick<DtuRoundResult, 'data' | 'failed_tasks'> | null | undefined,
  simulatedBitmap = 0,
): DtuUplinkPreview {
  const items = dtuUplinkItems(plan);
  let bitmap = simulatedBitmap;
  if (testResult) {
    if (!Number.isInteger(testResult.failed_tasks)) throw new Error('Missing test failure bitmap');
    bitmap = testResult.failed_tasks;
  }
  const packets = buildV3Packets(plan, caps, deviceType, limit, testResult ? testResult.data : simulatedData(items), bitmap);
  let next = 0;
  const fragments = packets.map((bytes, index) => {
    const segments: DtuPreviewSegment[] = [];
    for (let at = HEADER_BYTES; at < bytes.length; next++) {
      const item = items[next];
      segments.push({
        key: `${index}-${next}`,
        taskId: item.taskId,
        offset: item.offset,
        alternate: next % 2 === 1,
        label: `#${item.taskId} · ${item.offset}`,
        failed: bitOf(bitmap, item.taskIndex),
        hex: bytesToHex(bytes.slice(at, at + item.width)),
      });
      at += item.width;
    }
    return { index, count: packets.length, headerHex: bytesToHex(bytes.slice(0, HEADER_BYTES)), hex: bytesToHex(bytes), length: bytes.length, bytes, segments };
  });
  return { fragments, bitmap, fromTest: !!testResult };
}

export interface DtuUplinkPacket {
  fPort: unknown;
  bytes: unknown;
}

export type DtuDecodedValues = Record<string, Record<string, number | null>>;

export type DtuDecodeResult =
  | { complete: true; data: DtuDecodedValues; failedTasks: number[] }
  | { complete: false; missing: number[]; failedTasks: number[]; data: Record<string, never> };

function packetBytes(packet: DtuUplinkPacket): number[] {
  if (packet?.fPort !== DTU_UPLINK_FPORT) throw new Error('Expected FPort 33');
  let bytes = packet.bytes;
  if (typeof bytes === 'string') {
    const hex = bytes.replace(/\s+/g, '');
    if (!/^(?:[0-9a-fA-F]{2})*$/.test(hex)) throw new Error('Invalid HEX');
    bytes = Array.from({ length: hex.length / 2 }, (_, i) => parseInt(hex.slice(2 * i, 2 * i + 2), 16));
  }
  if (!Array.isArray(bytes) || bytes.length < 5 || bytes.length > 255 || !bytes.every(isByte)) throw new Error('Invalid frame or device type');
  return bytes;
}

/** The values of one round from its fragments, in any order, identical repeats allowed. */
export function decodeV3Packets(mapping: DtuUplinkMapping, packets: readonly DtuUplinkPacket[] | null | undefined): DtuDecodeResult {
  if (!Array.isArray(packets) || packets.length === 0) throw new Error('Provide packets from one device and one collection round');
  const limit = 2 ** mapping.tasks.length;
  let total = -1;
  let bitmap = -1;
  const parts = new Map<number, number[]>();
  for (const packet of packets) {
    const bytes = packetBytes(packet);
    if (bytes[0] !== mapping.deviceType) throw new Error('Invalid frame or device type');
    const count = bytes[1] >> 4;
    const index = bytes[1] & 15;
    const bits = bytes[2] * 256 + bytes[3];
    if (count === 0 || index >= count || bits >= limit) throw new Error('Invalid header');
    if (total < 0) [total, bitmap] = [count, bits];
    else if (count !== total || bits !== bitmap) throw new Error('Conflicting packet headers');
    const payload = bytes.slice(HEADER_BYTES);
    const seen = parts.get(index);
    if (seen && seen.join(',') !== payload.join(',')) throw new Error('Conflicting duplicate packet');
    parts.set(index, payload);
  }
  const failedTasks = mapping.tasks.filter((_, i) => bitOf(bitmap, i));
  const missing = Array.from({ length: total }, (_, i) => i).filter((i) => !parts.has(i));
  if (missing.length > 0) return { complete: false, missing, failedTasks, data: {} };

  const ends = new Set<number>();
  let size = 0;
  for (const [, , width] of mapping.items) ends.add((size += width));
  const data: number[] = [];
  for (let i = 0; i < total; i++) {
    data.push(...parts.get(i)!);
    if (!ends.has(data.length)) throw new Error('Packet splits an item or exceeds mapping');
  }
  if (data.length !== size) throw new Error('Data length does not match this configuration');

  const values: DtuDecodedValues = {};
  let at = 0;
  for (const [taskIndex, address, width] of mapping.items) {
    const value = data.slice(at, (at += width));
    const failed = bitOf(bitmap, taskIndex);
    if (failed && value.some((b) => b !== 0)) throw new Error('Failed data must be zero placeholders');
    if (width === 1 && value[0] > 1) throw new Error('Invalid state value');
    const key = `#${mapping.tasks[taskIndex]}`;
    (values[key] ??= {})[String(address)] = failed ? null : width === 1 ? value[0] : value[0] * 256 + value[1];
  }
  return { complete: true, data: values, failedTasks };
}

/** The decoder mapping of a plan whose fragments can be decoded; none otherwise. */
export function dtuUplinkMapping(plan: unknown, caps: CapsLike, deviceType: unknown): DtuUplinkMapping | null {
  const fields = dtuRoundFields(plan);
  if (!isDtuRoundV3(caps) || fields.length === 0 || fields.some((f) => f.packet_id !== 0) || validateDtuRoundPlan(plan, caps).length > 0) return null;
  const tasks = dtuRoundTasks(plan);
  try {
    return {
      deviceType: Number(deviceType),
      tasks: tasks.map((t) => Number(t.id)),
      items: dtuUplinkItems(plan).map((item) => [item.taskIndex, Number(tasks[item.taskIndex].start) + item.offset, item.width]),
    };
  } catch {
    return null;
  }
}

// The decoding steps of `decodeV3Packets` in plain ES5, for network servers whose script engines
// are old; a test runs it against `decodeV3Packets` case by case.
const DECODER_BODY = `  function fail(message) { throw new Error(message); }
  function isByte(v) { return typeof v === 'number' && v % 1 === 0 && v >= 0 && v <= 255; }
  function bit(bits, i) { return Math.floor(bits / Math.pow(2, i)) % 2 === 1; }
  if (!Array.isArray(packets) || packets.length === 0) fail('Provide packets from one device and one collection round');
  var limit = Math.pow(2, mapping.tasks.length), total = -1, bitmap = -1, parts = {}, i, j;
  for (i = 0; i < packets.length; i++) {
    var packet = packets[i] || {}, bytes = packet.bytes;
    if (packet.fPort !== 33) fail('Expected FPort 33');
    if (typeof bytes === 'string') {
      var hex = bytes.replace(/\\s+/g, '');
      if (!/^(?:[0-9a-fA-F]{2})*$/.test(hex)) fail('Invalid HEX');
      bytes = [];
      for (j = 0; j < hex.length; j += 2) bytes.push(parseInt(hex.substr(j, 2), 16));
    }
    if (!Array.isArray(bytes) || bytes.length < 5 || bytes.length > 255) fail('Invalid frame or device type');
    for (j = 0; j < bytes.length; j++) if (!isByte(bytes[j])) fail('Invalid frame or device type');
    if (bytes[0] !== mapping.deviceType) fail('Invalid frame or device type');
    var count = bytes[1] >> 4, index = bytes[1] & 15, bits = bytes[2] * 256 + bytes[3];
    if (count === 0 || index >= count || bits >= limit) fail('Invalid header');
    if (total < 0) { total = count; bitmap = bits; } else if (count !== total || bits !== bitmap) fail('Conflicting packet headers');
    var payload = bytes.slice(4);
    if (parts[index] && parts[index].join(',') !== payload.join(',')) fail('Conflicting duplicate packet');
    parts[index] = payload;
  }
  var failedTasks = [], missing = [];
  for (i = 0; i < mapping.tasks.length; i++) if (bit(bitmap, i)) failedTasks.push(mapping.tasks[i]);
  for (i = 0; i < total; i++) if (!parts[i]) missing.push(i);
  if (missing.length) return { complete: false, missing: missing, failedTasks: failedTasks, data: {} };
  var ends = {}, size = 0, data = [];
  for (i = 0; i < mapping.items.length; i++) { size += mapping.items[i][2]; ends[size] = true; }
  for (i = 0; i < total; i++) {
    data = data.concat(parts[i]);
    if (!ends[data.length]) fail('Packet splits an item or exceeds mapping');
  }
  if (data.length !== size) fail('Data length does not match this configuration');
  var out = {}, at = 0;
  for (i = 0; i < mapping.items.length; i++) {
    var item = mapping.items[i], width = item[2], failed = bit(bitmap, item[0]), value = data.slice(at, at + width);
    at += width;
    for (j = 0; j < width; j++) if (failed && value[j] !== 0) fail('Failed data must be zero placeholders');
    if (width === 1 && value[0] > 1) fail('Invalid state value');
    var key = '#' + mapping.tasks[item[0]];
    out[key] = out[key] || {};
    out[key][String(item[1])] = failed ? null : width === 1 ? value[0] : value[0] * 256 + value[1];
  }
  return { complete: true, data: out, failedTasks: failedTasks };`;

export interface DtuUplinkDecoder {
  code: string;
  mapping: DtuUplinkMapping;
  decode(packets: readonly DtuUplinkPacket[]): DtuDecodeResult;
}

/** The decoder of the current plan: its source for a network server and the same decoding here. */
export function buildUplinkDecoder(plan: unknown, caps: CapsLike, deviceType: unknown): DtuUplinkDecoder {
  const mapping = dtuUplinkMapping(plan, caps, deviceType);
  if (!mapping) throw new Error('Invalid decoder mapping');
  const code = [
    '// 同一设备、同一轮分包：[{fPort:33, bytes:"HEX字符串或字节数组"}, ...]',
    '// 无轮次编号：超时丢弃残包，勿混合不同轮次；修改配置后重新生成。',
    '// 返回 data[任务ID][十进制地址]；失败值 null，未收齐返回 missing。',
    '// 03/04 按无符号16位解析；不推测浮点、正负号或倍率。',
    'function decodeUplinkPackets(packets) {',
    '  // items: [任务列表索引, 地址, 字节数]',
    `  const mapping = ${JSON.stringify(mapping)};`,
    DECODER_BODY,
    '}',
    '',
  ].join('\n');
  return { code, mapping, decode: (packets) => decodeV3Packets(mapping, packets) };
}
