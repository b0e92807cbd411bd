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

/** Every way in turn: the host's clipboard, the web view's, then the copy command; true when one took the text. */
export async function copyAnyWay(text: string): Promise<boolean> {
  try {
    await copyToClipboard(text);
    return true;
  } catch {
    try {
      return copyWithCommand(text);
    } catch {
      return false;
    }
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

/** The system copy command on a hidden field, for when no clipboard service answers; true when it copied. */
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
