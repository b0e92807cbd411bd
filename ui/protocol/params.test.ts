import { describe, expect, it } from 'vitest';

import {
  CommandData,
  DeviceState,
  DtuRoundConfig,
  DtuRoundStatus,
  DtuRoundTask,
  LinkTest,
  ProtocolParam,
  Rx2,
  ScriptPortMeta,
  UartConfig,
} from './params';
import { live, sensorRecords } from './params';

/** Every leaf of a record with its path. */
function leaves(value: unknown, path = ''): [string, unknown][] {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    return Object.entries(value).flatMap(([k, v]) => leaves(v, path ? `${path}.${k}` : k));
  }
  return [[path, value]];
}

describe('parameter records', () => {
  it('start empty: 0, empty texts and lists, false, transparent forwarding on', () => {
    const own: Record<string, unknown> = {
      'uart.transparent_enable': true,
      'dtu_round.period_s': 60,
      'dtu_round_status.task_index': 255,
    };
    for (const [path, value] of leaves(new ProtocolParam())) {
      const expected = path in own ? own[path] : typeof value === 'string' ? '' : typeof value === 'boolean' ? false : Array.isArray(value) ? [] : 0;
      expect(value, path).toEqual(expected);
    }
  });

  it('gives every instance its own nested records and lists', () => {
    const a = new ProtocolParam();
    const b = new ProtocolParam();
    a.lorawan.rx2.sf = 9;
    a.script.push({} as never);
    expect(b.lorawan.rx2.sf).toBe(0);
    expect(b.script).toEqual([]);
    expect(a.lorawan.multicast.tx_schedule).not.toBe(b.lorawan.multicast.tx_schedule);
  });

  it('takes from a partial what is defined, null included', () => {
    expect(new Rx2({ channel: 3 })).toEqual({ channel: 3, sf: 0 });
    expect(new Rx2({ channel: 3, sf: undefined })).toEqual({ channel: 3, sf: 0 });
    expect(new Rx2({ sf: null as never }).sf).toBeNull();
    expect(new UartConfig({ wait_delay: 5 }).transparent_enable).toBe(true);
  });

  it('drops run-time fields on construction but keeps a named sensor channel', () => {
    const p = new ProtocolParam();
    live(p).device_model = 'K34';
    live(p).heartbeat_ts = 5;
    sensorRecords(p).temp = { value: 21.5 };
    const copy = new ProtocolParam(JSON.parse(JSON.stringify(p)));
    expect(live(copy).device_model).toBeUndefined();
    expect(live(copy).heartbeat_ts).toBeUndefined();
    expect(sensorRecords(copy).temp).toEqual({ value: 21.5 });
  });

  it('has the defaults of the collection, link-test and state records', () => {
    expect(new DtuRoundConfig()).toEqual({ mode: 0, period_s: 60, revision: 0, tasks: [], fields: [] });
    expect(new DtuRoundTask()).toMatchObject({ slave: 1, function: 3, count: 1, timeout_ms: 1000 });
    expect(new DtuRoundStatus().task_index).toBe(255);
    expect(new LinkTest()).toEqual({
      lorawan: { status: '', rssi: 0, snr: 0, sf: 0, updated_at: 0 },
      script: { status: '', items: [], updated_at: 0 },
    });
    expect(new CommandData()).toEqual({ instr: 0, is_set: false, data: [], description: null });
    expect(new DeviceState({})).toEqual({ is_run: false, is_busy: false, progress: 0, error: [] });
    expect(Object.values(ScriptPortMeta).map((r) => [r.label, r.code])).toEqual([
      ['RS485', 0],
      ['RS232', 1],
      ['LORA', 2],
    ]);
  });
});
