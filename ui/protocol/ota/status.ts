// The status byte of the device's OTA state replies, and the text the upgrade shows for each.

export enum OtaDeviceStatus {
  None = 0,
  CrcError = 1,
  LengthError = 2,
  XorError = 4,
  HeadError = 5,
  SaveError = 6,
  TimeoutError = 8,
  UnknownError = 16,
  WaitingFlash = 33,
  Success = 34,
  LatestVersion = 36,
}
/** The device reports a bad packet length with the same code as a bad image length. */
export const OTA_PACKET_LENGTH_ERROR = OtaDeviceStatus.LengthError;

const STATUS_TEXTS: Readonly<Record<number, string>> = {
  [OtaDeviceStatus.None]: '设备已确认当前数据块',
  [OtaDeviceStatus.CrcError]: '固件 CRC 校验失败',
  [OtaDeviceStatus.LengthError]: '固件长度校验失败',
  [OtaDeviceStatus.XorError]: 'OTA 数据校验失败',
  [OtaDeviceStatus.HeadError]: 'OTA 包头错误',
  [OtaDeviceStatus.SaveError]: '设备保存升级数据失败',
  [OtaDeviceStatus.TimeoutError]: '设备升级超时',
  [OtaDeviceStatus.UnknownError]: '设备返回未知升级错误',
  [OtaDeviceStatus.WaitingFlash]: '设备正在写入 Flash',
  [OtaDeviceStatus.Success]: '升级完成',
  [OtaDeviceStatus.LatestVersion]: '设备已是最新版本',
};

/** A byte as the upgrade writes it in texts: two upper-case hexadecimal digits. */
export const otaHex = (value: number): string => (value >>> 0).toString(16).toUpperCase().padStart(2, '0');

export function describeOtaStatus(status: number): string {
  return STATUS_TEXTS[status] ?? `未知 OTA 状态 (0x${otaHex(status)})`;
}

/** Statuses after which the device wants the same data packet again. */
export function isRetryableOtaStatus(status: number): boolean {
  return status === OtaDeviceStatus.LengthError || status === OtaDeviceStatus.XorError || status === OtaDeviceStatus.HeadError;
}
