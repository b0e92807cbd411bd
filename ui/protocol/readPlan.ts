// The items a full configuration read asks a device for, grouped as the read reports them, and how
// hard each frame of the read is tried.

import { Command, DEVICE_CONFIG, DEVICE_INFO, getCommandMeta, MULTICAST_TX_SCHEDULE } from './commands';
import { getRtuProfile } from './deviceModels';
import { dtuSerialPorts, isCommandSupported, scriptSlotCount, supportsMulticastSchedule } from './deviceProfiles';
import { DeviceType, deviceTypeValue, isDtuDeviceType, isRtuDeviceType } from './deviceTypes';
import { getEffectiveCommand } from './frame';
import type { BuiltFrame } from './frame';
import type { ProtocolParam } from './generated/recordTypes';
import { sensorChannelCount } from './sensorChannels';

export interface ReadGroup {
  name: string;
  /** [item code, index] */
  commands: Array<[number, number]>;
}

/** Items read one per frame that older firmware may not know. */
export const EXTENSION_ITEMS: readonly number[] = [
  Command.Placeholder,
  Command.ExtendFreq,
  Command.SleepEnable,
  Command.Fast,
  Command.HotLoad,
  Command.SimpleFcnt,
  Command.Window,
  Command.RxContiunous,
  Command.Region,
  Command.ChannelActivity,
  Command.FcntUpHold,
];

const items = (codes: readonly number[], index = 0): Array<[number, number]> => codes.map((c) => [c, index]);
const range = (from: number, to: number): number[] => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);

/** The groups of a full read for the type and version the device reported, in reading order. */
export function buildReadGroups(param: Pick<ProtocolParam, 'info'>): ReadGroup[] {
  const type = deviceTypeValue(param.info.dev_type);
  const dtu = isDtuDeviceType(type);
  const rtu = isRtuDeviceType(type);
  const dtuOrRtu = dtu || rtu;
  const groups: ReadGroup[] = [
    { name: '基础信息', commands: items([Command.Debug]) },
    { name: '地址信息', commands: items([Command.DevAddress, Command.DevEui, Command.AppEui, Command.AppKey]) },
    {
      name: '密钥信息',
      commands: items([Command.AppsKey, Command.NwsKey, Command.JoinNet, Command.Class, Command.Ack, Command.Adr]),
    },
    {
      name: 'LoRaWAN参数',
      commands: items([Command.Channel, Command.Sf, Command.SendPower, Command.JoinAgainCount, Command.NbTrials, Command.Rx2FrequencySf]),
    },
    ...EXTENSION_ITEMS.map((code) => ({ name: `扩展参数: ${getCommandMeta(code)?.name ?? ''}`, commands: items([code]) })),
    {
      name: '组播配置',
      commands: items([
        Command.MulticastEnable,
        Command.MulticastCfg,
        ...(supportsMulticastSchedule(param) ? [MULTICAST_TX_SCHEDULE] : []),
      ]),
    },
  ];

  if (dtuOrRtu) {
    const ports = dtu ? dtuSerialPorts(type).map(Number) : [0, 1];
    groups.push(
      { name: '串口时序', commands: items([Command.CollectionLatency, Command.PowerWaitTime]) },
      {
        name: 'UART配置',
        commands: ports.flatMap((p) => items([Command.Baud, Command.DataBit, Command.StopBit, Command.ParityBit], p)),
      },
      { name: '透传开关', commands: items([Command.TransparentEnable]) },
    );
  }
  groups.push({ name: '超时配置', commands: items([Command.TimeoutOrder]) });
  if (type === DeviceType.WaterLeak) groups.push({ name: '设备专属配置', commands: items([DEVICE_CONFIG]) });

  if (dtuOrRtu) {
    const scripts = rtu ? getRtuProfile(type).scriptCount : scriptSlotCount(type);
    const all = range(0, scripts);
    groups.push(
      { name: '脚本开关', commands: all.map((i) => [Command.ItermSwitch, i]) },
      { name: '脚本端口', commands: all.map((i) => [Command.ItermPort, i]) },
      { name: '脚本周期', commands: all.map((i) => [Command.ItermPeriod, i]) },
      // Slot 0 is the heartbeat item, which has no script text.
      { name: '脚本内容', commands: range(1, scripts).map((i) => [Command.ItermScript, i]) },
    );
    if (rtu) {
      const profile = getRtuProfile(type);
      groups.push(
        { name: '脚本事件触发配置', commands: all.map((i) => [Command.ItermRemoteInoutput, i]) },
        { name: 'RTU基础配置', commands: items([Command.RtuBase]) },
        { name: 'RTU继电器通用配置', commands: profile.outputSlots.map((s) => [Command.RtuRelayGeneral, s]) },
        {
          name: 'RTU继电器联动配置',
          commands: profile.outputSlots.flatMap((s) => range(0, 4).map((r): [number, number] => [Command.RtuRelayLinkage, s * 4 + r])),
        },
        { name: 'RTU模拟量配置', commands: profile.analogSlots.map((s) => [Command.RtuAnalog, s]) },
        { name: 'RTU数字输入配置', commands: profile.inputSlots.map((s) => [Command.RtuInput, s]) },
      );
    }
  }

  if (sensorChannelCount(type) > 0) {
    groups.push(
      { name: '传感器配置', commands: items([Command.CollectionLatency, Command.PowerWaitTime]) },
      { name: '传感器周期配置', commands: items([Command.Period], type) },
      { name: '传感器标定配置', commands: items([Command.UpDown, Command.Liner, Command.Bias], type) },
    );
  }
  if (type === DeviceType.DoorMagnet || type === DeviceType.Sos) groups.push({ name: '蓝牙配置', commands: items([Command.Bluetooth]) });
  if (type === DeviceType.Sos) groups.push({ name: '事件配置', commands: items([Command.EventOrder]) });
  if ([DeviceType.DoorMagnet, DeviceType.InfraredRect, DeviceType.InfraredCircle, DeviceType.SoundLightAlarm].includes(type)) {
    groups.push({ name: '心跳包周期配置', commands: items([Command.Period]) });
  }
  groups.push({ name: '设备类型', commands: items([Command.DevType]) }, { name: '设备型号', commands: items([DEVICE_INFO]) });

  return groups
    .map((g) => ({ ...g, commands: g.commands.filter(([code]) => isCommandSupported(code, type)) }))
    .filter((g) => g.commands.length > 0);
}

export interface ReadFramePolicy {
  max_retries: number;
  optional_failure: boolean;
}

/**
 * Items that older or smaller firmware may lack are tried once and skipped when missing; the
 * activation back-off is tried three times and skipped; everything else must be read.
 */
export function readFramePolicy(frame: BuiltFrame): ReadFramePolicy {
  if (frame.commands.length !== 1) return { max_retries: 5, optional_failure: false };
  const code = getEffectiveCommand(frame.commands[0]);
  if (code === DEVICE_INFO || code === DEVICE_CONFIG || code === Command.TransparentEnable || EXTENSION_ITEMS.includes(code)) {
    return { max_retries: 0, optional_failure: true };
  }
  if (code === Command.TimeoutOrder) return { max_retries: 2, optional_failure: true };
  return { max_retries: 5, optional_failure: false };
}
