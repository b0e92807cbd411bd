// The decoder scripts the program carries, one per device type code, as the texts users copy into
// network servers. They are data: only the decoder tool evaluates them, in its sandbox.
import { DeviceTypeMeta, deviceTypeName } from '../../../../protocol';

const files = import.meta.glob<string>('../../../../decoders/scripts/*.js', { query: '?raw', import: 'default', eager: true });

export interface DecoderScriptEntry {
  code: number;
  /** "0x" and two upper-case hex digits. */
  key: string;
  script: string;
}

export const decoderKey = (code: number): string => `0x${code.toString(16).toUpperCase().padStart(2, '0')}`;

export const decoderScripts: readonly DecoderScriptEntry[] = Object.entries(files)
  .map(([path, script]) => {
    const code = parseInt(/0x([0-9A-F]{2})\.js$/i.exec(path)?.[1] ?? '', 16);
    return { code, key: decoderKey(code), script: script.trim() };
  })
  .filter((e) => Number.isInteger(e.code))
  .sort((a, b) => a.code - b.code);

export function findDecoderScript(code: unknown): DecoderScriptEntry | undefined {
  if (code === undefined || code === null || code === '') return undefined;
  const n = Number(code);
  return decoderScripts.find((e) => e.code === n);
}

/**
 * "0x01 · " and the type's name: the catalogue's text for the type when it has one, else the
 * catalogue table's own name, else the code alone.
 */
export function decoderDisplayName(entry: DecoderScriptEntry, translate: (key: string) => string | undefined): string {
  const variant = deviceTypeName(entry.code);
  const meta = (DeviceTypeMeta as Readonly<Record<number, { name: string }>>)[entry.code];
  const name = (variant !== undefined ? translate(`device.device_type.${variant}`) : undefined) ?? meta?.name ?? entry.key;
  return `${entry.key} · ${name}`;
}
