import { describe, expect, it } from 'vitest';
import { DeviceType, RtuNodeType as N } from '../../../protocol';
import { HEAD_NODE_ID, normalizeNodeParams } from '../../../protocol/rtuFlow';
import { flowBuilder } from '../../../protocol/rtuFlow/testing/flowBuilder';
import { payloadSourceOptions, selectorEntries } from './nodeSelection';
import { paramSections } from './paramSections';

const paths = (type: N, stored: unknown) => paramSections(type, normalizeNodeParams(type, stored)).flatMap((s) => s.fields.map((f) => f.path));

describe('parameter dialog fields', () => {
  it.each<[string, N, unknown, string, boolean]>([
    ['threshold2 only for a range', N.src_ai1, { trigger: { compare_op: 1 } }, 'trigger.threshold2', false],
    ['threshold2 for between', N.src_ai1, { trigger: { compare_op: 7 } }, 'trigger.threshold2', true],
    ['no pattern when any data matches', N.src_uart1_rx, {}, 'trigger.pattern', false],
    ['the FPort of a specific port', N.src_lorawan_rx, { trigger: { fport_mode: 2 } }, 'trigger.fport', true],
    ['pulse width only for a pulse', N.act_relay1_ctrl, { action: { action: 1 } }, 'action.pulse_ms', false],
    ['no fixed payload in template mode', N.act_uart1_tx, { action: { payload_mode: 2 } }, 'action.payload', false],
    ['a constant number for a Const value', N.act_set_var, {}, 'action.source.const_number', true],
    ['a variable name for a Var value', N.if_condition, { action: { right: { source: 2 } } }, 'action.right.var_name', true],
    ['no second right value outside a range', N.if_condition, {}, 'action.right2.source', false],
  ])('%s', (_name, type, stored, path, shown) => {
    expect(paths(type, stored).includes(path)).toBe(shown);
  });

  it('offers the compares that suit the left value', () => {
    const sections = paramSections(N.if_condition, normalizeNodeParams(N.if_condition, { action: { left: { source: 2, value_type: 2 } } }));
    expect(sections[0].fields[0].options?.map((o) => o.value)).toEqual([5, 6]);
  });
});

describe('node selector', () => {
  it('leaves out what the small RTU lacks and hidden templates', () => {
    const f = flowBuilder();
    const types = selectorEntries(f.graph, HEAD_NODE_ID, 'trigger', DeviceType.RtuK31).map((e) => e.template.type);
    expect(types).toEqual([N.src_timer, N.src_ai1, N.src_av1, N.src_di1, N.src_di2, N.src_uart1_rx, N.src_uart2_rx, N.src_lorawan_rx, N.src_relay1_state, N.src_relay2_state]);
  });

  it('stops listing script collect once 16 exist', () => {
    const f = flowBuilder();
    for (let i = 0; i < 4; i++) f.chain([N.src_timer], ...Array.from({ length: 4 }, () => [N.act_script_collect] as [N]));
    const [last] = f.chain([N.src_timer]);
    const entries = selectorEntries(f.graph, last, 'action', DeviceType.RtuK32);
    expect(entries.some((e) => e.template.type === N.act_script_collect)).toBe(false);
    expect(entries.every((e) => !e.disabled)).toBe(true);
    expect(payloadSourceOptions(DeviceType.RtuK32, 16).map((o) => o.value)).toEqual([1, 2, 3, 6, 7, 10, ...Array.from({ length: 16 }, (_, i) => 11 + i)]);
  });
});
