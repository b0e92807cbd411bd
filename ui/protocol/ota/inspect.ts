// The page's own check of one firmware image against the OTA 1.0 layout, which finds the length and
// CRC word the meta frame announces. It reads what the image carries and recomputes nothing.

import { OTA_SIZE_FIELD_OFFSET, otaMaxFileSize, type OtaImageInspection, type OtaTarget } from './records';

const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

/** An application image is at least its first 8 KiB and the length field behind them. */
const MIN_APP_LENGTH = OTA_SIZE_FIELD_OFFSET + 4;

export function inspectOtaImage(bytes: ArrayLike<number>, target: OtaTarget = 'app'): OtaImageInspection {
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const length = data.length;
  const maxFileSize = otaMaxFileSize(target);
  const result: OtaImageInspection = {
    inputKind: 'raw_image',
    target,
    rawFileSize: length,
    decodedFileSize: length,
    maxFileSize,
    imageSize: null,
    transferSize: null,
    imageCrc: null,
    sizeFieldOffset: OTA_SIZE_FIELD_OFFSET,
    sizeFieldBytes: length >= MIN_APP_LENGTH ? data.slice(OTA_SIZE_FIELD_OFFSET, MIN_APP_LENGTH) : new Uint8Array(0),
    valid: false,
    errorMessage: '',
  };
  const invalid = (message: string) => {
    result.errorMessage = message;
    return result;
  };

  if (length === 0) return invalid('固件文件为空');

  if (target === 'bootloader') {
    // A bootloader image is the data before its trailing CRC word.
    if (length <= 4) return invalid('Bootloader 镜像缺少尾部 CRC 信息');
    result.imageSize = length - 4;
    if (length - 4 > maxFileSize) return invalid(`Bootloader 镜像长度超过 1.0 协议支持上限 (${maxFileSize} 字节)`);
    result.transferSize = length;
    result.imageCrc = u32le(data, length - 4);
    result.valid = true;
    return result;
  }

  if (length < MIN_APP_LENGTH) return invalid('固件镜像缺少 OTA 1.0 长度字段');
  const n = u32le(data, OTA_SIZE_FIELD_OFFSET);
  result.imageSize = n;
  if (n < MIN_APP_LENGTH) return invalid('固件镜像长度字段无效');
  if (n > maxFileSize) return invalid(`镜像声明长度超过 1.0 协议支持上限 (${maxFileSize} 字节)`);
  result.transferSize = n + 4;
  if (length < n + 4) return invalid('固件镜像缺少尾部 CRC 信息');
  result.imageCrc = u32le(data, n);
  result.valid = true;
  return result;
}
