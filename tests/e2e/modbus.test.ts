// The Modbus tools end to end with real peers: mbpoll and pymodbus masters against our TCP server
// on a high loopback port and our RTU server on a socat pty; our TCP and RTU masters against
// pymodbus slaves; the wire frames themselves from a raw socket.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from '../harness/display.ts';
import { makeHome } from '../harness/home.ts';
import { freePort, start, waitFor } from '../harness/proc.ts';
import { makePtyPair } from '../harness/pty.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const PEER = fileURLToPath(new URL('./peers/modbus_peer.py', import.meta.url));
// Debian's Python modules (pymodbus) belong to the system interpreter.
const PYTHON = '/usr/bin/python3';

const cleanups: Array<() => Promise<void> | void> = [];
let s: Session;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-modbus-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-modbus-home-');
  cleanups.push(() => home.remove());
  s = await startSession({ env: { ...display.env, ...home.env } });
  cleanups.push(() => s.stop());
}, 60_000);

afterAll(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

function run(cmd: string, args: string[], timeoutMs = 15_000): Promise<{ code: number; out: string }> {
  return new Promise((res) => {
    execFile(cmd, args, { timeout: timeoutMs }, (err, stdout, stderr) =>
      res({ code: err ? ((err as { code?: number }).code ?? -1) : 0, out: stdout + stderr }),
    );
  });
}

// One raw exchange: the bytes the server sends back within the limit.
function exchange(port: number, hex: string, limitMs = 2000): Promise<string> {
  return new Promise((res, rej) => {
    const sock = new Socket();
    let got = Buffer.alloc(0);
    const done = () => {
      sock.destroy();
      res(got.toString('hex').toUpperCase());
    };
    const timer = setTimeout(done, limitMs);
    sock.on('error', rej);
    sock.connect(port, '127.0.0.1', () => sock.write(Buffer.from(hex.replace(/ /g, ''), 'hex')));
    sock.on('data', (d) => {
      got = Buffer.concat([got, d]);
      if (got.length >= 6 && got.length >= 6 + got.readUInt16BE(4)) {
        clearTimeout(timer);
        done();
      }
    });
  });
}

async function countEvents(name: string): Promise<() => Promise<number>> {
  const key = `__count_${name.replace(/-/g, '_')}`;
  const r = await s.executeAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     window[arguments[1]] = 0;
     window.__OVTOOLS_INTERNALS__.listen(arguments[0], () => { window[arguments[1]] += 1; }).then(() => done(true), (e) => done(String(e)));`,
    name,
    key,
  );
  if (r !== true) throw new Error(`listen failed: ${r}`);
  return () => s.execute<number>(`return window[arguments[0]];`, key);
}

const peer = (args: string[]) => run(PYTHON, [PEER, ...args]);

describe('Modbus TCP server', () => {
  it('answers pymodbus and mbpoll, echoes the unit id, refuses unknown functions, and stops for good', async () => {
    const port = await freePort();
    const updates = await countEvents('modbus-server-update');
    await s.invoke('set_modbus_server_data', { regType: 'HoldingRegister', address: 1, value: 7 });
    expect(await s.invoke('start_modbus_server', { port })).toBeNull();
    await expect(s.invoke('start_modbus_server', { port })).rejects.toThrow('Server is already running');

    const py = await peer(['tcp-client', '127.0.0.1', String(port)]);
    expect(JSON.parse(py.out)).toEqual({
      write_register: true,
      wrap_read: [9, 0],
      write_coils: true,
      coils: [1, 0, 1],
      write_registers: true,
      registers: [1, 2, 3],
      inputs: [0, 0],
    });

    // mbpoll counts references from 1: -r 2 is address 1.
    const mb = await run('mbpoll', ['-m', 'tcp', '-a', '247', '-t', '4', '-r', '2', '-c', '1', '-1', '-p', String(port), '127.0.0.1']);
    expect(mb.out).toMatch(/\[2\]:\s+7/);

    // The frames on the wire: the request's header comes back, unit ids 0 and 247 alike.
    expect(await exchange(port, '00 07 00 00 00 06 00 03 FF FF 00 02')).toBe('0007000000070003040009' + '0000');
    expect(await exchange(port, '00 08 00 00 00 06 F7 03 00 01 00 01')).toBe('000800000005F703020007');
    // One update per handled request, each on its way within a frame of its answer.
    const before = await waitFor(async () => {
      const n = await updates();
      return n >= 10 ? n : 0;
    }, 'an update for each of the ten requests');
    expect(await exchange(port, '00 09 00 00 00 02 01 11')).toBe('000900000003019101');
    expect(await exchange(port, '00 0A 00 00 00 08 01 16 00 00 FF FF 00 00')).toBe('000A00000003019601');
    await new Promise((r) => setTimeout(r, 200));
    expect(await updates()).toBe(before);

    const entries = await s.invoke<Array<{ reg_type: string; address: number; value: number }>>('get_modbus_server_data');
    expect(entries).toContainEqual({ reg_type: 'HoldingRegister', address: 65535, value: 9 });
    expect(entries).toContainEqual({ reg_type: 'Coil', address: 2, value: 1 });

    // A connection that stalls mid-header holds up nobody; a stop closes it, and the same port
    // starts again at once with the values kept.
    const stalled = new Socket();
    const closed = new Promise<void>((r) => stalled.on('close', () => r()));
    stalled.on('error', () => {});
    await new Promise<void>((r) => stalled.connect(port, '127.0.0.1', () => r()));
    stalled.write(Buffer.from('0001000000', 'hex'));
    expect(await exchange(port, '00 0B 00 00 00 06 01 03 00 01 00 01')).toBe('000B000000050103020007');
    expect(await s.invoke('stop_modbus_server')).toBeNull();
    await closed;
    await expect(s.invoke('stop_modbus_server')).rejects.toThrow('Server is not running');
    expect(await s.invoke('start_modbus_server', { port })).toBeNull();
    expect(await exchange(port, '00 0C 00 00 00 06 01 03 FF FF 00 01')).toBe('000C000000050103020009');
    expect(await s.invoke('stop_modbus_server')).toBeNull();
  }, 60_000);
});

describe('Modbus RTU server', () => {
  it('answers its own unit over a pty, and holds the port exclusively', async () => {
    const pair = await makePtyPair(join(dir, 'ttyServer'), join(dir, 'ttyMaster'));
    cleanups.push(() => pair.stop());
    const updates = await countEvents('modbus-rtu-server-update');
    expect(await s.invoke('start_modbus_rtu_server', { port: pair.a, baud: 9600, unitId: 5 })).toBeNull();
    await expect(s.invoke('start_modbus_rtu_server', { port: pair.a, baud: 9600, unitId: 5 })).rejects.toThrow(
      'RTU Server is already running',
    );
    await expect(
      s.invoke('modbus_rtu_client_request', {
        req: { port: pair.a, baud: 9600, unit_id: 5, function_code: 3, address: 0, quantity: 1 },
      }),
    ).rejects.toThrow(`Failed to open port ${pair.a}: Device or resource busy`);

    const py = await peer(['rtu-client', pair.b, '5']);
    expect(JSON.parse(py.out)).toMatchObject({ wrap_read: [9, 0], coils: [1, 0, 1], registers: [1, 2, 3] });
    const mb = await run('mbpoll', ['-m', 'rtu', '-a', '5', '-b', '9600', '-P', 'none', '-t', '4', '-r', '11', '-c', '3', '-1', pair.b]);
    expect(mb.out).toMatch(/\[11\]:\s+1[\s\S]*\[12\]:\s+2[\s\S]*\[13\]:\s+3/);
    const handled = await waitFor(async () => {
      const n = await updates();
      return n >= 8 ? n : 0;
    }, 'an update for each of the eight requests');

    // Another unit's request goes unanswered and changes nothing.
    const other = await run('mbpoll', ['-m', 'rtu', '-a', '9', '-b', '9600', '-P', 'none', '-t', '4', '-r', '1', '-c', '1', '-1', '-o', '0.5', pair.b]);
    expect(other.out).not.toMatch(/\[1\]:\s+\d/);
    expect(await updates()).toBe(handled);

    expect(await s.invoke('stop_modbus_rtu_server')).toBeNull();
    await expect(s.invoke('stop_modbus_rtu_server')).rejects.toThrow('RTU Server is not running');
    const entries = await s.invoke<Array<{ reg_type: string; address: number; value: number }>>('get_modbus_rtu_server_data');
    expect(entries).toContainEqual({ reg_type: 'HoldingRegister', address: 12, value: 3 });
    expect(await s.invoke('start_modbus_rtu_server', { port: pair.a, baud: 9600, unitId: 5 })).toBeNull();
    expect(await s.invoke('stop_modbus_rtu_server')).toBeNull();
  }, 60_000);
});

describe('Modbus masters', () => {
  it('read, write and name exceptions against pymodbus slaves', async () => {
    const port = await freePort();
    const tcpSlave = start(PYTHON, [PEER, 'tcp-server', String(port)]);
    cleanups.push(() => tcpSlave.stop());
    await waitFor(() => tcpSlave.output().includes('ready'), 'pymodbus TCP slave');
    const tcp = (req: Record<string, unknown>) =>
      s.invoke('modbus_client_request', { req: { host: '127.0.0.1', port, unit_id: 1, address: 0, quantity: 1, ...req } });
    expect(await tcp({ function_code: 3, address: 1, quantity: 2 })).toEqual({ success: true, data: [101, 102], error: null });
    expect(await tcp({ function_code: 6, address: 3, values: [1234] })).toEqual({ success: true, data: null, error: null });
    expect(await tcp({ function_code: 3, address: 3 })).toEqual({ success: true, data: [1234], error: null });
    expect(await tcp({ function_code: 3, address: 500 })).toEqual({
      success: false,
      data: null,
      error: 'Modbus Exception: IllegalDataAddress',
    });
    expect(await tcp({ function_code: 7 })).toEqual({ success: false, data: null, error: 'Unsupported function code' });
    await expect(tcp({ host: 'localhost', function_code: 3 })).rejects.toThrow('Invalid address: ');
    await expect(tcp({ port: await freePort(), function_code: 3 })).rejects.toThrow('Connection failed: Connection refused');

    const pair = await makePtyPair(join(dir, 'ttySlave'), join(dir, 'ttyClient'));
    cleanups.push(() => pair.stop());
    const rtuSlave = start(PYTHON, [PEER, 'rtu-server', pair.a]);
    cleanups.push(() => rtuSlave.stop());
    await waitFor(() => rtuSlave.output().includes('ready'), 'pymodbus RTU slave');
    const rtu = (req: Record<string, unknown>) =>
      s.invoke('modbus_rtu_client_request', { req: { port: pair.b, baud: 9600, unit_id: 1, address: 0, quantity: 1, ...req } });
    expect(await rtu({ function_code: 16, address: 4, values: [7, 8] })).toEqual({ success: true, data: null, error: null });
    expect(await rtu({ function_code: 3, address: 3, quantity: 3 })).toEqual({ success: true, data: [103, 7, 8], error: null });
    expect(await rtu({ function_code: 4, address: 900 })).toEqual({
      success: false,
      data: null,
      error: 'Modbus Exception: IllegalDataAddress',
    });
  }, 60_000);
});
