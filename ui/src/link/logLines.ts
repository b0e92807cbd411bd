// The terminal's log line format, shared by saving, copying and the viewers.
export interface LogLineEntry {
  id: number;
  time: string;
  direction: string;
  ascii: string;
  hex: string;
}

const LEADING_YEAR = /^\d{4}[-/.]/;

/** The time text without its leading year unless `showYear`. */
export function formatLogTime(time: string, showYear: boolean): string {
  const text = String(time ?? '');
  return showYear ? text : text.replace(LEADING_YEAR, '');
}

export function formatLogLine(entry: LogLineEntry, withHex: boolean): string {
  let line = `[${entry.time}] [${String(entry.direction).toUpperCase()}] ${entry.ascii}`;
  if (withHex) line += `\tHEX: ${entry.hex}`;
  return `${line}\n`;
}

function rowsTouching(range: Range): Element[] {
  const node = range.commonAncestorContainer;
  const root = node instanceof Element ? node : node.parentElement;
  if (!root) return [];
  const rows: Element[] = [];
  const enclosing = root.closest('[data-log-id]');
  if (enclosing) rows.push(enclosing);
  for (const el of root.querySelectorAll('[data-log-id]')) if (range.intersectsNode(el)) rows.push(el);
  return rows;
}

/** On a copy event, puts the selected rows' entries on the clipboard as log lines with their hex. */
export function copySelectedLogs(event: ClipboardEvent, entries: readonly LogLineEntry[], enabled: boolean): void {
  if (!enabled) return;
  const selection = typeof window === 'undefined' ? null : window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
  const ids = new Set<string>();
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const row of rowsTouching(selection.getRangeAt(i))) {
      const id = row.getAttribute('data-log-id');
      if (id !== null) ids.add(id);
    }
  }
  const chosen = entries.filter((e) => ids.has(String(e.id)));
  if (chosen.length === 0 || !event.clipboardData) return;
  event.clipboardData.setData('text/plain', chosen.map((e) => formatLogLine(e, true)).join(''));
  event.preventDefault();
}
