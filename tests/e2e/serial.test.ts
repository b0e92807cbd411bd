// The serial link end to end through the page-side bridge: a simulated device on a pseudo-terminal
// named in OVTOOLS_EXTRA_SERIAL_PORTS is listed, opened, written and read, lost when it hangs up,
// found by the baud auto-detect, and kept out of reach in a safe-bound start. The first two steps
// run in order on one program, whose port list names each step's device from the start; a device
// starts with its step.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { startDisplay } from '../harness/display.ts';
import { recordEvents as record } from '../harness/events.ts';
import { makeHome } from '../harness/home.ts';
import { waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

// The device's link goes with it, so that a later step's search on the same program does not
// meet the dead link first.
async function startSim(link: string, args: string[]): Promise<DeviceSim> {
  const sim = await startDeviceSim(link, args);
  cleanups.push(async () => {
    await sim.stop();
    rmSync(link, { force: true });
  });
  return sim;
}

const DEFAULT_SIM = ['--profile', 'config', '--baud', '115200'];

// A program whose port list is `ports` (a path that does not exist first), on a display and in
// a home of its own; what it holds goes in `into`.
async function startProgram(into: Array<() => Promise<void> | void>, dir: string, ports: string[], args: string[] = []) {
  const display = await startDisplay();
  into.push(() => display.stop());
  const home = makeHome('ovtools-serial-home-');
  into.push(() => home.remove());
  const session = await startSession({
    env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: [join(dir, 'missing'), ...ports].join(':') },
    args,
  });
  into.push(() => session.stop());
  return session;
}

async function rig(args: string[] = [], simArgs: string[] = DEFAULT_SIM) {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-serial-e2e-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const sim = await startSim(join(dir, 'ttySIM0'), simArgs);
  const session = await startProgram(cleanups, dir, [sim.port], args);
  return { sim, session };
}

const serial = (port: string, baud = 115200) => ({ port, baud, data_bits: 8, stop_bits: 1, parity_bits: 0 });
const connect = (s: Session, port: string, baud = 115200) =>
  s.invoke('transport_connect', { config: { source: 0, serial: serial(port, baud) } });

