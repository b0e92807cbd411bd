import { describe, expect, it } from 'vitest';
import { displayName, isOwnDevice, isUnknownLikeName, matchesQuery, nameTier, orderDevices, rememberNames, subLine, type BluetoothListedDevice } from './bluetoothDevices';

const dev = (id: string, name: string, extra: Partial<BluetoothListedDevice> = {}): BluetoothListedDevice => ({ id, name, address: id, rssi: -60, services: [], ...extra });

describe('Bluetooth device names', () => {
  it.each([
    ['N-AB-0011AABB', 0],
    ['n-k31-0011aabbccdd', 0],
    ['N-ABC-0011AABBCCDDEEFF', 0],
    ['N-ABC-0011AABBCCDDEEFF00', 1], // 18 hex digits: the form is only inside
    ['my N-AB-0011AABB x', 1],
    ['N-AB-0011AAB', 3], // 7 hex digits
    ['Gateway [2]', 2],
    ['Gateway [2', 3],
    ['Speaker', 3],
    ['  ', 4],
    ['Unknown', 4],
    ['unknown device', 4],
    ['UnknownDevice', 4],
  ])('%j is in tier %i', (name, tier) => expect(nameTier(name)).toBe(tier));

  it('orders by tier and keeps the store order within a tier', () => {
    const list = [dev('1', 'Unknown'), dev('2', 'Speaker'), dev('3', 'x [y]'), dev('4', 'N-AB-0011AABB'), dev('5', 'a N-AB-0011AABB'), dev('6', 'Radio'), dev('7', 'N-CD-0011AABB')];
    expect(orderDevices(list, new Map()).map((d) => d.id)).toEqual(['4', '7', '5', '3', '2', '6', '1']);
  });

  it.each([
    ['N-AB-0011AABB', true],
    ['box N-AB-0011AABB', true],
    ['N-K3', true],
    ['N-K_3-x', true],
    ['N-K', false],
    ['N-', false],
    ['Speaker [N]', false],
    ['NK-12', false],
  ])('own device %j: %s', (name, own) => expect(isOwnDevice(name)).toBe(own));

  it('keeps a good name when a later advertisement loses it', () => {
    const cache = new Map<string, string>();
    rememberNames(cache, [dev('A', ' N-AB-0011AABB ')]);
    rememberNames(cache, [dev('A', 'Unknown'), dev('B', '')]);
    expect([displayName(dev('A', 'Unknown'), cache), displayName(dev('B', ''), cache), displayName(dev('A', 'Other'), cache)]).toEqual(['N-AB-0011AABB', '', 'Other']);
    expect(isUnknownLikeName(displayName(dev('B', ''), cache))).toBe(true);
  });

  it.each([
    ['an address', dev('id1', 'Speaker', { address: 'AA:BB' }), { text: 'AA:BB' }],
    ['an all-zero address', dev('id1', 'Speaker', { address: '00:00:00' }), { text: 'id1' }],
    ['neither', dev('', 'Speaker', { address: '' }), { text: 'N/A' }],
  ])('the sub-line of a device without a model shows %s', (_n, d, line) => expect(subLine(d, d.name)).toEqual(line));

  it('searches the name, id, address and services, ignoring case', () => {
    const d = dev('AA:01', 'N-AB-0011AABB', { services: ['0000FFE0-0000'] });
    expect(['n-ab', 'aa:01', 'ffe0', '  ', 'zz'].map((q) => matchesQuery(d, new Map(), q))).toEqual([true, true, true, true, false]);
  });
});
