// The LoRaWAN 1.0.x packet parser: one PHY payload into named rows, the MIC checked with the key its
// message type needs, the Join Accept and the FRMPayload decrypted, and the MAC commands listed.
// Every problem is a row, never an exception; rows are texts in the page's language.

import { aesEncryptBlocks, lorawanMic } from './lorawanCrypto';

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface LorawanRow {
  name: string;
  value: string;
  description?: string;
}

export interface LorawanInput {
  phyPayload: string;
  appKey: string;
  nwkSKey: string;
  appSKey: string;
  /** The high 16 bits of the frame counter. */
  fCntMsb: number | string;
}

export type LorawanParse = { ok: true; type: string; rows: LorawanRow[] } | { ok: false; warning: string };

const MTYPE_KEYS = ['joinReq', 'joinAccept', 'unconfirmedUp', 'unconfirmedDown', 'confirmedUp', 'confirmedDown', 'rejoinReq', 'proprietary'];

/** Separators people paste between bytes; anything else that is not hex makes the text unreadable. */
export function readLorawanHex(text: string): Uint8Array | null {
  const clean = text.replace(/[\s:,-]+/g, '').toUpperCase();
  if (clean.length === 0 || clean.length % 2 !== 0 || !/^[0-9A-F]+$/.test(clean)) return null;
  const out = new Uint8Array(clean.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(clean.slice(2 * i, 2 * i + 2), 16);
  return out;
}

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
/** LoRaWAN sends its identifiers least significant byte first; people read them the other way. */
const reversedHex = (bytes: Uint8Array): string => hex(bytes.slice().reverse());
const byteHex = (b: number): string => `0x${b.toString(16).toUpperCase().padStart(2, '0')}`;
const readU16LE = (b: Uint8Array, o: number): number => b[o] | (b[o + 1] << 8);
const u32LE = (v: number): number[] => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];
const equal = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i]);

// ---- MAC commands: CID -> [uplink name, payload length] and [downlink name, payload length] ----

type MacCommand = readonly [name: string, length: number] | null;
const MAC_COMMANDS: Readonly<Record<number, readonly [up: MacCommand, down: MacCommand]>> = {
  0x02: [['LinkCheckReq', 0], ['LinkCheckAns', 2]],
  0x03: [['LinkADRAns', 1], ['LinkADRReq', 4]],
  0x04: [['DutyCycleAns', 0], ['DutyCycleReq', 1]],
  0x05: [['RXParamSetupAns', 1], ['RXParamSetupReq', 4]],
  0x06: [['DevStatusAns', 2], ['DevStatusReq', 0]],
  0x07: [['NewChannelAns', 1], ['NewChannelReq', 5]],
  0x08: [['RXTimingSetupAns', 0], ['RXTimingSetupReq', 1]],
  0x09: [['TxParamSetupAns', 0], ['TxParamSetupReq', 1]],
  0x0a: [['DlChannelAns', 1], ['DlChannelReq', 4]],
  0x0b: [['RekeyInd', 1], ['RekeyConf', 1]],
  0x0c: [['ADRParamSetupAns', 0], ['ADRParamSetupReq', 1]],
  0x0d: [['DeviceTimeReq', 0], ['DeviceTimeAns', 5]],
  0x0e: [null, ['ForceRejoinReq', 2]],
  0x0f: [['RejoinParamSetupAns', 1], ['RejoinParamSetupReq', 1]],
  0x10: [['PingSlotInfoReq', 1], ['PingSlotInfoAns', 0]],
  0x11: [['PingSlotChannelAns', 1], ['PingSlotChannelReq', 4]],
  0x12: [['BeaconTimingReq', 0], ['BeaconTimingAns', 3]],
  0x13: [['BeaconFreqAns', 1], ['BeaconFreqReq', 3]],
  0x20: [['DeviceModeInd', 1], ['DeviceModeConf', 1]],
};

/** The commands in `bytes` for one direction (0 up, 1 down), joined by "; ". */
export function listMacCommands(bytes: Uint8Array, direction: 0 | 1, t: Translate): string {
  const entries: string[] = [];
  const incomplete = ` (${t('desktop.lorawanParser.incomplete')})`;
  let i = 0;
  while (i < bytes.length) {
    const cid = bytes[i];
    const known = MAC_COMMANDS[cid]?.[direction];
    if (!known) {
      // The length of an unknown command is unknown too: nothing after it can be told apart.
      const rest = bytes.slice(i + 1);
      entries.push(`${byteHex(cid)} Unknown${rest.length ? ` ${hex(rest)}` : ''}${incomplete}`);
      break;
    }
    const [name, length] = known;
    const payload = bytes.slice(i + 1, i + 1 + length);
    const cut = payload.length < length;
    entries.push(`${byteHex(cid)} ${name}${payload.length ? ` ${hex(payload)}` : ''}${cut ? incomplete : ''}`);
    if (cut) break;
    i += 1 + length;
  }
  return entries.join('; ');
}

