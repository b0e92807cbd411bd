// A point-to-point DTU master unit behind the fake shell: it answers the AT lines the page sends
// through transport_send with transport_data events, a few milliseconds later, from a small model
// of its nodes; `override` replaces the answer to one command.
import { expect } from 'vitest';
import { installFakeShell, type FakeShell } from './fake-shell';

export const AT_STATUS = 'CONFIG=OK,FLASH=OK,REQ_DROP=0,RADIO_ERROR=0,SENSOR_TIMEOUT=0,FRAME_ERROR=0,TX_DROP=0,UART1_ERROR=0,UART2_ERROR=1';
/** Time the master takes for an answer. */
export const REPLY_MS = 2;

export interface Slave {
  node: number;
  /** Items it does not answer. */
  mute?: string[];
  data?: string;
}

export class FakeAtMaster {
  slaves: Slave[] = [{ node: 1 }, { node: 3 }];
  info = '+INFO=MASTER,CORVO-DTU,1.2.0,1';
  override = new Map<string, string[] | null | ((id: string) => string[] | null)>();
  sent: string[] = [];
  /** What the unit's line buffer holds from before the link opened; it prefixes the next line. */
  held = '';
  private nextId = 0x1a;

  constructor(private readonly shell: FakeShell) {
    shell.on('transport_send', ({ data, sendHex, source }) => {
      expect([sendHex, source]).toEqual([false, 0]);
      const text = String(data);
      expect(text.endsWith('\r\n')).toBe(true);
      this.sent.push(text.slice(0, -2));
      const lines = this.answer(this.held + text.slice(0, -2));
      this.held = '';
      if (lines) setTimeout(() => this.emit(lines.map((l) => `${l}\r\n`).join('')), REPLY_MS);
      return null;
    });
  }

  emit(text: string | number[]): void {
    const bytes = typeof text === 'string' ? Array.from(text, (c) => c.charCodeAt(0)) : text;
    this.shell.emit('transport_data', { source: 0, direction: 'rx', hex: bytes.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join('') });
  }

  private answer(command: string): string[] | null {
    if (this.override.has(command)) {
      const o = this.override.get(command)!;
      return typeof o === 'function' ? o(this.id()) : o;
    }
    if (command === 'AT') return ['OK'];
    if (command === 'AT+INFO?') return [this.info, 'OK'];
    if (command === 'AT+GROUP?') return ['+GROUP=3', 'OK'];
    if (command === 'AT+RANGE?') return ['+RANGE=2', 'OK'];
    if (command === 'AT+STATUS?') return [`+STATUS=${AT_STATUS}`, 'OK'];
    const remote = /^AT\+(GET|SEND)=([0-9A-F]{4}),(.+)$/.exec(command);
    if (!remote) return ['ERROR:SYNTAX'];
    const [, kind, maskText, arg] = remote;
    const id = this.id();
    const mask = parseInt(maskText, 16);
    const answers = this.slaves
      .filter((s) => mask & (1 << (s.node - 1)) && !s.mute?.includes(kind === 'GET' ? arg : 'SEND'))
      .map((s) => {
        const src = (1 << (s.node - 1)).toString(16).toUpperCase().padStart(4, '0');
        if (kind === 'SEND') return `+DATA=${src},${id},${s.data ?? '0103020001'}`;
        const values: Record<string, string> = { INFO: `SLAVE,${s.node},3,2`, UART: '9600,8,N,1', RSPTO: '1000', GAP: '0', STATUS: AT_STATUS };
        return `+CONFIG=${src},${id},${arg},OK,${values[arg]}`;
      });
    return [`+${kind}=${id}`, `+TX=${id},OK`, ...answers, `+DONE=${id}`];
  }

  id(): string {
    return (this.nextId++ & 0xff).toString(16).toUpperCase().padStart(2, '0');
  }
}


/** The fake shell of a page with one serial port and this master behind it. */
export function installAtShell(port: string): { shell: FakeShell; master: FakeAtMaster } {
  const shell = installFakeShell({
    get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
    get_serial_ports: () => [port],
    transport_connect: () => null,
    transport_disconnect: () => null,
    transport_status: () => false,
    cancel_serial_auto_detect: () => null,
    'plugin:log|log': () => null,
  });
  return { shell, master: new FakeAtMaster(shell) };
}
