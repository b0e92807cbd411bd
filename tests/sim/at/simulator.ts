// A simulated point-to-point DTU master unit speaking the AT line dialect: it answers the local
// queries (identity, group, range, status, ...) from its profile and relays remote GET and SEND
// requests to its simulated slave nodes, which answer one by one after a radio delay. Fault knobs
// make it mute, report another identity, restart (+READY) instead of answering a command, fail the
// downlink or drop a node's answer. It knows nothing of the link: bytes come in through `receive`
// and go out through the output callback.

export interface AtSlave {
  node: number;
  group: number;
  range: number;
  /** "9600,8,N,1" */
  uart: string;
  rsptoMs: number;
  gapMs: number;
  status: string;
  /** The node's answer to a SEND payload (upper-case hex), or null for none. */
  respond(dataHex: string): string | null;
}

export interface AtMasterProfile {
  role: 'MASTER' | 'SLAVE';
  model: string;
  firmware: string;
  atVersion: number;
  group: number;
  range: number;
  status: string;
  slaves: AtSlave[];
}

export interface AtFaults {
  /** Answers nothing at all. */
  mute: boolean;
  /** Replaces the +INFO line. */
  infoLine: string | null;
  /** Command -> how many more times it is answered by a restart (+READY) instead. */
  readyOn: Map<string, number>;
  /** The radio error every downlink fails with ("CHANNEL_BUSY", ...), or null. */
  txError: string | null;
  /** Nodes that stay silent over the radio. */
  silentNodes: Set<number>;
  /** Time before the first line of an answer. */
  replyDelayMs: number;
  /** Time between the lines of a remote transaction. */
  radioDelayMs: number;
}

export const noAtFaults = (): AtFaults => ({
  mute: false,
  infoLine: null,
  readyOn: new Map(),
  txError: null,
  silentNodes: new Set(),
  replyDelayMs: 5,
  radioDelayMs: 10,
});

export const AT_SIM_STATUS = 'CONFIG=OK,FLASH=OK,REQ_DROP=0,RADIO_ERROR=0,SENSOR_TIMEOUT=0,FRAME_ERROR=0,TX_DROP=0,UART1_ERROR=0,UART2_ERROR=0';

