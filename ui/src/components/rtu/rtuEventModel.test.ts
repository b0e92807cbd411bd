import { describe, expect, it } from 'vitest';
import { getRtuProfile, RTU_FULL_PROFILE, RTU_K31_PROFILE } from '../../../protocol';
import { boardLayout } from './rtuBoard';
import {
  eventModelFromConfig,
  eventRecordFromModel,
  isChannelChanged,
  relayControlDecision,
  reportBits,
  scriptRecordFromRows,
  scriptRowsFromConfig,
  uartSettingsOf,
  validateEventModel,
  withLowerLimit,
  withReportBits,
  withUpperLimit,
} from './rtuEventModel';

const name = (slot: number) => `Relay ${slot + 1}`;

describe('RTU event model', () => {
  it('opens an old record with one timer_ms as both timer period and pulse, and missing rules with action On', () => {
    const m = eventModelFromConfig({ relays: [{ timer_ms: 5000, allow_remote: false }] });
    expect([m.relays[0].timer_period_ms, m.relays[0].pulse_ms, m.relays[0].allow_remote_ctrl]).toEqual([5000, 5000, false]);
    expect(m.relays[0].rules).toHaveLength(4);
    expect(m.relays[0].rules[0]).toEqual({ enable: false, source_index: 0, action: 1, change_flags: 1 });
    expect([m.relays.length, m.analogs.length, m.inputs.length, m.heartbeat_interval]).toEqual([4, 4, 4, 60]);
  });

  it.each([
    ['a read flag value of 0 means both edges', { inputs: [{ enabled: true, monitor_mode: 1, change_flags: 0 }] }, (r: ReturnType<typeof eventRecordFromModel>) => r.inputs[0], { enabled: true, monitor_mode: 1, change_flags: 3 }],
    ['rule flags follow the source: discrete DI2 gets both edges', { relays: [{ rules: [{ enable: true, source_index: 5, action: 0, change_flags: 0 }] }] }, (r: ReturnType<typeof eventRecordFromModel>) => r.relays[0].rules[0].change_flags, 3],
    ['analog monitor mode keeps the high, low and delta bits', { analogs: [{ monitor_mode: 15 }] }, (r: ReturnType<typeof eventRecordFromModel>) => r.analogs[0].monitor_mode, 7],
    ['an upload cycle of 0 becomes 60 s', { heartbeat_interval: 0 }, (r: ReturnType<typeof eventRecordFromModel>) => r.heartbeat_interval, 60],
    ['an upload cycle of 5 s is raised to 10 s', { heartbeat_interval: 5 }, (r: ReturnType<typeof eventRecordFromModel>) => r.heartbeat_interval, 10],
  ])('%s', (_name, config, read, expected) => {
    expect(read(eventRecordFromModel(eventModelFromConfig(config)))).toEqual(expected);
  });

  it.each([
    ['valid defaults', () => {}, null],
    [
      'a pulse timer whose pulse is as long as the period',
      (m: ReturnType<typeof eventModelFromConfig>) => Object.assign(m.relays[1], { timer_enabled: true, timer_action: 3, timer_period_ms: 1000, pulse_ms: 1000 }),
      { key: 'rtu_config.relay.timer_pulse_conflict_error', params: { channel: 'Relay 2' } },
    ],
    ['a toggle timer is not a pulse', (m: ReturnType<typeof eventModelFromConfig>) => Object.assign(m.relays[1], { timer_enabled: true, timer_action: 2, timer_period_ms: 1000, pulse_ms: 5000 }), null],
    ['a pulse timer that is off', (m: ReturnType<typeof eventModelFromConfig>) => Object.assign(m.relays[0], { timer_enabled: false, timer_action: 5, timer_period_ms: 1000, pulse_ms: 5000 }), null],
    ['analog limits out of order', (m: ReturnType<typeof eventModelFromConfig>) => Object.assign(m.analogs[2], { upper_limit: 100, lower_limit: 100 }), { key: 'rtu_config.analog.limit_order_error', params: { id: 3 } }],
    ['a limit that is no number', (m: ReturnType<typeof eventModelFromConfig>) => Object.assign(m.analogs[0], { upper_limit: Number.NaN }), { key: 'rtu_config.analog.limit_order_error', params: { id: 1 } }],
  ])('validates %s', (_name, edit, expected) => {
    const m = eventModelFromConfig({});
    edit(m);
    expect(validateEventModel(m, RTU_FULL_PROFILE, name)).toEqual(expected);
  });

  it('checks only the channels of the profile', () => {
    const m = eventModelFromConfig({});
    Object.assign(m.analogs[1], { upper_limit: 5, lower_limit: 9 });
    Object.assign(m.relays[3], { timer_enabled: true, timer_action: 4, timer_period_ms: 1000, pulse_ms: 2000 });
    expect(validateEventModel(m, RTU_K31_PROFILE, name)).toBeNull();
  });

  it.each([
    ['an AI upper limit of 3000 above a lower one of 4000', 'upper', 0, { upper_limit: 20000, lower_limit: 4000 }, 3000, [4001, 4000]],
    ['an upper limit at the lower one pushes the lower one down', 'upper', 2, { upper_limit: 9000, lower_limit: 5000 }, 5000, [5001, 5000]],
    ['a lower limit at the upper one stays below it', 'lower', 0, { upper_limit: 10000, lower_limit: 4000 }, 10000, [10000, 9999]],
    ['a lower limit above the range', 'lower', 3, { upper_limit: 10000, lower_limit: 0 }, 12000, [10000, 9999]],
    ['an upper limit below the range', 'upper', 2, { upper_limit: 800, lower_limit: 0 }, -5, [1, 0]],
  ])('%s', (_name, which, slot, limits, value, expected) => {
    const a = { enabled: true, delta_threshold: 0, hysteresis: 50, monitor_mode: 0, ...limits };
    const out = which === 'upper' ? withUpperLimit(a, slot, value) : withLowerLimit(a, slot, value);
    expect([out.upper_limit, out.lower_limit]).toEqual(expected);
  });

  it.each([
    ['both boxes cleared', 0, { monitor_mode: 0, change_flags: 0 }],
    ['one box left', 2, { monitor_mode: 1, change_flags: 2 }],
  ])('report check boxes: %s', (_name, bits, expected) => {
    expect(withReportBits({ monitor_mode: 1, change_flags: 3 }, bits)).toEqual(expected);
  });

  it('clearing both boxes of an input emits Off with both edges', () => {
    const m = eventModelFromConfig({ inputs: [{ enabled: true, monitor_mode: 1, change_flags: 1 }] });
    Object.assign(m.inputs[0], withReportBits(m.inputs[0], 0));
    expect(eventRecordFromModel(m).inputs[0]).toEqual({ enabled: true, monitor_mode: 0, change_flags: 3 });
    expect(reportBits(m.inputs[0])).toBe(0);
  });

  it.each([
    [undefined, 1, 'send'],
    [undefined, 0, 'send'],
    [1, 1, 'already_on'],
    [0, 0, 'already_off'],
    [0, 1, 'send'],
    [0, 2, 'send'],
    [1, 3, 'send'],
  ])('live state %j and action %i: %s', (live, action, expected) => {
    expect(relayControlDecision(live, action)).toBe(expected);
  });

  it.each([
    ['a relay timer changed', 'relay', 0, { relays: [{ timer_period_ms: 2000 }] }, true],
    ['a relay timer written as the old field name', 'relay', 0, { relays: [{ timer_ms: 1000 }] }, false],
    ['analog limits that normalise alike', 'analog', 0, { analogs: [{ upper_limit: 30000, lower_limit: 1000 }] }, false],
    ['an input switched off', 'input', 1, { inputs: [{ enabled: true }, { enabled: false }] }, true],
  ] as const)('change mark: %s', (_name, kind, slot, edited, expected) => {
    const old = { relays: [{ timer_period_ms: 1000, pulse_ms: 1000 }], analogs: [{ upper_limit: 20000, lower_limit: 4000 }], inputs: [{ enabled: true }, { enabled: true }] };
    expect(isChannelChanged(kind, slot, { ...old, ...edited }, old)).toBe(expected);
  });
});

