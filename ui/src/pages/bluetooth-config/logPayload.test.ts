import { describe, expect, it } from 'vitest';
import { asciiPayload, hexPayload, oldestFirst } from './logPayload';

describe('Bluetooth log payloads', () => {
  it.each([
    ['printable and other bytes', { message: 'm', data: '48 69 00 7E 7F' }, 'Hi.~.', '48 69 00 7E 7F'],
    ['no data', { message: 'connected' }, 'connected', 'connected'],
    ['data that is not hex', { message: 'm', data: 'xyz' }, 'xyz', 'xyz'],
    ['an odd number of digits', { message: 'm', data: 'ABC' }, 'ABC', 'ABC'],
  ])('%s', (_n, entry, ascii, hex) => {
    expect([asciiPayload(entry), hexPayload(entry)]).toEqual([ascii, hex]);
  });

  it('lists the newest-first store oldest first without changing it', () => {
    const store = [3, 2, 1];
    expect([oldestFirst(store), store]).toEqual([[1, 2, 3], [3, 2, 1]]);
  });
});
