// The firmware package record the page works with: the same shape whether the package was read
// by the native reader (through its command) or by the reader of this folder.

export type OtaTarget = 'app' | 'bootloader';

/** The one error of every refusal of the page's package reader; the catalogue explains it. */
export const OTA_INVALID_PACKAGE = 'ota.mobile.invalid_package';

/** Largest package the page reads, in bytes. */
export const OTA_PACKAGE_MAX_BYTES = 524288;

/** Offset of the image length field of an application image. */
export const OTA_SIZE_FIELD_OFFSET = 8192;
export const OTA_APP_MAX_FILE_SIZE = 122876;
export const OTA_BOOTLOADER_MAX_FILE_SIZE = 4096;

export const otaMaxFileSize = (target: OtaTarget): number => (target === 'bootloader' ? OTA_BOOTLOADER_MAX_FILE_SIZE : OTA_APP_MAX_FILE_SIZE);

export interface OtaImageInspection {
  inputKind: string;
  target: OtaTarget;
  rawFileSize: number;
  decodedFileSize: number;
  maxFileSize: number;
  /** Image length without its CRC word. */
  imageSize: number | null;
  /** Bytes sent to the device: the image and its CRC word. */
  transferSize: number | null;
  imageCrc: number | null;
  sizeFieldOffset: number;
  /** The 4 bytes of the length field, when the data reaches it. */
  sizeFieldBytes: Uint8Array;
  valid: boolean;
  errorMessage: string;
}

export interface OtaPackageImage {
  fileName: string;
  version: string;
  target: OtaTarget;
  /** The image cut to its transfer length. */
  firmware: Uint8Array;
  inspection: OtaImageInspection;
}

export interface OtaPackage {
  packageKind: 'single' | 'otapack';
  device: string;
  region: string;
  upgradeOrder: OtaTarget[];
  images: OtaPackageImage[];
}