// ---- keys ----

interface Key {
  name: string;
  bytes: Uint8Array | null;
  text: string;
}

const keyOf = (name: string, text: string): Key => {
  const bytes = readLorawanHex(text);
  return { name, text, bytes: bytes && bytes.length === 16 ? bytes : null };
};

/** Why a key cannot be used: missing, not hex, or of the wrong length. */
function keyHint(key: Key, t: Translate): string {
  const hint = t('desktop.lorawanParser.fillKeysHint', { key: key.name });
  if (key.text.trim() === '') return hint;
  const read = readLorawanHex(key.text);
  return `${hint} · ${read ? t('desktop.lorawanParser.length', { length: read.length }) : t('desktop.lorawanParser.invalidHex')}`;
}

// ---- the parse ----

class LengthError extends Error {}

interface Frame {
  bytes: Uint8Array;
  mtype: number;
  rows: LorawanRow[];
  keys: { app: Key; nwk: Key; appS: Key };
  fCntMsb: number;
  t: Translate;
}

function micCheckRows(frame: Frame, key: Key, message: () => Uint8Array, packetMic: Uint8Array): void {
  const { rows, t } = frame;
  if (!key.bytes) {
    rows.push({ name: t('desktop.lorawanParser.micVerify'), value: t('desktop.lorawanParser.micNotChecked'), description: keyHint(key, t) });
    return;
  }
  const mic = lorawanMic(key.bytes, message());
  const verdict = equal(mic, packetMic) ? t('desktop.lorawanParser.micValid') : t('desktop.lorawanParser.micInvalid');
  rows.push({ name: t('desktop.lorawanParser.micCalc'), value: hex(mic), description: verdict });
}

function parseJoinRequest(frame: Frame): void {
  const { bytes: b, rows, t } = frame;
  if (b.length !== 23) throw new LengthError(t('desktop.lorawanParser.joinReqLength', { actual: b.length }));
  rows.push(
    { name: 'JoinEUI', value: reversedHex(b.slice(1, 9)), description: t('desktop.lorawanParser.lsbFieldHint') },
    { name: 'DevEUI', value: reversedHex(b.slice(9, 17)), description: t('desktop.lorawanParser.lsbFieldHint') },
    { name: 'DevNonce', value: reversedHex(b.slice(17, 19)) },
    { name: t('desktop.lorawanParser.micInMsg'), value: hex(b.slice(19, 23)) },
  );
  micCheckRows(frame, frame.keys.app, () => b.slice(0, 19), b.slice(19, 23));
}

function parseJoinAccept(frame: Frame, typeName: string): void {
  const { bytes: b, rows, t } = frame;
  if (b.length !== 17 && b.length !== 33) throw new LengthError(t('desktop.lorawanParser.joinAcceptLength', { actual: b.length }));
  const body = b.slice(1);
  rows.push({ name: `${typeName} (${t('desktop.lorawanParser.encrypted')})`, value: hex(body) });
  const key = frame.keys.app;
  if (!key.bytes) {
    rows.push({ name: t('desktop.lorawanParser.decryption'), value: t('desktop.lorawanParser.notDecrypted'), description: keyHint(key, t) });
    return;
  }
  if (body.length < 16) throw new LengthError(t('desktop.lorawanParser.joinAcceptDecErr'));
  // The network "encrypts" a Join Accept with AES decryption, so the device recovers it by encrypting.
  const padded = new Uint8Array(Math.ceil(body.length / 16) * 16);
  padded.set(body);
  const d = aesEncryptBlocks(key.bytes, padded).slice(0, body.length);
  const fields = d.slice(0, d.length - 4);
  const mic = d.slice(d.length - 4);
  const dl = fields[10];
  const cfList = fields.slice(12);
  rows.push(
    { name: `${typeName} (${t('desktop.lorawanParser.decrypted')})`, value: hex(d) },
    { name: 'AppNonce', value: reversedHex(fields.slice(0, 3)), description: '3 Bytes (LSB in PHY)' },
    { name: 'NetID', value: reversedHex(fields.slice(3, 6)), description: '3 Bytes (LSB in PHY)' },
    { name: 'DevAddr', value: reversedHex(fields.slice(6, 10)), description: '4 Bytes (LSB in PHY)' },
    { name: 'DLSettings', value: byteHex(dl), description: `RX1DRoffset=${(dl >> 4) & 7}, RX2DataRate=${dl & 15}` },
    { name: 'RxDelay', value: `${fields[11]}s` },
    cfList.length ? { name: 'CFList', value: hex(cfList), description: '16 Bytes' } : { name: 'CFList', value: '-', description: '无' },
    { name: t('desktop.lorawanParser.micInMsg'), value: hex(mic) },
  );
  micCheckRows(frame, key, () => Uint8Array.from([b[0], ...fields]), mic);
}

