// What a full read of the simulated two-channel sensor sends, frame by frame, as the device sees
// it: shared by the engine's and the configuration page's end-to-end tests.
import { Code, encodeFrame, toHex } from '../sim/device/index.ts';

// The reads of a full read of the two-channel sensor, in the order they must go out: the type and
// base information alone, then one frame per group; a group of one item is a plain read, a larger
// one a Batch of reads.
const R = (code: number, index = 0) => [Code.Read, code, index];
export const plain = (code: number, index = 0) => encodeFrame(Code.Read, [code, index]);
const batchOf = (...reads: number[][]) => encodeFrame(Code.Batch, [reads.length * 3, ...reads.flat()]);
export const SENSOR_READ = [
  plain(Code.DevType),
  plain(Code.BaseInfo),
  plain(Code.Debug),
  batchOf(R(Code.DevAddress), R(Code.DevEui), R(Code.AppEui), R(Code.AppKey)),
  batchOf(R(Code.AppsKey), R(Code.NwsKey), R(Code.JoinNet), R(Code.Class), R(Code.Ack), R(Code.Adr)),
  batchOf(R(Code.Channel), R(Code.Sf), R(Code.SendPower), R(Code.JoinAgainCount), R(Code.NbTrials), R(Code.Rx2FrequencySf)),
  ...[
    Code.Placeholder, Code.ExtendFreq, Code.SleepEnable, Code.Fast, Code.HotLoad, Code.SimpleFcnt,
    Code.Window, Code.RxContiunous, Code.Region, Code.ChannelActivity, Code.FcntUpHold,
  ].map((c) => plain(c)),
  batchOf(R(Code.MulticastEnable), R(Code.MulticastCfg)),
  plain(Code.TimeoutOrder),
  batchOf(R(Code.CollectionLatency), R(Code.PowerWaitTime)),
  plain(Code.Period, 1),
  batchOf(R(Code.UpDown, 1), R(Code.Liner, 1), R(Code.Bias, 1)),
  plain(Code.DevType),
  plain(Code.DeviceModel),
].map(toHex);
