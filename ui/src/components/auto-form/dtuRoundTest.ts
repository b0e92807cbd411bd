// The DTU round test of the link test dialog: it runs only over the plan the device holds, so an
// edited plan must be saved first; the result is shown field by field and offered to the page's
// test preview, which keeps it while it still fits the edited configuration.

import { bytesToHex, DtuRoundConfig, dtuRoundFieldLayout, dtuRoundPlansDiffer, supportsDtuRound } from '../../../protocol';
import type { DtuRoundResult, ProtocolParam } from '../../../protocol';
import { copyPlan } from './dtuRoundEditing';
import type { DtuRoundTestPreview } from './dtuRoundTestPreview';

/** The store's round test; what it resolves with comes from the device and is checked here. */
export type RunRoundTest = (index: number) => Promise<unknown>;

export interface RoundTestRow {
  key: number;
  task: string;
  offset: string;
  bytes: string;
  hex: string;
  ok: boolean;
}

export interface RoundTestSummary {
  success: number;
  total: number;
  bytes: number;
}

export type RoundTestOutcome =
  | { kind: 'message'; key: string }
  | { kind: 'result'; plan: DtuRoundConfig; result: DtuRoundResult; rows: RoundTestRow[]; summary: RoundTestSummary };

type Config = Partial<Pick<ProtocolParam, 'dtu_round' | 'dtu_round_capabilities' | 'info'>> | null | undefined;

/** Thrown when a round result belongs to another plan than the one tested. */
export const ROUND_MAPPING_CHANGED = 'DTU test mapping changed';

// Arithmetic rather than a shift: a plan may hold more than 32 fields.
const bit = (value: number, i: number) => Math.floor(value / 2 ** i) % 2 === 1;

/** Why a round test cannot run now (a message key), or none. */
export function roundTestRefusal(saved: Config, edited: Config, canRun: boolean): string | null {
  if (!supportsDtuRound(saved) || (Number(saved?.dtu_round_capabilities?.flags) & 1) === 0 || !canRun) return 'dtuRound.protocolRequired';
  const plan = saved?.dtu_round;
  if (!Array.isArray(plan?.tasks) || plan.tasks.length === 0 || !Array.isArray(plan.fields) || plan.fields.length === 0) return 'dtuRound.testSaveFirst';
  if (dtuRoundPlansDiffer(edited?.dtu_round, plan)) return 'dtuRound.testSaveFirst';
  return null;
}

/** One row per field of the plan: which registers, how many bytes, and their data when the field is valid. */
export function roundTestRows(plan: unknown, result: Partial<DtuRoundResult>): RoundTestRow[] {
  const data = Array.isArray(result.data) ? result.data : [];
  const valid = Number(result.valid_fields) || 0;
  return dtuRoundFieldLayout(plan).map((f) => {
    const ok = bit(valid, f.index);
    return {
      key: f.index,
      task: `#${f.task_id}`,
      offset: f.count > 1 ? `${f.register_offset}–${f.register_offset + f.count - 1}` : `${f.register_offset}`,
      bytes: `${f.bytes} B`,
      hex: ok ? bytesToHex(data.slice(f.offset, f.offset + f.bytes)) : '—',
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
  const refusal = roundTestRefusal(saved, edited, !!runRoundTest);
  if (refusal || !runRoundTest) return { kind: 'message', key: refusal ?? 'dtuRound.protocolRequired' };
  const plan = copyPlan(saved?.dtu_round);
  try {
    const result = (await runRoundTest(0)) as DtuRoundResult | null;
    if (!result || !Array.isArray(result.data)) throw new Error('DTU test returned no data');
    if (Number(result.revision) !== Number(plan.revision)) throw new Error(ROUND_MAPPING_CHANGED);
    if (preview && !preview.accept(token, result, edited)) return { kind: 'message', key: 'dtuRound.testResultExpired' };
    const rows = roundTestRows(plan, result);
    return { kind: 'result', plan, result, rows, summary: { success: rows.filter((r) => r.ok).length, total: rows.length, bytes: result.data.length } };
  } catch {
    // A failed round, and a result of another plan, say the same to the user.
    return { kind: 'message', key: 'config.link_test_script_failed_desc' };
  }
}
