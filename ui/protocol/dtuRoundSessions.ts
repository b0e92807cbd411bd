// The exchanges of a DTU collection round over one-command requests: reading the committed plan,
// building and committing a new one, reading a round's result pages and running a test round. Each
// takes the requester the engine gives it (`exchange_dtu_round`), so it holds no link or timer of
// its own; the test round gets its time and its waits from the caller.

import { Command } from './commands';
import {
  bumpRevision,
  decodeDtuRoundControl,
  decodeDtuRoundField,
  decodeDtuRoundResultPage,
  decodeDtuRoundStatus,
  decodeDtuRoundTask,
  DTU_RESULT_PAGE_BYTES,
  dtuRoundSnapshotText,
  dtuRoundTasks,
  dtuRoundFields,
  encodeDtuRoundControl,
  encodeDtuRoundField,
  encodeDtuRoundTask,
  totalOutputBytes,
  validateDtuRoundPlan,
} from './dtuRound';
import type { DtuRoundControlRecord } from './dtuRound';
import { CommandData, DtuRoundConfig, DtuRoundResult } from './generated/recordTypes';
import type { DtuRoundCapabilities, DtuRoundStatus } from './generated/recordTypes';

/** One exchange: a read of record `code` (`data` = [index]) or a write of `data`; the reply payload or none. */
export type DtuRoundRequest = (code: number, data: number[], isSet?: boolean) => Promise<number[] | null>;

export type DtuRoundProgress = (step: number, steps: number) => void;

/** Before the first status poll the round has this long, on top of every task's worst case. */
const TEST_BASE_DEADLINE_MS = 70000;
/** A task's worst case per attempt beyond its own time-out: the executor's serial turnaround. */
const TEST_TASK_MARGIN_MS = 22000;
export const DTU_TEST_POLL_MS = 250;

const CONTROL_KEYS: readonly (keyof DtuRoundControlRecord)[] = ['mode', 'task_count', 'field_count', 'period_s', 'revision'];
const sameControl = (a: DtuRoundControlRecord, b: DtuRoundControlRecord) => CONTROL_KEYS.every((k) => a[k] === b[k]);

async function readRecord(request: DtuRoundRequest, code: number, index = 0): Promise<number[]> {
  const reply = await request(code, [index]);
  if (!reply) throw new Error('DTU round read failed');
  return reply;
}

// Bit tests above bit 30 must not go through 32-bit operators.
const bit = (value: number, i: number) => Math.floor(value / 2 ** i) % 2 === 1;

const readControl = async (request: DtuRoundRequest) => decodeDtuRoundControl(await readRecord(request, Command.DtuRoundControl));
const readStatus = async (request: DtuRoundRequest) => decodeDtuRoundStatus(await readRecord(request, Command.DtuRoundStatus));

/**
 * The committed plan, read record by record between two reads of its header: a header that moved
 * meanwhile (another tool committed) or a plan that breaks the device's own limits is refused.
 */
export async function readDtuRoundPlan(request: DtuRoundRequest, caps: DtuRoundCapabilities, progress?: DtuRoundProgress): Promise<DtuRoundConfig> {
  const control = await readControl(request);
  if (control.task_count > caps.max_tasks || control.field_count > caps.max_fields) throw new Error('DTU round count exceeds capabilities');
  if ((control.task_count > 0 || control.field_count > 0) && control.revision === 0) throw new Error('Invalid committed DTU revision');
  const steps = control.task_count + control.field_count + 3;
  let step = 1;
  progress?.(step, steps);
  const plan = new DtuRoundConfig({ mode: control.mode, period_s: control.period_s, revision: control.revision, tasks: [], fields: [] });
  for (let i = 0; i < control.task_count; i++) {
    plan.tasks.push(decodeDtuRoundTask(await readRecord(request, Command.DtuRoundTask, i), i));
    progress?.(++step, steps);
  }
  for (let i = 0; i < control.field_count; i++) {
    plan.fields.push(decodeDtuRoundField(await readRecord(request, Command.DtuRoundField, i), i));
    progress?.(++step, steps);
  }
  const again = await readControl(request);
  if (!sameControl(control, again) || validateDtuRoundPlan(plan, caps, false).length > 0) {
    throw new Error('DTU round configuration changed or is invalid');
  }
  progress?.(steps, steps);
  return plan;
}

