// What the Bluetooth communication log shows for one entry in its HEX and ASCII modes.
export interface LogPayloadEntry {
  message: string;
  data?: unknown;
}

const dataText = (data: unknown) => (data === undefined || data === null ? '' : String(data));

export function hexPayload(entry: LogPayloadEntry): string {
  const data = dataText(entry.data);
  return data || entry.message;
}

/** The data's bytes as text, printable ASCII kept and every other byte shown as ".". */
export function asciiPayload(entry: LogPayloadEntry): string {
  const data = dataText(entry.data);
  if (!data) return entry.message;
  const hex = data.replace(/\s+/g, '');
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return data;
  let out = '';
  for (let i = 0; i < hex.length; i += 2) {
    const byte = parseInt(hex.slice(i, i + 2), 16);
    out += byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : '.';
  }
  return out;
}

/** Oldest first: the log store keeps its newest entry at the head. */
export const oldestFirst = <T>(entries: readonly T[]): T[] => [...entries].reverse();