function fCtrlText(fctrl: number, direction: 0 | 1): string {
  const bit = (n: number) => (fctrl >> n) & 1;
  const names = direction === 0 ? ['ADR', 'ADRACKReq', 'ACK', 'ClassB'] : ['ADR', 'RFU', 'ACK', 'FPending'];
  return [...names.map((name, i) => `${name}=${bit(7 - i)}`), `FOptsLen=${fctrl & 15}`].join(', ');
}

/** A_i (i from 1) or B0: the block every data-frame key stream and MIC starts from. */
function block(first: number, direction: number, devAddr: Uint8Array, fCnt: number, last: number): Uint8Array {
  return Uint8Array.from([first, 0, 0, 0, 0, direction, ...devAddr, ...u32LE(fCnt), 0, last]);
}

function decryptFrmPayload(key: Uint8Array, payload: Uint8Array, direction: number, devAddr: Uint8Array, fCnt: number): Uint8Array {
  const blocks = Math.ceil(payload.length / 16);
  const counters = new Uint8Array(blocks * 16);
  for (let i = 0; i < blocks; i++) counters.set(block(0x01, direction, devAddr, fCnt, i + 1), 16 * i);
  const stream = aesEncryptBlocks(key, counters);
  return payload.map((x, i) => x ^ stream[i]);
}

function parseDataFrame(frame: Frame): void {
  const { bytes: b, rows, t, mtype } = frame;
  if (b.length < 12) throw new LengthError(t('desktop.lorawanParser.dataFrameTooShort'));
  const direction: 0 | 1 = mtype === 2 || mtype === 4 ? 0 : 1;
  const devAddr = b.slice(1, 5);
  const fctrl = b[5];
  const low = readU16LE(b, 6);
  const optsEnd = 8 + (fctrl & 15);
  const micAt = b.length - 4;
  if (optsEnd > micAt) throw new LengthError(t('desktop.lorawanParser.foptsOverflow'));
  const fOpts = b.slice(8, optsEnd);
  const fPort = optsEnd < micAt ? b[optsEnd] : undefined;
  const payload = optsEnd < micAt ? b.slice(optsEnd + 1, micAt) : new Uint8Array(0);
  const msb = frame.fCntMsb;
  const fCnt = msb * 65536 + low;
  const packetMic = b.slice(micAt);

  rows.push(
    { name: 'DevAddr', value: reversedHex(devAddr), description: t('desktop.lorawanParser.lsbFieldHint') },
    { name: 'FCtrl', value: byteHex(fctrl), description: fCtrlText(fctrl, direction) },
    { name: 'FCnt', value: `${fCnt} (LSB=${low}, MSB=${msb})` },
    { name: 'FOpts', value: fOpts.length ? hex(fOpts) : '-' },
  );
  if (fOpts.length) rows.push({ name: t('desktop.lorawanParser.macCommands'), value: listMacCommands(fOpts, direction, t) });
  rows.push(
    { name: 'FPort', value: fPort === undefined ? '-' : String(fPort) },
    { name: t('desktop.lorawanParser.frmPayloadRaw'), value: payload.length ? hex(payload) : '-' },
    { name: t('desktop.lorawanParser.micInMsg'), value: hex(packetMic) },
  );
  const message = b.slice(0, micAt);
  micCheckRows(frame, frame.keys.nwk, () => Uint8Array.from([...block(0x49, direction, devAddr, fCnt, message.length), ...message]), packetMic);

  if (fPort === undefined || payload.length === 0) return;
  const key = fPort === 0 ? frame.keys.nwk : frame.keys.appS;
  const hint = t(fPort === 0 ? 'desktop.lorawanParser.fport0KeyHint' : 'desktop.lorawanParser.fportNKeyHint');
  if (!key.bytes) {
    rows.push({ name: t('desktop.lorawanParser.frmPayloadDec'), value: t('desktop.lorawanParser.notDecrypted'), description: keyHint(key, t) });
    return;
  }
  const plain = decryptFrmPayload(key.bytes, payload, direction, devAddr, fCnt);
  rows.push({ name: t('desktop.lorawanParser.frmPayloadDec'), value: hex(plain), description: hint });
  // Port 0 carries MAC commands in place of application data.
  if (fPort === 0) rows.push({ name: t('desktop.lorawanParser.macCommands'), value: listMacCommands(plain, direction, t) });
}

