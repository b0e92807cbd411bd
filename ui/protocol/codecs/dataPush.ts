// Data reports (`DataPush`): the RTU status packet, the sound-light alarm status and the event-sensor
// states they may carry; and the output-control reply of the sound-light alarm.

import { bytesEqual, readF32 } from '../bytes';
import { Command } from '../commands';
import { DeviceType, deviceTypeValue, getDeviceTypeMeta, isRtuDeviceType } from '../deviceTypes';
import { live, sensorRecords } from '../params';
import { rtuStatusLayout } from '../rtuStatusPacket';
import { storeSensorKey } from '../sensorChannels';
import { applySoundLightAlarmStatus, decodeSoundLightAlarmStatus, SOUND_LIGHT_ALARM_CHANNELS } from '../soundLightAlarmProtocol';
import type { CommandHandlerRegistry } from './registry';
import { applyDeviceTypeDefaults } from './structure';

/** The length-prefixed inner block [n, n bytes...] first, when present, then the bytes themselves. */
function candidates(bytes: number[]): number[][] {
  const n = bytes[0];
  const out: number[][] = [];
  if (n > 0 && bytes.length >= n + 1) out.push(bytes.slice(1, 1 + n));
  out.push(bytes);
  return out;
}

/**
 * A push of a known device that is no RTU, in its length-prefixed form [n, own type, ...]. Its
 * length byte may happen to equal an RTU type code; read as a type it would re-type the device.
 */
function isOwnPrefixedPush(bytes: number[], configuredType: unknown): boolean {
  const type = deviceTypeValue(configuredType);
  if (type === DeviceType.Idle || isRtuDeviceType(type) || !getDeviceTypeMeta(type)) return false;
  const n = bytes[0];
  return n > 0 && bytes.length >= n + 1 && bytes[1] === type;
}

/** The RTU status packet in a push, cut to its layout length, or none. */
export function findRtuStatusPacket(bytes: number[], configuredType: unknown): number[] | null {
  if (isOwnPrefixedPush(bytes, configuredType)) return null;
  for (const c of candidates(bytes)) {
    if (c.length < 2) continue;
    const type = isRtuDeviceType(c[0]) ? c[0] : configuredType;
    if (!isRtuDeviceType(type)) continue;
    const { length } = rtuStatusLayout(type);
    if (c.length >= length) return c.slice(0, length);
  }
  return null;
}

const EVENT_SENSORS: readonly number[] = [DeviceType.InfraredRect, DeviceType.InfraredCircle, DeviceType.DoorMagnet, DeviceType.WaterLeak];
const isInfrared = (t: number) => t === DeviceType.InfraredRect || t === DeviceType.InfraredCircle;

/** The state an event sensor reports in a push: {type, value}, or none. */
export function findEventSensorState(bytes: number[]): { type: number; value: number } | null {
  for (const c of candidates(bytes)) {
    const type = c[0];
    if (!EVENT_SENSORS.includes(type)) continue;
    if (isInfrared(type) && c.length >= 5) return { type, value: readF32(c, 1) >= 0.5 ? 1 : 0 };
    if (c.length >= 3) return { type, value: c[2] === 0 ? 0 : 1 };
  }
  return null;
}

export function registerDataPushCodecs(registry: CommandHandlerRegistry): void {
  registry.register(Command.DataPush, (ctx, cmd) => {
    ctx.log.info(`[Handler] DataPush received, len=${cmd.data.length}`);
    if (cmd.is_set) return;
    const pushed = [...cmd.data];
    const configured = ctx.protocol_param.info.dev_type;
    const rtu = findRtuStatusPacket(pushed, configured);
    const alarm = decodeSoundLightAlarmStatus(pushed);
    const content = alarm ? alarm.payload : (rtu ?? pushed);
    const event = findEventSensorState(content);
    if (bytesEqual(content, ctx.protocol_param.any_buffer) && !rtu && !alarm && !event) return;
    ctx.update_protocol_param((p) => {
      p.any_buffer = content;
      live(p).heartbeat_ts = ctx.now();
      if (alarm) {
        applySoundLightAlarmStatus(p.sensor, alarm.status);
        live(p).sound_light_alarm = alarm.status;
      }
      if (event) storeSensorKey(p, event.type, 0, 'value', event.value);
      if (rtu && !isRtuDeviceType(p.info.dev_type)) {
        p.info.dev_type = rtu[0];
        applyDeviceTypeDefaults(p);
      }
    });
  });

  // [channel, 0, actual state, 0]. Only the sound-light alarm's outputs are mirrored into the model;
  // the output-control operation reads an RTU's state from the reply it waits for.
  registry.register(Command.RtuRelayCtrl, (ctx, cmd) => {
    if (cmd.is_set) return;
    const d = cmd.data;
    if (d.length !== 4 || d[2] > 1 || ctx.protocol_param.info.dev_type !== DeviceType.SoundLightAlarm) return;
    const key = SOUND_LIGHT_ALARM_CHANNELS[d[0]];
    if (!key) return;
    const state = d[2];
    ctx.update_protocol_param((p) => {
      const named = sensorRecords(p);
      const record = typeof named[key] === 'object' && named[key] !== null ? (named[key] as Record<string, unknown>) : {};
      named[key] = { ...record, actual: state, value: state };
      storeSensorKey(p, DeviceType.SoundLightAlarm, d[0], 'value', state);
    });
  });
}
