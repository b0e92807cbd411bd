// A BlueZ stand-in for end-to-end tests: a private bus (dbus-daemon with the session
// configuration on a socket of its own) that the program takes for the system bus through
// DBUS_SYSTEM_BUS_ADDRESS, and python3-dbusmock's bluez5 template extended by
// bluez_le_template.py with LE devices carrying service FFE0 (TX FFE1, RX FFE2).
//
//   const bluez = await startBluezMock();
//   await bluez.addAdapter();                       // hci0, powered
//   await bluez.addLeDevice('AA:BB:CC:00:00:01', 'DTU-1', -60);  // appears when a scan starts
//   const session = await startSession({ env: { ...display.env, ...home.env, ...bluez.env } });
//   ... scan_bluetooth, connect_bluetooth {config: {device_id: 'AA:BB:CC:00:00:01'}} ...
//   await bluez.notify('AA:BB:CC:00:00:01', 'CEDE01');   // FFE2 notifies
//   await bluez.writes('AA:BB:CC:00:00:01');             // ['command:CEDE...', ...]
//   await bluez.addReply(address, 'CEDE0100ECED', 'CEDE81...');  // answer frames
//   await bluez.stop();
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { exists, repoRoot, start, waitFor, type Child } from './proc.ts';

const run = promisify(execFile);
const TEMPLATE = resolve(repoRoot, 'tests', 'harness', 'bluez_le_template.py');

export interface LeDeviceOptions {
  cached?: boolean; // in the adapter's cache at once, without a scan
  resolve?: boolean; // false: Connect succeeds but the services never resolve
  mtu?: number;
  txFlags?: string[];
  rxFlags?: string[];
  failWrites?: boolean; // every write to FFE1 fails ("write refused")
}

export interface BluezMock {
  env: { DBUS_SYSTEM_BUS_ADDRESS: string };
  // A method of the mock's control interface at "/", arguments in GVariant text; the gdbus answer.
  call(method: string, ...args: string[]): Promise<string>;
  addAdapter(name?: string): Promise<void>;
  setPowered(on: boolean, adapter?: string): Promise<void>;
  addLeDevice(address: string, name: string, rssi: number, opts?: LeDeviceOptions, adapter?: string): Promise<void>;
  notify(address: string, hex: string): Promise<void>;
  writes(address: string): Promise<string[]>;
  addReply(address: string, requestHex: string, replyHex: string): Promise<void>;
  dropDevice(address: string): Promise<void>;
  // The device's Connected property as the mock holds it.
  deviceConnected(address: string, adapter?: string): Promise<boolean>;
  // Whether the adapter is discovering (a scan was started and not yet stopped).
  discovering(adapter?: string): Promise<boolean>;
  output(): string;
  stop(): Promise<void>;
}

const text = (s: string) => `'${s.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
const bytes = (hex: string) => {
  const clean = hex.replace(/\s+/g, '');
  if (!clean) return '@ay []';
  return `[${clean.match(/../g)!.map((b) => `byte 0x${b}`).join(', ')}]`;
};
const strings = (list: string[]) => (list.length ? `[${list.map(text).join(', ')}]` : '@as []');

function options(o: LeDeviceOptions): string {
  const entries: string[] = [];
  if (o.cached !== undefined) entries.push(`'cached': <${o.cached}>`);
  if (o.resolve !== undefined) entries.push(`'resolve': <${o.resolve}>`);
  if (o.mtu !== undefined) entries.push(`'mtu': <uint16 ${o.mtu}>`);
  if (o.txFlags) entries.push(`'tx_flags': <${strings(o.txFlags)}>`);
  if (o.rxFlags) entries.push(`'rx_flags': <${strings(o.rxFlags)}>`);
  if (o.failWrites !== undefined) entries.push(`'fail_writes': <${o.failWrites}>`);
  return entries.length ? `{${entries.join(', ')}}` : '@a{sv} {}';
}

export async function startBluezMock(): Promise<BluezMock> {
  const dir = mkdtempSync(join(tmpdir(), 'ovtools-bluez-'));
  const socket = join(dir, 'system_bus_socket');
  const address = `unix:path=${socket}`;
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  const children: Child[] = [];
  const stop = async () => {
    for (const c of children.reverse()) await c.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  const gdbus = async (...args: string[]) => (await run('gdbus', args, { env, timeout: 10_000 })).stdout.trim();
  try {
    const daemon = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${address}`], { env });
    children.push(daemon);
    await waitFor(() => {
      if (daemon.proc.exitCode !== null) throw new Error(`dbus-daemon exited: ${daemon.output()}`);
      return exists(socket);
    }, 'the private bus');
    const mock = start('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', TEMPLATE], { env });
    children.push(mock);
    await waitFor(async () => {
      if (mock.proc.exitCode !== null) throw new Error(`dbusmock exited: ${mock.output()}`);
      const owned = await gdbus('call', '--system', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', text('org.bluez'));
      return owned.includes('true');
    }, 'the BlueZ mock on the bus');

    const call = (method: string, ...args: string[]) =>
      gdbus('call', '--system', '--dest', 'org.bluez', '--object-path', '/', '--method', `org.bluez.Mock.${method}`, ...args);
    return {
      env: { DBUS_SYSTEM_BUS_ADDRESS: address },
      call,
      async addAdapter(name = 'hci0') {
        await call('AddAdapter', text(name), text('ovtools-test'));
      },
      async setPowered(on, adapter = 'hci0') {
        await gdbus('call', '--system', '--dest', 'org.bluez', '--object-path', `/org/bluez/${adapter}`, '--method',
          'org.freedesktop.DBus.Mock.UpdateProperties', text('org.bluez.Adapter1'), `{'Powered': <${on}>}`);
      },
      async addLeDevice(addr, name, rssi, opts = {}, adapter = 'hci0') {
        await call('AddLeDevice', text(adapter), text(addr), text(name), `int16 ${rssi}`, options(opts));
      },
      async notify(addr, hex) {
        await call('Notify', text(addr), bytes(hex));
      },
      async writes(addr) {
        const out = await call('Writes', text(addr));
        return [...out.matchAll(/'([^']*)'/g)].map((m) => m[1]);
      },
      async addReply(addr, requestHex, replyHex) {
        await call('AddReply', text(addr), text(requestHex), text(replyHex));
      },
      async dropDevice(addr) {
        await call('DropDevice', text(addr));
      },
      async deviceConnected(addr, adapter = 'hci0') {
        const path = `/org/bluez/${adapter}/dev_${addr.replace(/:/g, '_').toUpperCase()}`;
        const out = await gdbus('call', '--system', '--dest', 'org.bluez', '--object-path', path, '--method',
          'org.freedesktop.DBus.Properties.Get', text('org.bluez.Device1'), text('Connected'));
        return out.includes('true');
      },
      async discovering(adapter = 'hci0') {
        const out = await gdbus('call', '--system', '--dest', 'org.bluez', '--object-path', `/org/bluez/${adapter}`, '--method',
          'org.freedesktop.DBus.Properties.Get', text('org.bluez.Adapter1'), text('Discovering'));
        return out.includes('true');
      },
      output: () => children.map((c) => c.output()).join('\n'),
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
