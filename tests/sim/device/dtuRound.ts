// The collection-round executor of a protocol-7 DTU, as the simulated device runs it: it answers
// reads of its capabilities, plan header, tasks, fields, status and result pages; task and field
// writes are staged (and echoed) until a control write commits them; a test request starts a round
// that ends after a few status polls, with every selected register reading its own address.
// Records are kept as the bytes the device sends, so a profile holds them as plain data.

import { Code } from './items';

export interface DtuRoundRecords {
  /** 16 bytes: version, limits, flags, time-outs. */
  capabilities: number[];
  /** 16 bytes: 0, mode, task count, field count, period (4), revision (4), 0 0 0 0. */
  control: number[];
  /** 12 bytes each, byte 0 its index. */
  tasks: number[][];
  /** 8 bytes each, byte 0 its index. */
  fields: number[][];
}

const be16 = (b: readonly number[], o: number) => (b[o] << 8) | b[o + 1];
const be32 = (b: readonly number[], o: number) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
const put32 = (b: number[], o: number, v: number) => b.splice(o, 4, (v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff);

const PAGE_BYTES = 36;

export class DtuRoundExecutor {
  capabilities: number[];
  control: number[];
  tasks: number[][];
  fields: number[][];
  /** Status polls after a test request until its round is done. */
  pollsPerRound = 2;
  session = 0x5a5a0001;
  round = 100;
  private staged: { tasks: number[][]; fields: number[][] };
  private phase = 0;
  private test = false;
  private pollsLeft = 0;
  private result: number[] = [];
  private validFields = 0;

  constructor(records: DtuRoundRecords) {
    this.capabilities = [...records.capabilities];
    this.control = [...records.control];
    this.tasks = records.tasks.map((t) => [...t]);
    this.fields = records.fields.map((f) => [...f]);
    this.staged = { tasks: this.tasks.map((t) => [...t]), fields: this.fields.map((f) => [...f]) };
  }

  get revision(): number {
    return be32(this.control, 8);
  }

  /** Another tool commits a plan: the records change at once. */
  replace(records: Partial<DtuRoundRecords>): void {
    if (records.control) this.control = [...records.control];
    if (records.tasks) this.tasks = records.tasks.map((t) => [...t]);
    if (records.fields) this.fields = records.fields.map((f) => [...f]);
    this.staged = { tasks: this.tasks.map((t) => [...t]), fields: this.fields.map((f) => [...f]) };
  }

  /** The answer payload of a read of record `code`, or none when it has no such record. */
  read(code: number, index: number): number[] | undefined {
    switch (code) {
      case Code.DtuRoundCapabilities:
        return [...this.capabilities];
      case Code.DtuRoundControl:
        return [...this.control];
      case Code.DtuRoundTask:
        return this.tasks[index] ? [...this.tasks[index]] : undefined;
      case Code.DtuRoundField:
        return this.fields[index] ? [...this.fields[index]] : undefined;
      case Code.DtuRoundStatus:
        return this.status();
      case Code.DtuRoundResult:
        return this.page(index);
      default:
        return undefined;
    }
  }

  /** A write: 'echo' answers with the record, 'ack' with a plain Reply, none refuses it. */
  write(code: number, payload: number[]): 'echo' | 'ack' | undefined {
    if (code === Code.DtuRoundTask && payload.length === 12) {
      this.staged.tasks[payload[0]] = [...payload];
      return 'echo';
    }
    if (code === Code.DtuRoundField && payload.length === 8) {
      this.staged.fields[payload[0]] = [...payload];
      return 'echo';
    }
    if (code === Code.DtuRoundControl && payload.length === 16) {
      const [taskCount, fieldCount] = [payload[2], payload[3]];
      if (this.staged.tasks.slice(0, taskCount).some((t) => !t) || this.staged.fields.slice(0, fieldCount).some((f) => !f)) return undefined;
      this.control = [...payload];
      this.tasks = this.staged.tasks.slice(0, taskCount).map((t) => [...t]);
      this.fields = this.staged.fields.slice(0, fieldCount).map((f) => [...f]);
      return 'ack';
    }
    return undefined;
  }

  /** The test request; false while a round runs. */
  startTest(): boolean {
    if (this.phase !== 0) return false;
    this.phase = 2;
    this.pollsLeft = this.pollsPerRound;
    return true;
  }

  private status(): number[] {
    if (this.phase !== 0 && --this.pollsLeft <= 0) this.finish();
    const d = new Array<number>(26).fill(0);
    d[0] = 2;
    d[1] = this.phase;
    d[2] = this.test ? 1 : 0;
    d[3] = this.phase === 0 ? 255 : 0;
    put32(d, 4, this.session);
    put32(d, 8, this.round);
    put32(d, 12, this.validFields);
    return d;
  }

  private finish(): void {
    const data: number[] = [];
    this.validFields = 0;
    this.fields.forEach((f, i) => {
      const task = this.tasks.find((t) => t[1] === f[1]);
      if (!task) return;
      this.validFields |= 1 << i;
      const [fn, start] = [task[4], be16(task, 6)];
      for (let k = 0; k < be16(f, 6); k++) {
        const address = start + be16(f, 4) + k;
        if (fn === 1 || fn === 2) data.push(address % 2);
        else data.push((address >> 8) & 0xff, address & 0xff);
      }
    });
    this.result = data;
    this.round += 1;
    this.phase = 0;
    this.test = true;
  }

  private page(p: number): number[] {
    const chunk = this.result.slice(p * PAGE_BYTES, (p + 1) * PAGE_BYTES);
    const d = new Array<number>(48).fill(0);
    d[0] = p;
    d[1] = chunk.length;
    put32(d, 2, this.validFields);
    put32(d, 6, this.round);
    d[10] = (this.result.length >> 8) & 0xff;
    d[11] = this.result.length & 0xff;
    d.splice(12, chunk.length, ...chunk);
    return d;
  }
}

/** The records of a plan the profiles and tests write by hand. */
export const dtuRecords = {
  control: (mode: number, tasks: number, fields: number, periodS: number, revision: number) => {
    const d = [0, mode, tasks, fields, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    put32(d, 4, periodS);
    put32(d, 8, revision);
    return d;
  },
  task: (index: number, t: { id: number; port?: number; slave?: number; fn?: number; retries?: number; start?: number; count: number; timeoutMs?: number }) => [
    index, t.id, t.port ?? 0, t.slave ?? 1, t.fn ?? 3, t.retries ?? 0,
    ((t.start ?? 0) >> 8) & 0xff, (t.start ?? 0) & 0xff, (t.count >> 8) & 0xff, t.count & 0xff,
    ((t.timeoutMs ?? 100) >> 8) & 0xff, (t.timeoutMs ?? 100) & 0xff,
  ],
  field: (index: number, taskId: number, offset: number, count: number) => [index, taskId, 0, 0, (offset >> 8) & 0xff, offset & 0xff, (count >> 8) & 0xff, count & 0xff],
};