describe('RTU script model', () => {
  const config = {
    script: [
      { script: '', hex: '', is_open: true, period: 300, port: 2 },
      { script: 'AT', hex: '4154', is_open: true, period: 30, port: 1 },
      { script: '', hex: '', is_open: false, period: 0, port: 0 },
    ],
    script_events: [{ enable: true, source_index: 2, change_flags: 1 }, {}, { enable: true, source_index: 5, change_flags: 0 }],
    uart: { transparent_enable: true, cfg: [{ baud: 4, data: 1, stop: 0, parity: 0 }] },
  };

  it('shows slots 1 to the profile count and takes each trigger from its record', () => {
    const rows = scriptRowsFromConfig(config, getRtuProfile(19));
    expect(rows.map((r) => r.index)).toEqual([1, 2, 3, 4]);
    expect(rows[0]).toMatchObject({ hex: '4154', period_enable: true, period: 30, port: 1, event_enable: false });
    expect(rows[1]).toMatchObject({ period_enable: false, period: 60, event_enable: true, event_source: 5, event_change_flags: 3 });
  });

  it('starts every row empty with a periodic trigger before a record arrives', () => {
    expect(scriptRowsFromConfig({}, RTU_FULL_PROFILE)[0]).toEqual({
      index: 1, script: '', hex: '', is_open: false, period_enable: true, period: 60, port: 0, event_enable: false, event_source: 0, event_change_flags: 1,
    });
  });

  it('writes a slot without periodic trigger with period 0, keeps slot 0 and never triggers it', () => {
    const rows = scriptRowsFromConfig(config, RTU_FULL_PROFILE);
    rows[0].period_enable = false;
    const out = scriptRecordFromRows(rows, config, uartSettingsOf(config));
    expect(out.script[1].period).toBe(0);
    expect(out.script[0]).toEqual(config.script[0]);
    expect(out.script_events[0]).toEqual({ enable: false, source_index: 0, change_flags: 1 });
    expect(out.script_events[2]).toEqual({ enable: true, source_index: 5, change_flags: 3 });
    expect(out.uart.cfg).toEqual([{ baud: 4, data: 1, stop: 0, parity: 0 }, { baud: 11, data: 1, stop: 0, parity: 0 }]);
  });
});

