// The gateway load form's rules: the largest payload per spreading factor, and the bounds the form
// puts on its numbers before the calculator is called.
import type { GatewayLoadInput } from '../../../../protocol/generated/recordTypes';

export interface GatewayLoadForm {
  typ: number;
  channel: number;
  bw: number;
  sf: number;
  adr: boolean;
  period: number;
  payload_len: number;
}


export const MAX_PERIOD_S = 84600;

export function maxPayload(sf: number): number {
  return sf <= 8 ? 222 : sf === 9 ? 115 : 51;
}

const bounded = (v: number, max: number) => (!Number.isFinite(v) || v < 1 ? 1 : v > max ? max : v);

/** The eleven values the command takes, with the period and payload length brought into bounds
 * (a fractional value stays, and the command refuses it). */
export function loadInput(form: GatewayLoadForm): GatewayLoadInput {
  return {
    typ: form.typ,
    sf: form.sf,
    bw: form.bw,
    period: bounded(form.period, MAX_PERIOD_S),
    payload_len: bounded(form.payload_len, maxPayload(form.sf)),
    channel: form.channel,
    cr: 1,
    adr: form.adr,
    crc: true,
    explicit_header: true,
    lead_code: 8,
  };
}