function parseRejoinRequest(frame: Frame): void {
  const { bytes: b, rows, t } = frame;
  const type = b.length > 1 ? b[1] : -1;
  const expected = type === 1 ? 24 : type === 0 || type === 2 ? 19 : -1;
  if (b.length !== expected) throw new LengthError(t('desktop.lorawanParser.rejoinLength', { type: type < 0 ? '-' : type, actual: b.length }));
  rows.push({ name: 'RejoinType', value: String(type) });
  if (type === 1) {
    rows.push(
      { name: 'JoinEUI', value: reversedHex(b.slice(2, 10)), description: t('desktop.lorawanParser.lsbFieldHint') },
      { name: 'DevEUI', value: reversedHex(b.slice(10, 18)), description: t('desktop.lorawanParser.lsbFieldHint') },
      { name: 'RJcount1', value: String(readU16LE(b, 18)) },
    );
  } else {
    rows.push(
      { name: 'NetID', value: reversedHex(b.slice(2, 5)), description: t('desktop.lorawanParser.lsbFieldHint') },
      { name: 'DevEUI', value: reversedHex(b.slice(5, 13)), description: t('desktop.lorawanParser.lsbFieldHint') },
      { name: 'RJcount0', value: String(readU16LE(b, 13)) },
    );
  }
  rows.push({ name: t('desktop.lorawanParser.micInMsg'), value: hex(b.slice(b.length - 4)), description: t('desktop.lorawanParser.rejoinMicHint') });
}

export function parseLorawanPacket(input: LorawanInput, t: Translate): LorawanParse {
  const bytes = readLorawanHex(input.phyPayload);
  if (!bytes) return { ok: false, warning: t('desktop.lorawanParser.invalidHex') };
  const mhdr = bytes[0];
  const mtype = mhdr >> 5;
  const major = mhdr & 3;
  const typeName = t(`desktop.lorawanParser.mtypes.${MTYPE_KEYS[mtype]}`);
  const msb = Number(input.fCntMsb);
  const frame: Frame = {
    bytes,
    mtype,
    rows: [{ name: 'MHDR', value: byteHex(mhdr), description: `MType=${typeName}, Major=${major}` }],
    keys: { app: keyOf('AppKey', input.appKey), nwk: keyOf('NwkSKey', input.nwkSKey), appS: keyOf('AppSKey', input.appSKey) },
    fCntMsb: Number.isFinite(msb) ? Math.trunc(msb) & 0xffff : 0,
    t,
  };
  if (major !== 0) frame.rows.push({ name: t('desktop.lorawanParser.warning'), value: t('desktop.lorawanParser.unsupportedMajor', { major }) });
  try {
    if (mtype === 0) parseJoinRequest(frame);
    else if (mtype === 1) parseJoinAccept(frame, typeName);
    else if (mtype >= 2 && mtype <= 5) parseDataFrame(frame);
    else if (mtype === 6) parseRejoinRequest(frame);
    else {
      frame.rows.push(
        { name: 'Payload', value: bytes.length > 1 ? hex(bytes.slice(1)) : '-' },
        // Proprietary frames have no MIC rule the parser knows: say so rather than show nothing.
        { name: t('desktop.lorawanParser.micVerify'), value: t('desktop.lorawanParser.micNotChecked'), description: t('desktop.lorawanParser.unsupportedType') },
      );
    }
  } catch (e) {
    if (!(e instanceof LengthError)) throw e;
    return { ok: true, type: typeName, rows: [{ name: t('desktop.lorawanParser.errorLabel'), value: e.message }] };
  }
  return { ok: true, type: typeName, rows: frame.rows };
}
