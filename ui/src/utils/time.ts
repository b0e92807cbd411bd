// Local time stamps.
const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function toDate(time: Date | number | undefined): Date {
  return time === undefined ? new Date() : time instanceof Date ? time : new Date(time);
}

// "2026-03-13 08:05:09.042"
export function formatLocalDateTime(time?: Date | number): string {
  const d = toDate(time);
  return (
    `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`
  );
}

// "08:05:09": the time of day on 24 hours, as every log of the program writes it.
export function formatTimeOfDay(time?: Date | number): string {
  return formatLocalDateTime(time).slice(11, 19);
}

// "2026-03-13-08-05-09": safe in file names.
export function formatFileStamp(time?: Date | number): string {
  return formatLocalDateTime(time).slice(0, 19).replace(/[: ]/g, '-');
}

// "2026-03-13T08:05:09.042+08:00"
export function formatIsoLocal(time?: Date | number): string {
  const d = toDate(time);
  const offset = -d.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return `${formatLocalDateTime(d).replace(' ', 'T')}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}
