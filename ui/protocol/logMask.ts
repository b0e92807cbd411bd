// Log forms of frames that never show LoRaWAN keys: the key bytes of AppKey, AppSKey and NwkSKey items
// and the session keys of the multicast record are written as "**", in plain frames and in Batch
// items alike. A frame that had bytes masked also hides its check byte, which would give away the
// XOR of the key.

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { FRAME_OVERHEAD, process_batch_packet } from './frame';

export const MASKED_BYTE = '**';

/** Multicast record: [channel, sf, id, addr (4), appskey (16), nwskey (16)]. */
const MULTICAST_KEYS_START = 7;
const MULTICAST_KEYS_END = 39;

const silent = { info() {}, warn() {}, error() {} };

/** Positions of secret bytes in the data of one item of `code`. */
function secretSpan(code: number, length: number): [number, number] | null {
  if (code === Command.AppKey || code === Command.AppsKey || code === Command.NwsKey) return [0, length];
  if (code === Command.MulticastCfg) {
    return length > MULTICAST_KEYS_START ? [MULTICAST_KEYS_START, Math.min(length, MULTICAST_KEYS_END)] : null;
  }
  return null;
}

/** Marks the secret bytes of a Batch payload [N, items...]; what the walk cannot account for is masked too. */
function markBatch(payload: ArrayLike<number>, secret: boolean[], offset: number): void {
  const items = process_batch_packet(payload, silent);
  let pos = 1;
  for (const item of items) {
    const span = secretSpan(item.instr, item.data.length);
    if (span) for (let i = span[0]; i < span[1]; i++) secret[offset + pos + 1 + i] = true;
    pos += 1 + item.data.length;
  }
  const end = 1 + Math.min(payload[0] ?? 0, payload.length - 1);
  // An item the walk could not read may still hold a key.
  for (let i = pos; i < end; i++) secret[offset + i] = true;
}

function render(bytes: ArrayLike<number>, secret: boolean[]): string {
  const hex = bytesToHex(bytes).split(' ');
  return hex.map((h, i) => (secret[i] ? MASKED_BYTE : h)).join(' ');
}

/** The data of one item (plain frame payload or Batch item) as log hex. */
export function maskedDataHex(code: number, data: ArrayLike<number>): string {
  if (data.length === 0) return '';
  const secret = new Array<boolean>(data.length).fill(false);
  if (code === Command.Batch) markBatch(data, secret, 0);
  else {
    const span = secretSpan(code, data.length);
    if (span) for (let i = span[0]; i < span[1]; i++) secret[i] = true;
  }
  return render(data, secret);
}

/** A whole frame as log hex. */
export function maskedFrameHex(frame: ArrayLike<number>): string {
  if (frame.length < FRAME_OVERHEAD) return bytesToHex(frame);
  const code = frame[2];
  const payloadEnd = frame.length - 3;
  const payload = Array.from(frame).slice(3, payloadEnd);
  const secret = new Array<boolean>(frame.length).fill(false);
  if (code === Command.Batch) markBatch(payload, secret, 3);
  else {
    const span = secretSpan(code, payload.length);
    if (span) for (let i = span[0]; i < span[1]; i++) secret[3 + i] = true;
  }
  if (secret.some(Boolean)) secret[payloadEnd] = true;
  return render(frame, secret);
}
