import { afterEach, describe, expect, it } from 'vitest';
import { formatFileStamp, formatIsoLocal, formatLocalDateTime, formatTimeOfDay } from './time';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

// 2026-03-13 00:05:09.042 UTC
const instant = Date.UTC(2026, 2, 13, 0, 5, 9, 42);

describe('time stamps', () => {
  it.each([
    ['UTC', '2026-03-13 00:05:09.042', '2026-03-13-00-05-09', '2026-03-13T00:05:09.042+00:00'],
    ['Asia/Shanghai', '2026-03-13 08:05:09.042', '2026-03-13-08-05-09', '2026-03-13T08:05:09.042+08:00'],
    ['America/St_Johns', '2026-03-12 21:35:09.042', '2026-03-12-21-35-09', '2026-03-12T21:35:09.042-02:30'],
  ])('in %s', (tz, local, file, iso) => {
    process.env.TZ = tz;
    expect(formatLocalDateTime(instant)).toBe(local);
    expect(formatFileStamp(new Date(instant))).toBe(file);
    expect(formatIsoLocal(instant)).toBe(iso);
    expect(formatTimeOfDay(instant)).toBe(local.slice(11, 19));
  });

  it('writes the time of day on 24 hours', () => {
    process.env.TZ = 'UTC';
    expect(formatTimeOfDay(Date.UTC(2026, 2, 13, 12, 28, 0))).toBe('12:28:00');
    expect(formatTimeOfDay(Date.UTC(2026, 2, 13, 23, 4, 5))).toBe('23:04:05');
    expect(formatTimeOfDay(Date.UTC(2026, 2, 13, 0, 4, 5))).toBe('00:04:05');
  });

  it('pads the year to four digits', () => {
    process.env.TZ = 'UTC';
    const d = new Date(Date.UTC(2026, 0, 1));
    d.setUTCFullYear(7);
    expect(formatLocalDateTime(d)).toBe('0007-01-01 00:00:00.000');
  });
});
