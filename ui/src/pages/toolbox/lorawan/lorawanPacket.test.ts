import { beforeAll, describe, expect, it } from 'vitest';
import { setLang, t } from '@/i18n';
import { listMacCommands, parseLorawanPacket, readLorawanHex, type LorawanInput, type LorawanRow } from './lorawanPacket';

beforeAll(() => {
  setLang('en');
});

const parse = (phyPayload: string, keys: Partial<LorawanInput> = {}) => {
  const out = parseLorawanPacket({ phyPayload, appKey: '', nwkSKey: '', appSKey: '', fCntMsb: 0, ...keys }, t);
  if (!out.ok) throw new Error(out.warning);
  return out;
};
const row = (rows: LorawanRow[], name: string) => rows.find((r) => r.name === name);
const table = (rows: LorawanRow[]) => Object.fromEntries(rows.map((r) => [r.name, r.description === undefined ? r.value : [r.value, r.description]]));

// Public vectors: a Join Request with its AppKey, the Join Accept answering it, and an uplink whose
// FRMPayload is the text "test".
const APP_KEY = 'B6B53F4A168A7A88BDF7EA135CE9CFCA';
const JOIN_REQUEST = '00DC0000D07ED5B3701E6FEDF57CEEAF00C886030AF2C9';
const JOIN_ACCEPT = '204DD85AE608B87FC4889970B7D2042C9E72959B0057AED6094B16003DF12DE145';
const UPLINK = '40F17DBE4900020001954378762B11FF0D';
const NWK_S_KEY = '44024241ED4CE9A68C6A8BC055233FD3';
const APP_S_KEY = 'EC925802AE430CA77FD3DD73CB2CC588';

describe('reading the payload', () => {
  it.each([
    ['40 DA:1B-01,26', [0x40, 0xda, 0x1b, 0x01, 0x26]],
    ['ab\ncd', [0xab, 0xcd]],
  ])('reads %j across separators', (text, bytes) => {
    expect(Array.from(readLorawanHex(text)!)).toEqual(bytes);
  });

  it.each(['', ' - ', 'ABC', '0x40', '40;41'])('reads %j as no bytes, a warning and no rows', (text) => {
    expect(readLorawanHex(text)).toBeNull();
    expect(parseLorawanPacket({ phyPayload: text, appKey: '', nwkSKey: '', appSKey: '', fCntMsb: 0 }, t)).toEqual({
      ok: false,
      warning: 'Invalid HEX format (length must be even)',
    });
  });
});

describe('Join Request', () => {
  it('splits the fields, shows identifiers most significant first and checks the MIC with the AppKey', () => {
    const out = parse(JOIN_REQUEST, { appKey: APP_KEY });
    expect(out.type).toBe('Join Request');
    expect(table(out.rows)).toEqual({
      MHDR: ['0x00', 'MType=Join Request, Major=0'],
      JoinEUI: ['70B3D57ED00000DC', 'Little-endian in PHY'],
      DevEUI: ['00AFEE7CF5ED6F1E', 'Little-endian in PHY'],
      DevNonce: '86C8',
      'MIC (Packet)': '030AF2C9',
      'MIC (Calculated)': ['030AF2C9', 'Valid'],
    });
  });

  it('marks a MIC computed with another key invalid', () => {
    const out = parse(JOIN_REQUEST, { appKey: APP_KEY.replace(/^B6/, 'B7') });
    expect(row(out.rows, 'MIC (Calculated)')?.description).toBe('Invalid');
  });

  // Without a usable key the row says which key is needed and, for a key that was typed, why it
  // does not count.
  it.each([
    ['', 'Please fill 16-byte AppKey'],
    [APP_KEY.slice(2), 'Please fill 16-byte AppKey · Length: 15 bytes'],
    [`${APP_KEY}00`, 'Please fill 16-byte AppKey · Length: 17 bytes'],
    [`${APP_KEY}0`, 'Please fill 16-byte AppKey · Invalid HEX format (length must be even)'],
  ])('with AppKey %j: not checked, %s', (appKey, description) => {
    expect(row(parse(JOIN_REQUEST, { appKey }).rows, 'MIC Verification')).toEqual({ name: 'MIC Verification', value: 'Not Checked', description });
  });

  it('takes a key with separators', () => {
    const spaced = APP_KEY.match(/../g)!.join(':');
    expect(row(parse(JOIN_REQUEST, { appKey: spaced }).rows, 'MIC (Calculated)')?.description).toBe('Valid');
  });

  it('refuses any length but 23 with a single error row', () => {
    expect(parse(JOIN_REQUEST.slice(0, -2)).rows).toEqual([{ name: 'Error', value: 'Join Request must be exactly 23 bytes; received 22' }]);
  });
});

