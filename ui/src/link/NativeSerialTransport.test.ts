import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { ConnectionState } from './linkTransport';
import { NativeSerialTransport } from './NativeSerialTransport';

let shell: FakeShell;
const cfg = { port: '/dev/ttyUSB0', baud: 9600, data_bits: 8, stop_bits: 1, parity_bits: 0 };

beforeEach(() => {
  shell = installFakeShell({ transport_connect: () => null, transport_disconnect: () => null, transport_send: () => null });
});
afterEach(() => shell.uninstall());

async function connected(): Promise<{ link: NativeSerialTransport; received: number[][]; states: ConnectionState[] }> {
  const link = new NativeSerialTransport();
  const received: number[][] = [];
  const states: ConnectionState[] = [];
  link.on_data_received((chunk) => received.push(Array.from(chunk)));
  link.on_state_change((s) => states.push(s));
  await link.connect(cfg);
  return { link, received, states };
}

describe('transport registry', () => {
  beforeEach(() => vi.resetModules());

  it('refuses a key without a factory', async () => {
    const { createTransport } = await import('./transportRegistry');
    expect(() => createTransport('native-usb')).toThrow('Transport not registered: native-usb');
  });

  it('keeps a serial factory registered before the adaptor module loads, and makes a new adaptor per call', async () => {
    const registry = await import('./transportRegistry');
    const own = { kind: 'own' };
    registry.registerTransport('native-serial', () => own as never);
    await import('./NativeSerialTransport');
    expect(registry.createTransport('native-serial')).toBe(own);

    vi.resetModules();
    const fresh = await import('./transportRegistry');
    const { NativeSerialTransport: Adaptor } = await import('./NativeSerialTransport');
    const a = fresh.createTransport('native-serial');
    expect(a).toBeInstanceOf(Adaptor);
    expect(fresh.createTransport('native-serial')).not.toBe(a);
  });
});

