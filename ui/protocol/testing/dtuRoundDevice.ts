// A DTU's collection-round executor for the engine tests: it answers the record reads, stages task
// and field writes until a control write commits them, and runs a test round that ends after a
// given number of status polls. It speaks at two levels: `request` for the sessions alone, and
// `respond` as the link's responder (other frames go to `fallback`).

import { build_frame } from '../frame';
import { Command } from '../commands';
import { DTU_RESULT_PAGE_BYTES, dtuRoundItemWidth, encodeDtuRoundControl, encodeDtuRoundField, encodeDtuRoundTask } from '../dtuRound';
import type { DtuRoundRequest } from '../dtuRoundSessions';
import { DtuRoundConfig, DtuRoundField, DtuRoundTask } from '../generated/recordTypes';
import type { Responder } from './fakeLink';
import { reply } from './fakeLink';

/** V3 capabilities: 16 tasks, 32 fields, 1 packet, 125 registers, both ports, test and state support. */
export const V3_CAPS = [3, 16, 32, 1, 125, 3, 4, 3, 0x01, 0xf4, 0, 10, 0x27, 0x10, 2, 0];

export interface PlanInit extends Partial<Omit<DtuRoundConfig, 'tasks' | 'fields'>> {
  tasks?: Partial<DtuRoundTask>[];
  fields?: Partial<DtuRoundField>[];
}

export function planOf(init: PlanInit): DtuRoundConfig {
  return new DtuRoundConfig({
    ...init,
    tasks: (init.tasks ?? []).map((t) => new DtuRoundTask(t)),
    fields: (init.fields ?? []).map((f) => new DtuRoundField(f)),
  });
}

/** One task of holding registers 0.. of slave 1 on RS485, all `count` selected, committed as revision 7. */
export const combinedPlan = (count = 10, revision = 7) =>
  planOf({ mode: 1, period_s: 300, revision, tasks: [{ id: 1, count, timeout_ms: 100 }], fields: [{ task_id: 1, count }] });

const u32 = (v: number) => [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];

export class DtuRoundDevice {
  caps = [...V3_CAPS];
  plan: DtuRoundConfig;
  /** Every request in order, as "r56:0" (a read of record 56, index 0), "w58" or "test". */
  readonly log: string[] = [];
  /** Record codes whose writes are taken but never acknowledged. */
  readonly lostAcks = new Set<number>();
  /** Called before each request is answered; a test changes the device here. */
  beforeAnswer: (entry: string) => void = () => {};
  /** Status polls a test round needs before it ends. */
  pollsPerRound = 2;
  /** Bitmap of the tasks that fail in a test round. */
  failedTasks = 0;
  session = 0x1234;
  round = 40;
  phase = 0;
  testFlag = false;
  private staged: { tasks: number[][]; fields: number[][] };
  private pollsLeft = -1;
  private result: number[] = [];
  private validFields = 0;

  constructor(plan: DtuRoundConfig = combinedPlan(), readonly fallback: Responder = () => []) {
    this.plan = plan;
    this.staged = this.stagedOf(plan);
  }

  /** Replaces the committed plan, as another tool saving would. */
  commit(plan: DtuRoundConfig): void {
    this.plan = plan;
    this.staged = this.stagedOf(plan);
  }

  private stagedOf(plan: DtuRoundConfig) {
    return { tasks: plan.tasks.map((t, i) => encodeDtuRoundTask(t, i)), fields: plan.fields.map((f, i) => encodeDtuRoundField(f, i)) };
  }

  /** The answer payload of one request; null for no answer, 'ack' for a plain acknowledgement. */
  answer(code: number, data: number[], isSet: boolean): number[] | null | 'ack' {
    const entry = code === Command.Test ? 'test' : isSet ? `w${code}` : `r${code}:${data[0] ?? 0}`;
    this.log.push(entry);
    this.beforeAnswer(entry);
    if (code === Command.Test) return this.startTest();
    if (isSet) return this.write(code, data);
    const index = data[0] ?? 0;
    switch (code) {
      case Command.DtuRoundCapabilities:
        return [...this.caps];
      case Command.DtuRoundControl:
        return encodeDtuRoundControl(this.plan);
      case Command.DtuRoundTask:
        return this.plan.tasks[index] ? encodeDtuRoundTask(this.plan.tasks[index], index) : null;
      case Command.DtuRoundField:
        return this.plan.fields[index] ? encodeDtuRoundField(this.plan.fields[index], index) : null;
      case Command.DtuRoundStatus:
        return this.status();
      case Command.DtuRoundResult:
        return this.page(index);
    }
    return null;
  }

