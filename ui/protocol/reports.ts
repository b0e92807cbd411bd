// Reports and answers the engine routes past the codec registry: channel scan reports, lifecycle
// statistics, LoRaWAN transmit notifications, the device model text and output-control answers.

import { readI8, readU16, readU16LE, readU32 } from './bytes';
import { systemClock } from './clock';
import type { HandlerContext } from './codecs/registry';
import { live } from './params';

export type ChannelScanFrameType = 'status' | 'result' | 'round_done' | 'error';

interface ReportBase {
  raw: number[];
  frameType: ChannelScanFrameType;
}

export type ChannelScanReport =
  | (ReportBase & { frameType: 'status'; state: number; channel: number; sf: number; round: number })
  | (ReportBase & { frameType: 'result'; round: number; channel: number; sf: number; rssiAvg: number })
  | (ReportBase & {
      frameType: 'round_done';
      round: number;
      channelStart: number;
      channelEnd: number;
      sfStart: number;
      sfEnd: number;
    })
  | (ReportBase & { frameType: 'error'; error: number });

/** A channel scan report by its first byte; none for another type or a report that is too short. */
export function parseChannelScanReport(bytes: ArrayLike<number>): ChannelScanReport | null {
  const raw = Array.from(bytes);
  switch (raw[0]) {
    case 0:
      if (raw.length < 6) return null;
      return { raw, frameType: 'status', state: raw[1], channel: raw[2], sf: raw[3], round: readU16LE(raw, 4) };
    case 1:
      if (raw.length < 6) return null;
      return {
        raw,
        frameType: 'result',
        round: readU16LE(raw, 1),
        channel: raw[3],
        sf: raw[4],
        rssiAvg: readI8(raw, raw.length >= 8 ? 7 : 5),
      };
    case 2:
      if (raw.length < 7) return null;
      return {
        raw,
        frameType: 'round_done',
        round: readU16LE(raw, 1),
        channelStart: raw[3],
        channelEnd: raw[4],
        sfStart: raw[5],
        sfEnd: raw[6],
      };
    case 3:
      if (raw.length < 2) return null;
      return { raw, frameType: 'error', error: raw[1] };
    default:
      return null;
  }
}

export interface LifecycleStatistics {
  txCount: number;
  txTimeoutCount: number;
  rxCount: number;
  joinAttemptCount: number;
  joinSuccessCount: number;
  activeTimeS: number;
  lowPowerTimeS: number;
  hardwareResetCount: number;
  softwareResetCount: number;
  watchdogResetCount: number;
  factoryResetCount: number;
  clearCount: number;
  reserved: number;
}

export const LIFECYCLE_STATISTICS_LENGTH = 40;

/** The 40-byte statistics record; any other length is a channel scan report instead. */
export function decodeLifecycleStatistics(bytes: ArrayLike<number>): LifecycleStatistics | null {
  if (bytes.length !== LIFECYCLE_STATISTICS_LENGTH) return null;
  const d = bytes;
  return {
    txCount: readU32(d, 0),
    txTimeoutCount: readU32(d, 4),
    rxCount: readU32(d, 8),
    joinAttemptCount: readU32(d, 12),
    joinSuccessCount: readU32(d, 16),
    activeTimeS: readU32(d, 20),
    lowPowerTimeS: readU32(d, 24),
    hardwareResetCount: readU16(d, 28),
    softwareResetCount: readU16(d, 30),
    watchdogResetCount: readU16(d, 32),
    factoryResetCount: readU16(d, 34),
    clearCount: readU16(d, 36),
    reserved: readU16(d, 38),
  };
}

export type NextHeartbeatStatus = 'unknown' | 'disabled' | 'scheduled';

export interface LorawanTxNotify {
  port: number;
  length: number;
  ack: boolean;
  nextHeartbeatStatus: NextHeartbeatStatus;
  /** Time until the next heartbeat in ms, when the notification carries it. */
  nextHeartbeatMs: number | null;
  nextHeartbeatAt: number | null;
  receivedAt: number;
  raw: number[];
}

const HEARTBEAT_DISABLED = 0xffffffff;

export function parseLorawanTxNotify(bytes: ArrayLike<number>, receivedAt = systemClock.now()): LorawanTxNotify | null {
  const raw = Array.from(bytes);
  if (raw.length < 3) return null;
  const ms = raw.length >= 7 ? readU32(raw, 3) : null;
  const status: NextHeartbeatStatus = !ms ? 'unknown' : ms === HEARTBEAT_DISABLED ? 'disabled' : 'scheduled';
  return {
    port: raw[0],
    length: raw[1],
    ack: raw[2] !== 0,
    nextHeartbeatStatus: status,
    nextHeartbeatMs: ms,
    nextHeartbeatAt: status === 'scheduled' ? receivedAt + (ms as number) : null,
    receivedAt,
    raw,
  };
}

/** The model text of item 9: its first 8 bytes up to a zero byte, trimmed; none when empty or all zeros. */
export function decodeDeviceModel(bytes: ArrayLike<number>): string | null {
  const head = Array.from(bytes).slice(0, 8);
  const end = head.indexOf(0);
  const text = String.fromCharCode(...(end >= 0 ? head.slice(0, end) : head)).trim();
  return text && !/^0+$/.test(text) ? text : null;
}

/** Stores the model text of an item 9 reply as `device_model`; false when the reply holds none. */
export function storeDeviceModel(ctx: HandlerContext, bytes: ArrayLike<number>): boolean {
  const model = decodeDeviceModel(bytes);
  if (model === null) return false;
  ctx.update_protocol_param((p) => (live(p).device_model = model));
  return true;
}

/** An output-control answer or state read [channel, 0, state, 0] with state 0 or 1. */
export function decodeOutputControlReply(bytes: ArrayLike<number>): { channel: number; state: number } | null {
  if (bytes.length !== 4 || bytes[2] > 1) return null;
  return { channel: bytes[0], state: bytes[2] };
}
