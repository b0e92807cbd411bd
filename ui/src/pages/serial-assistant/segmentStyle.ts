// How a styled run of received text (an ANSI SGR segment) looks: style classes for the list
// viewers, colours for the canvas viewer.

export interface StyledSegment {
  text: string;
  hex: string;
  fg: number;
  bg: number;
  bold: boolean;
  dim: boolean;
  underline: boolean;
}

const COLOUR_NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;

export function foregroundClass(fg: number): string | null {
  if (fg >= 30 && fg <= 37) return `log-${COLOUR_NAMES[fg - 30]}`;
  if (fg >= 90 && fg <= 97) return `log-bright-${COLOUR_NAMES[fg - 90]}`;
  return null;
}

export function backgroundClass(bg: number): string | null {
  if (bg >= 40 && bg <= 47) return `log-bg-${COLOUR_NAMES[bg - 40]}`;
  if (bg >= 100 && bg <= 107) return `log-bg-bright-${COLOUR_NAMES[bg - 100]}`;
  return null;
}

export function segmentClasses(seg: Pick<StyledSegment, 'fg' | 'bg' | 'bold' | 'dim' | 'underline'>): string[] {
  const out: string[] = [];
  const fg = foregroundClass(seg.fg);
  if (fg) out.push(fg);
  const bg = backgroundClass(seg.bg);
  if (bg) out.push(bg);
  if (seg.bold) out.push('log-bold');
  if (seg.dim) out.push('log-dim');
  if (seg.underline) out.push('log-underline');
  return out;
}

// Theme colours the canvas reads from the document's custom properties.
export interface CanvasPalette {
  text: string;
  secondary: string;
  faint: string;
  primary: string;
  success: string;
  danger: string;
  warning: string;
  info: string;
  surface: string;
  hover: string;
  border: string;
}

// Colour of an SGR foreground on the canvas; null keeps the ordinary text colour.
export function foregroundColour(fg: number, p: CanvasPalette): string | null {
  const index = fg >= 30 && fg <= 37 ? fg - 30 : fg >= 90 && fg <= 97 ? fg - 90 : -1;
  if (index < 0) return null;
  const bright = fg >= 90;
  switch (COLOUR_NAMES[index]) {
    case 'black':
      return bright ? '#888888' : '#000000';
    case 'red':
      return p.danger;
    case 'green':
      return p.success;
    case 'yellow':
      return p.warning;
    case 'blue':
      return p.primary;
    case 'magenta':
      return '#ff00ff';
    case 'cyan':
      return p.info;
    default:
      return '#ffffff';
  }
}

// Fixed background palette, normal then bright, in SGR order.
const BACKGROUNDS = [
  ['#000000', '#c62828', '#2e7d32', '#f9a825', '#1565c0', '#8e24aa', '#00838f', '#e0e0e0'],
  ['#555555', '#ef5350', '#66bb6a', '#ffee58', '#42a5f5', '#ce93d8', '#4dd0e1', '#ffffff'],
] as const;
// Black, red, blue and magenta (also bright) are dark enough to need white text.
const DARK_BACKGROUNDS = new Set([0, 1, 4, 5]);

export function backgroundColour(bg: number): { fill: string; text: string } | null {
  const bright = bg >= 100 && bg <= 107;
  if (!bright && !(bg >= 40 && bg <= 47)) return null;
  const index = bg - (bright ? 100 : 40);
  return { fill: BACKGROUNDS[bright ? 1 : 0][index], text: DARK_BACKGROUNDS.has(index) ? '#ffffff' : '#000000' };
}
