import { describe, expect, it } from 'vitest';
import { addressCards, barColor, formatKib, gatewayErrorText, loadText, shownStorage, uptimeParts, usageRatio, type GatewaySystemReport } from './gatewayView';

const t = (key: string) => `<${key}>`;
const report = (over: Partial<GatewaySystemReport>): GatewaySystemReport => ({
  interfaces: [],
  memory_total_kib: null,
  memory_used_kib: null,
  uptime_seconds: null,
  load_average: [],
  storage: [],
  ...over,
});

describe('gateway page rules', () => {
  it.each([
    ['desktop.gatewayAddress.errors.busy', '<desktop.gatewayAddress.errors.busy>'],
    ['desktop.gatewayAddress.errors.openPort|No such file or directory', '<desktop.gatewayAddress.errors.openPort>: No such file or directory'],
    ['desktop.gatewayAddress.errors.openPort|a|b', '<desktop.gatewayAddress.errors.openPort>: a|b'],
    ['Unsupported browser command', '<desktop.gatewayAddress.errors.unknown>'],
    [new Error('desktop.gatewayAddress.errors.timeout'), '<desktop.gatewayAddress.errors.timeout>'],
  ])('error %j reads %j', (error, text) => {
    expect(gatewayErrorText(error, t)).toBe(text);
  });

  it('sorts interfaces into the wired, Wi-Fi and hotspot cards', () => {
    const cards = addressCards(
      report({
        interfaces: [
          { name: 'br-lan', kind: 'wired', status: 'up', addresses: ['192.168.1.1'] },
          { name: 'eth0', kind: 'wired', status: 'up', addresses: ['10.0.0.2', '10.0.0.3'] },
          { name: 'RA0', kind: 'wireless', status: 'up', addresses: ['192.168.4.1'] },
          { name: 'softap0', kind: 'wireless', status: 'up', addresses: ['192.168.5.1'] },
          { name: 'wlan0', kind: 'wireless', status: 'up', addresses: ['192.168.8.20'] },
          { name: 'apcli0', kind: 'wireless', status: 'up', addresses: ['192.168.9.2'] },
        ],
      }),
    );
    expect(cards.map((c) => [c.kind, c.icon, c.entries.map((e) => `${e.iface}=${e.address}`)])).toEqual([
      ['wired', 'lan', ['br-lan=192.168.1.1', 'eth0=10.0.0.2', 'eth0=10.0.0.3']],
      ['wifi', 'wifi', ['wlan0=192.168.8.20', 'apcli0=192.168.9.2']],
      ['hotspot', 'wifi_tethering', ['RA0=192.168.4.1', 'softap0=192.168.5.1']],
    ]);
    expect(addressCards(null).map((c) => c.entries.length)).toEqual([0, 0, 0]);
  });

  it.each([
    [524288, '512.0 MiB'],
    [1048576, '1.0 GiB'],
    [1048575, '1024.0 MiB'],
    [0, '0.0 MiB'],
  ])('%d KiB is %s', (kib, text) => expect(formatKib(kib)).toBe(text));

  it.each([
    [524288, 1048576, 0.5, 'primary'],
    [75, 100, 0.75, 'warning'],
    [90, 100, 0.9, 'negative'],
    [200, 100, 1, 'negative'],
    [5, 0, 0, 'primary'],
  ])('used %d of %d: ratio %d, %s bar', (used, total, ratio, colour) => {
    expect(usageRatio(used, total)).toBe(ratio);
    expect(barColor(usageRatio(used, total))).toBe(colour);
  });

  it('splits uptime and formats the load', () => {
    expect(uptimeParts(93780)).toEqual({ days: 1, hours: 2, minutes: 3 });
    expect(uptimeParts(59)).toEqual({ days: 0, hours: 0, minutes: 0 });
    expect(loadText([0.5, 0.256, 1])).toBe('0.50 / 0.26 / 1.00');
    expect(loadText([1, 2])).toBeNull();
  });

  it('leaves out an overlay that only repeats the root', () => {
    const mounts = (storage: GatewaySystemReport['storage']) => shownStorage(report({ storage })).map((s) => s.mount);
    expect(mounts([{ mount: '/', total_kib: 10, used_kib: 5 }, { mount: '/overlay', total_kib: 10, used_kib: 5 }])).toEqual(['/']);
    expect(mounts([{ mount: '/', total_kib: 10, used_kib: 5 }, { mount: '/overlay', total_kib: 10, used_kib: 6 }])).toEqual(['/', '/overlay']);
    expect(mounts([{ mount: '/overlay', total_kib: 10, used_kib: 5 }])).toEqual(['/overlay']);
  });
});
