// Copying a tool's text: through the host's clipboard, else the web view's own, with the toast that
// says which way it went.
import { writeClipboardText } from '@/platform/native';
import { error, success } from '@/utils/notify';

export async function copyText(text: string, t: (key: string) => string): Promise<boolean> {
  try {
    try {
      await writeClipboardText(text);
    } catch {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(text);
    }
    success(t('common.copied'), 1200);
    return true;
  } catch {
    error(t('common.failed'));
    return false;
  }
}
