import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import type { FakeShell } from '@/test-support/fake-shell';
import { AT_STATUS, FakeAtMaster as Master, installAtShell } from '@/test-support/at-master';
import { useSerialStore } from '@/stores/serialStore';
import { AtProtocolError } from '../../protocol/atLineCodec';
import type { PrivateProtocolEntry } from '../../protocol/privateProtocolEntry';
import {
  normalizePollInterval,
  privateProtocolErrorKey,
  privateProtocolErrorReason,
  PrivateProtocolDisconnectedError,
  PrivateProtocolRestartError,
  usePrivateProtocolStore,
  type PrivateProtocolStore,
} from './privateProtocolStore';

const PORT = '/dev/ttyUSB3';
const ENTRY: PrivateProtocolEntry = {
  kind: 'private-protocol',
  port: PORT,
  baud: 9600,
  dataBits: 7,
  stopBits: 2,
  parityBits: 1,
  devEui: '',
  deviceType: null,
  deviceModel: 'CORVO-DTU',
};
const INIT_LINES = ['AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?', 'AT+GET=FFFF,INFO'];
const REMOTE_MS = 150_000;

let shell: FakeShell;
let master: Master;

function freshStore(): PrivateProtocolStore {
  setActivePinia(createPinia());
  return usePrivateProtocolStore();
}

/** Runs `promise` to its end while time passes; resolves to its error, or null. */
async function settle(promise: Promise<unknown>, ms = 200): Promise<Error | null> {
  let error: Error | null = null;
  const done = promise.then(
    () => undefined,
    (e: Error) => void (error = e),
  );
  await vi.advanceTimersByTimeAsync(ms);
  await done;
  return error;
}

async function readyStore(): Promise<PrivateProtocolStore> {
  const store = freshStore();
  expect(await settle(store.connect(ENTRY))).toBeNull();
  expect(store.connectionPhase).toBe('ready');
  master.sent.length = 0;
  return store;
}

const lines = (store: PrivateProtocolStore, direction: string) => store.logs.filter((e) => e.direction === direction).map((e) => e.line);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5, 6));
  ({ shell, master } = installAtShell(PORT));
});
afterEach(() => {
  vi.useRealTimers();
  shell.uninstall();
});

