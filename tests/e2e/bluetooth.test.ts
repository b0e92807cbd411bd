// The Bluetooth LE link end to end through the page-side bridge, against BlueZ mocked on a
// private system bus (harness/bluez-mock.ts): adapter states, scans and their order, the connect
// pipeline's refusals, writes split at the link's MTU, notifications as records, a device that
// drops the link, a refused write that gives the device up, a connect that runs out of time, and
// an exit that lets the connected device go. The steps run in order on one program and one mock,
// each with devices of its own; the program's time runs four times as fast, which only
// shortens the connect's time-out.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startBluezMock, type BluezMock } from '../harness/bluez-mock.ts';
import { startDisplay } from '../harness/display.ts';
import { recordEvents as record } from '../harness/events.ts';
import { makeHome } from '../harness/home.ts';
import { groupProcesses, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const SCALE = 0.25;
const CONNECT_LIMIT_MS = 12_000;

const cleanups: Array<() => Promise<void> | void> = [];
let bluez: BluezMock;
let s: Session;
beforeAll(async () => {
  bluez = await startBluezMock();
  cleanups.push(() => bluez.stop());
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  const home = makeHome('ovtools-bt-home-');
  cleanups.push(() => home.remove());
  s = await startSession({ env: { ...display.env, ...home.env, ...bluez.env, OVTOOLS_TIME_SCALE: String(SCALE) } });
  cleanups.push(() => s.stop());
}, 60_000);
afterAll(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const DEV1 = 'AA:BB:CC:00:00:01';
const DEV2 = 'AA:BB:CC:00:00:02';
const DEV3 = 'AA:BB:CC:00:00:03';
const DEV4 = 'AA:BB:CC:00:00:04';
const DEV5 = 'AA:BB:CC:00:00:05';
const DEV6 = 'AA:BB:CC:00:00:06';
const DEV7 = 'AA:BB:CC:00:00:07';
const FULL = (short: string) => `0000${short}-0000-1000-8000-00805F9B34FB`;

describe('Bluetooth LE link', () => {
  it('reports a missing adapter, then a powered-off one, and scans once it is on', async () => {
    await expect(s.invoke('scan_bluetooth', { durationSecs: 1 })).rejects.toThrow('No Bluetooth adapters found');
    await expect(s.invoke('connect_bluetooth', { config: { device_id: DEV1 } })).rejects.toThrow('连接失败: No Bluetooth adapters found');

    await bluez.addAdapter();
    await bluez.setPowered(false);
    await expect(s.invoke('scan_bluetooth_stream', { durationSecs: 1 })).rejects.toThrow('Bluetooth powered off');
    await bluez.setPowered(true);
    expect(await s.invoke('scan_bluetooth', { durationSecs: 1 })).toEqual([]);
    await expect(s.invoke('scan_bluetooth', { durationSecs: 0 })).rejects.toThrow(
      'Invalid scan duration 0s: durationSecs must be between 1 and 300',
    );
  });

  it('scans, refuses bad requests, connects, sends, receives and loses the device', async () => {
    await bluez.addLeDevice(DEV2, 'DTU-2', -70);
    await bluez.addLeDevice(DEV1, '   ', -55);
    const events = await record(s, ['bluetooth_scan_update', 'transport_data', 'transport_status', 'bluetooth_data', 'bluetooth_disconnect']);
    const named = async (name: string) => (await events()).filter((e) => e.event === name);

    // Before any scan the devices are not in the adapter's cache.
    await expect(s.invoke('connect_bluetooth', { config: { device_id: DEV1 } })).rejects.toThrow(
      `连接失败: Device ${DEV1} not found in adapter cache. Please scan first and retry`,
    );

    const listed = [
      { name: 'Unknown', id: DEV1, address: DEV1, rssi: -55, services: [] },
      { name: 'DTU-2', id: DEV2, address: DEV2, rssi: -70, services: [] },
    ];
    expect(await s.invoke('scan_bluetooth_stream', { durationSecs: 2 })).toBeNull();
    const updates = await named('bluetooth_scan_update');
    expect(updates.length).toBeGreaterThanOrEqual(2); // at least one change, then the final list
    expect(JSON.stringify(updates.at(-1)!.payload)).toBe(JSON.stringify(listed));
    expect(JSON.stringify(await s.invoke('scan_bluetooth', { durationSecs: 1 }))).toBe(JSON.stringify(listed));

    const unknown = 'AA:BB:CC:99:99:99';
    await expect(s.invoke('connect_bluetooth', { config: { device_id: unknown } })).rejects.toThrow(
      `连接失败: Device ${unknown} not found in adapter cache. Please scan first and retry`,
    );
    await expect(s.invoke('connect_bluetooth', { config: { device_id: DEV1, service_uuid: FULL('aaaa').toLowerCase() } })).rejects.toThrow(
      `连接失败: Service UUID ${FULL('AAAA')} not found`,
    );
    await expect(s.invoke('connect_bluetooth', { config: { device_id: DEV1, tx_characteristic_uuid: FULL('aaaa') } })).rejects.toThrow(
      '连接失败: No TX/RX characteristic found',
    );
    expect(await s.invoke('get_bluetooth_status')).toBe(false);

    // Blank hints count as none: the default service and characteristics.
    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV1, service_uuid: '  ', tx_characteristic_uuid: null } })).toBeNull();
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === true, 'the link up');
    expect(JSON.stringify((await named('transport_status')).map((e) => e.payload))).toBe('[{"connected":true,"source":1}]');

    // A 40-byte frame on a link with MTU 23 goes out as two writes of 20 bytes, in order.
    const frame = Array.from({ length: 40 }, (_, i) => i.toString(16).padStart(2, '0').toUpperCase()).join('');
    expect(await s.invoke('send_bluetooth_data', { data: frame, sendHex: true })).toBeNull();
    expect(await bluez.writes(DEV1)).toEqual([`command:${frame.slice(0, 40)}`, `command:${frame.slice(40)}`]);
    await expect(s.invoke('send_bluetooth_data', { data: 'CEDE0', sendHex: true })).rejects.toThrow('Invalid hex: Odd number of digits');
    expect(await s.invoke('transport_send', { data: 'CE DE 01', sendHex: true, source: 1 })).toBeNull();
    expect((await bluez.writes(DEV1)).at(-1)).toBe('command:CEDE01');

    // Notifications arrive as records numbered from 0, each also as bluetooth_data.
    await bluez.notify(DEV1, '4F4B');
    await bluez.notify(DEV1, 'CEDE02');
    const rx = async () => (await named('transport_data')).filter((e) => e.payload.direction === 'rx');
    await waitFor(async () => (await rx()).length === 2, 'two received records');
    expect((await rx()).map((e) => [e.payload.source, e.payload.hex, e.payload.id])).toEqual([
      [1, '4F4B', 0],
      [1, 'CEDE02', 1],
    ]);
    expect((await named('bluetooth_data')).map((e) => e.payload)).toEqual(['4F4B', 'CEDE02']);
    // Nothing is handed out twice: the queue is empty now, and FFE2 notifies, so it is not read.
    expect(await s.invoke('receive_bluetooth_data')).toBeNull();

    // The fixture answers a frame it was sent.
    await bluez.addReply(DEV1, '0102', 'A1A2');
    expect(await s.invoke('send_bluetooth_data', { data: '01 02', sendHex: true })).toBeNull();
    await waitFor(async () => (await rx()).length === 3, 'the answer');
    expect((await rx()).map((e) => [e.payload.hex, e.payload.id]).at(-1)).toEqual(['A1A2', 2]);

    // The device drops the link: one loss report, the Bluetooth event, the link gone.
    await bluez.dropDevice(DEV1);
    await waitFor(async () => (await named('bluetooth_disconnect')).length === 1, 'bluetooth_disconnect');
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === false, 'the link down');
    const statuses = (await named('transport_status')).map((e) => JSON.stringify(e.payload));
    expect(statuses[1]).toBe('{"connected":false,"source":1}');
    await expect(s.invoke('send_bluetooth_data', { data: '00', sendHex: true })).rejects.toThrow('传输层未初始化');
    await expect(s.invoke('receive_bluetooth_data')).rejects.toThrow('No connected device');
  });

  it('disconnects on request and stops a running scan early', async () => {
    await bluez.addLeDevice(DEV3, 'DTU-1', -50, { cached: true });
    const events = await record(s, ['bluetooth_disconnect', 'transport_status']);
    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV3 } })).toBeNull();
    await waitFor(async () => (await s.invoke('transport_status', { source: 1 })) === true, 'the link up');
    expect(await s.invoke('disconnect_bluetooth')).toBeNull();
    expect(await s.invoke('get_bluetooth_status')).toBe(false);
    expect((await events()).map((e) => e.event)).toEqual(['transport_status', 'bluetooth_disconnect']);

    const started = Date.now();
    const scan = s.invoke<null>('scan_bluetooth_stream', { durationSecs: 10 });
    await waitFor(() => bluez.discovering(), 'the scan under way', 5000);
    expect(await s.invoke('stop_bluetooth_scan')).toBeNull();
    expect(await scan).toBeNull();
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it('polls an RX characteristic that cannot notify, and a refused write ends the link', async () => {
    await bluez.addLeDevice(DEV4, 'Polled', -50, { cached: true, rxFlags: ['read'] });
    await bluez.addLeDevice(DEV5, 'Refuses', -50, { cached: true, failWrites: true });
    const events = await record(s, ['transport_data', 'transport_status']);
    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV4 } })).toBeNull();
    await bluez.notify(DEV4, '5A5A'); // sets FFE2's value; the link reads it
    await waitFor(async () => (await events()).some((e) => e.event === 'transport_data' && e.payload.hex === '5A5A'), 'a polled record');

    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV5 } })).toBeNull();
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === true, 'the second link up');
    await expect(s.invoke('send_bluetooth_data', { data: 'AA', sendHex: true })).rejects.toThrow(
      '发送失败: Send data error: write refused',
    );
    const lost = async () =>
      (await events()).filter((e) => e.event === 'transport_status' && e.payload.connected === false && e.payload.source === 1);
    await waitFor(async () => (await lost()).length > 0, 'the link reported lost');
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === false, 'the link gone');
    // The device given up is disconnected too: a device left connected no longer advertises.
    await waitFor(async () => !(await bluez.deviceConnected(DEV5)), 'the device released');
    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV5 } })).toBeNull();
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === true, 'the device linked again');
    expect(await bluez.deviceConnected(DEV5)).toBe(true);
    expect(await s.invoke('disconnect_bluetooth')).toBeNull();
  });

  // The program's 12 s, which the scaled clock makes 3: the text names the program's own limit,
  // and the wait ends between the scaled limit and the unscaled one.
  it('gives up a connect after 12 s and leaves the device disconnected', async () => {
    await bluez.addLeDevice(DEV6, 'Slow', -50, { cached: true, resolve: false });
    const started = Date.now();
    await expect(s.invoke('connect_bluetooth', { config: { device_id: DEV6 } })).rejects.toThrow('连接失败: 蓝牙连接超时(12000ms)');
    const waited = Date.now() - started;
    expect(waited).toBeGreaterThanOrEqual(CONNECT_LIMIT_MS * SCALE);
    expect(waited).toBeLessThan(CONNECT_LIMIT_MS);
    expect(await s.invoke('get_bluetooth_status')).toBe(false);
    await waitFor(async () => (await bluez.deviceConnected(DEV6)) === false, 'the device let go');
  });

  // The last step: the program ends with it.
  it('closing the window ends the program and disconnects the device it held', async () => {
    await bluez.addLeDevice(DEV7, 'Held', -50, { cached: true });
    expect(await s.invoke('connect_bluetooth', { config: { device_id: DEV7 } })).toBeNull();
    await waitFor(async () => (await s.invoke('get_bluetooth_status')) === true, 'the link up');
    expect(await bluez.deviceConnected(DEV7)).toBe(true);
    // As the title bar's close button does it. The window may go before the driver has its answer.
    await s.execute("void window.__OVTOOLS_INTERNALS__.invoke('plugin:window|close', {}); return null;").catch(() => undefined);
    const running = () => groupProcesses(s.driver.proc.pid!).some((p) => p.name === 'ovtools');
    await waitFor(() => !running(), 'the program ended', 20_000);
    expect(await bluez.deviceConnected(DEV7)).toBe(false);
  });
});
