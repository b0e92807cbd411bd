// The device's side of a firmware upgrade: it takes the meta frame, reads the unframed data
// packets that follow, opens each block with the transfer key (the forward AES-128 cipher undoes
// what the program's inverse cipher did), rebuilds the image, checks its CRC and answers as its
// `answers` say. Everything received is recorded so that a test can check it frame by frame.

import { createCipheriv } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { zlibCrc32 } from './otaCrc';
import { encodeFrame } from './wire';

export type OtaTarget = 'app' | 'bootloader';

const OTA = 0x90;
const OTA_STATE = 0x91;
const OTA_PROGRESS = 0x92;
const REPLY = 0x01;
const SECTOR = 2048;
const BLOCK = 128;

export const Status = { None: 0, CrcError: 1, XorError: 4, WaitingFlash: 33, Success: 34, LatestVersion: 36 } as const;

/** The test value of the fixed part of the transfer key; the test build of the program has the same. */
export const TEST_OTA_KEY_PREFIX: string = readFileSync(fileURLToPath(new URL('../../fixtures/ota/test-key-prefix', import.meta.url)), 'utf8').trim();

export interface OtaAnswers {
  /** How the meta frame is answered: a plain reply (code 0), an echo (indexed or not), a refusal code, or nothing. */
  meta: 'reply' | 'echo' | 'echo_indexed' | { refuse: number } | 'silent';
  /** The target the echo names, when it should differ from the one sent. */
  echoTarget?: OtaTarget;
  /** Images the device runs: a meta frame of the same length and CRC is answered LatestVersion. */
  installed: Partial<Record<OtaTarget, { len: number; crc: number }>>;
  /** Statuses for successive sends of a packet, by its number from 1 (after them: the normal answer). */
  packetFaults: Map<number, number[]>;
  /** Packets (by number from 1) whose first send is not answered. */
  lostAnswers: Set<number>;
  /** The answer to the last packet of a good image, per target. */
  finalStatus: Record<OtaTarget, number>;
  /** After the restart that follows WaitingFlash: progress reports, then Success; or nothing. */
  flash: 'success' | 'silent';
  flashDelayMs: number;
}

export const defaultOtaAnswers = (): OtaAnswers => ({
  meta: 'reply',
  installed: {},
  packetFaults: new Map(),
  lostAnswers: new Set(),
  finalStatus: { app: Status.WaitingFlash, bootloader: Status.Success },
  flash: 'success',
  flashDelayMs: 300,
});

export interface OtaMetaRecord {
  payload: number[];
  clear: boolean;
  len: number;
  crc: number;
  key: number;
  target: OtaTarget;
}

export interface OtaPacketRecord {
  /** Everything received for the packet, its mark, header and check byte included. */
  bytes: number[];
  header: number;
  sector: number;
  packet: number;
  flag: number;
  status: number;
}

interface Transfer {
  meta: OtaMetaRecord;
  key: Buffer;
  /** Bytes of the image the packets carry: the image and its CRC word. */
  length: number;
  image: Uint8Array;
  received: Set<number>;
  sends: Map<number, number>;
}

export class OtaResponder {
  readonly answers: OtaAnswers = defaultOtaAnswers();
  readonly metas: OtaMetaRecord[] = [];
  readonly packets: OtaPacketRecord[] = [];
  /** Each image the device took whole, in order. */
  readonly images: Array<{ target: OtaTarget; bytes: Uint8Array }> = [];
  /** What arrived, in order: "meta:<target>", "packet", "restart", "wake". */
  readonly events: string[] = [];
  private transfer: Transfer | null = null;
  private partial: number[] | null = null;
  private flashPending = false;

  constructor(private readonly keyPrefix: string = TEST_OTA_KEY_PREFIX) {}

  /** Takes the data packets from the front of `chunk`; the rest are frames for the device. */
  takePackets(chunk: ArrayLike<number>, send: (frames: number[][]) => void): number[] {
    let bytes = Array.from(chunk);
    while (bytes.length > 0 && this.transfer && (this.partial || bytes[0] === 0xd8)) {
      const packet = this.partial ?? [];
      // The header says which block the packet carries, and so how long it is.
      const want = packet.length >= 3 || bytes.length + packet.length >= 3 ? this.packetLength([...packet, ...bytes].slice(0, 3)) : 3;
      const taken = bytes.slice(0, want - packet.length);
      bytes = bytes.slice(taken.length);
      packet.push(...taken);
      if (packet.length < want) {
        this.partial = packet;
        break;
      }
      this.partial = null;
      const answer = this.onPacket(packet);
      if (answer) send([answer]);
    }
    return bytes;
  }

