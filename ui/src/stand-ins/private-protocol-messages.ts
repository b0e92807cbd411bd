// Stand-in for the point-to-point DTU page's own message tables, merged into the catalogue at boot.
// The page brings its texts; until then the merged block is empty.
import { mergeMessages, type Catalogue, type MessageTree } from '@/i18n';

export const privateProtocolMessages: Record<string, MessageTree> = {};

export function registerPrivateProtocolMessages(instance: Catalogue): void {
  mergeMessages(instance, privateProtocolMessages);
}