export interface DtuRoundSave {
  /** The plan once committed, with the revision it will carry. */
  plan: DtuRoundConfig;
  /** Only the mode changed: the control record alone goes out and the revision stays. */
  modeOnly: boolean;
  /** The writes in order; the control record, which commits, is last. */
  commands: CommandData[];
}

const write = (instr: number, data: number[]) => new CommandData({ instr: instr as Command, is_set: true, data, description: 'DTU Modbus' });

/** The writes that take the device from the committed plan to the edited one; refuses before anything is sent. */
export function buildDtuRoundSave(committed: unknown, edited: unknown, caps: DtuRoundCapabilities): DtuRoundSave {
  const modeless = (plan: unknown) => dtuRoundSnapshotText({ ...(plan as object), mode: 0 });
  const modeOnly = modeless(committed) === modeless(edited);
  const tasks = dtuRoundTasks(edited);
  const fields = dtuRoundFields(edited);
  // Checked before the plan rules, which would only call it invalid: switching to independent
  // collection keeps the committed plan rather than writing an empty one.
  if (!modeOnly && (tasks.length === 0 || fields.length === 0)) {
    throw new Error('Cannot save an empty DTU round plan; preserve the committed plan when switching mode');
  }
  if (validateDtuRoundPlan(edited, caps, !modeOnly).length > 0) throw new Error('Invalid DTU round configuration');
  const committedRevision = Number((committed as DtuRoundConfig | null)?.revision ?? 0);
  const plan = new DtuRoundConfig({
    ...(edited as DtuRoundConfig),
    tasks: structuredClone(tasks) as DtuRoundConfig['tasks'],
    fields: structuredClone(fields) as DtuRoundConfig['fields'],
    revision: modeOnly ? committedRevision : bumpRevision(committedRevision),
  });
  const commands = modeOnly
    ? []
    : [
        ...tasks.map((t, i) => write(Command.DtuRoundTask, encodeDtuRoundTask(t, i))),
        ...fields.map((f, i) => write(Command.DtuRoundField, encodeDtuRoundField(f, i))),
      ];
  commands.push(write(Command.DtuRoundControl, encodeDtuRoundControl(plan)));
  return { plan, modeOnly, commands };
}

const samePlan = (a: DtuRoundConfig, b: DtuRoundConfig) => a.revision === b.revision && dtuRoundSnapshotText(a) === dtuRoundSnapshotText(b);

/**
 * Commits the edited plan over the committed one and returns the plan the device then holds. The
 * device must still hold `committed`; when a write fails once the commit has gone out, the plan is
 * read back, and a device that took the new plan counts as saved.
 */
export async function saveDtuRoundPlan(request: DtuRoundRequest, committed: DtuRoundConfig, edited: unknown, caps: DtuRoundCapabilities): Promise<DtuRoundConfig> {
  const current = await readDtuRoundPlan(request, caps);
  if (current.revision !== Number(committed?.revision ?? 0) || dtuRoundSnapshotText(current) !== dtuRoundSnapshotText(committed)) {
    throw new Error('DTU round configuration changed; refresh before saving');
  }
  const save = buildDtuRoundSave(committed, edited, caps);
  for (const command of save.commands) {
    try {
      await request(command.instr, command.data, true);
    } catch (e) {
      if (command.instr === Command.DtuRoundControl) {
        const after = await readDtuRoundPlan(request, caps).catch(() => null);
        if (after && samePlan(after, save.plan)) return after;
      }
      throw e;
    }
  }
  const after = await readDtuRoundPlan(request, caps);
  if (!samePlan(after, save.plan)) throw new Error('DTU round committed configuration does not match');
  return after;
}

