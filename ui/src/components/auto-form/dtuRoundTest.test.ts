import { describe, expect, it, vi } from 'vitest';
import { DtuRoundCapabilities, DtuRoundResult, DeviceType, ProtocolParam, decodeDtuRoundCapabilities } from '../../../protocol';
import { combinedPlan, planOf, V3_CAPS } from '../../../protocol/testing/dtuRoundDevice';
import { createDtuRoundTestPreview } from './dtuRoundTestPreview';
import { roundTestRefusal, roundTestRows, runRoundModeTest } from './dtuRoundTest';

function device(patch: (p: ProtocolParam) => void = () => {}) {
  const p = new ProtocolParam();
  p.info.dev_type = DeviceType.Dtu;
  p.info.version.protocol = '7';
  p.dtu_round_capabilities = decodeDtuRoundCapabilities(V3_CAPS);
  p.dtu_round = planOf({ ...combinedPlan(2, 7), tasks: [{ id: 1, count: 2, timeout_ms: 100 }, { id: 2, start: 10, count: 3, timeout_ms: 100 }], fields: [{ task_id: 1, count: 2 }, { task_id: 2, offset: 1, count: 1 }] });
  patch(p);
  return p;
}
const result = (patch: Partial<DtuRoundResult> = {}) => new DtuRoundResult({ revision: 7, valid_fields: 1, failed_tasks: 2, data: [0, 5, 0, 6, 0, 0], ...patch });

describe('round test of the link test dialog', () => {
  it('sends nothing while the edited plan differs from the saved one', async () => {
    const run = vi.fn(async () => result());
    const edited = device((p) => (p.dtu_round.period_s = 30));
    expect(await runRoundModeTest({ edited, saved: device(), runRoundTest: run })).toEqual({ kind: 'message', key: 'dtuRound.testSaveFirst' });
    expect(run).not.toHaveBeenCalled();
  });

  it.each([
    ['a device without test rounds', device((p) => (p.dtu_round_capabilities = new DtuRoundCapabilities({ ...p.dtu_round_capabilities, flags: 2 }))), true, 'dtuRound.protocolRequired'],
    ['a protocol-6 device', device((p) => (p.info.version.protocol = '6')), true, 'dtuRound.protocolRequired'],
    ['no test operation', device(), false, 'dtuRound.protocolRequired'],
    ['a saved plan without fields', device((p) => (p.dtu_round.fields = [])), true, 'dtuRound.testSaveFirst'],
  ])('refuses %s', async (_name, saved, withRun, key) => {
    const outcome = await runRoundModeTest({ edited: saved, saved, runRoundTest: withRun ? async () => result() : null });
    expect(outcome).toEqual({ kind: 'message', key });
  });

  it('shows each field of the tested plan, its data only when valid', async () => {
    const preview = createDtuRoundTestPreview();
    const outcome = await runRoundModeTest({ edited: device(), saved: device(), runRoundTest: async () => result(), preview });
    if (outcome.kind !== 'result') throw new Error(outcome.key);
    expect(outcome.rows.map((r) => [r.task, r.offset, r.bytes, r.hex, r.ok])).toEqual([
      ['#1', '0–1', '4 B', '00 05 00 06', true],
      ['#2', '1', '2 B', '—', false],
    ]);
    expect(outcome.summary).toEqual({ success: 1, total: 2, bytes: 6 });
    expect(preview.result.value?.data).toEqual([0, 5, 0, 6, 0, 0]);
  });

  it.each([
    ['a result of another revision', async () => result({ revision: 8 }), 'config.link_test_script_failed_desc'],
    ['a failed test', async () => Promise.reject(new Error('DTU round executor is busy')), 'config.link_test_script_failed_desc'],
    ['a result the preview no longer takes', async () => result({ data: [1] }), 'dtuRound.testResultExpired'],
  ])('reports %s', async (_name, run, key) => {
    const outcome = await runRoundModeTest({ edited: device(), saved: device(), runRoundTest: run, preview: createDtuRoundTestPreview() });
    expect(outcome).toEqual({ kind: 'message', key });
  });
});

