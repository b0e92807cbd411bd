// Hex and UTF-8 text helpers. None of them throws; bad input gives an empty or partial text as
// documented per function.
const stripSpace = (text: string) => (text ?? '').replace(/\s+/g, '');
const LEADING_HEX = /^[0-9a-fA-F]+/;

export function isHexText(text: string): boolean {
  const t = stripSpace(text);
  return t.length > 0 && t.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(t);
}

export function formatHexPairs(text: string): string {
  const t = stripSpace(text).toUpperCase();
  return (t.match(/.{1,2}/g) ?? []).join(' ');
}

function pairs(text: string): string[] | null {
  const t = stripSpace(text);
  if (t.length === 0 || t.length % 2 !== 0) return null;
  return t.match(/.{2}/g)!;
}

// A pair is read from its leading hex digits ("4G" is 4); none at all gives null.
function pairValue(pair: string): number | null {
  const m = LEADING_HEX.exec(pair);
  return m ? parseInt(m[0], 16) : null;
}

export function hexToAscii(text: string): string {
  const ps = pairs(text);
  if (!ps) return '';
  let out = '';
  for (const p of ps) {
    const byte = pairValue(p);
    if (byte === null) return '';
    out += byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : '.';
  }
  return out;
}

export function utf8ToHex(text: string): string {
  let out = '';
  for (const b of new TextEncoder().encode(text ?? '')) out += b.toString(16).padStart(2, '0');
  return out.toUpperCase();
}

export function hexToUtf8(text: string): string {
  const ps = pairs(text);
  if (!ps) return '';
  try {
    const bytes = Uint8Array.from(ps, (p) => pairValue(p) ?? 0);
    return new TextDecoder('utf-8').decode(bytes);
  } catch {
    return '';
  }
}

export function utf8ByteLength(text: string): number {
  return text ? new TextEncoder().encode(text).length : 0;
}

// The longest prefix of whole code points that fits the byte budget.
export function truncateUtf8Bytes(text: string, maximum: number): string {
  if (!text || !(maximum > 0)) return '';
  let used = 0;
  let out = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    const size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (used + size > maximum) break;
    used += size;
    out += ch;
  }
  return out;
}

// ---- terminal hex input ----

// What the terminal shows for hex input it refuses; the send panel and the serial store agree on
// both the rule and the message.
export const INVALID_HEX_MESSAGE_KEY = 'desktop.serialSendPanel.invalidHex';

// Hex typed by the user as upper-case digits without separators, or null when it is empty, has
// an odd number of digits or holds anything but hex digits and white space.
export function normalizeHexInput(text: string): string | null {
  return isHexText(text) ? stripSpace(text).toUpperCase() : null;
}
