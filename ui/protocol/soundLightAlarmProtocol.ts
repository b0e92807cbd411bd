// The sound-light alarm's 15-byte status packet, pushed as a data report.

import { DeviceType } from './deviceTypes';
import type { Sensor } from './generated/recordTypes';

export const SOUND_LIGHT_ALARM_TYPE = DeviceType.SoundLightAlarm;
/** Channel order; also the output index used by output control. */
export const SOUND_LIGHT_ALARM_CHANNELS = ['white', 'blue', 'green', 'yellow', 'red', 'buzzer'] as const;
export type SoundLightAlarmChannel = (typeof SOUND_LIGHT_ALARM_CHANNELS)[number];

export const SOUND_LIGHT_ALARM_PACKET_LENGTH = 15;

/** Source: 0 not triggered, 1 external trigger, 2 platform. Actual state: 0 off, 1 on. */
export interface SoundLightAlarmChannelState {
  source: number;
  actual: number;
}

export interface SoundLightAlarmStatus {
  alarm: number;
  battery: number;
  channels: Record<SoundLightAlarmChannel, SoundLightAlarmChannelState>;
}

/**
 * The status in a block: the packet itself, or a length byte 15 followed by it. None when the length
 * or type is wrong or any byte is out of its range.
 */
export function decodeSoundLightAlarmStatus(bytes: ArrayLike<number>): { payload: number[]; status: SoundLightAlarmStatus } | null {
  const all = Array.from(bytes);
  let payload: number[];
  if (all.length >= SOUND_LIGHT_ALARM_PACKET_LENGTH + 1 && all[0] === SOUND_LIGHT_ALARM_PACKET_LENGTH) {
    payload = all.slice(1, 1 + SOUND_LIGHT_ALARM_PACKET_LENGTH);
  } else if (all.length === SOUND_LIGHT_ALARM_PACKET_LENGTH) {
    payload = all;
  } else {
    return null;
  }
  if (payload[0] !== SOUND_LIGHT_ALARM_TYPE || payload[1] > 1) return null;
  const channels = {} as Record<SoundLightAlarmChannel, SoundLightAlarmChannelState>;
  for (let i = 0; i < SOUND_LIGHT_ALARM_CHANNELS.length; i++) {
    const source = payload[2 + 2 * i];
    const actual = payload[3 + 2 * i];
    if (source > 2 || actual > 1) return null;
    channels[SOUND_LIGHT_ALARM_CHANNELS[i]] = { source, actual };
  }
  return { payload, status: { alarm: payload[1], battery: payload[14], channels } };
}

/** Writes the status into the sensor record: `data` in channel order and one record per channel name. */
export function applySoundLightAlarmStatus(sensor: Sensor, status: SoundLightAlarmStatus): void {
  const named = sensor as unknown as Record<string, unknown>;
  sensor.data = SOUND_LIGHT_ALARM_CHANNELS.map((c) => ({ source: status.channels[c].source, value: status.channels[c].actual })) as never;
  for (const c of SOUND_LIGHT_ALARM_CHANNELS) {
    const { source, actual } = status.channels[c];
    named[c] = { source, actual, value: actual };
  }
}
