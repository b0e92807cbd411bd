// The rules of the link test dialog that follow from its inputs alone: which test it shows, the
// LoRaWAN figures and the state and summary of a script test (the round test has its own rules
// beside its view).

export type LinkTestMode = 'lorawan' | 'script';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const at = (v: unknown, ...path: string[]): unknown => path.reduce<unknown>((node, k) => (isRecord(node) ? node[k] : undefined), v);

/** A script test of a DTU in combined collection runs a collection round instead. */
export function isRoundMode(mode: LinkTestMode, edited: unknown, saved: unknown): boolean {
  return mode === 'script' && (Number(at(edited, 'dtu_round', 'mode')) === 1 || Number(at(saved, 'dtu_round', 'mode')) === 1);
}

export const linkTestTitleKey = (mode: LinkTestMode): string => (mode === 'script' ? 'fields.script.rs485_test' : 'config.link_test_lorawan');

export function linkTestSubtitleKey(mode: LinkTestMode, round: boolean): string {
  if (mode === 'lorawan') return 'config.link_test_lorawan_desc';
  return round ? 'dtuRound.testSavedHint' : 'config.link_test_script_desc';
}

// ---- LoRaWAN ----

export interface Figure {
  label: string;
  value: string;
}

const figure = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function lorawanFigures(result: unknown): Figure[] {
  return [
    { label: 'RSSI', value: `${figure(at(result, 'rssi'))} dBm` },
    { label: 'SNR', value: `${figure(at(result, 'snr'))} dB` },
    { label: 'SF', value: String(figure(at(result, 'sf'))) },
  ];
}

// ---- script test ----

export interface ScriptItem {
  visible?: boolean;
  send?: string;
  recv?: string;
  status?: string;
  reason?: string;
}

export interface ItemResult {
  key: string;
  icon: string;
  tone: 'positive' | 'warning' | 'negative' | 'primary';
}

export function scriptItemResult(item: ScriptItem): ItemResult {
  if (item.status === 'success') return { key: 'config.link_test_result_success', icon: 'check_circle', tone: 'positive' };
  if (item.status === 'failed') {
    if (item.reason === 'not_executed') return { key: 'config.link_test_result_not_executed', icon: 'remove_circle_outline', tone: 'negative' };
    if (item.reason === 'busy') return { key: 'config.link_test_result_busy', icon: 'hourglass_empty', tone: 'warning' };
    return { key: 'config.link_test_result_failed', icon: 'cancel', tone: 'negative' };
  }
  return { key: 'config.link_test_result_testing', icon: 'hourglass_empty', tone: 'primary' };
}

export interface ScriptRow extends ScriptItem {
  number: number;
}

/** The items the table shows, numbered by their place in the test. */
export function visibleScriptRows(items: unknown): ScriptRow[] {
  if (!Array.isArray(items)) return [];
  return items.flatMap((item, number) => (isRecord(item) && item.visible === true ? [{ ...(item as ScriptItem), number }] : []));
}

export type SummaryState = 'testing' | 'neutral' | 'success' | 'warning' | 'failed';

export interface ScriptSummary {
  state: SummaryState;
  icon: string;
  color: 'primary' | 'grey' | 'positive' | 'warning' | 'negative';
  /** Fixed texts, or the counts of the items. */
  text: { key: string } | { success: number; total: number; failed: number; pending: number };
}

const SUMMARY_LOOK: Record<SummaryState, Pick<ScriptSummary, 'icon' | 'color'>> = {
  testing: { icon: 'hourglass_empty', color: 'primary' },
  neutral: { icon: 'info', color: 'grey' },
  success: { icon: 'check_circle', color: 'positive' },
  failed: { icon: 'error_outline', color: 'negative' },
  warning: { icon: 'warning', color: 'warning' },
};

export function scriptSummary(items: unknown, running: boolean): ScriptSummary {
  const list = Array.isArray(items) ? items.filter(isRecord).map((i) => i as ScriptItem) : [];
  const visible = list.filter((i) => i.visible === true);
  const succeeded = visible.filter((i) => i.status === 'success').length;
  const failed = visible.filter((i) => i.status === 'failed').length;
  const allBusy = visible.length > 0 && failed === visible.length && visible.every((i) => i.reason === 'busy');
  let state: SummaryState;
  if (running) state = 'testing';
  else if (visible.length === 0) state = 'neutral';
  else if (succeeded === visible.length) state = 'success';
  else if (allBusy) state = 'warning';
  else if (failed === visible.length) state = 'failed';
  else if (succeeded + failed < visible.length) state = 'testing';
  else state = 'warning';
  const look = allBusy && !running ? { icon: 'hourglass_empty', color: 'warning' as const } : SUMMARY_LOOK[state];
  if (visible.length === 0) return { state, ...look, text: { key: 'config.link_test_script_waiting' } };
  if (allBusy) return { state, ...look, text: { key: 'config.link_test_result_busy' } };
  const withData = list.filter((i) => i.visible === true || !!i.send || !!i.recv).length;
  const total = Math.max(withData, visible.length);
  return { state, ...look, text: { success: succeeded, total, failed, pending: Math.max(0, total - succeeded - failed) } };
}