describe('connecting and initialisation', () => {
  it('takes the port at 115200 8N1, reads the master, scans the nodes and reads what they hold', async () => {
    const store = freshStore();
    expect(await settle(store.connect(ENTRY))).toBeNull();

    expect(shell.calls.find((c) => c.name === 'transport_connect')?.args).toEqual({
      config: { source: 0, serial: { port: PORT, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null },
    });
    expect(master.sent).toEqual([...INIT_LINES, 'AT+GET=0005,UART', 'AT+GET=0005,RSPTO', 'AT+GET=0005,GAP', 'AT+GET=0005,STATUS']);
    expect([store.connectionPhase, store.connected, store.initialized, store.connecting, store.initializing]).toEqual(['ready', true, true, false, false]);
    expect(store.identity).toEqual({ role: 'MASTER', model: 'CORVO-DTU', firmwareVersion: '1.2.0', atVersion: 1 });
    expect(store.localConfig).toMatchObject({ group: 3, range: 2, node: null, status: { config: 'OK', counters: { UART2_ERROR: 1 } } });
    expect(store.selectedNodes).toEqual([1, 3]);
    expect([store.discoveredMask, store.selectedMask]).toEqual(['0005', '0005']);
    expect(store.slaves[2]).toMatchObject({ node: 3, mask: '0004', state: 'online', group: 3, range: 2, uart: { baud: 9600 }, responseTimeoutMs: 1000, gapMs: 0, configErrors: {} });
    expect(store.slaves.filter((n) => n.state === 'missing').map((n) => n.node)).toEqual([2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]);
    expect(lines(store, 'system')).toEqual([`connected ${PORT} 115200 8N1`, 'private protocol initialized']);
    expect(lines(store, 'tx').slice(0, 2)).toEqual(['AT', 'AT+INFO?']);
    expect(store.lastTransaction).toMatchObject({ kind: 'GET', item: 'STATUS', phase: 'complete', targetMask: '0005', respondedMask: '0005', missingMask: '0000' });
    expect(useSerialStore().exclusiveSessionActive).toBe(true);
    expect(shell.calls.some((c) => c.name === 'cancel_serial_auto_detect')).toBe(true);
  });

  it('reads a slave unit without scanning', async () => {
    master.info = '+INFO=SLAVE,CORVO-DTU,1.2.0,1';
    master.override.set('AT+NODE?', ['+NODE=4', 'OK']);
    master.override.set('AT+UART?', ['+UART=19200,8,E,1', 'OK']);
    master.override.set('AT+RSPTO?', ['+RSPTO=800', 'OK']);
    master.override.set('AT+GAP?', ['+GAP=20', 'OK']);
    const store = freshStore();
    expect(await settle(store.connect(ENTRY))).toBeNull();
    expect(master.sent).toEqual(['AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?', 'AT+NODE?', 'AT+UART?', 'AT+RSPTO?', 'AT+GAP?']);
    expect(store.localConfig).toMatchObject({ node: 4, uart: { baud: 19200, parity: 'E' }, responseTimeoutMs: 800, gapMs: 20 });
    await expect(store.scanSlaves()).rejects.toThrow('private protocol master is not ready');
  });

  it.each<[string, (m: Master) => void, string, string]>([
    ['a silent master', (m) => m.override.set('AT', null), 'local response timeout: AT', 'desktop.privateProtocol.errors.timeout'],
    ['another model', (m) => (m.info = '+INFO=MASTER,OTHER,1.0,1'), 'unexpected device model: OTHER', 'desktop.privateProtocol.errors.protocol'],
    ['AT version 2', (m) => (m.info = '+INFO=MASTER,CORVO-DTU,1.0,2'), 'unsupported AT version: 2', 'desktop.privateProtocol.errors.incompatibleAtVersion'],
    ['no +INFO line', (m) => m.override.set('AT+INFO?', ['OK']), 'missing +INFO response', 'desktop.privateProtocol.errors.protocol'],
    ['no +STATUS line', (m) => m.override.set('AT+STATUS?', ['OK']), 'missing +STATUS response', 'desktop.privateProtocol.errors.protocol'],
    ['no local field line', (m) => m.override.set('AT+GROUP?', ['OK']), 'missing +LOCAL response', 'desktop.privateProtocol.errors.protocol'],
    ['a busy master', (m) => m.override.set('AT+RANGE?', ['ERROR:BUSY']), 'ERROR:BUSY', 'desktop.privateProtocol.errors.busy'],
  ])('fails on %s and keeps the link open', async (_name, arrange, message, key) => {
    arrange(master);
    const store = freshStore();
    const error = await settle(store.connect(ENTRY), 1000);
    expect(error?.message).toBe(message);
    expect(privateProtocolErrorKey(error)).toBe(key);
    expect([store.connectionPhase, store.connected, store.initialized, store.lastError]).toEqual(['error', true, false, message]);
    expect(useSerialStore().exclusiveSessionActive).toBe(true);
  });

  // An auto-detect query frame, as the home page's port probes leave it on the unit's line.
  const PROBE = '\xce\xde\xff\x06\x02\x11\x00\x02\x03\x00\xeb\xec\xed';
  it.each<[string, (m: Master) => void, string[], string | null]>([
    ['stray bytes before the first "AT"', (m) => (m.held = PROBE), ['AT', ...INIT_LINES], null],
    ['a unit refusing "AT" twice', (m) => m.override.set('AT', ['ERROR:SYNTAX']), ['AT', 'AT'], 'ERROR:SYNTAX'],
    ['a silent unit', (m) => m.override.set('AT', null), ['AT'], 'local response timeout: AT'],
  ])('sends "AT" once more after an error answer to the first: %s', async (_name, arrange, opening, failure) => {
    arrange(master);
    const store = freshStore();
    const error = await settle(store.connect(ENTRY), 1000);
    expect(error?.message ?? null).toBe(failure);
    expect(failure ? master.sent : master.sent.slice(0, opening.length)).toEqual(opening);
    expect([store.connectionPhase, store.lastError]).toEqual(failure ? ['error', failure] : ['ready', '']);
  });

  it('waits 500 ms for each local answer', async () => {
    master.override.set('AT', null);
    const store = freshStore();
    const run = store.connect(ENTRY).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(499);
    expect(store.connectionPhase).toBe('initializing');
    await vi.advanceTimersByTimeAsync(1);
    expect(((await run) as Error).message).toBe('local response timeout: AT');
  });

  it('accepts the model in lower case', async () => {
    master.info = '+INFO=MASTER,corvo-dtu,1.0,1';
    const store = freshStore();
    expect(await settle(store.connect(ENTRY))).toBeNull();
    expect(store.identity?.model).toBe('corvo-dtu');
  });

  it('releases the port when it cannot be opened', async () => {
    shell.on('transport_connect', () => {
      throw '连接错误: busy';
    });
    const store = freshStore();
    const error = await settle(store.connect(ENTRY));
    expect(error?.message ?? String(error)).toContain('busy');
    expect([store.connectionPhase, store.connected, store.connecting]).toEqual(['disconnected', false, false]);
    expect(useSerialStore().exclusiveSessionActive).toBe(false);
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([0, 0]);
  });

  it('refuses to connect without a candidate, and to reconnect before one was given', async () => {
    const store = freshStore();
    await expect(store.connect(null)).rejects.toThrow('missing private protocol candidate');
    await expect(store.reconnect()).rejects.toThrow('missing private protocol candidate');
  });
});

describe('restarts of the master', () => {
  it('starts initialisation again on +READY during it', async () => {
    let restarts = 1;
    master.override.set('AT+RANGE?', () => (restarts-- > 0 ? ['+READY=MASTER,CORVO-DTU,1.2.0,1'] : ['+RANGE=2', 'OK']));
    const store = freshStore();
    expect(await settle(store.connect(ENTRY))).toBeNull();
    expect(master.sent.slice(0, 9)).toEqual(['AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?']);
    expect(lines(store, 'system')).toContain('READY MASTER CORVO-DTU 1.2.0 AT1');
    expect(store.connectionPhase).toBe('ready');
  });

  it('gives up on the third restart', async () => {
    master.override.set('AT+GROUP?', ['+READY=MASTER,CORVO-DTU,1.2.0,1']);
    const store = freshStore();
    const error = await settle(store.connect(ENTRY), 1000);
    expect(error?.message).toBe('device restarted repeatedly during initialization');
    expect(master.sent.filter((l) => l === 'AT+GROUP?')).toHaveLength(3);
    expect([store.connectionPhase, store.lastError]).toEqual(['error', 'device restarted repeatedly during initialization']);
  });

  it('re-initialises a ready master 50 ms after +READY and stops polling', async () => {
    const store = await readyStore();
    store.startPolling();
    await vi.advanceTimersByTimeAsync(20);
    master.emit('+READY=MASTER,CORVO-DTU,1.2.1,1\r\n');
    expect([store.connectionPhase, store.initialized, store.polling]).toEqual(['initializing', false, false]);
    master.sent.length = 0;
    await vi.advanceTimersByTimeAsync(49);
    expect(master.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(master.sent.slice(0, 2)).toEqual(['AT', 'AT+INFO?']);
    expect([store.connectionPhase, store.identity?.firmwareVersion]).toEqual(['ready', '1.2.0']);
  });
});

describe('remote requests', () => {
  it('fails a request the master does not accept in 500 ms, probes with "AT" and drops what was queued', async () => {
    const store = await readyStore();
    master.override.set('AT+GET=FFFF,INFO', null);
    const scan = store.scanSlaves().catch((e: Error) => e);
    const collect = store.collectOnce().catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(499);
    expect(store.activeTransaction?.phase).toBe('waiting_accept');
    await vi.advanceTimersByTimeAsync(50);
    expect(((await scan) as Error).message).toBe('remote accept timeout: AT+GET=FFFF,INFO');
    expect(await collect).toBeInstanceOf(PrivateProtocolRestartError);
    expect(master.sent).toEqual(['AT+GET=FFFF,INFO', 'AT']);
    expect(store.lastTransaction).toMatchObject({ phase: 'failed', error: 'remote accept timeout: AT+GET=FFFF,INFO' });
    expect([store.scanning, store.lastError]).toEqual([false, 'remote accept timeout: AT+GET=FFFF,INFO']);
  });

  it('ends a scan whose downlink failed with every target node in error', async () => {
    const store = await readyStore();
    master.override.set('AT+GET=FFFF,INFO', (id) => [`+GET=${id}`, `+TX=${id},ERROR,CHANNEL_BUSY`, `+DONE=${id}`]);
    expect(await settle(store.scanSlaves())).toBeNull();
    expect(store.slaves.every((n) => n.state === 'error' && n.configErrors.INFO === 'TX_ERROR:CHANNEL_BUSY')).toBe(true);
    expect(store.lastTransaction).toMatchObject({ phase: 'failed', txStatus: 'ERROR:CHANNEL_BUSY', error: 'ERROR:CHANNEL_BUSY' });
    expect(store.selectedNodes).toEqual([]);
    expect(lines(store, 'system')).toContain('INFO scan downlink failed: ERROR:CHANNEL_BUSY');
    expect(privateProtocolErrorKey(store.lastTransaction?.error)).toBe('desktop.privateProtocol.errors.channelBusy');
  });

  it('marks a node that does not answer an item', async () => {
    master.slaves = [{ node: 1 }, { node: 3, mute: ['UART'] }];
    const store = freshStore();
    expect(await settle(store.connect(ENTRY))).toBeNull();
    expect(master.sent).toContain('AT+GET=0005,UART');
    expect(store.slaves[2]).toMatchObject({ state: 'error', configErrors: { UART: 'NO_RESPONSE' }, responseTimeoutMs: 1000 });
    expect(store.slaves[0]).toMatchObject({ state: 'online', configErrors: {} });
  });

  it('logs out-of-order, duplicate and malformed lines as diagnostics and finishes the transaction', async () => {
    const store = await readyStore();
    master.override.set('AT+SEND=0005,0103000000044409', (id) => [
      `+SEND=${id}`,
      `+DATA=0001,${id},01`,
      `+SEND=${id}`,
      `+TX=${id},OK`,
      `+DATA=0001,${id},0A0B`,
      `+DATA=0001,${id},0C0D`,
      `+DATA=0006,${id},01`,
      `+DONE=${id}`,
    ]);
    const result = store.collectOnce();
    await vi.advanceTimersByTimeAsync(20);
    expect(await result).toMatchObject({ respondedMask: '0001', missingMask: '0004', txStatus: 'OK' });
    expect(lines(store, 'diagnostic')).toEqual([
      `out-of-order payload: +DATA=0001,1F,01`,
      'duplicate accept: +SEND=1F',
      'duplicate source 0001: +DATA=0001,1F,0C0D',
      'INVALID_SOURCE: SOURCE_MASK must contain exactly one bit',
    ]);
    expect(store.slaves[0]).toMatchObject({ lastDataHex: '0A0B', lastDataBytes: 2, lastRequestId: '1F', lastSeenAt: expect.stringMatching(/^03:04:05\.\d{3}$/) });
  });

  it('drops damaged framing and handles the next line after CR LF', async () => {
    const store = await readyStore();
    master.override.set('AT', null);
    const probe = store.initialize();
    await vi.advanceTimersByTimeAsync(5);
    master.emit(`${'A'.repeat(577)}\r\n`);
    master.emit([0x4f, 0x80, 0x0d, 0x0a]);
    master.emit('\nX\r\n');
    master.emit('OK\r\n');
    master.override.delete('AT');
    await vi.advanceTimersByTimeAsync(100);
    await probe;
    expect(lines(store, 'diagnostic')).toEqual(['AT line exceeds 576 characters', 'received non-ASCII byte 0x80', 'received LF without CR']);
    expect(store.connectionPhase).toBe('ready');
  });
});

describe('collecting', () => {
  it.each<[unknown, number]>([
    [100, 500],
    [100000, 60000],
    ['x', 3000],
    [1234.6, 1235],
    ['2000', 2000],
    [Number.NaN, 3000],
  ])('polling interval %s becomes %s', (input, expected) => {
    expect(normalizePollInterval(input)).toBe(expected);
  });

  it('sends the payload to the selected nodes, cleaned and in upper case', async () => {
    const store = await readyStore();
    store.pollPayload = ' 01 03 00 00 00 04 44 0a ';
    store.pollIntervalMs = 100;
    const result = store.collectOnce();
    await vi.advanceTimersByTimeAsync(20);
    expect(await result).toMatchObject({ kind: 'SEND', targetMask: '0005', respondedMask: '0005' });
    expect(master.sent).toEqual(['AT+SEND=0005,010300000004440A']);
    expect([store.pollPayload, store.pollIntervalMs]).toEqual(['010300000004440A', 500]);
    expect(store.slaves[2]).toMatchObject({ lastDataHex: '0103020001', lastDataBytes: 5 });
  });

  it.each<[string, (s: PrivateProtocolStore) => void, string]>([
    ['no node', (s) => (s.selectedNodes = []), 'desktop.privateProtocol.errors.noNodeSelected'],
    ['a bad payload', (s) => (s.pollPayload = '01G'), 'desktop.privateProtocol.errors.invalidHex'],
  ])('refuses to start polling with %s', async (_name, arrange, key) => {
    const store = await readyStore();
    arrange(store);
    let error: unknown = null;
    try {
      store.startPolling();
    } catch (e) {
      error = e;
    }
    expect(privateProtocolErrorKey(error)).toBe(key);
    expect([store.polling, master.sent]).toEqual([false, []]);
  });

  it('polls each interval after the previous collection and stops at the first failure', async () => {
    const store = await readyStore();
    store.pollIntervalMs = 1000;
    store.startPolling();
    await vi.advanceTimersByTimeAsync(999);
    expect(master.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(master.sent).toHaveLength(2);
    master.override.set('AT+SEND=0005,0103000000044409', (id) => [`+SEND=${id}`]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.polling).toBe(true);
    await vi.advanceTimersByTimeAsync(REMOTE_MS);
    expect(store.polling).toBe(false);
    expect(lines(store, 'system').at(-1)).toMatch(/^poll failed: remote request timeout: [0-9A-F]{2}$/);
    const before = master.sent.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(master.sent.slice(before)).toEqual([]);
  });

  it('stopping during a collection prevents the next one', async () => {
    const store = await readyStore();
    store.startPolling();
    store.stopPolling();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(master.sent).toEqual(['AT+SEND=0005,0103000000044409']);
  });

  it.each<[number, number[]]>([
    [2, [1, 2, 3]],
    [1, [3]],
    [17, [1, 3]],
    [0, [1, 3]],
  ])('toggleNode(%s) gives %j', async (node, expected) => {
    const store = await readyStore();
    store.toggleNode(node);
    expect(store.selectedNodes).toEqual(expected);
  });
});


describe('link loss and disconnect', () => {
  it('fails the request in flight when the link drops', async () => {
    const store = await readyStore();
    master.override.set('AT+GET=FFFF,INFO', null);
    const scan = store.scanSlaves().catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(10);
    shell.emit('transport_status', { source: 0, connected: false });
    expect(await scan).toBeInstanceOf(PrivateProtocolDisconnectedError);
    expect([store.connectionPhase, store.connected, store.initialized, store.lastError]).toEqual(['disconnected', false, false, 'serial disconnected']);
    expect(lines(store, 'system').at(-1)).toBe('serial disconnected');
    await expect(store.collectOnce()).rejects.toThrow('private protocol master is not ready');
  });

  it('does not call the master ready when the link drops during its first node scan', async () => {
    const store = freshStore();
    master.override.set('AT+GET=FFFF,INFO', null);
    const connecting = store.connect(ENTRY).catch((e: Error) => e);
    await vi.waitFor(() => expect(master.sent).toContain('AT+GET=FFFF,INFO'));
    shell.emit('transport_status', { source: 0, connected: false });
    expect(await settle(connecting)).toBeNull();
    expect(await connecting).toBeInstanceOf(PrivateProtocolDisconnectedError);
    expect([store.connectionPhase, store.connected, store.initialized, store.lastError]).toEqual(['disconnected', false, false, 'serial disconnected']);
    expect(lines(store, 'system')).not.toContain('private protocol initialized');
  });

  it('closes the port, frees the serial store and drops its listeners', async () => {
    const store = await readyStore();
    store.startPolling();
    await vi.advanceTimersByTimeAsync(20);
    await store.disconnect();
    expect(shell.calls.filter((c) => c.name === 'transport_disconnect').at(-1)?.args).toEqual({ source: 0 });
    expect([store.connectionPhase, store.connected, store.polling]).toEqual(['disconnected', false, false]);
    expect(useSerialStore().exclusiveSessionActive).toBe(false);
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([0, 0]);
    expect(lines(store, 'system').at(-1)).toBe('serial disconnected');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(master.sent).toEqual(['AT+SEND=0005,0103000000044409']);
  });

  it('leaves no listener behind when the page is left while the connect is still under way', async () => {
    const store = freshStore();
    let release = () => {};
    shell.on('cancel_serial_auto_detect', () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const connecting = store.connect(ENTRY).catch((e: Error) => e);
    await vi.waitFor(() => expect(shell.calls.some((c) => c.name === 'cancel_serial_auto_detect')).toBe(true));
    await store.disconnect();
    release();
    expect(await connecting).toBeInstanceOf(PrivateProtocolDisconnectedError);
    expect([shell.listeners('transport_data'), shell.listeners('transport_status')]).toEqual([0, 0]);
    expect(shell.calls.some((c) => c.name === 'transport_connect')).toBe(false);
    expect(useSerialStore().exclusiveSessionActive).toBe(false);
  });

  it('reconnects to the same candidate', async () => {
    const store = await readyStore();
    expect(await settle(store.reconnect())).toBeNull();
    expect(master.sent.slice(0, 2)).toEqual(['AT', 'AT+INFO?']);
    expect([store.connectionPhase, store.candidate?.port]).toEqual(['ready', PORT]);
  });

  it('keeps only the last 600 log lines', async () => {
    const store = await readyStore();
    for (let i = 0; i < 700; i++) master.emit(`+GROUP=${i % 256}\r\n`);
    expect(store.logs).toHaveLength(600);
    expect(store.logs.at(-1)?.id).toBe((store.logs[0]?.id ?? 0) + 599);
    expect(store.logs.at(-1)?.line).toBe('unexpected event without request: +GROUP=187');
  });
});

describe('privateProtocolErrorKey', () => {
  const key = (k: string) => `desktop.privateProtocol.errors.${k}`;
  it.each<[unknown, string]>([
    [new AtProtocolError('x', 'INVALID_MASK'), key('invalidMask')],
    [new AtProtocolError('x', 'INVALID_NODE'), key('invalidNode')],
    [new AtProtocolError('x', 'INVALID_HEX'), key('invalidHex')],
    [new AtProtocolError('serial disconnected', 'MISMATCH'), key('protocol')],
    [new PrivateProtocolDisconnectedError(), key('serialDisconnected')],
    [new Error('missing private protocol candidate'), key('missingCandidate')],
    [new Error('private protocol master is not ready'), key('notMaster')],
    [new Error('no slave node selected'), key('noNodeSelected')],
    [new Error('unsupported AT version: 3'), key('incompatibleAtVersion')],
    ['ERROR:TOO_LONG', key('tooLong')],
    ['ERROR:RADIO_TIMEOUT', key('radioTimeout')],
    ['TX_ERROR:RADIO_ERROR', key('radioError')],
    ['ERROR:BUSY', key('busy')],
    ['ERROR:READONLY', key('readOnly')],
    ['remote request timeout: 1A', key('timeout')],
    [new PrivateProtocolRestartError(), key('unknown')],
    [new Error('device restarted repeatedly during initialization'), key('protocol')],
    ['', key('unknown')],
    [null, key('unknown')],
  ])('%s', (error, expected) => {
    expect(privateProtocolErrorKey(error)).toBe(expected);
    expect(privateProtocolErrorReason(error)).toBeNull();
  });

  it.each<[unknown, string | null]>([
    [new Error('连接失败: 打开串口失败: Device or resource busy'), '连接失败: 打开串口失败: Device or resource busy'],
    ['连接失败: 打开串口失败: Permission denied', '连接失败: 打开串口失败: Permission denied'],
    ['local response timeout: AT', null],
  ])("gives the link's connect failure %s its own text", (error, reason) => {
    expect(privateProtocolErrorReason(error)).toBe(reason);
  });
});
