// The fixed part of the firmware-transfer key as this build was given it (build setting
// OVTOOLS_OTA_KEY_PREFIX); null when the build has none, and then every upgrade refuses to start.
import { parseOtaKeyPrefix } from '../../protocol/ota';

export const otaKeyPrefix: Uint8Array | null = parseOtaKeyPrefix(typeof __OVTOOLS_OTA_KEY_PREFIX__ === 'string' ? __OVTOOLS_OTA_KEY_PREFIX__ : '');
