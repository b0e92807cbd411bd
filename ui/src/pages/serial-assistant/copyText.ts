// Putting text on the clipboard: the platform's clipboard service, else the system copy command.
import { writeClipboardText } from '@/platform/native';
import { copyWithCommand } from '@/host-utils/clipboard';

export async function copyText(text: string): Promise<void> {
  try {
    await writeClipboardText(text);
  } catch {
    copyWithCommand(text);
  }
}
