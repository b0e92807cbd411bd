import { describe, expect, it } from 'vitest';

import { bytesToHex, f32 } from './bytes';
import { DeviceType } from './deviceTypes';
import { build_frame } from './frame';
import { Sensor } from './generated/recordTypes';
import {
  channelScanStartRequest,
  deviceModelRequest,
  factoryResetRequest,
  lifecycleStatisticsRequest,
  outputControlRequest,
  outputStateReadRequest,
  sensorCalibrationRequest,
  wakeRequest,
} from './operations';
import {
  decodeDeviceModel,
  decodeLifecycleStatistics,
  decodeOutputControlReply,
  parseChannelScanReport,
  parseLorawanTxNotify,
  storeDeviceModel,
} from './reports';
import { createHandlerContext } from './codecs';
import { live } from './params';
import { ProtocolParam } from './generated/recordTypes';
import { decodeRtuStatusPacket, rtuStatusLayout } from './rtuStatusPacket';
import { decodeSensorCalibrationReply, encodeSensorCalibration } from './sensorCalibrationProtocol';
import { applySoundLightAlarmStatus, decodeSoundLightAlarmStatus } from './soundLightAlarmProtocol';

describe('RTU status packet', () => {
  it('lays the packet out by profile', () => {
    const full = rtuStatusLayout(DeviceType.RtuK34);
    expect(full.length).toBe(32);
    expect(full.offsets.fields).toMatchObject({ current1: 3, current2: 6, voltage1: 9, voltage2: 12, di1: 15, relay4: 29 });
    expect(full.offsets.innerVoltage).toBe(30);
    const k31 = rtuStatusLayout(DeviceType.RtuK31);
    expect(k31.length).toBe(18);
    expect(k31.visibleFieldKeys).toEqual(['current1', 'voltage1', 'di1', 'di2', 'relay1', 'relay2']);
    expect(k31.visibleEventFlagKeys).toEqual(['ai1', 'av1', 'di1', 'di2', 'relay1', 'relay2']);
  });

  it('decodes a K31 packet, leaving what the profile lacks at 0', () => {
    // type, packet type, ai1 flag+value, av1 flag+value, di1, di2, relay1, relay2, inner voltage
    const bytes = [19, 3, 1, 0x0f, 0xa0, 2, 0x13, 0x88, 4, 1, 8, 0, 1, 1, 2, 0, 0x0c, 0xe4];
    expect(decodeRtuStatusPacket(bytes)).toEqual({
      devType: 19,
      packetType: 3,
      current1: 4000,
      current2: 0,
      voltage1: 5000,
      voltage2: 0,
      di1: 1,
      di2: 0,
      di3: 0,
      di4: 0,
      relay1: 1,
      relay2: 0,
      relay3: 0,
      relay4: 0,
      eventFlags: [1, 0, 2, 0, 4, 8, 0, 0, 1, 2, 0, 0],
      innerVoltage: 3300,
    });
    expect(decodeRtuStatusPacket(bytes.slice(0, 17))).toBeNull();
  });

  it('uses the full layout for a first byte that is no RTU type', () => {
    const bytes = [0x99, 0, ...new Array(30).fill(0)];
    bytes[30] = 0x12;
    bytes[31] = 0x34;
    expect(decodeRtuStatusPacket(bytes)?.innerVoltage).toBe(0x1234);
    expect(decodeRtuStatusPacket(bytes.slice(0, 31))).toBeNull();
    expect(decodeRtuStatusPacket([22])).toBeNull();
  });
});

describe('channel scan reports', () => {
  it.each([
    ['status', [0, 1, 5, 9, 0x02, 0x01], { frameType: 'status', state: 1, channel: 5, sf: 9, round: 0x0102 }],
    ['a 6-byte result takes rssi from byte 5', [1, 0x03, 0x00, 7, 12, 0xb0], { frameType: 'result', round: 3, channel: 7, sf: 12, rssiAvg: -80 }],
    ['an 8-byte result takes rssi from byte 7', [1, 0x03, 0x00, 7, 12, 0x10, 0x00, 0xb0], { rssiAvg: -80 }],
    ['round done', [2, 0xff, 0x00, 0, 7, 7, 12], { frameType: 'round_done', round: 255, channelStart: 0, channelEnd: 7, sfStart: 7, sfEnd: 12 }],
    ['error', [3, 1], { frameType: 'error', error: 1 }],
  ])('%s', (_name, bytes, expected) => {
    expect(parseChannelScanReport(bytes)).toMatchObject({ ...expected, raw: bytes });
  });

  it.each([
    [[0, 1, 2, 3, 4]],
    [[1, 1, 2, 3, 4]],
    [[2, 1, 2, 3, 4, 5]],
    [[3]],
    [[4, 0, 0, 0, 0, 0, 0]],
    [[]],
  ])('has no report for %j', (bytes) => {
    expect(parseChannelScanReport(bytes)).toBeNull();
  });
});

