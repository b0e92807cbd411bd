import { describe, expect, it } from 'vitest';
import { applyCandidate, candidateKey, candidateNameKey, cardList, frameText, probeOrder, serialPanelState, type HomeCandidate } from './homeCandidates';

const dev = (port: string, extra: Partial<HomeCandidate> = {}): HomeCandidate => ({ port, baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'AB', deviceType: 1, ...extra });

describe('candidate key and frame text', () => {
  it.each<[string, HomeCandidate, string, string]>([
    ['complete', dev('/dev/ttyUSB0', { baud: 9600, dataBits: 7, stopBits: 2, parityBits: 2 }), '/dev/ttyUSB0-9600-7-2-2-AB', '7E2'],
    ['without frame fields: 8 data bits, 1 stop bit, no parity', { port: '/dev/ttyACM1', baud: 57600, devEui: '' }, '/dev/ttyACM1-57600-8-1-0-', '8N1'],
    ['null frame fields count as absent', { port: 'p', baud: 1, dataBits: null, stopBits: null, parityBits: null, devEui: null }, 'p-1-8-1-0-', '8N1'],
    ['odd parity', dev('p', { parityBits: 1 }), 'p-115200-8-1-1-AB', '8O1'],
    ['an unknown parity code reads as none', dev('p', { parityBits: 7 }), 'p-115200-8-1-7-AB', '8N1'],
  ])('%s', (_name, c, key, frame) => {
    expect(candidateKey(c)).toBe(key);
    expect(frameText(c)).toBe(frame);
  });
});

describe('probe order', () => {
  it.each<[string, string[], string, string[]]>([
    ['the current port moves to the front', ['/dev/ttyUSB0', '/dev/ttyUSB1', '/dev/ttyACM0'], '/dev/ttyACM0', ['/dev/ttyACM0', '/dev/ttyUSB0', '/dev/ttyUSB1']],
    ['empty names are dropped', ['', '/dev/ttyUSB0', ''], '', ['/dev/ttyUSB0']],
    ['an unlisted current port adds nothing', ['/dev/ttyUSB0'], '/dev/ttyUSB9', ['/dev/ttyUSB0']],
    ['listing order otherwise', ['b', 'a', 'c'], 'b', ['b', 'a', 'c']],
    ['nothing listed', [], '/dev/ttyUSB0', []],
  ])('%s', (_name, ports, current, expected) => {
    expect(probeOrder(ports, current)).toEqual(expected);
  });
});

describe('candidate name', () => {
  it.each<[string, Partial<HomeCandidate>, string]>([
    ['a named type', { deviceType: 1 }, 'device.device_type.Sht3x'],
    ['no type: Idle', { deviceType: undefined }, 'device.device_type.Idle'],
    ['a number without a name', { deviceType: 250 }, 'desktop.serialConnectPanel.unknownDevice'],
    ['an empty text', { deviceType: '' as unknown as number }, 'desktop.serialConnectPanel.unknownDevice'],
    ['the point-to-point DTU, whatever its type', { deviceType: 1, deviceModel: ' corvo-dtu ' }, 'desktop.privateProtocol.title'],
  ])('%s', (_name, extra, key) => {
    expect(candidateNameKey(dev('p', extra))).toBe(key);
  });
});

describe('cards and state', () => {
  it('lists the connected device first and drops the candidate of its port', () => {
    const a = dev('A');
    const b = dev('B');
    const connected = dev('B', { devEui: 'CC' });
    expect(cardList(connected, [a, b]).map((c) => [c.port, c.devEui])).toEqual([
      ['B', 'CC'],
      ['A', 'AB'],
    ]);
    expect(cardList(null, [b, a]).map((c) => c.port)).toEqual(['B', 'A']);
  });

  it.each<[boolean, boolean, number, string]>([
    [true, true, 2, 'success'],
    [false, true, 2, 'scanning'],
    [false, false, 1, 'found'],
    [false, false, 0, 'idle'],
  ])('connected %s, detecting %s, %d candidates: %s', (connected, detecting, n, state) => {
    expect(serialPanelState(connected, detecting, n)).toBe(state);
  });

  it('applies port and baud always and the frame fields only where given', () => {
    const cfg = { port: 'x', baud: 9600, data_bits: 7, stop_bits: 2, parity_bits: 1 };
    applyCandidate(cfg, { port: 'A', baud: 115200, dataBits: null });
    expect(cfg).toEqual({ port: 'A', baud: 115200, data_bits: 7, stop_bits: 2, parity_bits: 1 });
    applyCandidate(cfg, dev('B'));
    expect(cfg).toEqual({ port: 'B', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
  });
});