describe('RTU board', () => {
  const labels = (type: number) => boardLayout(getRtuProfile(type)).pins.map((p) => p.label);

  it('draws the 12 V model with one AV and one AI, two outputs and two inputs', () => {
    expect(labels(19)).toEqual(['AV1', 'GND', 'AI1', 'GND', 'DO2', 'DO1', 'GND', 'DI2', 'DI1', 'COM', 'A', 'B', '-', '+']);
    const av = boardLayout(getRtuProfile(19)).groups.find((g) => g.key === 'analog-v')!;
    expect(av.pins[0].role).toEqual({ kind: 'analog', slot: 2 });
  });

  it('draws a four-relay model with the contacts on top', () => {
    const layout = boardLayout(getRtuProfile(22));
    expect(layout.groups.map((g) => g.key)).toEqual(['output-0', 'output-1', 'output-2', 'output-3', 'power', 'serial', 'analog-v', 'analog-i', 'input']);
    expect(labels(22).slice(12)).toEqual(['-', '+', 'GND', 'RX', 'TX', 'GND', 'B-', 'A+', 'AV1', 'AV2', 'GND', 'AI1', 'AI2', 'D1', 'D2', 'COM1', 'COM2', 'D3', 'D4']);
    // Pins step by 52, with 16 more between groups.
    const [nc, com, no, nc2] = layout.pins;
    expect([com.x - nc.x, no.x - com.x, nc2.x - no.x]).toEqual([52, 52, 68]);
  });
});
