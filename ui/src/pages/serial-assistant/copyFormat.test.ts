import { describe, expect, it } from 'vitest';
import { formatCopyLine, formatCopyText } from './copyFormat';
import type { LogRecord } from './viewerLayout';

const base: LogRecord = { id: 1, time: '2026-01-02 03:04:05.006', direction: 'rx', hex: '4F 4B 0D 0A', ascii: 'OK..', time_diff: '+0.120' };
const seg = { text: 'OK\r\n', hex: '4F4B0D0A', fg: 31, bg: 0, bold: false, dim: false, underline: false };

describe('copy format', () => {
  it.each([
    [base, {}, 'RX OK..'],
    [{ ...base, segments: [seg] }, {}, 'RX OK'],
    [{ ...base, segments: [seg] }, { showTime: true }, 'RX 01-02 03:04:05.006 +0.120 OK'],
    [{ ...base, segments: [seg], time_diff: '' }, { showTime: true, showYear: true }, 'RX 2026-01-02 03:04:05.006 OK'],
    [{ ...base, segments: [seg] }, { showHex: true }, 'RX OK\t4F 4B 0D 0A'],
    [{ ...base, direction: 'sys', ascii: '', hex: '' }, { showHex: true }, 'SYS'],
    [{ ...base, direction: 'tx', ascii: 'AT  ' }, {}, 'TX AT'],
  ])('%j with %j copies %j', (r, opts, line) => {
    expect(formatCopyLine(r, { showTime: false, showYear: false, showHex: false, ...opts })).toBe(line);
  });

  it('joins lines with line feeds', () => {
    expect(formatCopyText([base, { ...base, id: 2, direction: 'tx', ascii: 'AT' }], { showTime: false, showYear: false, showHex: false })).toBe('RX OK..\nTX AT');
  });
});
