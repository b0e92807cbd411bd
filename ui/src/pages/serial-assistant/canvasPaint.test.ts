import { describe, expect, it } from 'vitest';
import { DrawnRows, drawStyledLine, paintRows } from './canvasPaint';
import type { CanvasPalette } from './segmentStyle';
import { ViewerModel } from './viewerModel';
import type { LogRecord } from './viewerLayout';

const palette: CanvasPalette = {
  text: '#000',
  secondary: '#111',
  faint: '#222',
  primary: '#333',
  success: '#444',
  danger: '#555',
  warning: '#666',
  info: '#777',
  surface: '#888',
  hover: '#999',
  border: '#aaa',
};

// A context that records the fonts set and the texts drawn, each with the fills before it.
function recordingContext() {
  const fonts: string[] = [];
  const texts: Array<{ text: string; y: number; fillsBefore: number }> = [];
  const fills: number[] = [];
  let lastPathY = 0;
  const target: Record<string, unknown> = {
    set font(v: string) {
      fonts.push(v);
    },
    get font() {
      return fonts.at(-1) ?? '';
    },
    fillText: (text: string, _x: number, y: number) => texts.push({ text, y, fillsBefore: fills.length }),
    moveTo: (_x: number, y: number) => (lastPathY = y),
    fill: () => fills.push(lastPathY),
  };
  const ctx = new Proxy(target, {
    get: (t, k) => (k in t ? t[k as string] : () => {}),
    set: (t, k, v) => {
      if (k === 'font') (t as { font: string }).font = v;
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, fonts, texts, fills };
}

describe('painting the log rows', () => {
  it('sets each font once per frame however many rows it paints, and paints every row whole', () => {
    for (const mode of ['bubble', 'classic'] as const) {
      const rows: LogRecord[] = Array.from({ length: 40 }, (_, i) => ({
        id: i + 1,
        time: '2026-01-02 03:04:05.006',
        direction: i % 2 ? 'tx' : 'rx',
        hex: '4F 4B',
        ascii: `OK${i}`,
        time_diff: '+0.010',
      }));
      const model = new ViewerModel();
      model.setLayout({ width: 900, mode, showTime: true, showYear: false, showHex: true });
      model.setLive(rows);
      const { ctx, fonts, texts } = recordingContext();
      paintRows(ctx, {
        texts: new DrawnRows(),
        view: model.view,
        offsets: model.offsets,
        layout: model.layout,
        range: [0, rows.length - 1],
        top: 0,
        cssWidth: 900,
        charWidth: 7.85,
        selected: null,
        hoverIndex: -1,
        currentMatch: null,
        matchesOf: () => undefined,
        showTime: true,
        showYear: false,
        palette,
      });
      // tag, time, difference, data: a few changes, not a few per row
      expect(fonts.filter((f, i) => f !== fonts[i - 1]).length).toBeLessThanOrEqual(5);
      for (const [i, r] of rows.entries()) {
        const drawn = texts.filter((t) => t.y >= model.offsets.top(i) && t.y < model.offsets.top(i) + model.offsets.height(i)).map((t) => t.text);
        expect(drawn.sort()).toEqual([r.direction.toUpperCase(), '01-02 03:04:05.006', '+0.010', r.ascii, '4F 4B'].sort());
      }
    }
  });

  // What each styled piece is drawn in: [fill style of the text, opacity, font, outlined, underlined, background].
  const seg = (fg: number, bg = 0, bold = false, dim = false, underline = false) => ({ text: 'ab', hex: '61 62', fg, bg, bold, dim, underline });
  it.each([
    { what: 'plain text', s: null, want: ['#000', 1, '13px', false, false, null] },
    { what: 'red', s: seg(31), want: ['#555', 1, '13px', false, false, null] },
    { what: 'bright black', s: seg(90), want: ['#888888', 1, '13px', false, false, null] },
    { what: 'green on blue', s: seg(32, 44), want: ['#ffffff', 1, '13px', false, false, '#1565c0'] },
    { what: 'red on yellow', s: seg(31, 43), want: ['#000000', 1, '13px', false, false, '#f9a825'] },
    { what: 'bold dim underlined', s: seg(0, 0, true, true, true), want: ['#000', 0.6, '500 13px', true, true, null] },
  ])('draws $what', ({ s: styled, want }) => {
    const drawn: unknown[] = [];
    let background: string | null = null;
    let outlined = false;
    let underlined = false;
    const t: Record<string, unknown> = { globalAlpha: 1 };
    const ctx = new Proxy(t, {
      get: (o, k) =>
        k === 'fillText'
          ? () => drawn.push(o.fillStyle, o.globalAlpha, String(o.font).replace(/ 'SF Mono'.*$/, ''))
          : k === 'strokeText'
            ? () => (outlined = true)
            : k === 'fillRect'
              ? (_x: number, y: number) => (drawn.length ? (underlined = y > 9) : (background = String(o.fillStyle)))
              : (o[k as string] ?? (() => {})),
      set: (o, k, v) => ((o[k as string] = v), true),
    }) as unknown as CanvasRenderingContext2D;
    drawStyledLine(ctx, 'ab', [{ start: 0, end: 2, seg: styled }], { start: 0, end: 2 }, 0, 0, 18, 7.85, palette);
    expect([...drawn, outlined, underlined, background]).toEqual(want);
  });
});
