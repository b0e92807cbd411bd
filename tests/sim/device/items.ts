// What the simulated device knows of its items: the codes, the payload length of each (how it
// walks a Batch request), and which payload byte names the port, slot or channel of a write.

export const Code = {
  Reply: 0x01,
  Read: 0x02,
  DevType: 0x03,
  Reset: 0x04,
  Ota: 0x90,
  Debug: 0x05,
  Test: 0x06,
  BaseInfo: 0x07,
  DeviceModel: 0x09,
  DevAddress: 0x10,
  DevEui: 0x11,
  AppEui: 0x12,
  AppKey: 0x13,
  AppsKey: 0x14,
  NwsKey: 0x15,
  JoinNet: 0x16,
  Class: 0x17,
  Ack: 0x18,
  Adr: 0x19,
  Placeholder: 0x1a,
  Channel: 0x1b,
  Sf: 0x1c,
  SendPower: 0x1d,
  JoinAgainCount: 0x1e,
  NbTrials: 0x1f,
  Rx2FrequencySf: 0x21,
  ItermScript: 0x30,
  ItermSwitch: 0x31,
  ItermPeriod: 0x32,
  ItermPort: 0x33,
  ItermHeart: 0x34,
  ItermRemoteInoutput: 0x35,
  DtuRoundCapabilities: 0x38,
  DtuRoundControl: 0x39,
  DtuRoundTask: 0x3a,
  DtuRoundField: 0x3b,
  DtuRoundStatus: 0x3c,
  DtuRoundResult: 0x3d,
  Baud: 0x40,
  DataBit: 0x41,
  StopBit: 0x42,
  ParityBit: 0x43,
  CollectionLatency: 0x44,
  PowerWaitTime: 0x45,
  TransparentEnable: 0x46,
  Bluetooth: 0x4a,
  Period: 0x50,
  UpDown: 0x51,
  Liner: 0x52,
  Bias: 0x53,
  SensorData: 0x54,
  SensorCalibration: 0x55,
  DataPush: 0x56,
  MulticastEnable: 0x60,
  MulticastCfg: 0x61,
  MulticastTxSchedule: 0x62,
  SleepEnable: 0x71,
  Fast: 0x75,
  HotLoad: 0x76,
  SimpleFcnt: 0x77,
  Window: 0x78,
  RxContiunous: 0x79,
  Region: 0x80,
  ChannelActivity: 0x81,
  FcntUpHold: 0x82,
  ExtendFreq: 0x83,
  TimeoutOrder: 0x84,
  ChannelScan: 0x85,
  EventOrder: 0xa0,
  DeviceConfig: 0xa1,
  RtuBase: 0xb0,
  RtuRelayGeneral: 0xb1,
  RtuRelayLinkage: 0xb2,
  RtuAnalog: 0xb3,
  RtuInput: 0xb4,
  RtuRelayCtrl: 0xb5,
  Batch: 0xff,
} as const;

/** Reply error codes the device uses. */
export const ReplyError = {
  Ok: 0,
  Unsupported: 19,
  InvalidParameter: 14,
  ResponseFormat: 13,
  NotAwake: 18,
  Busy: 20,
} as const;

const C = Code;

/** Fixed payload lengths; ItermScript and ExtendFreq carry their own length byte. */
const LENGTH: Readonly<Record<number, number>> = {
  [C.Reply]: 2, [C.Read]: 2, [C.DevType]: 1, [C.Debug]: 1, [C.BaseInfo]: 6, [C.DeviceModel]: 8,
  [C.DevAddress]: 4, [C.DevEui]: 8, [C.AppEui]: 8, [C.AppKey]: 16, [C.AppsKey]: 16, [C.NwsKey]: 16,
  [C.JoinNet]: 1, [C.Class]: 1, [C.Ack]: 1, [C.Adr]: 1, [C.Placeholder]: 1, [C.Channel]: 2, [C.Sf]: 1,
  [C.SendPower]: 1, [C.JoinAgainCount]: 1, [C.NbTrials]: 1, [C.Rx2FrequencySf]: 2,
  [C.ItermSwitch]: 2, [C.ItermPeriod]: 4, [C.ItermPort]: 2, [C.ItermHeart]: 15, [C.ItermRemoteInoutput]: 5,
  [C.Baud]: 2, [C.DataBit]: 2, [C.StopBit]: 2, [C.ParityBit]: 2, [C.CollectionLatency]: 2, [C.PowerWaitTime]: 2,
  [C.TransparentEnable]: 1, [C.Bluetooth]: 20, [C.Period]: 7, [C.UpDown]: 9, [C.Liner]: 9, [C.Bias]: 5,
  [C.SensorData]: 5, [C.MulticastEnable]: 1, [C.MulticastCfg]: 39, [C.MulticastTxSchedule]: 4,
  [C.SleepEnable]: 1, [C.Fast]: 1, [C.HotLoad]: 1, [C.SimpleFcnt]: 1, [C.Window]: 12, [C.RxContiunous]: 1,
  [C.Region]: 1, [C.ChannelActivity]: 1, [C.FcntUpHold]: 1, [C.TimeoutOrder]: 32, [C.EventOrder]: 8,
  [C.DeviceConfig]: 32, [C.RtuBase]: 8, [C.RtuRelayGeneral]: 13, [C.RtuRelayLinkage]: 6, [C.RtuAnalog]: 18,
  [C.RtuInput]: 4,
};

/** The payload length of an entry at the start of `rest` (code excluded), or none when unknown. */
export function entryLength(code: number, rest: readonly number[]): number | undefined {
  if (code === C.ItermScript) return rest.length > 0 ? rest[0] + 1 : undefined;
  if (code === C.ExtendFreq) return rest.length > 0 ? rest[0] : undefined;
  return LENGTH[code];
}

/** Items answered with one frame per sensor channel. */
export const PER_CHANNEL: ReadonlySet<number> = new Set([C.UpDown, C.Liner, C.Bias, C.SensorData]);

/**
 * The index a written payload addresses, or none for an item without one. Reads name the index in
 * the request; writes carry it in the payload.
 */
export function writtenIndex(code: number, payload: readonly number[]): number | undefined {
  switch (code) {
    case C.ItermScript:
      return payload[1];
    case C.RtuRelayLinkage:
      return payload[0] * 4 + payload[1];
    case C.Baud:
    case C.DataBit:
    case C.StopBit:
    case C.ParityBit:
    case C.ItermSwitch:
    case C.ItermPeriod:
    case C.ItermPort:
    case C.ItermRemoteInoutput:
    case C.RtuRelayGeneral:
    case C.RtuAnalog:
    case C.RtuInput:
    case C.Period:
    case C.UpDown:
    case C.Liner:
    case C.Bias:
      return payload[0];
    default:
      return undefined;
  }
}

export const itemKey = (code: number, index?: number): string => (index === undefined ? `${code}` : `${code}:${index}`);