describe('Join Accept', () => {
  it('decrypts with the AppKey and checks the MIC over MHDR and the decrypted fields', () => {
    const out = parse(JOIN_ACCEPT, { appKey: APP_KEY });
    expect(out.type).toBe('Join Accept');
    expect(table(out.rows)).toEqual({
      MHDR: ['0x20', 'MType=Join Accept, Major=0'],
      'Join Accept (Encrypted)': JOIN_ACCEPT.slice(2),
      'Join Accept (Decrypted)': '3A06E5130000432E01260301184F84E85684B85E84886684586E840055121DE0',
      AppNonce: ['E5063A', '3 Bytes (LSB in PHY)'],
      NetID: ['000013', '3 Bytes (LSB in PHY)'],
      DevAddr: ['26012E43', '4 Bytes (LSB in PHY)'],
      DLSettings: ['0x03', 'RX1DRoffset=0, RX2DataRate=3'],
      RxDelay: '1s',
      CFList: ['184F84E85684B85E84886684586E8400', '16 Bytes'],
      'MIC (Packet)': '55121DE0',
      'MIC (Calculated)': ['55121DE0', 'Valid'],
    });
  });

  it('shows the encrypted bytes and why nothing was decrypted without the AppKey', () => {
    expect(parse(JOIN_ACCEPT).rows.slice(1)).toEqual([
      { name: 'Join Accept (Encrypted)', value: JOIN_ACCEPT.slice(2) },
      { name: 'Decryption', value: 'Not decrypted', description: 'Please fill 16-byte AppKey' },
    ]);
  });

  it('has no CFList in the 17-byte form, and a wrong key fails the MIC', () => {
    const out = parse(`20${'00'.repeat(16)}`, { appKey: APP_KEY });
    expect(row(out.rows, 'CFList')).toEqual({ name: 'CFList', value: '-', description: '无' });
    expect(row(out.rows, 'MIC (Calculated)')?.description).toBe('Invalid');
  });

  it.each([16, 18, 32, 34])('refuses %d bytes', (n) => {
    expect(parse(`20${'00'.repeat(n - 1)}`).rows).toEqual([{ name: 'Error', value: `Join Accept must be 17 or 33 bytes; received ${n}` }]);
  });
});

describe('data frames', () => {
  it('checks the MIC with the NwkSKey and decrypts the FRMPayload with the AppSKey', () => {
    const out = parse(UPLINK, { nwkSKey: NWK_S_KEY, appSKey: APP_S_KEY });
    expect(out.type).toBe('Unconfirmed Data Up');
    expect(table(out.rows)).toEqual({
      MHDR: ['0x40', 'MType=Unconfirmed Data Up, Major=0'],
      DevAddr: ['49BE7DF1', 'Little-endian in PHY'],
      FCtrl: ['0x00', 'ADR=0, ADRACKReq=0, ACK=0, ClassB=0, FOptsLen=0'],
      FCnt: '2 (LSB=2, MSB=0)',
      FOpts: '-',
      FPort: '1',
      'FRMPayload (Raw)': '95437876',
      'MIC (Packet)': '2B11FF0D',
      'MIC (Calculated)': ['2B11FF0D', 'Valid'],
      'FRMPayload (Decrypted)': ['74657374', 'FPort>0 uses AppSKey'],
    });
  });

  it('puts the FCnt MSB into the MIC and the key stream', () => {
    const out = parse(UPLINK, { nwkSKey: NWK_S_KEY, appSKey: APP_S_KEY, fCntMsb: 1 });
    expect(row(out.rows, 'FCnt')?.value).toBe('65538 (LSB=2, MSB=1)');
    expect(row(out.rows, 'MIC (Calculated)')?.description).toBe('Invalid');
    expect(row(out.rows, 'FRMPayload (Decrypted)')?.value).not.toBe('74657374');
  });

  it('names the key each missing step needs', () => {
    const out = parse(UPLINK);
    expect(row(out.rows, 'MIC Verification')).toEqual({ name: 'MIC Verification', value: 'Not Checked', description: 'Please fill 16-byte NwkSKey' });
    expect(row(out.rows, 'FRMPayload (Decrypted)')).toEqual({ name: 'FRMPayload (Decrypted)', value: 'Not decrypted', description: 'Please fill 16-byte AppSKey' });
  });

  it('parses mixed separators like the plain bytes', () => {
    const out = parse('40 DA:1B-01,26 80 01 00 01 AA BB CC DD');
    expect(out.rows).toEqual(parse('40DA1B0126800100 01AABBCCDD').rows);
    expect(table(out.rows)).toMatchObject({
      DevAddr: ['26011BDA', 'Little-endian in PHY'],
      FCtrl: ['0x80', 'ADR=1, ADRACKReq=0, ACK=0, ClassB=0, FOptsLen=0'],
      FCnt: '1 (LSB=1, MSB=0)',
      FPort: '1',
      'FRMPayload (Raw)': '-',
      'MIC (Packet)': 'AABBCCDD',
    });
    expect(row(out.rows, 'FRMPayload (Decrypted)')).toBeUndefined();
  });

  it('lists downlink FOpts and the downlink FCtrl bits', () => {
    const out = parse('60 04030201 A3 0500 030700 AABBCCDD');
    expect(row(out.rows, 'FCtrl')?.description).toBe('ADR=1, RFU=0, ACK=1, FPending=0, FOptsLen=3');
    expect(row(out.rows, 'FOpts')?.value).toBe('030700');
    expect(row(out.rows, 'MAC Commands')?.value).toBe('0x03 LinkADRReq 0700 (incomplete data)');
    expect(row(out.rows, 'FPort')?.value).toBe('-');
  });

  it('decrypts a port 0 payload with the NwkSKey and lists its MAC commands', () => {
    // An uplink DevStatusAns and LinkCheckReq on port 0: "decrypting" zeros gives the key stream,
    // which encrypts them.
    const plain = [0x06, 0x50, 0x1f, 0x02];
    const zeros = parse('40F17DBE4900020000000000002B11FF0D', { nwkSKey: NWK_S_KEY });
    const stream = row(zeros.rows, 'FRMPayload (Decrypted)')!.value.match(/../g)!.map((h) => parseInt(h, 16));
    const cipher = plain.map((b, i) => (b ^ stream[i]).toString(16).padStart(2, '0')).join('');
    const out = parse(`40F17DBE4900020000${cipher}2B11FF0D`, { nwkSKey: NWK_S_KEY });
    expect(row(out.rows, 'FRMPayload (Decrypted)')).toEqual({ name: 'FRMPayload (Decrypted)', value: '06501F02', description: 'FPort=0 uses NwkSKey in LoRaWAN 1.0.x' });
    expect(out.rows.filter((r) => r.name === 'MAC Commands').map((r) => r.value)).toEqual(['0x06 DevStatusAns 501F; 0x02 LinkCheckReq']);
  });

  it.each([
    ['shorter than 12 bytes', '40F17DBE490002000001AA', 'Data frame is too short (min 12 bytes)'],
    ['FCtrl 0x0F in a 12-byte frame', '40 01020304 0F 0100 AABBCCDD', 'Invalid FOpts length (out of range)'],
  ])('%s is a single error row', (_what, phy, message) => {
    expect(parse(phy).rows).toEqual([{ name: 'Error', value: message }]);
  });

  it('parses on after a Major warning', () => {
    const out = parse('41 DA1B0126 80 0100 01 AABBCCDD');
    expect(out.rows[1]).toEqual({ name: 'Warning', value: 'LoRaWAN Major=1 is not supported' });
    expect(row(out.rows, 'DevAddr')?.value).toBe('26011BDA');
  });
});

