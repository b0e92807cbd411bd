import { describe, expect, it } from 'vitest';
import { loadInput, maxPayload } from './gatewayLoadForm';

const form = { typ: 0, channel: 8, bw: 125000, sf: 7, adr: false, period: 60, payload_len: 51 };

describe('gateway load form', () => {
  it.each([
    [5, 222],
    [8, 222],
    [9, 115],
    [10, 51],
    [12, 51],
  ])('SF%d carries at most %d bytes', (sf, max) => expect(maxPayload(sf)).toBe(max));

  it.each([
    [{ period: 0 }, 1, 51],
    [{ period: Number.NaN }, 1, 51],
    [{ period: 90000 }, 84600, 51],
    [{ period: 60.5 }, 60.5, 51],
    [{ payload_len: 222, sf: 12 }, 60, 51],
    [{ payload_len: -3 }, 60, 1],
  ])('%j sends period %d and payload %d', (change, period, payload) => {
    const input = loadInput({ ...form, ...change });
    expect([input.period, input.payload_len]).toEqual([period, payload]);
  });

  it('always sends the fixed radio settings, in the command order', () => {
    expect(Object.entries(loadInput(form))).toEqual([
      ['typ', 0],
      ['sf', 7],
      ['bw', 125000],
      ['period', 60],
      ['payload_len', 51],
      ['channel', 8],
      ['cr', 1],
      ['adr', false],
      ['crc', true],
      ['explicit_header', true],
      ['lead_code', 8],
    ]);
  });
});
