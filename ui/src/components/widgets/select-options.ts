// Options of the select and the toggle group, and where the select's popover goes.
export interface OptionRecord {
  label: string;
  value: unknown;
  disabled?: boolean;
  inactive?: boolean;
}
export type OptionInput = OptionRecord | string | number | boolean;

export function normalizeOption(option: OptionInput): OptionRecord {
  if (typeof option === 'object' && option !== null) return option;
  return { label: String(option), value: option };
}

// Loose match: 1 is "1".
export function sameValue(a: unknown, b: unknown): boolean {
  return a === b || (a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b));
}

export interface Box {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface PopoverPlacement {
  direction: 'down' | 'up';
  top?: number; // downwards: the popover's top
  bottom?: number; // upwards: distance of the popover's bottom from the window's bottom
  left: number;
  minWidth: number;
  maxWidth: number;
  maxHeight: number;
}

const GAP = 4;
const EDGE = 12;

// `listWidth` is the drawn list's real width once known; before that the minimum width stands in.
export function placePopover(anchor: Box, textWidth: number, windowWidth: number, windowHeight: number, listWidth?: number): PopoverPlacement {
  const minWidth = anchor.width > 0 ? anchor.width : textWidth > 0 ? Math.max(textWidth + 36, 120) : 160;
  const maxWidth = Math.min(windowWidth - 24, 360);
  const below = windowHeight - EDGE - (anchor.bottom + GAP);
  const above = anchor.top - GAP - EDGE;
  const down = below >= above;
  const maxHeight = Math.min(windowHeight * 0.8, Math.max(40, down ? below : above));
  const width = Math.min(listWidth ?? minWidth, maxWidth);
  const centre = anchor.left + anchor.width / 2;
  const left = Math.min(Math.max(centre - width / 2, EDGE), windowWidth - width - EDGE);
  return down
    ? { direction: 'down', top: anchor.bottom + GAP, left, minWidth, maxWidth, maxHeight }
    : { direction: 'up', bottom: windowHeight - (anchor.top - GAP), left, minWidth, maxWidth, maxHeight };
}