describe('serial link', () => {
  describe('on one program', () => {
    const held: Array<() => Promise<void> | void> = [];
    let dir: string;
    let s: Session;
    beforeAll(async () => {
      dir = mkdtempSync(join(tmpdir(), 'ovtools-serial-e2e-'));
      held.push(() => rmSync(dir, { recursive: true, force: true }));
      s = await startProgram(held, dir, [join(dir, 'ttySIM0'), join(dir, 'ttySIM1')]);
    }, 60_000);
    afterAll(async () => {
      while (held.length) await held.pop()!();
    });

    it('lists, opens, writes, reads, closes and loses the simulated port', async () => {
      const sim = await startSim(join(dir, 'ttySIM0'), DEFAULT_SIM);
      const events = await record(s, ['transport_data', 'transport_status']);

      // Ports of the machine itself (USB adapters) may come before it; the missing path never shows.
      const ports = await s.invoke<string[]>('get_serial_ports');
      expect(ports).toContain(sim.port);
      expect(ports.filter((p) => p.includes('ovtools-serial-e2e-'))).toEqual([sim.port]);
      await expect(connect(s, `${sim.port}-absent`)).rejects.toThrow('连接失败: 打开串口失败: No such file or directory');
      expect(await s.invoke('transport_status', { source: 0 })).toBe(false);

      expect(await connect(s, sim.port)).toBeNull();
      expect(await s.invoke('transport_status', { source: 0 })).toBe(true);
      expect(await sim.ask('line')).toMatch(/^line baud=115200 /);

      expect(await s.invoke('transport_send', { data: 'A1 b2 C3', sendHex: true, source: 0 })).toBeNull();
      await waitFor(async () => (await sim.ask('stats')).endsWith('received=3'), 'the written bytes at the device');
      const tx = await waitFor(async () => (await events()).find((e) => e.event === 'transport_data' && e.payload.direction === 'tx'), 'the tx record');
      expect(tx.payload).toMatchObject({ source: 0, hex: 'A1B2C3', direction: 'tx' });

      expect(await sim.ask('send 48 69 0D 0A')).toBe('ok');
      const rx = await waitFor(async () => (await events()).find((e) => e.event === 'transport_data' && e.payload.direction === 'rx'), 'the rx record');
      expect(rx.payload).toMatchObject({ source: 0, hex: '4869' + '0D0A', direction: 'rx' });
      expect(rx.payload.segments.map((seg: { text: string }) => seg.text).join('')).toContain('Hi');

      expect(await s.invoke('transport_disconnect', { source: 0 })).toBeNull();
      expect(await s.invoke('transport_status', { source: 0 })).toBe(false);
      await expect(s.invoke('transport_send', { data: '00', sendHex: true, source: 0 })).rejects.toThrow('传输层未初始化');
      // Closing on request is not a loss: no status event.
      expect((await events()).filter((e) => e.event === 'transport_status')).toEqual([]);

      // A device that hangs up is reported lost: once at once, once after the link left the registry.
      expect(await connect(s, sim.port)).toBeNull();
      expect(await sim.ask('hangup')).toBe('ok');
      const lost = async () =>
        (await events()).filter((e) => e.event === 'transport_status').map((e) => JSON.stringify(e.payload));
      await waitFor(async () => (await lost()).length === 2, 'two loss reports');
      expect(await lost()).toEqual(['{"connected":false,"source":0}', '{"connected":false,"source":0}']);
      expect(await s.invoke('transport_status', { source: 0 })).toBe(false);
    });

    it('auto-detect finds the device at 115200 and a cancel ends a running session', async () => {
      const sim = await startSim(join(dir, 'ttySIM1'), DEFAULT_SIM);
      const events = await record(s, ['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete']);
      const of = async (id: number) => (await events()).filter((e) => e.payload.sessionId === id);
      const completed = (id: number) =>
        waitFor(async () => (await of(id)).some((e) => e.event === 'serial_auto_detect_complete'), `session ${id} complete`, 30_000);

      const found = await s.invoke<number>('scan_serial_auto_detect_stream', { config: { ...serial('', 9600) } });
      await completed(found);
      const got = (await of(found)).filter((e) => e.event !== 'serial_auto_detect_candidate' || e.payload.port === sim.port);
      expect(got.map((e) => e.event)).toEqual(['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete']);
      expect(got[0].payload.ports).toContain(sim.port);
      expect(JSON.stringify(got[1].payload)).toBe(
        JSON.stringify({
          sessionId: found,
          port: sim.port,
          baud: 115200,
          dataBits: 8,
          stopBits: 1,
          parityBits: 0,
          devEui: '0095690600012345',
          deviceType: 1,
          deviceModel: 'SIM-1',
        }),
      );
      expect(got[2].payload).toEqual({ sessionId: found, canceled: false });

      // Bauds the device never answers at keep the session busy until the cancel.
      const busy = await s.invoke<number>('scan_serial_auto_detect_stream', {
        config: serial('', 9600),
        preferredBauds: [9600, 4800, 2400, 1200],
      });
      expect(busy).not.toBe(found);
      await waitFor(async () => (await of(busy)).length > 0, 'the ports event');
      expect(await s.invoke('cancel_serial_auto_detect')).toBeNull();
      await completed(busy);
      expect((await of(busy)).map((e) => [e.event, e.payload.canceled])).toEqual([
        ['serial_auto_detect_ports', undefined],
        ['serial_auto_detect_complete', true],
      ]);
    });

  });

  it('a safe-bound start lists no ports and refuses other settings', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'ovtools-serial-bound-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const bound = join(dir, 'ttyBOUND');
    const { sim, session: s } = await rig([
      '--rovaline-safe-serial-v1',
      '--rovaline-serial-path', bound,
      '--rovaline-serial-baud', '115200',
      '--rovaline-serial-data-bits', '8',
      '--rovaline-serial-stop-bits', '1',
      '--rovaline-serial-parity', 'none',
      '--rovaline-serial-flow-control', 'none',
    ]);
    expect(await s.invoke('get_serial_ports')).toEqual([]);
    expect(await s.invoke('authorize_rovaline_safe_serial_connect')).toMatchObject({ port: bound, baud: 115200 });
    const refused = 'serial I/O binding differs from the authorized Rovaline safe serial binding';
    await expect(connect(s, bound, 9600)).rejects.toThrow(refused);
    // The refusal ended the armed session: arm again for the next attempt.
    await s.invoke('authorize_rovaline_safe_serial_connect');
    await expect(connect(s, sim.port)).rejects.toThrow(refused);
    await expect(connect(s, bound)).rejects.toThrow('serial I/O is blocked until terminal.home.open-config authorizes the exact Rovaline binding');
    expect(await s.invoke('transport_status', { source: 0 })).toBe(false);
    expect(await sim.ask('stats')).toBe('stats sent=0 received=0');
  });
});
