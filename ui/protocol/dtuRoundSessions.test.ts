import { describe, expect, it } from 'vitest';

import { decodeDtuRoundCapabilities, decodeDtuRoundStatus, dtuRoundSnapshotText } from './dtuRound';
import { buildDtuRoundSave, dtuRoundTestDeadlineMs, readDtuRoundPlan, readDtuRoundResult, runDtuRoundTest, saveDtuRoundPlan } from './dtuRoundSessions';
import { Command } from './commands';
import { DtuRoundCapabilities, DtuRoundStatus } from './generated/recordTypes';
import { combinedPlan, DtuRoundDevice, planOf, V3_CAPS } from './testing/dtuRoundDevice';

const caps = decodeDtuRoundCapabilities(V3_CAPS);
const twoTasks = () =>
  planOf({
    mode: 1,
    period_s: 60,
    revision: 3,
    tasks: [{ id: 1, count: 4, timeout_ms: 1000, retries: 1 }, { id: 2, function: 1, count: 8, timeout_ms: 1000, retries: 1 }],
    fields: [{ task_id: 1, offset: 0, count: 4 }, { task_id: 2, offset: 2, count: 3 }],
  });

describe('reading the committed plan', () => {
  it('reads the header, every task, every field and the header again, reporting each step', async () => {
    const device = new DtuRoundDevice(twoTasks());
    const steps: string[] = [];
    const plan = await readDtuRoundPlan(device.request, caps, (step, total) => steps.push(`${step}/${total}`));
    expect(device.log).toEqual(['r57:0', 'r58:0', 'r58:1', 'r59:0', 'r59:1', 'r57:0']);
    expect(steps).toEqual(['1/7', '2/7', '3/7', '4/7', '5/7', '7/7']);
    expect(dtuRoundSnapshotText(plan)).toBe(dtuRoundSnapshotText(twoTasks()));
    expect(plan.revision).toBe(3);
  });

  it.each([
    ['another tool commits while the plan is read', (d: DtuRoundDevice) => {
      d.beforeAnswer = (e) => e === 'r59:1' && d.commit(planOf({ ...twoTasks(), revision: 4 }));
    }, 'DTU round configuration changed or is invalid'],
    ['the committed plan breaks the device limits', (d: DtuRoundDevice) => d.commit(planOf({ ...twoTasks(), period_s: 0 })), 'DTU round configuration changed or is invalid'],
    ['the header counts more tasks than the device has', (d: DtuRoundDevice) => {
      d.caps[1] = 1;
    }, 'DTU round count exceeds capabilities'],
    ['a plan carries revision 0', (d: DtuRoundDevice) => d.commit(planOf({ ...twoTasks(), revision: 0 })), 'Invalid committed DTU revision'],
    ['a task record does not come', (d: DtuRoundDevice) => {
      d.beforeAnswer = (e) => e === 'r58:1' && d.commit(planOf({ ...twoTasks(), tasks: twoTasks().tasks.slice(0, 1) }));
    }, 'DTU round command failed'],
  ])('fails when %s', async (_name, arrange, message) => {
    const device = new DtuRoundDevice(twoTasks());
    arrange(device);
    await expect(readDtuRoundPlan(device.request, decodeDtuRoundCapabilities(device.caps), () => {})).rejects.toThrow(message);
  });
});

describe('building a save', () => {
  const kinds = (save: ReturnType<typeof buildDtuRoundSave>) => save.commands.map((c) => c.instr);

  it('writes only the control record, revision kept, when only the mode changed', () => {
    const committed = twoTasks();
    const save = buildDtuRoundSave(committed, { ...committed, mode: 0 }, caps);
    expect(save.modeOnly).toBe(true);
    expect(kinds(save)).toEqual([Command.DtuRoundControl]);
    expect(save.commands[0].data).toEqual([0, 0, 2, 2, 0, 0, 0, 60, 0, 0, 0, 3, 0, 0, 0, 0]);
  });

  it.each([
    ['a period change bumps the revision', 3, 4],
    ['the last revision wraps to 1', 4294967295, 1],
  ])('rewrites tasks, fields and control when %s', (_name, from, to) => {
    const committed = planOf({ ...twoTasks(), revision: from });
    const save = buildDtuRoundSave(committed, { ...committed, period_s: 120 }, caps);
    expect(kinds(save)).toEqual([Command.DtuRoundTask, Command.DtuRoundTask, Command.DtuRoundField, Command.DtuRoundField, Command.DtuRoundControl]);
    expect(save.plan.revision).toBe(to);
    expect(save.commands.map((c) => c.data[0])).toEqual([0, 1, 0, 1, 0]);
    expect(save.commands.every((c) => c.is_set && c.description === 'DTU Modbus')).toBe(true);
  });

  it.each([
    ['an empty combined plan', planOf({ mode: 1, period_s: 60 }), 'Cannot save an empty DTU round plan; preserve the committed plan when switching mode'],
    ['an emptied independent plan', planOf({ mode: 0, period_s: 60 }), 'Cannot save an empty DTU round plan; preserve the committed plan when switching mode'],
    ['a task of 33 registers', planOf({ ...twoTasks(), tasks: [{ ...twoTasks().tasks[0], count: 33 }, twoTasks().tasks[1]] }), 'Invalid DTU round configuration'],
  ])('refuses %s before anything is sent', (_name, edited, message) => {
    expect(() => buildDtuRoundSave(twoTasks(), edited, caps)).toThrow(message);
  });

  it('saves independent collection with the committed tasks kept', () => {
    expect(kinds(buildDtuRoundSave(twoTasks(), { ...twoTasks(), mode: 0 }, caps))).toEqual([Command.DtuRoundControl]);
  });
});

