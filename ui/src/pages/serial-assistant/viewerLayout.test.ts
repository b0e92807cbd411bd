import { describe, expect, it } from 'vitest';
import {
  MAX_SPACER_HEIGHT,
  RowOffsets,
  canvasCssWidth,
  computeLayout,
  contentTopFromScroll,
  edgeScrollStep,
  recordHex,
  recordHexLength,
  recordLines,
  recordText,
  recordTextRuns,
  rowHeightForLines,
  scrollFromContentTop,
  shownRowsKey,
  wheelPixels,
  wrapHex,
  wrapText,
  type LogRecord,
} from './viewerLayout';

const rec = (id: number, ascii = 'x', extra: Partial<LogRecord> = {}): LogRecord => ({
  id,
  time: '2026-01-02 03:04:05.006',
  direction: 'rx',
  hex: '',
  ascii,
  time_diff: '',
  ...extra,
});
const seg = (text: string, hex: string) => ({ text, hex, fg: 0, bg: 0, bold: false, dim: false, underline: false });

describe('canvas layout', () => {
  it.each([
    // mode, time, year, hex, measured -> time column, data start, column width, hex start
    ['bubble', false, false, false, {}, 48, 58, 800 - 58 - 10, null],
    ['classic', false, false, false, {}, 48, 54, 800 - 54 - 6, null],
    ['bubble', true, false, false, {}, 227, 237, 800 - 237 - 10, null],
    ['bubble', true, true, false, {}, 263, 273, 800 - 273 - 10, null],
    ['bubble', true, false, false, { time: 100.2, diff: 40 }, 192, 202, 800 - 202 - 10, null],
    ['classic', false, false, true, {}, 48, 54, (740 - 12) / 2, 54 + 364 + 12],
  ] as const)('%s time=%s year=%s hex=%s %j', (mode, showTime, showYear, showHex, measured, timeColumn, dataStart, columnWidth, hexStart) => {
    const l = computeLayout({ width: 800, mode, showTime, showYear, showHex, measured });
    expect(l.timeColumn).toBe(timeColumn);
    expect(l.dataStart).toBe(dataStart);
    expect(l.columnWidth).toBe(columnWidth);
    expect(l.hexStart).toBe(hexStart);
    expect(l.charsPerLine).toBe(Math.max(4, Math.floor(columnWidth / 7.85)));
  });

  it('keeps minimum areas on a narrow canvas', () => {
    const l = computeLayout({ width: 100, mode: 'bubble', showTime: true, showYear: true, showHex: true });
    expect(l.dataArea).toBe(80);
    expect(l.columnWidth).toBe(40);
    expect(l.charsPerLine).toBe(5);
    expect(computeLayout({ width: 0, mode: 'classic', showTime: false, showYear: false, showHex: false, measured: { time: Number.NaN } }).charsPerLine).toBe(10);
  });

  it.each([
    // the data font as measured: its lines are cut to what fits the column at that width
    [9, 40],
    [7.2, 50],
    [Number.NaN, 45], // unmeasurable: the nominal cell
  ])('a character %s px wide gives %i characters a line in a 360 px column', (char, chars) => {
    const l = computeLayout({ width: 800, mode: 'bubble', showTime: false, showYear: false, showHex: true, measured: { char } });
    expect(l.columnWidth).toBe(360);
    expect(l.charsPerLine).toBe(chars);
  });

  it.each([
    [rec(1, 'ab\r\n'), 'ab'],
    [rec(1, 'a\rb\r\n\r\n'), 'ab'],
    [rec(1, '', { segments: [seg('OK ', '4F4B20'), seg('done\r\n', '646F6E650D0A')] }), 'OK done'],
    [rec(1, 'ascii', { segments: [] }), 'ascii'],
  ])('text of %j is %j', (r, text) => {
    expect(recordText(r)).toBe(text);
  });

  it.each([
    [rec(1, '', { hex: '41 42' }), '41 42'],
    [rec(1, '', { hex: '41 42', segments: [seg('A', '41'), seg('', ''), seg('B\n', '420a')] }), '41 42 0A'],
    [rec(1, '', { hex: '', segments: [seg('', ''), seg('x', '0f')] }), '0F'],
  ])('hex of %j is %j', (r, hex) => {
    expect(recordHex(r)).toBe(hex);
    expect(recordHexLength(r)).toBe(hex.length);
  });

  it('reads the text the same way for layout and drawing', () => {
    const r = rec(1, '', { segments: [seg('a\rb', ''), seg('c\r\n', ''), seg('\n', '')] });
    expect(recordText(r)).toBe('abc');
    expect(recordTextRuns(r).text).toBe('abc');
    expect(recordTextRuns(r).runs.map((x) => [x.start, x.end])).toEqual([
      [0, 2],
      [2, 3],
    ]);
  });

  it.each([
    // text, hex, chars per line (classic 8 columns: width so that floor(w / 7.85) = 8)
    ['', '', false, 1],
    ['12345678', '', false, 1],
    ['123456789', '', false, 2],
    ['a\n\nb', '', false, 3],
    ['ab', '41 42 43 44', true, 2],
  ])('%j (hex %j, shown %s) takes %d lines', (ascii, hex, showHex, lines) => {
    const layout = { ...computeLayout({ width: 800, mode: 'classic', showTime: false, showYear: false, showHex }), charsPerLine: 8 };
    expect(recordLines(rec(1, ascii, { hex }), layout, showHex)).toBe(lines);
  });

  it.each([
    [1, 'bubble', 35],
    [2, 'bubble', 53],
    [1, 'classic', 24],
    [2, 'classic', 40],
  ] as const)('%d lines in %s mode make a %d px row', (lines, mode, height) => {
    expect(rowHeightForLines(lines, mode)).toBe(height);
  });

  it('wraps text at line feeds and the column width, hex at whole byte pairs', () => {
    expect(wrapText('abcde\n\nf', 2)).toEqual([
      { start: 0, end: 2 },
      { start: 2, end: 4 },
      { start: 4, end: 5 },
      { start: 6, end: 6 },
      { start: 7, end: 8 },
    ]);
    const hex = '01 02 03 04 05';
    expect(wrapHex(hex, 7).map((r) => hex.slice(r.start, r.end))).toEqual(['01 02', '03 04', '05']);
  });
});