/** CRC-16/MODBUS, low byte first on the wire. */
export function modbusCrc(bytes: number[]): [number, number] {
  let crc = 0xffff;
  for (const b of bytes) {
    crc ^= b;
    for (let i = 0; i < 8; i++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return [crc & 0xff, crc >>> 8];
}

const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');

/** A Modbus RTU sensor: a read of holding registers is answered with register i = node * 100 + i. */
export function modbusSensor(node: number): (dataHex: string) => string | null {
  return (dataHex) => {
    const req = (dataHex.match(/../g) ?? []).map((p) => parseInt(p, 16));
    if (req.length !== 8 || req[1] !== 0x03) return null;
    const count = (req[4] << 8) | req[5];
    const body = [req[0], 0x03, count * 2];
    for (let i = 0; i < count; i++) body.push(((node * 100 + i) >> 8) & 0xff, (node * 100 + i) & 0xff);
    return hex([...body, ...modbusCrc(body)]);
  };
}

export function atSlave(node: number, overrides: Partial<AtSlave> = {}): AtSlave {
  return { node, group: 3, range: 2, uart: '9600,8,N,1', rsptoMs: 1000, gapMs: 0, status: AT_SIM_STATUS, respond: modbusSensor(node), ...overrides };
}

/** A master with slaves 1 and 3 in group 3, range 2. */
export const corvoMasterProfile = (): AtMasterProfile => ({
  role: 'MASTER',
  model: 'CORVO-DTU',
  firmware: '1.4.2',
  atVersion: 1,
  group: 3,
  range: 2,
  status: AT_SIM_STATUS,
  slaves: [atSlave(1), atSlave(3)],
});

const MAX_LINE = 576;
/** Bounded so that a peer that never sends CR LF cannot grow it without end. */
const MAX_PENDING = 4096;

export class AtMasterSimulator {
  readonly faults: AtFaults = noAtFaults();
  /** Every command received, without its CR LF, in order. */
  readonly commands: string[] = [];
  /** Everything received, as text (bounded). */
  received = '';
  /** Local time (ms) at which each command arrived, by position in `commands`. */
  readonly arrivals: number[] = [];
  private pending = '';
  private nextRequestId = 0x20;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private closed = false;

  constructor(
    readonly profile: AtMasterProfile,
    private readonly output: (bytes: Uint8Array) => void,
  ) {}

  receive(chunk: ArrayLike<number>): void {
    if (this.closed) return;
    const text = Buffer.from(Uint8Array.from(chunk)).toString('latin1');
    this.received = (this.received + text).slice(-64 * 1024);
    this.pending += text;
    for (let end = this.pending.indexOf('\r\n'); end !== -1; end = this.pending.indexOf('\r\n')) {
      const line = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + 2);
      this.commands.push(line);
      this.arrivals.push(Date.now());
      this.handle(line);
    }
    if (this.pending.length > MAX_PENDING) this.pending = '';
  }

  /** Puts one line (CR LF added) on the wire now, as the unit would on its own (+READY). */
  sendLine(line: string): void {
    this.write([line]);
  }

  reset(): void {
    this.commands.length = 0;
    this.arrivals.length = 0;
    this.received = '';
    this.pending = '';
    Object.assign(this.faults, noAtFaults());
  }

  close(): void {
    this.closed = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.closed) run();
    }, ms);
    this.timers.add(timer);
  }

  private write(lines: string[]): void {
    if (this.closed || lines.length === 0) return;
    this.output(new Uint8Array(Array.from(lines.map((l) => `${l}\r\n`).join(''), (c) => c.charCodeAt(0))));
  }

  /** Lines spaced by the radio delay, the first after the reply delay. */
  private answer(lines: string[], spaced = false): void {
    if (!spaced) return this.later(this.faults.replyDelayMs, () => this.write(lines));
    lines.forEach((line, i) => this.later(this.faults.replyDelayMs + i * this.faults.radioDelayMs, () => this.write([line])));
  }

  private handle(command: string): void {
    if (this.faults.mute) return;
    const restarts = this.faults.readyOn.get(command) ?? 0;
    if (restarts > 0) {
      this.faults.readyOn.set(command, restarts - 1);
      const p = this.profile;
      return this.answer([`+READY=${p.role},${p.model},${p.firmware},${p.atVersion}`]);
    }
    if (command.length > MAX_LINE) return this.answer(['ERROR:TOO_LONG']);
    const p = this.profile;
    const local: Record<string, string> = {
      'AT+INFO?': this.faults.infoLine ?? `+INFO=${p.role},${p.model},${p.firmware},${p.atVersion}`,
      'AT+GROUP?': `+GROUP=${p.group}`,
      'AT+RANGE?': `+RANGE=${p.range}`,
      'AT+STATUS?': `+STATUS=${p.status}`,
    };
    if (command === 'AT') return this.answer(['OK']);
    if (command in local) return this.answer([local[command], 'OK']);
    const remote = /^AT\+(GET|SEND)=([0-9A-Fa-f]{4}),([0-9A-Z]+)$/.exec(command);
    if (!remote || p.role !== 'MASTER') return this.answer(['ERROR:SYNTAX']);
    const [, kind, maskText, arg] = remote;
    const mask = parseInt(maskText, 16);
    if (mask === 0) return this.answer(['ERROR:INVALID']);
    const id = (this.nextRequestId++ & 0xff).toString(16).toUpperCase().padStart(2, '0');
    const lines = [`+${kind}=${id}`];
    if (this.faults.txError) {
      lines.push(`+TX=${id},ERROR,${this.faults.txError}`, `+DONE=${id}`);
      return this.answer(lines, true);
    }
    lines.push(`+TX=${id},OK`);
    for (const slave of p.slaves) {
      if (!(mask & (1 << (slave.node - 1))) || this.faults.silentNodes.has(slave.node)) continue;
      const source = (1 << (slave.node - 1)).toString(16).toUpperCase().padStart(4, '0');
      if (kind === 'SEND') {
        const data = slave.respond(arg.toUpperCase());
        if (data) lines.push(`+DATA=${source},${id},${data}`);
        continue;
      }
      const value = this.configValue(slave, arg);
      lines.push(value === null ? `+CONFIG=${source},${id},${arg},UNSUPPORTED` : `+CONFIG=${source},${id},${arg},OK,${value}`);
    }
    lines.push(`+DONE=${id}`);
    this.answer(lines, true);
  }

  private configValue(slave: AtSlave, item: string): string | null {
    switch (item) {
      case 'INFO':
        return `SLAVE,${slave.node},${slave.group},${slave.range}`;
      case 'UART':
        return slave.uart;
      case 'NODE':
        return String(slave.node);
      case 'GROUP':
        return String(slave.group);
      case 'RANGE':
        return String(slave.range);
      case 'RSPTO':
        return String(slave.rsptoMs);
      case 'GAP':
        return String(slave.gapMs);
      case 'STATUS':
        return slave.status;
      default:
        return null;
    }
  }
}