  /** The answer frames of a meta frame. */
  onMeta(payload: number[]): number[][] {
    const view = Buffer.from(payload);
    const meta: OtaMetaRecord = {
      payload: [...payload],
      clear: payload[0] !== 0,
      len: view.readUInt32BE(1),
      crc: view.readUInt32BE(5),
      key: view.readUInt32BE(9),
      target: payload[13] === 1 ? 'bootloader' : 'app',
    };
    this.metas.push(meta);
    this.events.push(`meta:${meta.target}`);
    const a = this.answers;
    if (a.meta === 'silent') return [];
    if (typeof a.meta === 'object') return [encodeFrame(REPLY, [OTA, a.meta.refuse])];
    const installed = a.installed[meta.target];
    if (installed && installed.len === meta.len && installed.crc === meta.crc) return [encodeFrame(OTA_STATE, [Status.LatestVersion])];
    const key = Buffer.concat([Buffer.from(this.keyPrefix, 'hex'), Buffer.alloc(4)]);
    key.writeUInt32LE(meta.key, 12);
    this.transfer = { meta, key, length: meta.len + 4, image: new Uint8Array(meta.len + 4), received: new Set(), sends: new Map() };
    if (a.meta === 'reply') return [encodeFrame(REPLY, [OTA, 0])];
    const echo = [...payload];
    echo[13] = (a.echoTarget ?? meta.target) === 'bootloader' ? 1 : 0;
    echo[14] = a.meta === 'echo_indexed' ? 1 : 0;
    return [encodeFrame(OTA, echo)];
  }

  /** The restart frame: after a WaitingFlash the device writes its flash and reports. */
  onRestart(later: (ms: number, frames: number[][]) => void): void {
    this.events.push('restart');
    if (!this.flashPending) return;
    this.flashPending = false;
    if (this.answers.flash === 'silent') return;
    const ms = this.answers.flashDelayMs;
    later(ms, [encodeFrame(OTA_PROGRESS, [1, 2])]);
    later(2 * ms, [encodeFrame(OTA_PROGRESS, [2, 2])]);
    later(3 * ms, [encodeFrame(OTA_STATE, [Status.Success])]);
  }

  private packetLength(start: number[]): number {
    const t = this.transfer!;
    const header = (start[1] << 8) | start[2];
    const offset = (header >> 10) * SECTOR + ((header >> 4) & 0x3f) * BLOCK;
    const sectorEnd = Math.min((Math.floor(offset / SECTOR) + 1) * SECTOR, t.length);
    const block = Math.max(1, Math.min(BLOCK, sectorEnd - offset));
    return 3 + Math.ceil(block / 16) * 16 + 1;
  }

  private onPacket(bytes: number[]): number[] | null {
    const t = this.transfer!;
    const header = (bytes[1] << 8) | bytes[2];
    const sector = header >> 10;
    const packet = (header >> 4) & 0x3f;
    const flag = header & 3;
    const offset = sector * SECTOR + packet * BLOCK;
    const number = offset / BLOCK + 1;
    const body = Buffer.from(bytes.slice(3, -1));
    const check = body.reduce((x, b) => x ^ b, 0);
    this.events.push('packet');
    const sends = (t.sends.get(number) ?? 0) + 1;
    t.sends.set(number, sends);
    let status: number = Status.None;
    if (check !== bytes[bytes.length - 1]) status = Status.XorError;
    const faults = this.answers.packetFaults.get(number);
    if (faults && sends <= faults.length) status = faults[sends - 1];
    if (status === Status.None) {
      const cipher = createCipheriv('aes-128-ecb', t.key, null).setAutoPadding(false);
      const plain = Buffer.concat([cipher.update(body), cipher.final()]);
      const take = Math.min(BLOCK, t.length - offset);
      t.image.set(plain.subarray(0, take), offset);
      t.received.add(offset);
      if (flag === 3) status = this.finishImage();
    }
    this.packets.push({ bytes, header, sector, packet, flag, status });
    if (sends === 1 && this.answers.lostAnswers.has(number)) return null;
    const indexed = this.answers.meta === 'echo_indexed';
    return encodeFrame(OTA_STATE, indexed ? [status, sector, packet] : [status]);
  }

  private finishImage(): number {
    const t = this.transfer!;
    const { meta } = t;
    const word = Buffer.from(t.image).readUInt32LE(meta.len);
    // An application carries its CRC word behind the image; the device checks both it and the
    // CRC-32 of the image against the meta frame.
    if (word !== meta.crc || zlibCrc32(t.image.subarray(0, meta.len)) !== meta.crc || t.received.size !== Math.ceil(t.length / BLOCK)) return Status.CrcError;
    this.images.push({ target: meta.target, bytes: t.image.slice() });
    this.answers.installed[meta.target] = { len: meta.len, crc: meta.crc };
    this.transfer = null;
    const status = this.answers.finalStatus[meta.target];
    if (status === Status.WaitingFlash) this.flashPending = true;
    return status;
  }
}
