// Editing and saving: changes to the working copy, a file's import, the save with its restart
// prompt, the preview of the frames a save sends, and copying a frame.
import { ImportRefusedError, applyCheckedImport, describeImportProblem } from '@/config/configTransfer';
import { CONFIG_WRITE_FAILED, OPERATION_CANCELLED } from '@/config/operations';
import { plainCopy } from '@/utils/merge-three-way';
import { applyEdit, mergeInto, textOr, type ConfigCopy } from './pageRules';
import { errorText, type SerialConfigPageOptions } from './pageTypes';
import type { PageState } from './usePageState';

export function useEditAndSave(options: SerialConfigPageOptions, page: PageState, restartAndDisconnect: () => Promise<void>) {
  const { store, t, notify, logger } = options;
  const { edited, configOld, deviceType, writing, hasPendingChanges, previewCommands, dialogs, operation, isCancel, finish } = page;

  // ---- edit ----
  function change(payload: { path: string; value: unknown }): void {
    const next = plainCopy(edited.value);
    applyEdit(next, payload.path, payload.value);
    edited.value = next;
  }

  function updateConfig(partial: unknown): void {
    const next = plainCopy(edited.value);
    mergeInto(next, partial);
    edited.value = next;
  }

  function restore(): void {
    edited.value = plainCopy(configOld.value);
  }

  // ---- import ----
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

  // ---- save ----
  async function write(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(textOr(t, 'msg.no_changes', 'No changes detected'));
      return;
    }
    notify.dismissRestartRequired();
    const id = operation.start();
    writing.value = true;
    try {
      const result = await store.writeConfig(plainCopy(edited.value) as never);
      // The working copy as it is now: what the device published meanwhile has been merged into it.
      configOld.value = plainCopy(edited.value);
      finish(id, 'succeeded');
      // Nothing went out (the store has said so): there is nothing to restart for.
      if (result?.changed !== false) notify.restartRequired({ onRestart: () => restartAndDisconnect() });
    } catch (e) {
      if (isCancel(e)) {
        finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      const detail = errorText(e);
      logger.error('Write config failed:', detail);
      finish(id, 'failed', CONFIG_WRITE_FAILED);
      const title = textOr(t, 'config.save_failed', 'Save failed');
      if (detail && detail !== 'write config failed') notify.errorDetail(title, detail);
      else notify.error(title);
    } finally {
      writing.value = false;
    }
  }

  function previewSave(): void {
    try {
      const frames = store.buildWriteCommands(plainCopy(edited.value) as never);
      if (frames.length === 0) {
        notify.warning(textOr(t, 'config.no_pending_changes', 'No pending changes to generate commands'));
        return;
      }
      previewCommands.value = frames;
      dialogs.commandPreview = true;
    } catch (e) {
      const detail = errorText(e);
      logger.error('Generate save commands failed', detail);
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

  return { change, updateConfig, restore, importConfig, write, previewSave, copyCommand };
}
