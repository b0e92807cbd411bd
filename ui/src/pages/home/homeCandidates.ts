// Plain functions of the home page's serial search: candidate keys and texts, the probe order of
// the ports, and the records and card list the serial panel shows.
import { isPrivateProtocolCandidate } from '../../../protocol/privateProtocolEntry';
import { deviceTypeName } from '../../../protocol/deviceTypes';

/** A device found on a port; the frame fields may be missing in what the probe reports. */
export interface HomeCandidate {
  port: string;
  baud: number;
  dataBits?: number | null;
  stopBits?: number | null;
  parityBits?: number | null;
  devEui?: string | null;
  deviceType?: number | null;
  deviceModel?: string | null;
}

export interface SerialLine {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

const given = (v: number | null | undefined): v is number => v !== undefined && v !== null;

export function candidateKey(c: HomeCandidate): string {
  return [c.port, c.baud, given(c.dataBits) ? c.dataBits : 8, given(c.stopBits) ? c.stopBits : 1, given(c.parityBits) ? c.parityBits : 0, c.devEui ?? ''].join('-');
}

/** Changes whenever a candidate appears, goes, or is replaced by one with another key or type. */
export function candidateSignature(list: readonly HomeCandidate[]): string {
  return list.map((c) => `${candidateKey(c)}:${c.deviceType ?? ''}`).join('|');
}

const PARITY_LETTERS = ['N', 'O', 'E'];

/** "8N1": data bits, parity letter, stop bits. */
export function frameText(c: HomeCandidate): string {
  const parity = PARITY_LETTERS[given(c.parityBits) ? c.parityBits : 0] ?? 'N';
  return `${given(c.dataBits) ? c.dataBits : 8}${parity}${given(c.stopBits) ? c.stopBits : 1}`;
}

/** Port and baud always; the frame fields only where the candidate has them. */
export function applyCandidate(cfg: SerialLine, c: HomeCandidate): void {
  cfg.port = c.port;
  cfg.baud = c.baud;
  if (given(c.dataBits)) cfg.data_bits = c.dataBits;
  if (given(c.stopBits)) cfg.stop_bits = c.stopBits;
  if (given(c.parityBits)) cfg.parity_bits = c.parityBits;
}

/** Non-empty names in listing order, the current port first when it is listed. */
export function probeOrder(ports: readonly string[], currentPort: string): string[] {
  const list = ports.filter((p) => typeof p === 'string' && p !== '');
  const at = currentPort ? list.indexOf(currentPort) : -1;
  if (at > 0) list.unshift(...list.splice(at, 1));
  return list;
}

/** Message key of a candidate's name. */
export function candidateNameKey(c: HomeCandidate): string {
  if (isPrivateProtocolCandidate(c)) return 'desktop.privateProtocol.title';
  const type = c.deviceType;
  const name = typeof type === 'number' || type === undefined || type === null ? deviceTypeName(type ?? 0) : undefined;
  return name ? `device.device_type.${name}` : 'desktop.serialConnectPanel.unknownDevice';
}

export interface ConnectedInputs {
  cfg: SerialLine;
  devEui: string;
  deviceType: number;
  reference: HomeCandidate | null;
}

/**
 * The candidate whose name, DevEUI and model stand in for what the device on the open link has
 * not told yet: the selected one, else the last connected one, and either only when it was found on
 * that link's port. A link opened by hand on another port knows nothing of a selected card.
 */
export function referenceCandidate(port: string, selected: HomeCandidate | null, last: HomeCandidate | null): HomeCandidate | null {
  if (selected && selected.port === port) return selected;
  return last && last.port === port ? last : null;
}

/** The device on the open link, filled from the device's own answers where it gave them. */
export function connectedRecord({ cfg, devEui, deviceType, reference }: ConnectedInputs): HomeCandidate {
  return {
    port: cfg.port,
    baud: cfg.baud,
    dataBits: cfg.data_bits,
    stopBits: cfg.stop_bits,
    parityBits: cfg.parity_bits,
    devEui: devEui || reference?.devEui || '',
    deviceType: deviceType || reference?.deviceType || 0,
    deviceModel: reference?.deviceModel ?? '',
  };
}

/** The connected device first, then the other ports' candidates in store order. */
export function cardList(connected: HomeCandidate | null, candidates: readonly HomeCandidate[]): HomeCandidate[] {
  if (!connected) return [...candidates];
  return [connected, ...candidates.filter((c) => c.port !== connected.port)];
}

export type SerialPanelState = 'idle' | 'scanning' | 'found' | 'success';

export function serialPanelState(effectiveConnected: boolean, autoDetecting: boolean, candidateCount: number): SerialPanelState {
  if (effectiveConnected) return 'success';
  if (autoDetecting) return 'scanning';
  return candidateCount > 0 ? 'found' : 'idle';
}