/** The data of the round `status` reports, page by page, checked against the plan it belongs to. */
export async function readDtuRoundResult(request: DtuRoundRequest, plan: DtuRoundConfig, status: DtuRoundStatus): Promise<DtuRoundResult> {
  if (status.phase !== 0 && status.phase !== 4) throw new Error('DTU round result is not ready');
  const tasks = dtuRoundTasks(plan);
  const fields = dtuRoundFields(plan);
  const control = await readControl(request);
  if (!plan.revision || control.revision !== plan.revision || control.task_count !== tasks.length || control.field_count !== fields.length) {
    throw new Error('DTU result configuration revision does not match');
  }
  const first = decodeDtuRoundResultPage(await readRecord(request, Command.DtuRoundResult, 0), 0);
  const data = [...first.data];
  const pages = Math.ceil(first.total / DTU_RESULT_PAGE_BYTES);
  for (let p = 1; p < pages; p++) {
    const page = decodeDtuRoundResultPage(await readRecord(request, Command.DtuRoundResult, p), p);
    if (page.round !== first.round || page.total !== first.total || page.valid_fields !== first.valid_fields) {
      throw new Error('DTU result changed between pages');
    }
    data.push(...page.data);
  }
  const fresh = await readStatus(request);
  if (!sameControl(control, await readControl(request))) throw new Error('DTU result configuration changed');
  const failed = status.failed_tasks;
  if (!Number.isInteger(failed) || failed < 0 || failed >= 2 ** tasks.length) throw new Error('Invalid failed task bitmap');
  const sameRound =
    fresh.session === status.session &&
    fresh.round === status.round &&
    fresh.failed_tasks === failed &&
    fresh.valid_fields === status.valid_fields &&
    (fresh.phase === 0 || fresh.phase === 4) &&
    first.round === status.round &&
    first.valid_fields === status.valid_fields &&
    data.length === first.total &&
    first.total === totalOutputBytes(plan);
  if (!sameRound) throw new Error('DTU result is incomplete or belongs to another round');
  const valid = status.valid_fields;
  const consistent =
    valid < 2 ** fields.length &&
    fields.every((f, i) => {
      const ti = tasks.findIndex((t) => t.id === f.task_id);
      return ti >= 0 && bit(valid, i) !== bit(failed, ti);
    });
  if (!consistent) throw new Error('DTU result validity conflicts with task failures');
  return new DtuRoundResult({ failed_tasks: failed, revision: plan.revision, session: status.session, round: status.round, valid_fields: valid, data });
}

/** How long a test round may take: a base allowance plus every task's attempts at their worst. */
export function dtuRoundTestDeadlineMs(plan: unknown): number {
  return dtuRoundTasks(plan).reduce(
    (ms, t) => ms + (TEST_TASK_MARGIN_MS + Number(t.timeout_ms ?? 0)) * (Number(t.retries ?? 0) + 1),
    TEST_BASE_DEADLINE_MS,
  );
}

export interface DtuRoundTestHooks {
  now(): number;
  /** Waits between status polls; raises to end the test. */
  delay(ms: number): Promise<void>;
  onStatus?(status: DtuRoundStatus): void;
}

/** Starts one test round of the committed plan and returns its result once the executor reports it. */
export async function runDtuRoundTest(
  request: DtuRoundRequest,
  plan: DtuRoundConfig,
  caps: DtuRoundCapabilities,
  kind: number,
  hooks: DtuRoundTestHooks,
): Promise<DtuRoundResult> {
  if (!(caps.flags & 1) || kind !== 0) throw new Error('DTU round test is unsupported');
  if (plan.mode !== 1 || plan.tasks.length === 0 || plan.fields.length === 0 || validateDtuRoundPlan(plan, caps).length > 0) {
    throw new Error('No valid committed DTU round plan');
  }
  const before = await readStatus(request);
  if (before.phase !== 0) throw new Error('DTU round executor is busy');
  const ack = await request(Command.Test, [1], true);
  if (!ack || ack.length !== 1 || ack[0] !== 1) throw new Error('Invalid DTU round test acknowledgement');
  const deadline = hooks.now() + dtuRoundTestDeadlineMs(plan);
  while (hooks.now() < deadline) {
    const status = await readStatus(request);
    hooks.onStatus?.(status);
    if (status.session !== before.session) throw new Error('DTU restarted during collection');
    if (status.round !== before.round && status.test && status.phase === 0) return readDtuRoundResult(request, plan, status);
    await hooks.delay(DTU_TEST_POLL_MS);
  }
  throw new Error('DTU collection did not complete before its deadline');
}
