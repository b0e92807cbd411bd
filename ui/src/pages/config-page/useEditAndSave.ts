// Editing and saving: changes to the working copy, a file's import (useConfigImport), the save
// with its restart prompt, the preview of the frames a save sends (useSavePreview), and putting the
// configuration back after a firmware upgrade.
import { applyImport } from '@/config/configTransfer';
import { CONFIG_WRITE_FAILED, OPERATION_CANCELLED } from '@/config/operations';
import { plainCopy } from '@/utils/merge-three-way';
import { applyEdit, deviceTypeOf, hasSnapshot, mergeInto, textOr, type ConfigCopy } from './pageRules';
import { errorText, type ConfigPageCommon } from './pageTypes';
import type { PageState } from './usePageState';
import { useConfigImport } from './useConfigImport';
import { useSavePreview } from './useSavePreview';

/** What the log says when a save or its preview fails; each link's page names its own. */
export interface SaveLogTexts {
  writeFailed: string;
  previewFailed: string;
}

export function useEditAndSave(options: ConfigPageCommon, page: PageState, restartAndDisconnect: () => Promise<void>, logs: SaveLogTexts) {
  const { t, notify, logger } = options;
  const { store, edited, configOld, deviceType, writing, hasPendingChanges, dialogs, operation, isCancel, finish, adopt } = page;
  const { previewCommands, previewSave, copyCommand } = useSavePreview({
    store,
    t,
    notify,
    logger,
    copyText: options.copyText,
    edited,
    show: () => (dialogs.commandPreview = true),
    failureLog: logs.previewFailed,
  });
  const { importConfig } = useConfigImport({ t, notify, logger, edited, deviceType });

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

  /**
   * After a firmware upgrade: wake and read the device again, put the configuration saved before
   * the upgrade onto what the new firmware reports (its device type decides which paths go), write
   * it, and keep it as the new baseline.
   */
  async function restoreConfigurationAfterUpgrade(saved: unknown): Promise<void> {
    const ok = await store.wakeAndRead({});
    const fresh = store.protocolParam;
    if (!ok || !hasSnapshot(fresh)) throw new Error('ota.dialog.restore_config_read_failed');
    const merged = applyImport(plainCopy(fresh as ConfigCopy), saved as ConfigCopy, deviceTypeOf(fresh));
    await store.writeConfig(plainCopy(merged) as never);
    adopt(merged);
  }

  // ---- save ----
  async function write(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(textOr(t, 'msg.no_changes', 'No changes to save'));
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
      logger.error(logs.writeFailed, detail);
      finish(id, 'failed', CONFIG_WRITE_FAILED);
      const title = textOr(t, 'config.save_failed', 'Save failed');
      if (detail && detail !== 'write config failed') notify.errorDetail(title, detail);
      else notify.error(title);
    } finally {
      writing.value = false;
    }
  }

  return { change, updateConfig, restore, importConfig, restoreConfigurationAfterUpgrade, write, previewCommands, previewSave, copyCommand };
}
