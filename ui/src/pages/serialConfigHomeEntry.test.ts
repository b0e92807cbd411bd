import { describe, expect, it, vi } from 'vitest';
import {
  safeBoundEntryOperation,
  startHomeEntry,
  startSafeBoundEntry,
  takeHomeEntryResult,
  takeSafeBoundEntryResult,
  type SafeBoundEntryResult,
} from './serialConfigHomeEntry';

const CANCELED = new Error('task canceled by user');

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), removeItem: (k: string) => void map.delete(k) };
}

type Step = boolean | Error;
const answer = (step: Step) => vi.fn(async () => {
  if (step instanceof Error) throw step;
  return step;
});

describe('safe-bound entry', () => {
  const binding = { port: '/dev/ttyUSB0', baud: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };
  it.each<[string, Step | 'authorize fails', Step, Step, SafeBoundEntryResult]>([
    ['ready', true, true, true, { state: 'ready', errorCode: '' }],
    ['connect refused', true, false, true, { state: 'failed', errorCode: 'safe-serial-connect-failed' }],
    ['initialization refused', true, true, false, { state: 'failed', errorCode: 'safe-serial-initialization-failed' }],
    ['initialization failing', true, true, new Error('wake timeout'), { state: 'failed', errorCode: 'safe-serial-operation-failed' }],
    ['authorization refused', 'authorize fails', true, true, { state: 'failed', errorCode: 'safe-serial-operation-failed' }],
    ['cancelled', true, true, CANCELED, { state: 'cancelled', errorCode: 'safe-serial-operation-cancelled' }],
  ])('%s: stores the result and always navigates', async (_name, auth, connected, initialized, expected) => {
    const storage = memoryStorage();
    const order: string[] = [];
    const ctx = {
      authorize: vi.fn(async () => {
        if (auth === 'authorize fails') throw new Error('Rovaline safe serial binding is unavailable');
        return binding;
      }),
      applyBinding: vi.fn(),
      connect: answer(connected),
      initialize: answer(initialized),
      disconnect: vi.fn(async () => {
        order.push('disconnect');
        throw new Error('not connected'); // ignored
      }),
      revoke: vi.fn(async () => void order.push('revoke')),
      isCancelled: (e: unknown) => e === CANCELED,
      storage,
      navigate: vi.fn(() => void order.push(`navigate ${storage.getItem('rovaline_safe_bound_config_entry')}`)),
    };
    expect(await startSafeBoundEntry(ctx)).toEqual(expected);
    const record = JSON.stringify(expected);
    expect(order).toEqual(expected.state === 'ready' ? [`navigate ${record}`] : ['disconnect', 'revoke', `navigate ${record}`]);
    if (auth !== 'authorize fails') expect(ctx.applyBinding).toHaveBeenCalledWith(binding);
  });
});

describe('home entry', () => {
  it.each<[string, Step, Step, { state: string; errorCode: string }]>([
    ['connected', true, true, { state: 'connected', errorCode: '' }],
    ['connect refused', false, true, { state: 'failed', errorCode: 'SERIAL_CONNECT_FAILED' }],
    ['connect failing', new Error('EBUSY'), true, { state: 'failed', errorCode: 'SERIAL_CONNECT_FAILED' }],
    ['wake refused', true, false, { state: 'failed', errorCode: 'SERIAL_WAKE_FAILED' }],
    ['cancelled', true, CANCELED, { state: 'cancelled', errorCode: 'OPERATION_CANCELLED' }],
  ])('%s', async (_name, connected, woke, expected) => {
    const storage = memoryStorage();
    const ctx = {
      connect: answer(connected),
      wake: answer(woke),
      disconnect: vi.fn(async () => {
        throw new Error('ignored');
      }),
      isCancelled: (e: unknown) => e === CANCELED,
      storage,
      navigate: vi.fn(),
    };
    expect(await startHomeEntry(ctx)).toEqual(expected);
    const ok = expected.state === 'connected';
    // Only success leaves a record and moves on; a failure closes the link and stays.
    expect(storage.getItem('serial_config_home_entry')).toBe(ok ? JSON.stringify(expected) : null);
    expect(ctx.navigate).toHaveBeenCalledTimes(ok ? 1 : 0);
    expect(ctx.disconnect).toHaveBeenCalledTimes(ok ? 0 : 1);
  });
});

describe('taking a hand-over record', () => {
  it.each<[string, string | undefined, unknown]>([
    ['a usable record', '{"state":"failed","errorCode":"x"}', { state: 'failed', errorCode: 'x' }],
    ['extra keys are dropped', '{"state":"cancelled","errorCode":"","more":1}', { state: 'cancelled', errorCode: '' }],
    ['a state outside the three', '{"state":"busy","errorCode":""}', undefined],
    ['an error code that is not a text', '{"state":"failed","errorCode":5}', undefined],
    ['not JSON', '{state', undefined],
    ['JSON that is not an object', '"ready"', undefined],
    ['missing', undefined, undefined],
  ])('%s', (_name, raw, expected) => {
    const safe = memoryStorage(raw === undefined ? {} : { rovaline_safe_bound_config_entry: raw });
    expect(takeSafeBoundEntryResult(safe)).toEqual(expected);
    expect(safe.map.size).toBe(0);
    const home = memoryStorage(raw === undefined ? {} : { serial_config_home_entry: raw });
    expect(takeHomeEntryResult(home)).toEqual(expected);
    expect(home.map.size).toBe(0);
  });

  it('accepts each side only its own states', () => {
    expect(takeSafeBoundEntryResult(memoryStorage({ rovaline_safe_bound_config_entry: '{"state":"ready","errorCode":""}' }))).toEqual({ state: 'ready', errorCode: '' });
    expect(takeSafeBoundEntryResult(memoryStorage({ rovaline_safe_bound_config_entry: '{"state":"connected","errorCode":""}' }))).toBeUndefined();
    expect(takeHomeEntryResult(memoryStorage({ serial_config_home_entry: '{"state":"connected","errorCode":""}' }))).toEqual({ state: 'connected', errorCode: '' });
    expect(takeHomeEntryResult(memoryStorage({ serial_config_home_entry: '{"state":"ready","errorCode":""}' }))).toBeUndefined();
  });
});

describe('page operation of a safe-bound record', () => {
  it.each<[SafeBoundEntryResult, boolean, object]>([
    [{ state: 'ready', errorCode: '' }, true, { state: 'ready', result: 'none', errorCode: '' }],
    [{ state: 'ready', errorCode: '' }, false, { state: 'failed', result: 'failed', errorCode: 'safe-serial-entry-state-invalid' }],
    [{ state: 'failed', errorCode: 'safe-serial-connect-failed' }, true, { state: 'failed', result: 'failed', errorCode: 'safe-serial-connect-failed' }],
    [{ state: 'cancelled', errorCode: 'safe-serial-operation-cancelled' }, false, { state: 'cancelled', result: 'cancelled', errorCode: 'safe-serial-operation-cancelled' }],
  ])('%j, page can operate %s', (record, canOperate, expected) => {
    expect(safeBoundEntryOperation(record, canOperate)).toEqual(expected);
  });
});