describe('saving a plan', () => {
  const edited = () => ({ ...twoTasks(), period_s: 600 });

  it('checks the committed plan, writes, and returns the plan read back', async () => {
    const device = new DtuRoundDevice(twoTasks());
    const saved = await saveDtuRoundPlan(device.request, twoTasks(), edited(), caps);
    const plan = ['r57:0', 'r58:0', 'r58:1', 'r59:0', 'r59:1', 'r57:0'];
    expect(device.log).toEqual([...plan, 'w58', 'w58', 'w59', 'w59', 'w57', ...plan]);
    expect(saved).toMatchObject({ revision: 4, period_s: 600 });
    expect(device.plan.revision).toBe(4);
  });

  it('refuses when the device holds another plan than the one the page edited', async () => {
    const device = new DtuRoundDevice(planOf({ ...twoTasks(), revision: 9 }));
    await expect(saveDtuRoundPlan(device.request, twoTasks(), edited(), caps)).rejects.toThrow('DTU round configuration changed; refresh before saving');
    expect(device.log.some((e) => e.startsWith('w'))).toBe(false);
  });

  it('counts a commit whose acknowledgement was lost as saved', async () => {
    const device = new DtuRoundDevice(twoTasks());
    device.lostAcks.add(Command.DtuRoundControl);
    expect(await saveDtuRoundPlan(device.request, twoTasks(), edited(), caps)).toMatchObject({ revision: 4, period_s: 600 });
  });

  it('raises the write failure when the commit did not happen', async () => {
    const device = new DtuRoundDevice(twoTasks());
    // The control write is lost on its way: the device keeps its plan.
    const answer = device.answer.bind(device);
    device.answer = (code, data, isSet) => (code === Command.DtuRoundControl && isSet ? null : answer(code, data, isSet));
    await expect(saveDtuRoundPlan(device.request, twoTasks(), edited(), caps)).rejects.toThrow('DTU round command failed');
    expect(device.plan.revision).toBe(3);
  });

  it('refuses a plan that does not read back as written', async () => {
    const device = new DtuRoundDevice(twoTasks());
    // Another tool commits right after this save.
    device.beforeAnswer = (e) => {
      if (e === 'r57:0' && device.plan.period_s === 600) device.commit(planOf({ ...twoTasks(), revision: 4, period_s: 30 }));
    };
    await expect(saveDtuRoundPlan(device.request, twoTasks(), edited(), caps)).rejects.toThrow('DTU round committed configuration does not match');
  });
});

