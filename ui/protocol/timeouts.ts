// Per-attempt reply time-outs: the bytes on the wire both ways at the link's baud rate, plus the
// device's processing time, a guard and the link's own delay, kept inside each profile's limits.

import { getCommandFixedReplyDataLength } from './commands';
import { FRAME_OVERHEAD, getEffectiveCommand } from './frame';
import type { BuiltFrame } from './frame';
import { isRtuCommandCode } from './commands';
import type { CommandData } from './generated/recordTypes';
import type { ProtocolParam } from './generated/recordTypes';

export interface TimeoutProfile {
  processingMs: number;
  guardMs: number;
  minMs: number;
  maxMs: number;
}

export type TimeoutProfileName = 'wake' | 'identity' | 'read' | 'write' | 'heartbeat';

export const TIMEOUT_PROFILES: Readonly<Record<TimeoutProfileName, TimeoutProfile>> = {
  wake: { processingMs: 220, guardMs: 80, minMs: 500, maxMs: 1500 },
  identity: { processingMs: 140, guardMs: 70, minMs: 300, maxMs: 1200 },
  read: { processingMs: 180, guardMs: 80, minMs: 360, maxMs: 1600 },
  write: { processingMs: 200, guardMs: 90, minMs: 420, maxMs: 1800 },
  heartbeat: { processingMs: 200, guardMs: 50, minMs: 220, maxMs: 1200 },
};

export const DEFAULT_BAUD = 115200;
const MIN_BAUD = 1200;
const BLUETOOTH_ALLOWANCE_MS = 90;
const SERIAL_ALLOWANCE_MS = 25;
const BIT_TIMES_PER_BYTE = 10;

export interface LinkTiming {
  transportKind?: string;
  currentBaudRate?: number;
  linkBaudRate?: number;
}

/** Estimated reply: the frame overhead plus, per command, its code byte and its reply data. */
export function estimateCommandReplyBytes(commands: readonly CommandData[]): number {
  let total = FRAME_OVERHEAD;
  for (const c of commands) {
    total += c.is_set ? 1 + Math.max(1, c.data.length) : 1 + getCommandFixedReplyDataLength(getEffectiveCommand(c));
  }
  return total;
}

function linkBaud(link: LinkTiming): number {
  const given = [link.currentBaudRate, link.linkBaudRate].find((b) => typeof b === 'number' && Number.isFinite(b) && b > 0);
  return Math.max(MIN_BAUD, given ?? DEFAULT_BAUD);
}

export function getCommonTimeoutMs(frame: BuiltFrame, profileName: TimeoutProfileName, link: LinkTiming): number {
  const base = TIMEOUT_PROFILES[profileName];
  const profile = { ...base };
  // A lone RTU record takes the device longer to assemble.
  const rtuSingle =
    (profileName === 'read' || profileName === 'write') &&
    frame.commands.length === 1 &&
    isRtuCommandCode(getEffectiveCommand(frame.commands[0]));
  if (rtuSingle) {
    profile.processingMs += 120;
    profile.guardMs += 30;
    profile.minMs = Math.max(profile.minMs, profileName === 'read' ? 320 : 360);
    profile.maxMs = Math.max(profile.maxMs, 1400);
  }
  const baud = linkBaud(link);
  const allowance = link.transportKind === 'bluetooth' ? BLUETOOTH_ALLOWANCE_MS : SERIAL_ALLOWANCE_MS;
  const byteMs = (BIT_TIMES_PER_BYTE * 1000) / baud;
  const sendMs = frame.buff.length * byteMs;
  const replyMs = estimateCommandReplyBytes(frame.commands) * byteMs;
  const raw = Math.ceil(sendMs + replyMs + profile.processingMs + profile.guardMs + allowance);
  return Math.min(profile.maxMs, Math.max(profile.minMs, raw));
}

const nonNegative = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** Time-out of a sensor value poll: the device powers its probe and waits before it measures. */
export function getSensorRealtimeTimeoutMs(param: Pick<ProtocolParam, 'uart'> | null | undefined): number {
  const uart = param?.uart;
  return Math.max(4000, nonNegative(uart?.power_wait_time) + nonNegative(uart?.wait_delay) + 800);
}
