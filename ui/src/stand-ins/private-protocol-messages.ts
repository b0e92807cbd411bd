// Stand-in for the point-to-point DTU page's own message tables, merged into the catalogue at boot.
// It holds only the texts the home page shows on such a device's card; the page brings the rest.
import { mergeMessages, type Catalogue, type MessageTree } from '@/i18n';

export const privateProtocolMessages: Record<string, MessageTree> = {
  zh: { desktop: { privateProtocol: { title: '点对点私有设备', badge: '私有协议', view: '查看' } } },
  en: { desktop: { privateProtocol: { title: 'Point-to-point private device', badge: 'Private protocol', view: 'View' } } },
  cht: { desktop: { privateProtocol: { title: '點對點私有裝置', badge: '私有協定', view: '檢視' } } },
};

export function registerPrivateProtocolMessages(instance: Catalogue): void {
  mergeMessages(instance, privateProtocolMessages);
}
