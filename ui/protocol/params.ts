// The configuration model of one device. The record classes come from the back end's declarations;
// this module adds what the engine keeps beside them at run time.

import { ProtocolParam, SensorData } from './generated/recordTypes';
import type { SoundLightAlarmStatus } from './soundLightAlarmProtocol';

export * from './generated/recordTypes';

/** A sensor channel record as the codecs keep it under `sensor.<name>`: only the keys written to it. */
export type SensorChannelRecord = Partial<Record<keyof SensorData | 'actual' | 'source', number>>;

/**
 * Fields the engine adds to a `ProtocolParam` at run time; a construction from a partial drops them.
 * `lorawan.cast_mode` (0 unicast, 1 multicast) is a form-only value kept by the configuration page.
 */
export interface RuntimeParamFields {
  device_model?: string;
  heartbeat_ts?: number;
  sound_light_alarm?: SoundLightAlarmStatus;
}

export type LiveProtocolParam = ProtocolParam & RuntimeParamFields;

/** The sensor record with its named channel records. */
export function sensorRecords(param: ProtocolParam): Record<string, unknown> {
  return param.sensor as unknown as Record<string, unknown>;
}

export function live(param: ProtocolParam): LiveProtocolParam {
  return param as LiveProtocolParam;
}
