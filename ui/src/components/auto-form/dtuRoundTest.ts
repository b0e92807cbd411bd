// The DTU round test of the link test dialog: it runs only over the plan the device holds, so an
// edited plan must be saved first; the result is shown field by field and offered to the page's
// test preview, which keeps it while it still fits the edited configuration.

import { bytesToHex, DtuRoundConfig, dtuRoundFieldLayout, dtuRoundSnapshotText, supportsDtuRound } from '../../../protocol';
import type { DtuRoundResult, ProtocolParam } from '../../../protocol';
import { copyPlan } from './dtuRoundEditing';
import type { DtuRoundTestPreview } from './dtuRoundTestPreview';

export type RunRoundTest = (index: number) => Promise<DtuRoundResult>;

export interface RoundTestRow {
  key: number;
  task: string;
  offset: string;
  bytes: string;
  hex: string;
  ok: boolean;
}

export type RoundTestOutcome =
  | { kind: 'message'; key: string }
  | { kind: 'result'; plan: DtuRoundConfig; result: DtuRoundResult; rows: RoundTestRow[]; summary: { success: number; total: number; bytes: number } };

type Config = Pick<ProtocolParam, 'dtu_round' | 'dtu_round_capabilities' | 'info'>;

const bit = (value: number, i: number) => Math.floor(value / 2 ** i) % 2 === 1;

/** One row per field of the plan: which registers, how many bytes, and their data when the field is valid. */
export function roundTestRows(plan: DtuRoundConfig, result: DtuRoundResult): RoundTestRow[] {
  return dtuRoundFieldLayout(plan).map((f) => {
    const ok = bit(result.valid_fields, f.index);
    return {
      key: f.index,
      task: `#${f.task_id}`,
      offset: f.count > 1 ? `${f.register_offset}–${f.register_offset + f.count - 1}` : `${f.register_offset}`,
      bytes: `${f.bytes} B`,
      hex: ok ? bytesToHex(result.data.slice(f.packet_offset, f.packet_offset + f.bytes)) : '—',
      ok,
    };
  });
}

/**
 * Runs one round test. Nothing is sent when the device cannot test or when the edited plan is not
 * the saved one; a result for another revision than the plan tested counts as a failure.
 */
export async function runRoundModeTest(options: {
  edited: Config;
  saved: Config;
  runRoundTest?: RunRoundTest | null;
  preview?: DtuRoundTestPreview | null;
}): Promise<RoundTestOutcome> {
  const { edited, saved, runRoundTest, preview } = options;
  const token = preview?.begin() ?? 0;
  if (!supportsDtuRound(saved) || !(Number(saved.dtu_round_capabilities?.flags) & 1) || !runRoundTest) {
    return { kind: 'message', key: 'dtuRound.protocolRequired' };
  }
  const savedPlan = saved.dtu_round;
  if (!savedPlan?.tasks?.length || !savedPlan?.fields?.length || dtuRoundSnapshotText(edited.dtu_round) !== dtuRoundSnapshotText(savedPlan)) {
    return { kind: 'message', key: 'dtuRound.testSaveFirst' };
  }
  const plan = copyPlan(savedPlan);
  try {
    const result = await runRoundTest(0);
    if (result.revision !== plan.revision) throw new Error('DTU test mapping changed');
    if (preview && !preview.accept(token, result, edited)) return { kind: 'message', key: 'dtuRound.testResultExpired' };
    const rows = roundTestRows(plan, result);
    return { kind: 'result', plan, result, rows, summary: { success: rows.filter((r) => r.ok).length, total: rows.length, bytes: result.data.length } };
  } catch {
    return { kind: 'message', key: 'config.link_test_script_failed_desc' };
  }
}
