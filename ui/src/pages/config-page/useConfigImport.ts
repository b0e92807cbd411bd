// A configuration file's import into the working copy, as both configuration pages offer it.
import type { Ref } from 'vue';
import { ImportRefusedError, applyCheckedImport, describeImportProblem } from '@/config/configTransfer';
import { textOr, type ConfigCopy, type Lookup } from './pageRules';
import { errorText, type Notifier, type PageLogger } from './pageTypes';

export function useConfigImport(options: {
  t: Lookup;
  notify: Notifier;
  logger: PageLogger;
  edited: Ref<ConfigCopy>;
  deviceType: Readonly<Ref<number>>;
}) {
  const { t, notify, logger, edited, deviceType } = options;

  /**
   * Merges the groups taken from a file into the working copy. A file whose values the device
   * cannot take (a plan its capabilities refuse, a value that does not fit its field) changes
   * nothing: the notice names the first bad value and the caller saves nothing.
   */
  function importConfig(selection: unknown): boolean {
    try {
      edited.value = applyCheckedImport(edited.value, selection as ConfigCopy, deviceType.value);
      return true;
    } catch (e) {
      const title = textOr(t, 'config.transfer_import_failed', 'Failed to import configuration');
      if (e instanceof ImportRefusedError) {
        logger.warn('Import config refused', e.message);
        notify.errorDetail(title, describeImportProblem(e.problems[0], t));
      } else {
        logger.error('Import config failed', errorText(e));
        notify.errorDetail(title, errorText(e, title));
      }
      return false;
    }
  }

  return { importConfig };
}
