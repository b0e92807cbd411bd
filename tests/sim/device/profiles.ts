// Device profiles: the items each simulated device holds when it starts, as plain data (so that
// another simulator front end can load the same profiles). A key is "code" or "code:index"; a list
// of payloads answers a read with one frame per sensor channel.

import { dtuRecords } from './dtuRound';
import type { DtuRoundRecords } from './dtuRound';
import { Code as C, itemKey } from './items';

export type ItemValue = number[] | number[][];

export interface DeviceProfile {
  name: string;
  devType: number;
  items: Record<string, ItemValue>;
  /** A DTU of protocol 7 or newer runs collection rounds. */
  dtuRound?: DtuRoundRecords;
}

export const f32 = (v: number): number[] => {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, v);
  return [0, 1, 2, 3].map((i) => view.getUint8(i));
};
const u16 = (v: number) => [(v >> 8) & 0xff, v & 0xff];
const u24 = (v: number) => [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const u32 = (v: number) => [(v >>> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const bytes = (n: number, first = 0) => Array.from({ length: n }, (_, i) => (first + i) & 0xff);
const ascii = (text: string, n: number) => [...Array.from(text, (c) => c.charCodeAt(0)), ...new Array(n).fill(0)].slice(0, n);

export const SIM_DEV_EUI = [0x00, 0x95, 0x69, 0x06, 0x00, 0x01, 0x23, 0x45];
// The key holds EC ED, the frame footer, so that framing across key bytes is exercised.
export const SIM_APP_KEY = [0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xec, 0xed, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c];

/** What every device answers: identity, keys, LoRaWAN radio, the extended items and multicast. */
function lorawanItems(devType: number, protocol: number, model: string): Record<string, ItemValue> {
  return {
    [itemKey(C.DevType)]: [devType],
    // [type, protocol, software major, software minor, region, battery]
    [itemKey(C.BaseInfo)]: [devType, protocol, 2, 3, 1, 88],
    [itemKey(C.Debug)]: [0xf1],
    [itemKey(C.DeviceModel)]: ascii(model, 8),
    [itemKey(C.DevAddress)]: [0x26, 0x01, 0x1b, 0xd4],
    [itemKey(C.DevEui)]: SIM_DEV_EUI,
    [itemKey(C.AppEui)]: [0x70, 0xb3, 0xd5, 0x7e, 0xd0, 0x00, 0x00, 0x01],
    [itemKey(C.AppKey)]: SIM_APP_KEY,
    [itemKey(C.AppsKey)]: bytes(16, 0x40),
    [itemKey(C.NwsKey)]: bytes(16, 0x80),
    [itemKey(C.JoinNet)]: [1],
    [itemKey(C.Class)]: [0],
    [itemKey(C.Ack)]: [0],
    [itemKey(C.Adr)]: [1],
    [itemKey(C.Channel)]: [8, 15],
    [itemKey(C.Sf)]: [9],
    [itemKey(C.SendPower)]: [17],
    [itemKey(C.JoinAgainCount)]: [3],
    [itemKey(C.NbTrials)]: [1],
    [itemKey(C.Rx2FrequencySf)]: [0, 12],
    [itemKey(C.Placeholder)]: [0],
    [itemKey(C.ExtendFreq)]: [1],
    [itemKey(C.SleepEnable)]: [0],
    [itemKey(C.Fast)]: [0],
    [itemKey(C.HotLoad)]: [0],
    [itemKey(C.SimpleFcnt)]: [0],
    [itemKey(C.Window)]: [...u24(1000), ...u24(500), ...u24(2000), ...u24(500)],
    [itemKey(C.RxContiunous)]: [0],
    [itemKey(C.Region)]: [1],
    [itemKey(C.ChannelActivity)]: [0],
    [itemKey(C.FcntUpHold)]: [0],
    [itemKey(C.MulticastEnable)]: [0],
    [itemKey(C.MulticastCfg)]: [0, 12, 1, 0x26, 0x01, 0x1b, 0xd5, ...bytes(16, 0x10), ...bytes(16, 0x20)],
    ...(protocol >= 6 ? { [itemKey(C.MulticastTxSchedule)]: [0, 0, 0x03, 0xe8] } : {}),
    [itemKey(C.TimeoutOrder)]: [...u16(10), ...u16(60), ...new Array(28).fill(0)],
  };
}

/** A temperature and humidity sensor: two channels. */
export function sensorProfile(): DeviceProfile {
  const type = 1;
  return {
    name: 'sensor',
    devType: type,
    items: {
      ...lorawanItems(type, 5, 'Q41'),
      [itemKey(C.CollectionLatency)]: u16(100),
      [itemKey(C.PowerWaitTime)]: u16(500),
      [itemKey(C.Period, type)]: [type, ...u24(600), ...u24(60)],
      [itemKey(C.UpDown, type)]: [
        [type, ...f32(60), ...f32(-20)],
        [type, ...f32(90), ...f32(10)],
      ],
      [itemKey(C.Liner, type)]: [
        [type, ...f32(1), ...f32(0.5)],
        [type, ...f32(1), ...f32(-1.5)],
      ],
      [itemKey(C.Bias, type)]: [
        [type, ...f32(0.25)],
        [type, ...f32(2)],
      ],
      [itemKey(C.SensorData, 0)]: [
        [type, ...f32(21.5)],
        [type, ...f32(45)],
      ],
    },
  };
}

function serialItems(ports: number[]): Record<string, ItemValue> {
  const out: Record<string, ItemValue> = {
    [itemKey(C.CollectionLatency)]: u16(100),
    [itemKey(C.PowerWaitTime)]: u16(500),
    [itemKey(C.TransparentEnable)]: [0],
  };
  for (const p of ports) {
    out[itemKey(C.Baud, p)] = [p, 4];
    out[itemKey(C.DataBit, p)] = [p, 1];
    out[itemKey(C.StopBit, p)] = [p, 0];
    out[itemKey(C.ParityBit, p)] = [p, 0];
  }
  return out;
}

function scriptItems(count: number): Record<string, ItemValue> {
  const out: Record<string, ItemValue> = {};
  for (let s = 0; s < count; s++) {
    out[itemKey(C.ItermSwitch, s)] = [s, s === 1 ? 1 : 0];
    out[itemKey(C.ItermPort, s)] = [s, s === 0 ? 2 : 0];
    out[itemKey(C.ItermPeriod, s)] = [s, ...u24(60)];
    const content = s === 1 ? [0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b] : [];
    if (s > 0) out[itemKey(C.ItermScript, s)] = [content.length + 1, s, ...content];
  }
  return out;
}

/** A DTU with RS485 and RS232 and 17 script slots. */
export function dtuProfile(): DeviceProfile {
  const type = 16;
  return {
    name: 'dtu',
    devType: type,
    items: dtuItems(type, 6),
  };
}

function dtuItems(type: number, protocol: number): Record<string, ItemValue> {
  return { ...lorawanItems(type, protocol, 'DTU'), ...serialItems([0, 1]), ...scriptItems(17), [itemKey(C.ItermHeart)]: new Array(15).fill(0) };
}

// V3 capabilities: 16 tasks, 32 fields, 1 packet, 125 registers, RS485 and RS232, a 4-byte
// header, test rounds and state collection, 200 output bytes, time-outs 10 to 10000 ms, 2 retries.
export const SIM_DTU_ROUND_CAPABILITIES = [3, 16, 32, 1, 125, 3, 4, 3, 0x00, 0xc8, 0x00, 0x0a, 0x27, 0x10, 2, 0];

/**
 * A protocol-7 DTU collecting in combined rounds: one task reads holding registers 0 to 9 of slave
 * 1 on RS485, all ten reported, every 300 s; the plan was committed as revision 7.
 */
export function dtuRoundProfile(): DeviceProfile {
  const type = 16;
  return {
    name: 'dtu-round',
    devType: type,
    items: dtuItems(type, 7),
    dtuRound: {
      capabilities: SIM_DTU_ROUND_CAPABILITIES,
      control: dtuRecords.control(1, 1, 1, 300, 7),
      tasks: [dtuRecords.task(0, { id: 1, count: 10, timeoutMs: 100 })],
      fields: [dtuRecords.field(0, 1, 0, 10)],
    },
  };
}

const RTU_MODELS: Readonly<Record<number, string>> = { 19: 'K31', 20: 'K32' };

/**
 * An RTU: a K31 (type 19: outputs 0 and 1, analogs 0 and 2, inputs 0 and 1) by default, or a K32
 * (type 20: four of each); five script slots either way. Each record is laid out as the device
 * sends it, so a read and a write of the same values carry the same payload.
 */
export function rtuProfile(type = 19): DeviceProfile {
  const full = type !== 19 && type !== 25;
  const outputs = full ? [0, 1, 2, 3] : [0, 1];
  const analogs = full ? [0, 1, 2, 3] : [0, 2];
  const inputs = full ? [0, 1, 2, 3] : [0, 1];
  const items: Record<string, ItemValue> = { ...lorawanItems(type, 6, RTU_MODELS[type] ?? 'K34'), ...serialItems([0, 1]), ...scriptItems(5) };
  for (let s = 0; s < 5; s++) items[itemKey(C.ItermRemoteInoutput, s)] = [s, 0, 0, 0, 1];
  items[itemKey(C.RtuBase)] = [...u24(60), 0, 0, 0, 0, 0];
  for (const o of outputs) {
    // [slot, enabled, allow remote, power-on state, pulse ms (16), timer on, timer action, period s (24), report mode, report flags]
    items[itemKey(C.RtuRelayGeneral, o)] = [o, 1, 1, 0, ...u16(500), 0, 0, ...u24(10), 0, 3];
    for (let r = 0; r < 4; r++) items[itemKey(C.RtuRelayLinkage, o * 4 + r)] = [o, r, 0, 0, 1, 1];
  }
  for (const a of analogs) {
    const [upper, lower, delta] = a < 2 ? [20000, 4000, 1000] : [10000, 0, 500];
    // [channel, enabled, monitor mode, 0, upper (32), lower (32), delta (32), hysteresis (16)]
    items[itemKey(C.RtuAnalog, a)] = [a, 1, 0, 0, ...u32(upper), ...u32(lower), ...u32(delta), ...u16(50)];
  }
  for (const i of inputs) items[itemKey(C.RtuInput, i)] = [i, 1, 0, 3];
  items[itemKey(C.DataPush)] = [type, 0, 0, 0];
  return { name: 'rtu', devType: type, items };
}

export const PROFILES: Readonly<Record<string, () => DeviceProfile>> = {
  sensor: sensorProfile,
  dtu: dtuProfile,
  'dtu-round': dtuRoundProfile,
  rtu: () => rtuProfile(19),
  'rtu-k32': () => rtuProfile(20),
  chlorine: chlorineProfile,
};

/** A residual-chlorine probe: four channels (temperature, pH, hypochlorous acid, residual chlorine), and it calibrates. */
export function chlorineProfile(): DeviceProfile {
  const type = 49;
  const channels = (make: (i: number) => number[]) => [0, 1, 2, 3].map(make);
  return {
    name: 'chlorine',
    devType: type,
    items: {
      ...lorawanItems(type, 5, 'RC-1'),
      [itemKey(C.CollectionLatency)]: u16(100),
      [itemKey(C.PowerWaitTime)]: u16(500),
      [itemKey(C.Period, type)]: [type, ...u24(600), ...u24(60)],
      [itemKey(C.UpDown, type)]: channels((i) => [type, ...f32([40, 9, 5, 5][i]), ...f32([0, 5, 0, 0][i])]),
      [itemKey(C.Liner, type)]: channels(() => [type, ...f32(1), ...f32(0)]),
      [itemKey(C.Bias, type)]: channels(() => [type, ...f32(0)]),
      [itemKey(C.SensorData, 0)]: channels((i) => [type, ...f32([21.5, 7.2, 0.4, 0.55][i])]),
    },
  };
}
