// How the page and its cards word the store's errors: the translated message key (or the system's
// reason for a port that would not open), after an optional prefix.
import { useI18n } from 'vue-i18n';
import { privateProtocolErrorKey, privateProtocolErrorReason } from '@/stores/privateProtocolStore';

export function usePrivateProtocolErrors() {
  const { t } = useI18n();
  const errorMessage = (e: unknown) => privateProtocolErrorReason(e) ?? t(privateProtocolErrorKey(e));
  const withPrefix = (prefixKey: string, e: unknown) => `${t(prefixKey)}: ${errorMessage(e)}`;
  return { errorMessage, withPrefix };
}