describe('lifecycle statistics', () => {
  it('reads the 40-byte record and nothing else', () => {
    const bytes = Array.from({ length: 40 }, (_, i) => i);
    const stats = decodeLifecycleStatistics(bytes)!;
    expect(stats.txCount).toBe(0x00010203);
    expect(stats.lowPowerTimeS).toBe(0x18191a1b);
    expect(stats.hardwareResetCount).toBe(0x1c1d);
    expect(stats.reserved).toBe(0x2627);
    expect(decodeLifecycleStatistics(bytes.slice(0, 39))).toBeNull();
    expect(decodeLifecycleStatistics([...bytes, 0])).toBeNull();
    expect(decodeLifecycleStatistics(new Array(40).fill(0xff))!.txCount).toBe(0xffffffff);
  });
});

describe('LoRaWAN transmit notification', () => {
  it.each([
    ['disabled', [2, 11, 1, 0xff, 0xff, 0xff, 0xff], { nextHeartbeatStatus: 'disabled', ack: true, nextHeartbeatAt: null }],
    ['without a time', [2, 11, 0], { nextHeartbeatStatus: 'unknown', ack: false, nextHeartbeatMs: null, nextHeartbeatAt: null }],
    ['a time of 0', [2, 11, 0, 0, 0, 0, 0], { nextHeartbeatStatus: 'unknown', nextHeartbeatAt: null }],
    ['scheduled', [2, 11, 0, 0, 0, 0x13, 0x88], { nextHeartbeatStatus: 'scheduled', nextHeartbeatMs: 5000, nextHeartbeatAt: 1005000 }],
  ])('%s', (_name, bytes, expected) => {
    expect(parseLorawanTxNotify(bytes, 1_000_000)).toMatchObject({ port: 2, length: 11, receivedAt: 1_000_000, raw: bytes, ...expected });
  });

  it('needs three bytes', () => {
    expect(parseLorawanTxNotify([2, 11])).toBeNull();
  });
});

describe('device model and output answers', () => {
  const text = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

  it.each([
    ['five letters and zero bytes', [...text('K34PA'), 0, 0, 0], 'K34PA'],
    ['blanks around it', text(' M6P    '), 'M6P'],
    ['only its first 8 bytes', text('N-Q41-7F3A'), 'N-Q41-7F'],
    ['eight ASCII zeros', text('00000000'), null],
    ['an empty text', [0, 0x41], null],
  ])('model of %s', (_name, bytes, model) => {
    expect(decodeDeviceModel(bytes)).toBe(model);
  });

  it('stores a model text and announces it, and leaves the model alone without one', () => {
    const p = new ProtocolParam();
    let announced = 0;
    const ctx = createHandlerContext(p, { onUpdate: () => announced++ });
    expect(storeDeviceModel(ctx, text('00000000'))).toBe(false);
    expect(storeDeviceModel(ctx, [...text('M6'), 0])).toBe(true);
    expect([live(p).device_model, announced]).toEqual(['M6', 1]);
  });

  it('accepts output states 0 and 1 only', () => {
    expect(decodeOutputControlReply([2, 0, 1, 0])).toEqual({ channel: 2, state: 1 });
    expect(decodeOutputControlReply([2, 0, 2, 0])).toBeNull();
    expect(decodeOutputControlReply([2, 0, 1])).toBeNull();
  });
});

describe('operation frames', () => {
  it.each([
    ['wake', wakeRequest(), 'CE DE 02 00 00 02 EC ED'],
    ['factory reset', factoryResetRequest(), 'CE DE 04 01 05 EC ED'],
    ['channel scan start with defaults', channelScanStartRequest(), 'CE DE 85 01 00 07 07 0C 88 EC ED'],
    ['lifecycle statistics, cleared first', lifecycleStatisticsRequest(true), 'CE DE 02 85 01 86 EC ED'],
    ['output control', outputControlRequest(1, 3), 'CE DE B5 01 03 00 00 B7 EC ED'],
    ['output state read', outputStateReadRequest(2), 'CE DE 02 B5 02 B5 EC ED'],
    ['device model', deviceModelRequest(), 'CE DE 02 09 00 0B EC ED'],
  ])('%s', (_name, request, frame) => {
    expect(bytesToHex(build_frame(request.instr, request.data))).toBe(frame);
  });
});

