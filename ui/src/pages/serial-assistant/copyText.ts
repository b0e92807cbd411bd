// Putting text on the clipboard: the platform's clipboard service, else the system copy command.
import { writeClipboardText } from '@/platform/native';

export async function copyText(text: string): Promise<void> {
  try {
    await writeClipboardText(text);
  } catch {
    // No clipboard service: the system copy command on a hidden field.
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } finally {
      area.remove();
    }
  }
}
