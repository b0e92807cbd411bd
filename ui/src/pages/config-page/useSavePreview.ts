// The preview of the frames a save would send, and copying one of them, as both configuration
// pages offer it.
import { shallowRef, type Ref } from 'vue';
import { plainCopy } from '@/utils/merge-three-way';
import { textOr, type ConfigCopy, type Lookup } from './pageRules';
import { errorText, type Notifier, type PageLogger } from './pageTypes';

export function useSavePreview(options: {
  store: { buildWriteCommands(config: never): Promise<string[]> };
  t: Lookup;
  notify: Notifier;
  logger: PageLogger;
  copyText(text: string): Promise<void>;
  edited: Ref<ConfigCopy>;
  /** Shows the preview dialog. */
  show(): void;
  /** What the log says when the frames cannot be built. */
  failureLog: string;
}) {
  const { store, t, notify, logger } = options;
  const previewCommands = shallowRef<string[]>([]);

  async function previewSave(): Promise<void> {
    try {
      const frames = await store.buildWriteCommands(plainCopy(options.edited.value) as never);
      if (frames.length === 0) {
        notify.warning(textOr(t, 'config.no_pending_changes', 'No pending changes to generate commands'));
        return;
      }
      previewCommands.value = frames;
      options.show();
    } catch (e) {
      const detail = errorText(e);
      logger.error(options.failureLog, detail);
      const title = textOr(t, 'config.generate_commands_failed', 'Generate commands failed');
      // A refused value is named, so the user knows which field to mend.
      if (detail) notify.errorDetail(title, detail);
      else notify.error(title);
    }
  }

  async function copyCommand(text: string): Promise<void> {
    const trimmed = String(text ?? '').trim();
    if (!trimmed) return;
    try {
      await options.copyText(trimmed);
      notify.success(t('common.copied'));
    } catch {
      notify.error(textOr(t, 'common.failed', 'Copy failed'));
    }
  }

  return { previewCommands, previewSave, copyCommand };
}
