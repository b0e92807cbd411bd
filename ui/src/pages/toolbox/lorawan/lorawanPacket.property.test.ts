import { beforeAll, describe, expect, it } from 'vitest';
import { setLang, t } from '@/i18n';
import { random, seeds } from '../../../../protocol/testing/random';
import { listMacCommands, parseLorawanPacket, type LorawanInput } from './lorawanPacket';

// The packet parser on generated packets of every message type and length, with and without keys:
// it answers with rows or a warning and never throws, and pasted separators change nothing.

beforeAll(() => {
  setLang('en');
});

const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
const KEY = '2B7E151628AED2A6ABF7158809CF4F3C';

describe('parseLorawanPacket on generated packets', () => {
  it.each(seeds(300))('seed %i', (seed) => {
    const r = random(seed);
    // MHDR: any message type, mostly major 0; lengths around each type's fixed forms.
    const mhdr = (r.int(8) << 5) | (r.int(4) === 0 ? r.int(4) : 0);
    const length = r.pick([0, 1, 7, 8, 11, 12, 13, 16, 17, 18, 22, 23, 24, 32, 33, 34]) + r.int(3);
    const bytes = [mhdr, ...r.bytes(length)];
    if (length > 5 && r.int(2)) bytes[5] = r.int(16); // FCtrl with FOpts of every length
    const input: LorawanInput = {
      phyPayload: hex(bytes),
      appKey: r.int(2) ? KEY : '',
      nwkSKey: r.int(2) ? KEY : r.pick(['', 'ZZ', '00']),
      appSKey: r.int(2) ? KEY : '',
      fCntMsb: r.pick([0, 1, 65535, '7', 'x', -1]),
    };
    const out = parseLorawanPacket(input, t);
    if (out.ok) {
      for (const row of out.rows) expect(typeof row.value).toBe('string');
    } else {
      expect(out.warning).not.toBe('');
    }

    const separated = bytes.map((b, i) => (i ? r.pick([' ', ':', '-', ',', ' : ', '']) : '') + hex([b]).toUpperCase()).join('');
    expect(parseLorawanPacket({ ...input, phyPayload: separated }, t)).toEqual(out);

    for (const direction of [0, 1] as const) expect(typeof listMacCommands(Uint8Array.from(bytes), direction, t)).toBe('string');
  });
});
