// Putting text on the clipboard from a page: the host's clipboard service first, then what the web
// view offers itself (its clipboard, the system copy command on a hidden field).
import { writeClipboardText } from '@/platform/native';
import { error, success } from './notify';

/** The host's clipboard, else the web view's own; rejects when neither takes the text. */
export async function copyToClipboard(text: string): Promise<void> {
  try {
    await writeClipboardText(text);
  } catch {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
  }
}

/** Copies and says how it went; true when the text is on the clipboard. */
export async function copyWithToast(text: string, t: (key: string) => string, timeout?: number): Promise<boolean> {
  try {
    await copyToClipboard(text);
    success(t('common.copied'), timeout);
    return true;
  } catch {
    error(t('common.failed'));
    return false;
  }
}

/** The system copy command on a hidden field, for when no clipboard service answers; false when it refuses. */
export function copyWithCommand(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand('copy');
  } finally {
    area.remove();
  }
}
