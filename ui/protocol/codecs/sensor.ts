// Sensor codecs. Reads of Period, UpDown, Liner and Bias carry the device type as their index; a
// sensor answers UpDown, Liner, Bias and SensorData with one reply per channel, numbered by the engine.

import { clampInt, f32, readF32, readU24, u24 } from '../bytes';
import { Command } from '../commands';
import { DeviceType } from '../deviceTypes';
import { live, sensorRecords } from '../params';
import { readSensorKey, storeSensorKey } from '../sensorChannels';
import type { SensorKey } from '../sensorChannels';
import { byteOf, indexOf } from './config';
import type { CommandHandlerRegistry } from './registry';

const CALIBRATION_ITEMS: ReadonlyArray<[number, readonly SensorKey[]]> = [
  [Command.UpDown, ['up', 'down']],
  [Command.Liner, ['k', 'b']],
  [Command.Bias, ['vtp']],
];

export function registerSensorCodecs(registry: CommandHandlerRegistry): void {
  // [device type, send period (24 bits), collect period (24 bits)], seconds.
  registry.register(Command.Period, (ctx, cmd) => {
    const p = ctx.protocol_param;
    if (cmd.is_set) {
      const send = clampInt(p.sensor.send_period, 10, 86400, 60);
      const collect = clampInt(p.sensor.collect_period, 0, send, 0);
      cmd.data = [byteOf(p.info.dev_type), ...u24(send), ...u24(collect)];
      return;
    }
    if (cmd.data.length < 7) return;
    ctx.update_protocol_param((q) => {
      q.sensor.send_period = readU24(cmd.data, 1);
      q.sensor.collect_period = readU24(cmd.data, 4);
    });
  });

  // [device type, float32 per key]. A write addresses the channel of its index; a reply the channel
  // of its response index.
  for (const [code, keys] of CALIBRATION_ITEMS) {
    registry.register(code, (ctx, cmd) => {
      const p = ctx.protocol_param;
      if (cmd.is_set) {
        const channel = indexOf(cmd);
        cmd.data = [byteOf(p.info.dev_type), ...keys.flatMap((k) => f32(readSensorKey(p, p.info.dev_type, channel, k)))];
        return;
      }
      if (cmd.data.length < 1 + 4 * keys.length) return;
      const type = cmd.data[0];
      const channel = cmd.responseIndex ?? 0;
      ctx.update_protocol_param((q) => keys.forEach((k, i) => storeSensorKey(q, type, channel, k, readF32(cmd.data, 1 + 4 * i))));
    });
  }

  // Read only: the channel's current value at byte 1.
  registry.register(Command.SensorData, (ctx, cmd) => {
    if (cmd.is_set || cmd.data.length < 5) return;
    const value = readF32(cmd.data, 1);
    const channel = cmd.responseIndex ?? 0;
    ctx.update_protocol_param((q) => {
      const type = q.info.dev_type;
      storeSensorKey(q, type, channel, 'value', value);
      live(q).heartbeat_ts = ctx.now();
      if (type === DeviceType.InfraredRect || type === DeviceType.InfraredCircle) {
        sensorRecords(q).trigger = { value: value >= 0.5 ? 1 : 0 };
      }
    });
  });
}
