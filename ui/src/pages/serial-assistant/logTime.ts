// The time of a log row as shown: without its leading four-digit year unless asked for.
export function formatLogTime(time: string, showYear: boolean): string {
  if (showYear) return time;
  return time.replace(/^\d{4}[-/.]/, '');
}
