// Request commands of the workbench's one-shot device operations.

import { CHANNEL_SCAN, Command, DEVICE_INFO } from './commands';
import { CommandData } from './generated/recordTypes';
import { encodeSensorCalibration } from './sensorCalibrationProtocol';

const request = (instr: number, data: number[]): CommandData => new CommandData({ instr: instr as Command, is_set: false, data });

/** Reading configuration item `code` (index `index`). */
export const readRequest = (code: number, index = 0): CommandData => request(Command.WakeOrGetConfig, [code, index]);
/** The wake request always names wake source 0. */
export const wakeRequest = (): CommandData => request(Command.WakeOrGetConfig, [0, 0]);

export const restartRequest = (): CommandData => request(Command.Reset, [0]);
export const factoryResetRequest = (): CommandData => request(Command.Reset, [1]);
export const lorawanLinkTestRequest = (): CommandData => request(Command.Test, [0]);
/** Also starts a DTU round test on a DTU in combined collection. */
export const scriptLinkTestRequest = (): CommandData => request(Command.Test, [1]);

export interface ChannelScanSelection {
  channelStart?: number;
  channelEnd?: number;
  sfStart?: number;
  sfEnd?: number;
}

export const channelScanStartRequest = ({ channelStart = 0, channelEnd = 7, sfStart = 7, sfEnd = 12 }: ChannelScanSelection = {}): CommandData =>
  request(CHANNEL_SCAN, [1, channelStart, channelEnd, sfStart, sfEnd]);
export const channelScanStopRequest = (): CommandData => request(CHANNEL_SCAN, [2]);
export const channelScanQueryRequest = (): CommandData => request(CHANNEL_SCAN, [3]);

/** Lifecycle statistics; `clear` resets the counters first. */
export const lifecycleStatisticsRequest = (clear = false): CommandData => readRequest(CHANNEL_SCAN, clear ? 1 : 0);

/**
 * RTU outputs: 0 off, 1 on, 2 toggle, 3 pulse on, 4 pulse off, 5 pulse toggle. The sound-light
 * alarm's channels 0 to 5 (white, blue, green, yellow, red, buzzer) take 0 off and 1 on.
 */
export const outputControlRequest = (channel: number, action: number): CommandData => request(Command.RtuRelayCtrl, [channel, action, 0, 0]);
export const outputStateReadRequest = (channel: number): CommandData => readRequest(Command.RtuRelayCtrl, channel);
export const deviceModelRequest = (): CommandData => readRequest(DEVICE_INFO, 0);

export const sensorCalibrationRequest = (type: unknown, operation: unknown, value: unknown): CommandData =>
  request(Command.SensorCalibration, encodeSensorCalibration(type, operation, value));
