import { describe, expect, it } from 'vitest';
import { backgroundColour, foregroundColour, segmentClasses, type CanvasPalette } from './segmentStyle';

const seg = (fg: number, bg = 0, bold = false, dim = false, underline = false) => ({ fg, bg, bold, dim, underline });

describe('segment style', () => {
  it.each([
    [seg(91, 0, true), ['log-bright-red', 'log-bold']],
    [seg(0), []],
    [seg(30), ['log-black']],
    [seg(37, 47), ['log-white', 'log-bg-white']],
    [seg(97, 100), ['log-bright-white', 'log-bg-bright-black']],
    [seg(38, 48), []],
    [seg(0, 104, false, true, true), ['log-bg-bright-blue', 'log-dim', 'log-underline']],
  ])('%j gets %j', (s, classes) => {
    expect(segmentClasses(s)).toEqual(classes);
  });

  const palette = { danger: 'D', success: 'S', warning: 'W', primary: 'P', info: 'I' } as CanvasPalette;
  it.each([
    [31, 'D'],
    [92, 'S'],
    [33, 'W'],
    [94, 'P'],
    [36, 'I'],
    [30, '#000000'],
    [90, '#888888'],
    [35, '#ff00ff'],
    [37, '#ffffff'],
    [0, null],
  ])('foreground %d draws in %s', (fg, colour) => {
    expect(foregroundColour(fg, palette)).toBe(colour);
  });

  it.each([
    [41, '#ffffff'],
    [105, '#ffffff'],
    [43, '#000000'],
    [107, '#000000'],
  ])('text on background %d is %s', (bg, text) => {
    expect(backgroundColour(bg)?.text).toBe(text);
  });
  it('gives no background for 0', () => expect(backgroundColour(0)).toBeNull());
});
