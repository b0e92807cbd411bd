// The native firmware package reader as the upgrade dialogs use it: the commands, and their
// results mapped onto the page's package record.
import { invokeCommand } from '@/platform/native';
import type { OtaImageInspection, OtaPackage, OtaPackageImage, OtaTarget } from '../../protocol/ota';
import type { OtaV1FileParseResult, OtaV1PackageParseResult } from '../../protocol/generated/recordTypes';

// The reader writes only these targets and package kinds.
const targetOf = (text: string) => text as OtaTarget;

function mapInspection(target: OtaTarget, i: OtaV1PackageParseResult): OtaImageInspection {
  return {
    inputKind: i.input_kind,
    target,
    rawFileSize: i.raw_file_size,
    decodedFileSize: i.decoded_file_size,
    maxFileSize: i.max_file_size,
    imageSize: i.image_size,
    transferSize: i.transfer_size,
    imageCrc: i.image_crc,
    sizeFieldOffset: i.size_field_offset,
    sizeFieldBytes: Uint8Array.from(i.size_field_bytes ?? []),
    valid: i.valid,
    errorMessage: i.error_message,
  };
}

export function mapOtaFileResult(result: OtaV1FileParseResult): OtaPackage {
  const images = (result.images ?? []).map(
    (image): OtaPackageImage => ({
      fileName: image.file.slice(image.file.lastIndexOf('/') + 1) || image.file,
      version: image.version,
      target: targetOf(image.target),
      firmware: Uint8Array.from(image.inspection.decoded_bytes ?? []),
      inspection: mapInspection(targetOf(image.target), image.inspection),
    }),
  );
  return {
    packageKind: result.package_kind as OtaPackage['packageKind'],
    device: result.device ?? '',
    region: result.region ?? '',
    upgradeOrder: (result.upgrade_order ?? []).map(targetOf),
    images,
  };
}

export async function parseOtaPackageFile(path: string, options: { protocolCfgVersion?: number | null } = {}): Promise<OtaPackage> {
  const result = await invokeCommand('parse_ota_v1_file', { path, protocolCfgVersion: options.protocolCfgVersion ?? null });
  return mapOtaFileResult(result);
}

export async function parseOtaPackageBytes(bytes: ArrayLike<number>, fileName: string): Promise<OtaPackage> {
  const result = mapOtaFileResult(await invokeCommand('parse_ota_v1_bytes', { bytes: Array.from(bytes), fileName }));
  // Stable: the application (and anything else) before the bootloader.
  result.images = [...result.images.filter((i) => i.target !== 'bootloader'), ...result.images.filter((i) => i.target === 'bootloader')];
  return result;
}

export const readOtaPackageBytes = (path: string): Promise<number[]> => invokeCommand('read_ota_package_bytes', { path });

/** The file name of a picked path: its last part, backslashes counted as separators. */
export function otaDisplayName(path: string): string {
  const normal = path.replace(/\\/g, '/');
  return normal.slice(normal.lastIndexOf('/') + 1) || 'firmware.bin';
}