describe('NativeSerialTransport', () => {
  it('connects with the serial setting as a transport configuration and takes the port as its identity', async () => {
    const { link, states } = await connected();
    expect(shell.calls.find((c) => c.name === 'transport_connect')?.args).toEqual({
      config: { source: 0, serial: cfg, bluetooth: null },
    });
    expect([link.device_id, link.currentBaudRate, link.state]).toEqual(['/dev/ttyUSB0', 9600, ConnectionState.CONNECTED]);
    expect(states).toEqual([ConnectionState.CONNECTING, ConnectionState.CONNECTED]);
  });

  it.each([0, -5, 'fast' as never, null as never])('takes 115200 as the baud when the setting gives %s', async (baud) => {
    const link = new NativeSerialTransport();
    await link.connect({ ...cfg, baud });
    expect(link.currentBaudRate).toBe(115200);
  });

  // record, bytes the data callbacks get (none: not delivered)
  const records: Array<[string, Record<string, unknown>, number[] | null]> = [
    ['received serial record', { source: 0, direction: 'rx', hex: 'CEDE0A' }, [0xce, 0xde, 0x0a]],
    ['record without a direction', { source: 0, hex: '0a ff' }, [0x0a, 0xff]],
    ['white space inside the hex', { source: 0, direction: 'rx', hex: ' 01\t02\n03 ' }, [1, 2, 3]],
    ['Bluetooth record', { source: 1, direction: 'rx', hex: '0102' }, null],
    ['echo of a sent frame', { source: 0, direction: 'tx', hex: '0102' }, null],
    ['odd number of digits', { source: 0, direction: 'rx', hex: '010' }, null],
    ['a pair that is no hex', { source: 0, direction: 'rx', hex: '01ZZ' }, null],
    ['lower-case digits', { source: 0, direction: 'rx', hex: 'cede0aFf' }, [0xce, 0xde, 0x0a, 0xff]],
    ['one digit that is no hex', { source: 0, direction: 'rx', hex: '0G' }, null],
    ['a character past the ASCII range', { source: 0, direction: 'rx', hex: '0\u0130' }, null],
    ['an odd digit split by white space', { source: 0, direction: 'rx', hex: '01 0' }, null],
  ];

  it.each(records)('%s', async (_name, record, bytes) => {
    const { received } = await connected();
    shell.emit('transport_data', record);
    expect(received).toEqual(bytes ? [bytes] : []);
  });

  it('sends a frame as lower-case hex with the hex flag on the serial source', async () => {
    const { link } = await connected();
    await link.send(Uint8Array.from([0x0a, 0xff]));
    expect(shell.calls.at(-1)).toEqual({ name: 'transport_send', args: { data: '0aff', sendHex: true, source: 0 } });
  });

  it('follows the serial status events without losing its identity', async () => {
    const { link, states } = await connected();
    shell.emit('transport_status', { connected: false, source: 1 });
    shell.emit('transport_status', { connected: false, source: 0 });
    expect([link.state, link.device_id]).toEqual([ConnectionState.DISCONNECTED, '/dev/ttyUSB0']);
    shell.emit('transport_status', { connected: true, source: 0 });
    shell.emit('transport_status', { connected: true, source: 0 });
    expect(states.slice(2)).toEqual([ConnectionState.DISCONNECTED, ConnectionState.CONNECTED]);
  });

  it('closes the link, then drops its identity and both event subscriptions', async () => {
    const { link, states } = await connected();
    await link.disconnect();
    expect(shell.calls.at(-1)).toEqual({ name: 'transport_disconnect', args: { source: 0 } });
    expect([link.state, link.device_id, link.currentBaudRate]).toEqual([ConnectionState.DISCONNECTED, undefined, undefined]);
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([0, 0]);
    expect(states.slice(2)).toEqual([ConnectionState.DISCONNECTING, ConnectionState.DISCONNECTED]);
  });

  it('sends no command when it is already disconnected', async () => {
    const link = new NativeSerialTransport();
    await link.disconnect();
    expect(shell.calls).toEqual([]);
  });

  it('goes back to connected and passes the error on when closing fails', async () => {
    const { link, states } = await connected();
    shell.on('transport_disconnect', () => {
      throw new Error('其他错误: busy');
    });
    await expect(link.disconnect()).rejects.toBe('其他错误: busy');
    expect([link.state, states.at(-1), shell.listeners('transport_data')]).toEqual([ConnectionState.CONNECTED, ConnectionState.CONNECTED, 1]);
  });

  it('takes over a link the host already holds: connected, listening, and closed with the command', async () => {
    const link = new NativeSerialTransport();
    const received: number[][] = [];
    const states: ConnectionState[] = [];
    link.on_data_received((chunk) => received.push(Array.from(chunk)));
    link.on_state_change((s) => states.push(s));
    await link.adoptOpenLink();
    await link.adoptOpenLink();
    expect([link.state, states, shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([ConnectionState.CONNECTED, [ConnectionState.CONNECTED], 1, 1]);
    shell.emit('transport_data', { source: 0, direction: 'rx', hex: '0aff' });
    expect(received).toEqual([[0x0a, 0xff]]);
    expect(shell.calls).toEqual([]);
    await link.disconnect();
    expect([shell.calls.at(-1), shell.listeners('transport_data')]).toEqual([{ name: 'transport_disconnect', args: { source: 0 } }, 0]);
  });

  it('stays connecting with its listeners after a failed connect, and subscribes only once on the next try', async () => {
    shell.on('transport_connect', () => {
      throw new Error('连接错误: no such port');
    });
    const link = new NativeSerialTransport();
    await expect(link.connect(cfg)).rejects.toBe('连接错误: no such port');
    expect([link.state, shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([ConnectionState.CONNECTING, 1, 1]);
    shell.on('transport_connect', () => null);
    await link.connect(cfg);
    expect([link.state, shell.listeners('transport_data')]).toEqual([ConnectionState.CONNECTED, 1]);
  });
});