describe('sensor calibration', () => {
  it.each([
    ['a slope of 1.5 mg/L', 2, 1.5, [49, 2, 0x3f, 0xc0, 0x00, 0x00]],
    ['a reset sends 0 whatever the value', 0, 99, [49, 0, 0, 0, 0, 0]],
    ['a zero sends 0', 1, Number.NaN, [49, 1, 0, 0, 0, 0]],
    ['pH 14', 4, 14, [49, 4, ...f32(14)]],
    ['temperature 6553.5', 3, 6553.5, [49, 3, ...f32(6553.5)]],
  ])('encodes %s', (_name, operation, value, payload) => {
    expect(encodeSensorCalibration(DeviceType.ResidualChlorine, operation, value)).toEqual(payload);
  });

  it.each([
    [DeviceType.Pt100, 2, 1, 'Invalid sensor calibration operation'],
    [DeviceType.ResidualChlorine, 5, 1, 'Invalid sensor calibration operation'],
    [DeviceType.ResidualChlorine, 2.5, 1, 'Invalid sensor calibration operation'],
    [DeviceType.ResidualChlorine, 2, Number.POSITIVE_INFINITY, 'Invalid sensor calibration value'],
    [DeviceType.ResidualChlorine, 2, 1e39, 'Invalid sensor calibration value'],
    [DeviceType.ResidualChlorine, 2, -0.1, 'Calibration value outside probe range'],
    [DeviceType.ResidualChlorine, 4, 14.01, 'Calibration value outside probe range'],
    [DeviceType.ResidualChlorine, 3, 6553.6, 'Calibration value outside probe range'],
  ])('refuses type %i operation %s value %s', (type, operation, value, message) => {
    expect(() => encodeSensorCalibration(type, operation, value)).toThrow(message);
  });

  it('frames the request', () => {
    expect(bytesToHex(build_frame(sensorCalibrationRequest(49, 1, 0).instr, sensorCalibrationRequest(49, 1, 0).data))).toBe(
      'CE DE 55 31 01 00 00 00 00 65 EC ED',
    );
  });

  it.each([
    [[49, 1, 0, 0, 0, 1], 1, true],
    [[49, 1, 0, 0, 0, 0], 1, false],
    [[49, 1, 0, 0, 0, 1], 2, null],
    [[49, 1, 0, 0, 0, 2], 1, null],
    [[49, 1, 0, 1, 0, 1], 1, null],
    [[49, 1, 0, 0, 0], 1, null],
  ])('reply %j to operation %i', (bytes, operation, result) => {
    expect(decodeSensorCalibrationReply(bytes, operation)).toBe(result);
  });
});

describe('sound-light alarm status', () => {
  const packet = [54, 0, 0, 1, 1, 0, 2, 1, 0, 0, 0, 0, 1, 1, 77];

  it('decodes the packet alone or behind its length byte', () => {
    const plain = decodeSoundLightAlarmStatus(packet)!;
    expect(plain.payload).toEqual(packet);
    expect(plain.status).toMatchObject({ alarm: 0, battery: 77, channels: { white: { source: 0, actual: 1 }, buzzer: { source: 1, actual: 1 } } });
    expect(decodeSoundLightAlarmStatus([15, ...packet])?.payload).toEqual(packet);
    expect(decodeSoundLightAlarmStatus([15, ...packet, 1, 2])?.payload).toEqual(packet);
  });

  it.each([
    ['a source of 3', packet.map((b, i) => (i === 2 ? 3 : b))],
    ['a state of 2', packet.map((b, i) => (i === 13 ? 2 : b))],
    ['an alarm byte of 2', packet.map((b, i) => (i === 1 ? 2 : b))],
    ['another device type', packet.map((b, i) => (i === 0 ? 53 : b))],
    ['a short packet', packet.slice(0, 14)],
    ['a long packet without its length byte', [...packet, 0]],
  ])('refuses %s', (_name, bytes) => {
    expect(decodeSoundLightAlarmStatus(bytes)).toBeNull();
  });

  it('writes the channels into the sensor record', () => {
    const sensor = new Sensor();
    applySoundLightAlarmStatus(sensor, decodeSoundLightAlarmStatus(packet)!.status);
    expect(sensor.data).toEqual([
      { source: 0, value: 1 },
      { source: 1, value: 0 },
      { source: 2, value: 1 },
      { source: 0, value: 0 },
      { source: 0, value: 0 },
      { source: 1, value: 1 },
    ]);
    expect((sensor as unknown as Record<string, unknown>).green).toEqual({ source: 2, actual: 1, value: 1 });
  });
});