describe('row offsets', () => {
  const height = (r: LogRecord) => 10 + r.ascii.length;
  const ids = (o: RowOffsets) => Array.from({ length: o.count }, (_, i) => o.idAt(i));

  it('extends on appends, follows a cut head, and lays out again when the log is replaced', () => {
    const o = new RowOffsets();
    const log = [rec(1, 'a'), rec(2, 'bb'), rec(3, 'c')];
    expect(o.sync(log, height)).toBe('rebuild');
    expect([o.total, o.scrollHeight]).toEqual([34, 58]);
    expect(o.sync(log, height)).toBe('same');

    log.push(rec(4, 'dddd'));
    expect(o.sync(log, height)).toBe('append');
    expect(o.top(3)).toBe(34);

    // The store dropped the two oldest entries and added one.
    const cut = [...log.slice(2), rec(5, '')];
    expect(o.sync(cut, height)).toBe('append');
    expect(ids(o)).toEqual([3, 4, 5]);
    expect([o.top(0), o.top(1), o.total]).toEqual([0, 11, 35]);

    expect(o.sync([rec(9, 'z')], height)).toBe('rebuild');
    expect(ids(o)).toEqual([9]);
    expect(o.sync([], height)).toBe('rebuild');
    expect(o.count).toBe(0);
  });

  // A view 100 px high over rows 10 px high: which changes of the log and the position alter
  // what the picture shows.
  it.each([
    { name: 'records arrive below a view scrolled away', grow: 20, cut: 0, top: 500, again: 500, same: true },
    { name: 'records arrive in a view the log does not fill', grow: 3, cut: 0, top: 0, again: 0, same: false },
    { name: 'the view follows the end as records arrive', grow: 20, cut: 0, top: 900, again: 1100, same: false },
    { name: 'the log loses its head under a view that stays put', grow: 0, cut: 5, top: 500, again: 500, same: false },
    { name: 'the view moves by one pixel', grow: 0, cut: 0, top: 500, again: 501, same: false },
  ])('tells whether the shown rows changed when $name', ({ grow, cut, top, again, same }) => {
    const size = top === 0 ? 5 : 100;
    const log = Array.from({ length: size }, (_, i) => rec(i + 1));
    const o = new RowOffsets();
    o.sync(log, () => 10);
    const key = (t: number) => shownRowsKey(log, o, o.visibleRange(t, 100, 0), t);
    const before = key(top);
    for (let i = 0; i < grow; i++) log.push(rec(size + i + 1));
    log.splice(0, cut);
    o.sync(log, () => 10);
    expect(key(again) === before).toBe(same);
  });

  it('locates rows by position and keeps working across storage growth', () => {
    const o = new RowOffsets();
    const log: LogRecord[] = [];
    for (let i = 1; i <= 5000; i++) log.push(rec(i, ''));
    o.sync(log, () => 10);
    for (let k = 0; k < 20; k++) {
      log.splice(0, 200);
      for (let i = 0; i < 200; i++) log.push(rec(5001 + k * 200 + i, ''));
      o.sync(log, () => 10);
    }
    expect(o.count).toBe(5000);
    expect(o.idAt(0)).toBe(4001);
    expect(o.indexAt(-5)).toBe(0);
    expect(o.indexAt(25)).toBe(2);
    expect(o.indexAt(1e9)).toBe(4999);
    expect(o.visibleRange(1000, 100)).toEqual([88, 122]);
    expect(new RowOffsets().indexAt(0)).toBe(-1);
  });
});

describe('scrolling', () => {
  it('maps a tall log through the scaled spacer in both directions', () => {
    const tall = MAX_SPACER_HEIGHT * 3;
    const view = 600;
    expect(contentTopFromScroll(MAX_SPACER_HEIGHT - view, tall, view)).toBeCloseTo(tall - view);
    expect(scrollFromContentTop(tall - view, tall, view)).toBeCloseTo(MAX_SPACER_HEIGHT - view);
    expect(contentTopFromScroll(1234, 50_000, view)).toBe(1234);
  });

  it.each([
    [3, 0, 3],
    [3, 1, 84],
    [-1, 2, -600],
  ])('wheel delta %d in mode %d scrolls %d px', (delta, mode, px) => {
    expect(wheelPixels(delta, mode, 600)).toBe(px);
  });

  it.each([
    [0, -18],
    [-40, -18],
    [18, -9],
    [36, 0],
    [300, 0],
    [582, 9],
    [700, 18],
  ])('a drag at y %d scrolls %d px per frame', (y, step) => {
    expect(edgeScrollStep(y, 600)).toBe(step);
  });

  it.each([
    [800, 815, 800],
    [800, 805, 793],
    [800, 800, 788],
  ])('client width %d, offset width %d: canvas %d px', (client, offset, width) => {
    expect(canvasCssWidth(client, offset)).toBe(width);
  });
});
