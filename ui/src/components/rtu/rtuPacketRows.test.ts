import { beforeEach, describe, expect, it } from 'vitest';
import { setLang, t } from '@/i18n';
import { parseHexBytes } from '../../../protocol';
import { buildPacketPreview } from './rtuPacketRows';

const K31_EVENT = parseHexBytes('13 01 05 0F A0 00 13 88 01 01 00 00 00 00 00 00 04 B0');

beforeEach(() => setLang('en'));

describe('RTU status packet preview', () => {
  it('shows the small-profile example row by row', () => {
    const p = buildPacketPreview(K31_EVENT, t)!;
    expect(p.totalBytes).toBe(18);
    expect(p.hex).toBe('13 01 05 0F A0 00 13 88 01 01 00 00 00 00 00 00 04 B0');
    expect(p.rows.map((r) => [r.label, r.size, r.hex, r.value])).toEqual([
      ['Device Type', 1, '13', 'RTU K31'],
      ['Packet Type', 1, '01', 'Event'],
      // Flag 5 is the high-alarm bit (1) and the delta bit (4); recovery is bit 8.
      ['Current 1 Event', 1, '05', 'Above Upper Limit + Delta Threshold Exceeded'],
      ['Current 1', 2, '0F A0', '4.000 mA'],
      ['Voltage 1 Event', 1, '00', 'None'],
      ['Voltage 1', 2, '13 88', '5.000 V'],
      ['Digital Input 1 Event', 1, '01', 'Rising Edge'],
      ['Digital Input 1', 1, '01', 'Closed'],
      ['Digital Input 2 Event', 1, '00', 'None'],
      ['Digital Input 2', 1, '00', 'Open'],
      ['Voltage Output 1 Event', 1, '00', 'None'],
      ['Voltage Output 1', 1, '00', 'No Output'],
      ['Voltage Output 2 Event', 1, '00', 'None'],
      ['Voltage Output 2', 1, '00', 'No Output'],
      ['Supply Voltage', 2, '04 B0', '12.00 V'],
    ]);
  });

  it.each([
    ['a full-profile packet one byte short', [22, 0, ...new Array(29).fill(0)], null],
    ['a packet whose type byte is no RTU type', [16, 0, ...new Array(30).fill(0)], null],
    ['fewer than two bytes', [19], null],
  ])('shows nothing for %s', (_name, bytes, expected) => {
    expect(buildPacketPreview(bytes, t)).toBe(expected);
  });

  it.each([
    [0x09, 'Above Upper Limit + Recovered'],
    [0x0a, 'Below Lower Limit + Recovered'],
    [0x0f, 'Above Upper Limit + Below Lower Limit + Delta Threshold Exceeded + Recovered'],
  ])('joins the analog flag bits of %i lowest first', (flags, text) => {
    const bytes = [...K31_EVENT];
    bytes[2] = flags;
    expect(buildPacketPreview(bytes, t)!.rows[2].value).toBe(text);
  });

  it.each([
    [0, 'Heartbeat'],
    [2, 'Unknown 0x02'],
    [3, 'Heartbeat + Event'],
  ])('names packet type %i', (type, text) => {
    const bytes = [...K31_EVENT];
    bytes[1] = type;
    expect(buildPacketPreview(bytes, t)!.rows[1].value).toBe(text);
  });

  it('names the relays of a full-profile packet and their edges', () => {
    const bytes = [20, 0, ...new Array(30).fill(0)];
    bytes[22] = 2; // relay 1 flag: falling
    bytes[23] = 1; // relay 1 closed
    const rows = buildPacketPreview(bytes, t)!.rows;
    expect(rows.find((r) => r.key === 'relay1Event')).toMatchObject({ label: 'Relay 1 Event', value: 'Open' });
    expect(rows.find((r) => r.key === 'relay1')).toMatchObject({ label: 'Relay 1', value: 'Closed' });
    expect(buildPacketPreview(bytes, t)!.totalBytes).toBe(32);
  });
});
