// Painting the canvas log viewer: the theme palette, and the rows in view with their backgrounds,
// direction tags, times, styled text, hex and search highlights. The viewer decides what to paint.
import { formatLogTime } from '@/stores/serialStore';
import type { SearchMatch } from './logSearch';
import { backgroundColour, foregroundColour, type CanvasPalette } from './segmentStyle';
import {
  DATA_FONT,
  DIFF_FONT,
  TAG_FONT,
  TAG_HEIGHT,
  TAG_WIDTH,
  TIME_FONT,
  recordHex,
  recordTextRuns,
  wrapHex,
  wrapText,
  type LineRange,
  type LogRecord,
  type RowOffsets,
  type TextRun,
  type ViewerLayout,
} from './viewerLayout';

/** The theme colours the canvas paints with, read from the element's CSS variables. */
export function readPalette(el: Element): CanvasPalette {
  const style = getComputedStyle(el);
  const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    text: v('--font-color', '#181816'),
    secondary: v('--font-color-secondary', '#5c6070'),
    faint: v('--font-color-secondary', '#8a8d99'),
    primary: v('--color-primary', '#007aff'),
    success: v('--color-success', '#34c759'),
    danger: v('--color-danger', '#ff3b30'),
    warning: v('--color-warning', '#ff9500'),
    info: v('--color-accent', '#5ac8fa'),
    surface: v('--color-bg-elevated', '#ffffff'),
    hover: v('--color-hover', 'rgba(0, 122, 255, 0.1)'),
    border: v('--color-border', 'rgba(0, 0, 0, 0.08)'),
  };
}

export function tagColour(direction: string, p: CanvasPalette): string {
  return direction === 'rx' ? p.success : direction === 'tx' ? p.primary : p.secondary;
}

export function roundRect(c: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  c.beginPath();
  c.moveTo(x + r, y);
  c.arcTo(x + w, y, x + w, y + h, r);
  c.arcTo(x + w, y + h, x, y + h, r);
  c.arcTo(x, y + h, x, y, r);
  c.arcTo(x, y, x + w, y, r);
  c.closePath();
}

export function drawHighlights(c: CanvasRenderingContext2D, lines: LineRange[], x: number, y: number, lineHeight: number, charWidth: number, matches: SearchMatch[], current: SearchMatch | null, p: CanvasPalette) {
  for (const m of matches) {
    const end = m.start + m.length;
    c.globalAlpha = m === current ? 0.46 : 0.22;
    c.fillStyle = m === current ? p.warning : p.primary;
    lines.forEach((line, k) => {
      const s = Math.max(m.start, line.start);
      const e = Math.min(end, line.end);
      if (s < e) c.fillRect(x + (s - line.start) * charWidth, y + k * lineHeight, (e - s) * charWidth, lineHeight);
    });
  }
  c.globalAlpha = 1;
}

export function drawStyledLine(c: CanvasRenderingContext2D, text: string, runs: TextRun[], line: LineRange, x: number, y: number, lineHeight: number, charWidth: number, p: CanvasPalette) {
  const mid = y + lineHeight / 2;
  for (const run of runs) {
    const s = Math.max(run.start, line.start);
    const e = Math.min(run.end, line.end);
    if (s >= e) continue;
    const piece = text.slice(s, e);
    const px = x + (s - line.start) * charWidth;
    const seg = run.seg;
    let colour = p.text;
    let weight = '';
    if (seg) {
      colour = foregroundColour(seg.fg, p) ?? p.text;
      const bg = backgroundColour(seg.bg);
      if (bg) {
        c.fillStyle = bg.fill;
        c.fillRect(px, y + 1, (e - s) * charWidth, lineHeight - 2);
        colour = bg.text;
      }
      if (seg.bold) weight = '500 ';
      c.globalAlpha = seg.dim ? 0.6 : 1;
    }
    c.font = weight + DATA_FONT;
    c.fillStyle = colour;
    c.fillText(piece, px, mid);
    if (seg?.bold) {
      c.lineWidth = 0.35;
      c.strokeStyle = colour;
      c.strokeText(piece, px, mid);
    }
    if (seg?.underline) c.fillRect(px, mid + 7, (e - s) * charWidth, 1);
    c.globalAlpha = 1;
  }
}

// The texts of a drawn row, made once while the row stays in view: the log keeps only each record's
// bytes, and making them again at every frame would make garbage at the frame rate. Each frame
// keeps what it drew and the one before only that.
interface RowTexts {
  text: string;
  runs: TextRun[];
  lines: LineRange[];
  hex: string;
  hexLines: LineRange[];
  chars: number;
  withHex: boolean;
}

export class DrawnRows {
  private drawn = new Map<LogRecord, RowTexts>();
  private before = new Map<LogRecord, RowTexts>();

  startFrame(): void {
    this.before = this.drawn;
    this.drawn = new Map();
  }

  of(r: LogRecord, chars: number, withHex: boolean): RowTexts {
    let t = this.drawn.get(r) ?? this.before.get(r);
    if (!t || t.chars !== chars || t.withHex !== withHex) {
      const { text, runs } = recordTextRuns(r);
      const hex = withHex ? recordHex(r) : '';
      t = { text, runs, lines: wrapText(text, chars), hex, hexLines: withHex ? wrapHex(hex, chars) : [], chars, withHex };
    }
    this.drawn.set(r, t);
    return t;
  }
}

