// The payload card's rules without the view: a slot's payload edited as text (UTF-8) or as hex
// digits within a byte budget, and the switch between the two that keeps bytes that are not valid
// UTF-8 when the text was not touched in between.
import { formatHexPairs, hexToUtf8, truncateUtf8Bytes, utf8ByteLength, utf8ToHex } from '@/utils/hex';

export type PayloadMode = 'hex' | 'ascii';

export interface SlotPayload {
  script: string;
  hex: string;
}

export const DEFAULT_MAX_BYTES = 40;

export const utf8Length = utf8ByteLength;
/** The text cut to `maxBytes` UTF-8 bytes, never inside a character. */
export const cutUtf8 = truncateUtf8Bytes;

/** Upper-case hex digits of a typed or pasted text: other characters dropped, cut to `maxDigits`. */
export const cleanHex = (text: string, maxDigits: number): string =>
  text
    .toUpperCase()
    .replace(/[^0-9A-F\s]/g, '')
    .replace(/\s+/g, '')
    .slice(0, maxDigits);

/** The digits a text holds before any cut: what a typed key would make it. */
export const hexDigitCount = (text: string): number => cleanHex(text, Number.MAX_SAFE_INTEGER).length;

export const hexPairs = formatHexPairs;

export const payloadOfText = (text: string): SlotPayload => ({ script: text, hex: utf8ToHex(text) });

/** The slot for whole hex bytes; an odd count has no text. */
export const payloadOfHex = (hex: string): SlotPayload => ({ script: hexToUtf8(hex), hex });

/** What the card remembers across a switch to text, so that a switch straight back restores the bytes. */
export interface AsciiSwitch {
  text: string;
  fromHex: string;
  lossy: boolean;
}

export function switchToAscii(hex: string): AsciiSwitch {
  const text = payloadOfHex(hex).script;
  return { text, fromHex: hex, lossy: payloadOfText(text).hex !== hex };
}

/** The hex after a switch back: the remembered bytes when the text lost some and was not edited. */
export function switchToHex(text: string, remembered: AsciiSwitch | null, editedSince: boolean): string {
  if (remembered && remembered.lossy && !editedSince && remembered.text === text) return remembered.fromHex;
  return payloadOfText(text).hex;
}
