// The terminal: the shown log of received, sent and system lines, sending typed data, and saving the log.
import { triggerRef } from 'vue';
import { saveFileDialog, writeTextFile } from '@/platform/native';
import { normalizeHexInput } from '@/utils/hex';
import { notify } from '@/host-utils/notify';
import { DataSource, DeviceLinkApi, errorText, formatLogLine, TerminalLog, type TerminalLogEntry } from '@/link';
import type { TextSegment } from '../../../protocol/generated/recordTypes';
import { defaultLogFileName, withLogExtension, type Lookup, type SendOptions } from './model';
import type { SerialState } from './state';

export function createTerminal(state: SerialState) {
  const { logs, connected, sending, inputValue, txSendHex, txAddCrlf, rxShowHex } = state;

  const terminalLog = new TerminalLog({
    onChange: (entries) => {
      if (logs.value !== entries) logs.value = entries;
      else triggerRef(logs);
    },
  });

  function addLog(direction: 'rx' | 'tx' | 'sys', hex: string, time?: string | null, segments?: TextSegment[] | null, timeDiff?: string | null): void {
    terminalLog.add(direction, hex, time, segments, timeDiff);
  }

  function clearLogs(): void {
    terminalLog.clear();
  }

  async function sendData(t: Lookup | null = null, options: SendOptions = {}): Promise<boolean> {
    if (!connected.value) {
      if (t) notify.warning(t('desktop.serialAssistantPage.notConnected'));
      return false;
    }
    if (sending.value) return false;
    const text = String(options.data ?? inputValue.value ?? '').trim();
    if (!text) return false;
    const isHex = options.isHex ?? txSendHex.value;
    const addCrlf = options.addCrlf ?? txAddCrlf.value;
    let data: string;
    if (isHex) {
      const digits = normalizeHexInput(text);
      if (digits === null) {
        if (t) notify.warning(t('desktop.serialAssistantPage.invalidHex'));
        return false;
      }
      data = addCrlf ? `${digits}0D0A` : digits;
    } else {
      data = addCrlf ? `${text}\r\n` : text;
    }
    sending.value = true;
    try {
      await DeviceLinkApi.sendTransportData(data, isHex, DataSource.Serial);
      return true;
    } catch (e) {
      if (t) notify.error(`${t('desktop.serialAssistantPage.sendFailed')}: ${errorText(e)}`);
      return false;
    } finally {
      sending.value = false;
    }
  }

  async function saveLogs(t: Lookup | null = null, entries?: readonly TerminalLogEntry[] | null): Promise<boolean> {
    terminalLog.flushAll();
    const list = entries ?? logs.value;
    if (!list || list.length === 0) {
      if (t) notify.warning(t('desktop.serialAssistantPage.noDataToSave'));
      return false;
    }
    try {
      const chosen = await saveFileDialog({ filters: [{ name: 'Log Files', extensions: ['log'] }], defaultPath: defaultLogFileName() });
      if (!chosen) return false;
      const withHex = rxShowHex.value;
      await writeTextFile(withLogExtension(chosen), list.map((e) => formatLogLine(e, withHex)).join(''));
      if (t) notify.success(t('desktop.serialAssistantPage.saveSuccess'));
      return true;
    } catch (e) {
      if (t) notify.error(`${t('desktop.serialAssistantPage.saveFailed')}: ${errorText(e)}`);
      return false;
    }
  }

  return { addLog, clearLogs, sendData, saveLogs };
}

export type SerialTerminal = ReturnType<typeof createTerminal>;