/** What one frame paints: the rows of `range` of `view`, placed by `offsets` below content `top`. */
export interface PaintFrame {
  texts: DrawnRows;
  view: readonly LogRecord[];
  offsets: RowOffsets;
  layout: ViewerLayout;
  range: [number, number];
  top: number;
  cssWidth: number;
  charWidth: number;
  selected: [number, number] | null;
  hoverIndex: number;
  currentMatch: SearchMatch | null;
  matchesOf(id: number): SearchMatch[] | undefined;
  showTime: boolean;
  showYear: boolean;
  palette: CanvasPalette;
}

// A row of the frame with where it lies.
interface PaintedRow {
  r: LogRecord;
  i: number;
  y: number;
  h: number;
  tag: string;
}

// Rows are painted in passes, one font each: a change of the context's font makes the engine
// parse and resolve it again, and alternating four fonts per row did that hundreds of times a
// frame. Rows do not overlap, so each row still gets its background before its texts.
export function paintRows(c: CanvasRenderingContext2D, f: PaintFrame): void {
  const { view, range, top, cssWidth, charWidth, selected, hoverIndex, currentMatch, palette: p } = f;
  const L = f.layout;
  const bubble = L.mode === 'bubble';
  c.textBaseline = 'middle';
  f.texts.startFrame();
  const rows: PaintedRow[] = [];
  for (let i = range[0]; i <= range[1]; i++) {
    const r = view[i];
    if (!r) break;
    rows.push({ r, i, y: f.offsets.top(i) - top, h: f.offsets.height(i), tag: tagColour(r.direction, p) });
  }
  const firstMid = (y: number) => y + L.padTop + L.lineHeight / 2;

  // backgrounds and direction pills
  for (const { i, y, h, tag } of rows) {
    const isSelected = selected !== null && i >= selected[0] && i <= selected[1];
    if (bubble) {
      roundRect(c, 4, y, cssWidth - 8, h - 3, 8);
      c.globalAlpha = isSelected ? 0.2 : 0.07;
      c.fillStyle = isSelected ? p.primary : tag;
      c.fill();
      c.globalAlpha = 1;
      if (i === hoverIndex && !isSelected) {
        c.fillStyle = p.hover;
        c.fill();
      }
    } else {
      if (isSelected) {
        c.globalAlpha = 0.2;
        c.fillStyle = p.primary;
        c.fillRect(0, y, cssWidth, h);
        c.globalAlpha = 1;
      } else if (i === hoverIndex) {
        c.fillStyle = p.hover;
        c.fillRect(0, y, cssWidth, h);
      }
      c.fillStyle = p.border;
      c.fillRect(0, y + h - 1, cssWidth, 1);
    }
    roundRect(c, L.contentStart, firstMid(y) - TAG_HEIGHT / 2, TAG_WIDTH, TAG_HEIGHT, TAG_HEIGHT / 2);
    c.globalAlpha = 0.16;
    c.fillStyle = tag;
    c.fill();
    c.globalAlpha = 1;
  }

  // direction tags
  c.font = TAG_FONT;
  c.textAlign = 'center';
  for (const { r, y, tag } of rows) {
    c.fillStyle = tag;
    c.fillText(r.direction.toUpperCase(), L.contentStart + TAG_WIDTH / 2, firstMid(y));
  }
  c.textAlign = 'left';

  // times and their differences
  if (f.showTime) {
    c.font = TIME_FONT;
    c.fillStyle = p.secondary;
    for (const { r, y } of rows) c.fillText(formatLogTime(r.time, f.showYear), L.timeStart, firstMid(y));
    c.font = DIFF_FONT;
    c.globalAlpha = 0.75;
    c.fillStyle = p.faint;
    for (const { r, y } of rows) if (r.time_diff) c.fillText(r.time_diff, L.timeStart + L.timeWidth + 6, firstMid(y));
    c.globalAlpha = 1;
  }

  // text column, then hex column
  c.font = DATA_FONT;
  const withHex = L.hexStart !== null;
  for (const { r, y, h } of rows) {
    const lineTop = y + L.padTop;
    const rowMatches = f.matchesOf(r.id);
    const { text, runs, lines } = f.texts.of(r, L.charsPerLine, withHex);
    c.save();
    c.beginPath();
    c.rect(L.dataStart, y, L.columnWidth, h);
    c.clip();
    if (rowMatches) drawHighlights(c, lines, L.dataStart, lineTop, L.lineHeight, charWidth, rowMatches.filter((m) => m.field === 'text'), currentMatch, p);
    lines.forEach((line, k) => drawStyledLine(c, text, runs, line, L.dataStart, lineTop + k * L.lineHeight, L.lineHeight, charWidth, p));
    c.restore();
  }
  if (withHex) {
    c.font = DATA_FONT;
    for (const { r, y } of rows) {
      const lineTop = y + L.padTop;
      const rowMatches = f.matchesOf(r.id);
      const { hex, hexLines } = f.texts.of(r, L.charsPerLine, true);
      if (rowMatches) drawHighlights(c, hexLines, L.hexStart!, lineTop, L.lineHeight, charWidth, rowMatches.filter((m) => m.field === 'hex'), currentMatch, p);
      c.fillStyle = p.secondary;
      hexLines.forEach((line, k) => c.fillText(hex.slice(line.start, line.end), L.hexStart!, lineTop + k * L.lineHeight + L.lineHeight / 2));
    }
  }
}