  private write(code: number, data: number[]): number[] | null | 'ack' {
    if (code === Command.DtuRoundTask) this.staged.tasks[data[0]] = [...data];
    else if (code === Command.DtuRoundField) this.staged.fields[data[0]] = [...data];
    else if (code === Command.DtuRoundControl) this.takeControl(data);
    if (this.lostAcks.has(code)) return null;
    return code === Command.DtuRoundControl ? 'ack' : [...data];
  }

  private takeControl(d: number[]): void {
    const word = (o: number) => ((d[o] << 24) | (d[o + 1] << 16) | (d[o + 2] << 8) | d[o + 3]) >>> 0;
    const u16 = (b: number[], o: number) => (b[o] << 8) | b[o + 1];
    const tasks = this.staged.tasks.slice(0, d[2]).map(
      (t) => new DtuRoundTask({ id: t[1], port: t[2], slave: t[3], function: t[4], retries: t[5], start: u16(t, 6), count: u16(t, 8), timeout_ms: u16(t, 10) }),
    );
    const fields = this.staged.fields.slice(0, d[3]).map((f) => new DtuRoundField({ task_id: f[1], packet_id: f[2], offset: u16(f, 4), count: u16(f, 6) }));
    this.commit(new DtuRoundConfig({ mode: d[1], period_s: word(4), revision: word(8), tasks, fields }));
  }

  private startTest(): number[] {
    this.phase = 1;
    this.pollsLeft = this.pollsPerRound;
    return [1];
  }

  private status(): number[] {
    if (this.pollsLeft > 0 && --this.pollsLeft === 0) this.finishRound();
    const d = new Array<number>(26).fill(0);
    d[0] = 2;
    d[1] = this.phase;
    d[2] = this.testFlag ? 1 : 0;
    d[3] = 255;
    d.splice(4, 4, ...u32(this.session));
    d.splice(8, 4, ...u32(this.round));
    d.splice(12, 4, ...u32(this.validFields));
    d[24] = (this.failedTasks >> 8) & 0xff;
    d[25] = this.failedTasks & 0xff;
    return d;
  }

  /** Item i of the plan reads i + 1 (a state i mod 2); a failed task's items are zeros. */
  private finishRound(): void {
    const { tasks, fields } = this.plan;
    const data: number[] = [];
    let item = 0;
    this.validFields = 0;
    fields.forEach((f, fi) => {
      const ti = tasks.findIndex((t) => t.id === f.task_id);
      const failed = (this.failedTasks >> ti) & 1;
      if (!failed) this.validFields |= 1 << fi;
      for (let i = 0; i < f.count; i++, item++) {
        const width = dtuRoundItemWidth(tasks[ti]?.function);
        const value = failed ? 0 : width === 1 ? item % 2 : item + 1;
        data.push(...(width === 1 ? [value] : [(value >> 8) & 0xff, value & 0xff]));
      }
    });
    this.result = data;
    this.round += 1;
    this.phase = 0;
    this.testFlag = true;
  }

  private page(p: number): number[] {
    const d = new Array<number>(48).fill(0);
    const chunk = this.result.slice(p * DTU_RESULT_PAGE_BYTES, (p + 1) * DTU_RESULT_PAGE_BYTES);
    d[0] = p;
    d[1] = chunk.length;
    d.splice(2, 4, ...u32(this.validFields));
    d.splice(6, 4, ...u32(this.round));
    d[10] = (this.result.length >> 8) & 0xff;
    d[11] = this.result.length & 0xff;
    d.splice(12, chunk.length, ...chunk);
    return d;
  }

  /** The requester the sessions take: a missing answer fails as the engine's exchange would. */
  readonly request: DtuRoundRequest = async (code, data, isSet = false) => {
    const a = this.answer(code, data, isSet);
    if (a === null) throw new Error('DTU round command failed');
    return a === 'ack' ? null : a;
  };

  /** The link responder: DTU round frames here, everything else to the fallback. */
  readonly respond: Responder = (frame) => {
    const code = frame[2];
    const payload = frame.slice(3, -3);
    const round = code >= Command.DtuRoundCapabilities && code <= Command.DtuRoundResult;
    if (code === Command.WakeOrGetConfig && payload[0] >= Command.DtuRoundCapabilities && payload[0] <= Command.DtuRoundResult) {
      const a = this.answer(payload[0], [payload[1]], false);
      return a && a !== 'ack' ? [build_frame(payload[0], a)] : [];
    }
    if (round || (code === Command.Test && payload[0] === 1)) {
      const a = this.answer(code, payload, true);
      if (a === null) return [];
      return [a === 'ack' ? reply(code, 0) : build_frame(code, a)];
    }
    return this.fallback(frame);
  };
}
