import { describe, expect, it, vi } from 'vitest';
import { PORT, serialStoreBench, t } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { freshStore } = bench;

describe('ports', () => {
  // set port, listed ports, port selected afterwards
  it.each([
    ['com3', ['COM3', 'COM4'], 'COM3'],
    ['COM3 (USB-SERIAL)', ['COM4', 'COM3'], 'COM3'],
    ['/dev/ttyUSB9', ['/dev/ttyUSB0', '/dev/ttyUSB1'], ''],
    ['/dev/ttyUSB9', ['/dev/ttyUSB1'], '/dev/ttyUSB1'],
    ['', ['/dev/ttyUSB0', '/dev/ttyUSB1'], '/dev/ttyUSB0'],
    ['/dev/ttyUSB9', [], ''],
  ])('set %j with %j listed selects %j', async (set, listed, selected) => {
    bench.portList = listed;
    const store = freshStore();
    store.serialCfg.port = set;
    await store.loadPorts(t);
    expect([store.serialCfg.port, store.ports]).toEqual([selected, listed]);
  });

  it('drops the candidates of ports that went away, and toasts a failed listing', async () => {
    const store = freshStore();
    store.autoDetectCandidates = [
      { port: PORT, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'A', deviceType: 1, deviceModel: '' },
      { port: '/dev/ttyUSB1', baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'B', deviceType: 1, deviceModel: '' },
    ];
    await store.loadPorts(null);
    expect(store.autoDetectCandidates.map((c) => c.devEui)).toEqual(['A']);
    bench.shell.on('get_serial_ports', () => Promise.reject(' listing failed '));
    await store.loadPorts(t);
    expect(toasts.error).toHaveBeenCalledWith('t:desktop.serialAssistantPage.loadPortsFailed: listing failed');
    expect(store.loadingPorts).toBe(false);
  });

  it('lists nothing while bound to one port, and lists every second while watching', async () => {
    const store = freshStore();
    const listings = () => bench.shell.calls.filter((c) => c.name === 'get_serial_ports').length;
    store.rovalineSafeSerialBound = true;
    await store.loadPorts(t);
    store.startPortWatcher();
    expect(listings()).toBe(0);
    store.rovalineSafeSerialBound = false;
    store.startPortWatcher();
    await vi.advanceTimersByTimeAsync(3000);
    expect(listings()).toBe(4);
    store.stopPortWatcher();
    await vi.advanceTimersByTimeAsync(3000);
    expect(listings()).toBe(4);
  });

  it('looks a set port up again before connecting, and takes the only listed one', async () => {
    bench.portList = ['/dev/ttyACM0'];
    const store = freshStore();
    store.ports = ['/dev/ttyUSB3', '/dev/ttyUSB4'];
    store.serialCfg.port = '/dev/ttyUSB9';
    expect(await store.connectSerial(t)).toBe(true);
    expect(store.serialCfg.port).toBe('/dev/ttyACM0');
  });
});
