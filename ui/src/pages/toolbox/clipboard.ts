// Copying a tool's text: through the host's clipboard, else the web view's own, with the toast that
// says which way it went.
import { copyWithToast } from '@/host-utils/clipboard';

export const copyText = (text: string, t: (key: string) => string): Promise<boolean> => copyWithToast(text, t, 1200);
