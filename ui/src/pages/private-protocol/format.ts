// Display forms of the point-to-point DTU records: serial settings, timing, status reports, phases.
import type { AtStatus, AtUart } from '../../../protocol/atLineCodec';
import type { PrivateProtocolPhase, SlaveNode, TransactionPhase } from '@/stores/privateProtocolStore';

export const NOT_AVAILABLE = '—';

/** "9600 / 8N1". */
export function uartText(uart: AtUart | null | undefined): string {
  return uart ? `${uart.baud} / ${uart.dataBits}${uart.parity}${uart.stopBits}` : NOT_AVAILABLE;
}

/** "1000 ms / AUTO": the response time-out and the gap, where a gap of 0 lets the unit choose. */
export function timingText(responseTimeoutMs: number | null | undefined, gapMs: number | null | undefined): string {
  if ((responseTimeoutMs ?? null) === null && (gapMs ?? null) === null) return NOT_AVAILABLE;
  const rspto = responseTimeoutMs === null || responseTimeoutMs === undefined ? NOT_AVAILABLE : `${responseTimeoutMs} ms`;
  const gap = gapMs === null || gapMs === undefined ? NOT_AVAILABLE : gapMs === 0 ? 'AUTO' : `${gapMs} ms`;
  return `${rspto} / ${gap}`;
}

/** "CONFIG=OK · FLASH=OK · REQ_DROP=0 · ..." in the order the unit reported. */
export function statusText(status: AtStatus | null | undefined): string {
  if (!status) return NOT_AVAILABLE;
  const counters = Object.entries(status.rawFields).filter(([k]) => k !== 'CONFIG' && k !== 'FLASH');
  return [`CONFIG=${status.config}`, `FLASH=${status.flash}`, ...counters.map(([k, v]) => `${k}=${v}`)].join(' · ');
}

export const valueText = (value: number | string | null | undefined) =>
  value === null || value === undefined || value === '' ? NOT_AVAILABLE : String(value);

export type Tone = 'success' | 'danger' | 'warning' | 'muted';

export const PHASE_KEYS: Record<PrivateProtocolPhase, string> = {
  disconnected: 'desktop.privateProtocol.connection.disconnected',
  connecting: 'desktop.privateProtocol.connection.connecting',
  initializing: 'desktop.privateProtocol.connection.initializing',
  ready: 'desktop.privateProtocol.connection.ready',
  error: 'desktop.privateProtocol.connection.initFailed',
};

export function phaseTone(phase: PrivateProtocolPhase): Tone {
  if (phase === 'ready') return 'success';
  if (phase === 'error') return 'danger';
  if (phase === 'connecting' || phase === 'initializing') return 'warning';
  return 'muted';
}

export const TRANSACTION_PHASE_KEYS: Record<TransactionPhase, string> = {
  waiting_accept: 'desktop.privateProtocol.transaction.pending',
  waiting_tx: 'desktop.privateProtocol.transaction.sending',
  waiting_data: 'desktop.privateProtocol.transaction.waiting',
  waiting_done: 'desktop.privateProtocol.transaction.waiting',
  complete: 'desktop.privateProtocol.transaction.success',
  failed: 'desktop.privateProtocol.transaction.failed',
};

export const NODE_STATE_KEYS: Record<SlaveNode['state'], string> = {
  online: 'desktop.privateProtocol.slaves.online',
  missing: 'desktop.privateProtocol.slaves.offline',
  error: 'desktop.privateProtocol.errors.remoteConfigFailed',
  unknown: 'desktop.privateProtocol.slaves.unknown',
};

export function nodeTone(state: SlaveNode['state']): Tone {
  if (state === 'online') return 'success';
  if (state === 'error') return 'danger';
  return 'muted';
}

/** "UART:NO_RESPONSE · GAP:BUSY". */
export function configErrorsText(node: SlaveNode): string {
  return Object.entries(node.configErrors)
    .map(([item, status]) => `${item}:${status}`)
    .join(' · ');
}

export const LOG_DIRECTION_KEYS: Record<string, string> = {
  tx: 'desktop.privateProtocol.logs.tx',
  rx: 'desktop.privateProtocol.logs.rx',
  system: 'desktop.privateProtocol.logs.system',
  diagnostic: 'desktop.privateProtocol.logs.diagnostic',
};