describe('MAC command listing', () => {
  const hexBytes = (h: string) => readLorawanHex(h)!;
  it.each<[string, 0 | 1, string]>([
    ['0307 00', 1, '0x03 LinkADRReq 0700 (incomplete data)'],
    ['02 0601FF', 0, '0x02 LinkCheckReq; 0x06 DevStatusAns 01FF'],
    ['0E 0102', 0, '0x0E Unknown 0102 (incomplete data)'],
    ['0E', 0, '0x0E Unknown (incomplete data)'],
    ['0E0102 06', 1, '0x0E ForceRejoinReq 0102; 0x06 DevStatusReq'],
    ['02 FF 02', 0, '0x02 LinkCheckReq; 0xFF Unknown 02 (incomplete data)'],
  ])('%s in direction %d reads %s', (bytes, direction, text) => {
    expect(listMacCommands(hexBytes(bytes), direction, t)).toBe(text);
  });
});

describe('Rejoin Request and Proprietary', () => {
  it.each([
    [`C000${'01'.repeat(3)}${'02'.repeat(8)}0500AABBCCDD`, { RejoinType: '0', NetID: ['010101', 'Little-endian in PHY'], RJcount0: '5' }],
    [`C001${'01'.repeat(8)}${'02'.repeat(8)}0001AABBCCDD`, { RejoinType: '1', JoinEUI: ['0101010101010101', 'Little-endian in PHY'], RJcount1: '256' }],
  ])('shows the structure of %s and only the packet MIC', (phy, fields) => {
    const out = parse(phy, { appKey: APP_KEY, nwkSKey: NWK_S_KEY });
    expect(table(out.rows)).toMatchObject({
      ...fields,
      DevEUI: ['0202020202020202', 'Little-endian in PHY'],
      'MIC (Packet)': ['AABBCCDD', 'LoRaWAN 1.1 Rejoin MIC requires the corresponding root key; only the packet value is shown'],
    });
  });

  it.each([
    [`C001${'00'.repeat(21)}`, 'Invalid length for Rejoin Request type 1; received 23 bytes'],
    [`C003${'00'.repeat(17)}`, 'Invalid length for Rejoin Request type 3; received 19 bytes'],
  ])('refuses %s', (phy, message) => {
    expect(parse(phy).rows).toEqual([{ name: 'Error', value: message }]);
  });

  it('shows a proprietary payload raw and says why its MIC is not checked', () => {
    expect(parse('E0 0102').rows.slice(1)).toEqual([
      { name: 'Payload', value: '0102' },
      { name: 'MIC Verification', value: 'Not Checked', description: 'This type is displayed as raw payload for now' },
    ]);
  });
});