describe('reading a result', () => {
  async function roundOf(plan = twoTasks(), failed = 0) {
    const device = new DtuRoundDevice(plan);
    device.failedTasks = failed;
    device.pollsPerRound = 1;
    await device.request(Command.Test, [1], true);
    const status = new DtuRoundStatus({ ...(await readStatus(device)) });
    return { device, status };
  }
  const readStatus = async (d: DtuRoundDevice) => decodeDtuRoundStatus((await d.request(Command.DtuRoundStatus, [0]))!);
  const registers = (n: number) => planOf({ mode: 1, period_s: 60, revision: 2, tasks: [{ id: 1, count: 32 }, { id: 2, count: 32 }], fields: [{ task_id: 1, count: 32 }, { task_id: 2, count: n }] });

  it.each([
    ['80 bytes in three pages', registers(8), 80, ['r61:0', 'r61:1', 'r61:2']],
    ['37 bytes in two pages', planOf({ mode: 1, period_s: 60, revision: 2, tasks: [{ id: 1, function: 2, count: 32 }, { id: 2, function: 2, count: 5 }], fields: [{ task_id: 1, count: 32 }, { task_id: 2, count: 5 }] }), 37, ['r61:0', 'r61:1']],
  ])('reads %s, checking the header and status around them', async (_name, plan, bytes, pages) => {
    const { device, status } = await roundOf(plan);
    const from = device.log.length;
    const result = await readDtuRoundResult(device.request, plan, status);
    expect(device.log.slice(from)).toEqual(['r57:0', ...pages, 'r60:0', 'r57:0']);
    expect(result.data).toHaveLength(bytes);
    expect(result).toMatchObject({ revision: 2, round: status.round, session: status.session, valid_fields: 3, failed_tasks: 0 });
  });

  it.each([
    ['the executor is still collecting', (s: DtuRoundStatus) => Object.assign(s, { phase: 2 }), () => {}, 'DTU round result is not ready'],
    ['the device committed another plan', () => {}, (d: DtuRoundDevice) => d.commit(planOf({ ...twoTasks(), revision: 8 })), 'DTU result configuration revision does not match'],
    ['a new round starts between pages', () => {}, (d: DtuRoundDevice) => {
      d.beforeAnswer = (e) => e === 'r61:1' && (d.round += 1);
    }, 'DTU result changed between pages'],
    ['a field reports data although its task failed', (s: DtuRoundStatus) => Object.assign(s, { failed_tasks: 1 }), (d: DtuRoundDevice) => {
      d.failedTasks = 1;
    }, 'DTU result validity conflicts with task failures'],
    ['the failed bitmap names a task the plan lacks', (s: DtuRoundStatus) => Object.assign(s, { failed_tasks: 8 }), () => {}, 'Invalid failed task bitmap'],
    ['the status moved to another round', () => {}, (d: DtuRoundDevice) => {
      d.beforeAnswer = (e) => e === 'r60:0' && (d.round += 1);
    }, 'DTU result is incomplete or belongs to another round'],
  ])('fails when %s', async (_name, changeStatus, changeDevice, message) => {
    const plan = registers(8);
    const { device, status } = await roundOf(plan);
    changeStatus(status);
    changeDevice(device);
    await expect(readDtuRoundResult(device.request, plan, status)).rejects.toThrow(message);
  });
});

describe('a test round', () => {
  function harness(device: DtuRoundDevice, plan = device.plan, c: DtuRoundCapabilities = caps, kind = 0) {
    let time = 0;
    const statuses: number[] = [];
    const run = runDtuRoundTest(device.request, plan, c, kind, {
      now: () => time,
      delay: async (ms) => {
        time += ms;
      },
      onStatus: (s) => statuses.push(s.phase),
    });
    return { run, statuses, elapsed: () => time };
  }

  it('waits for the executor to finish the test round and returns its data', async () => {
    const device = new DtuRoundDevice(twoTasks());
    const { run, statuses } = harness(device);
    const result = await run;
    expect(statuses).toEqual([1, 0]);
    expect(device.log.slice(0, 4)).toEqual(['r60:0', 'test', 'r60:0', 'r60:0']);
    expect(result.data).toEqual([0, 1, 0, 2, 0, 3, 0, 4, 0, 1, 0]);
  });

  it('gives up at the deadline: 70 s plus (22 s + time-out) per attempt of every task', async () => {
    expect(dtuRoundTestDeadlineMs(twoTasks())).toBe(162000);
    const device = new DtuRoundDevice(twoTasks());
    device.pollsPerRound = 1e9;
    const { run, elapsed } = harness(device);
    await expect(run).rejects.toThrow('DTU collection did not complete before its deadline');
    expect(elapsed()).toBe(162000);
  });

  it.each([
    ['without the test flag', () => new DtuRoundDevice(twoTasks()), new DtuRoundCapabilities({ ...caps, flags: 2 }), 0, 'DTU round test is unsupported'],
    ['of another kind', () => new DtuRoundDevice(twoTasks()), caps, 1, 'DTU round test is unsupported'],
    ['of an independent plan', () => new DtuRoundDevice(planOf({ ...twoTasks(), mode: 0 })), caps, 0, 'No valid committed DTU round plan'],
    ['while the executor collects', () => Object.assign(new DtuRoundDevice(twoTasks()), { phase: 3 }), caps, 0, 'DTU round executor is busy'],
    ['when the executor restarts', () => {
      const d = new DtuRoundDevice(twoTasks());
      d.beforeAnswer = (e) => e === 'test' && (d.session += 1);
      return d;
    }, caps, 0, 'DTU restarted during collection'],
  ])('fails %s', async (_name, device, c, kind, message) => {
    const d = device();
    await expect(harness(d, d.plan, c, kind).run).rejects.toThrow(message);
  });

  it('refuses an acknowledgement other than [1]', async () => {
    const device = new DtuRoundDevice(combinedPlan());
    const original = device.request;
    const request = async (code: number, data: number[], isSet?: boolean) => (code === Command.Test ? [0] : original(code, data, isSet));
    await expect(runDtuRoundTest(request, device.plan, caps, 0, { now: () => 0, delay: async () => {} })).rejects.toThrow(
      'Invalid DTU round test acknowledgement',
    );
  });
});