describe('round test rules over plain configurations', () => {
  const plan = {
    mode: 1,
    revision: 7,
    tasks: [
      { id: 1, function: 3, start: 0, count: 4 },
      { id: 2, function: 1, start: 0, count: 8 },
    ],
    fields: [
      { task_id: 1, packet_id: 0, offset: 0, count: 2 },
      { task_id: 2, packet_id: 0, offset: 3, count: 1 },
      { task_id: 1, packet_id: 0, offset: 3, count: 1 },
    ],
  };
  const saved = {
    info: { dev_type: 16, version: { protocol: '7' } },
    dtu_round_capabilities: { version: 3, header_len: 4, flags: 1 },
    dtu_round: plan,
  } as unknown as ProtocolParam;
  const config = (patch: object) => ({ ...saved, ...patch }) as unknown as ProtocolParam;

  it.each([
    ['a saved plan', saved, config({ dtu_round: { ...plan, revision: 0 } }), true, null],
    ['no test support', config({ dtu_round_capabilities: { version: 3, header_len: 4, flags: 2 } }), saved, true, 'dtuRound.protocolRequired'],
    ['an older protocol', config({ info: { dev_type: 16, version: { protocol: '6' } } }), saved, true, 'dtuRound.protocolRequired'],
    ['no test operation', saved, saved, false, 'dtuRound.protocolRequired'],
    ['unsaved edits', saved, config({ dtu_round: { ...plan, period_s: 30 } }), true, 'dtuRound.testSaveFirst'],
    ['a plan without fields', config({ dtu_round: { ...plan, fields: [] } }), config({ dtu_round: { ...plan, fields: [] } }), true, 'dtuRound.testSaveFirst'],
    ['no configuration read yet', null, saved, true, 'dtuRound.protocolRequired'],
  ])('refusal with %s', (_name, savedConfig, edited, canRun, expected) => {
    expect(roundTestRefusal(savedConfig, edited, canRun)).toBe(expected);
  });

  it('shows each field with its registers and bytes, failed fields without data', async () => {
    const data = [0x00, 0x11, 0x22, 0x33, 0x01, 0xaa, 0xbb];
    const rows = roundTestRows(plan, { revision: 7, valid_fields: 0b101, data });
    expect(rows.map((r) => [r.task, r.offset, r.bytes, r.hex, r.ok])).toEqual([
      ['#1', '0–1', '4 B', '00 11 22 33', true],
      ['#2', '3', '1 B', '—', false],
      ['#1', '3', '2 B', 'AA BB', true],
    ]);
    const outcome = await runRoundModeTest({ edited: saved, saved, runRoundTest: async () => ({ revision: 7, valid_fields: 0b101, data }) });
    expect(outcome).toMatchObject({ kind: 'result', summary: { success: 2, total: 3, bytes: 7 } });
  });

  it('takes each field from its place in the whole result when the device groups fields in logical packets', () => {
    // The result data is every field in plan order; a field's place within its logical packet is
    // another number as soon as a field stands in packet 1.
    const grouped = { ...plan, fields: plan.fields.map((f, i) => ({ ...f, packet_id: i === 0 ? 0 : 1 })) };
    const data = [0x00, 0x11, 0x22, 0x33, 0x01, 0xaa, 0xbb];
    const rows = roundTestRows(grouped, { revision: 7, valid_fields: 0b111, data });
    expect(rows.map((r) => r.hex)).toEqual(['00 11 22 33', '01', 'AA BB']);
  });

  it.each([
    ['no answer at all', null],
    ['data that is not a byte list', { revision: 7, valid_fields: 1, data: 'x' }],
  ])('takes %s as a failed round', async (_name, answer) => {
    const outcome = await runRoundModeTest({ edited: saved, saved, runRoundTest: async () => answer, preview: createDtuRoundTestPreview() });
    expect(outcome).toEqual({ kind: 'message', key: 'config.link_test_script_failed_desc' });
  });
});
