import { describe, expect, it } from 'vitest';
import { DrawnRows, paintRows } from './canvasPaint';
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
});
