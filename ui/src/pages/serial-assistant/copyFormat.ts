// The text that Ctrl+C puts on the clipboard for rows selected in the canvas viewer: one line per
// record, "RX <time> <difference> <text>" and, with hex shown, a tab and the hex.
import { formatLogTime } from '@/link/logLines';
import { recordHex, recordText, type LogRecord } from './viewerLayout';

export interface CopyOptions {
  showTime: boolean;
  showYear: boolean;
  showHex: boolean;
}

export function formatCopyLine(r: LogRecord, o: CopyOptions): string {
  const head = [r.direction.toUpperCase()];
  if (o.showTime) {
    head.push(formatLogTime(r.time, o.showYear));
    if (r.time_diff) head.push(r.time_diff);
  }
  let line = `${head.join(' ')} ${recordText(r)}`;
  if (o.showHex) line += `\t${recordHex(r)}`;
  return line.replace(/\s+$/, '');
}

export function formatCopyText(records: readonly LogRecord[], o: CopyOptions): string {
  return records.map((r) => formatCopyLine(r, o)).join('\n');
}
