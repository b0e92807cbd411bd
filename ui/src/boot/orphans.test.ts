import { describe, expect, it } from 'vitest';
import { releaseOrphans, type Invoke } from './orphans';

// A back end where `running` names what an earlier page left on.
function backEnd(running: Set<string>) {
  const calls: string[] = [];
  const invoke = (async (command: string) => {
    calls.push(command);
    switch (command) {
      case 'browser_service_status':
        return { running: running.has('browser'), url: running.has('browser') ? 'http://127.0.0.1:1/#t' : null };
      case 'stop_browser_service':
        running.delete('browser');
        return { running: false, url: null };
      case 'stop_modbus_server':
        if (!running.delete('tcp')) throw 'Server is not running';
        return null;
      case 'stop_modbus_rtu_server':
        if (!running.delete('rtu')) throw 'RTU Server is not running';
        return null;
    }
    throw `Command ${command} not found`;
  }) as Invoke;
  return { invoke, calls };
}

describe('releaseOrphans', () => {
  it.each([
    { left: [], stops: [], warned: 0 },
    { left: ['browser'], stops: ['stop_browser_service'], warned: 1 },
    { left: ['tcp', 'rtu', 'browser'], stops: ['stop_browser_service'], warned: 3 },
  ])('stops what an earlier page left running: $left', async ({ left, stops, warned }) => {
    const running = new Set(left);
    const { invoke, calls } = backEnd(running);
    const warnings: string[] = [];
    await releaseOrphans(invoke, (m) => warnings.push(m));
    expect(running.size).toBe(0);
    expect(calls.filter((c) => c === 'stop_browser_service')).toEqual(stops);
    expect(warnings).toHaveLength(warned);
  });

  it('names a stop that failed for another reason and still checks the rest', async () => {
    const warnings: string[] = [];
    const invoke = (async (command: string) => {
      if (command === 'browser_service_status') throw 'bridge gone';
      throw 'Port busy';
    }) as Invoke;
    await releaseOrphans(invoke, (m) => warnings.push(m));
    expect(warnings.sort()).toEqual(['browser service check failed: bridge gone', 'stop_modbus_rtu_server failed: Port busy', 'stop_modbus_server failed: Port busy']);
  });
});
