import { describe, expect, it } from 'vitest';
import { RtuNodeType as N } from '../generated/recordTypes';
import { compileFlow } from './compile';
import { addNode, canAddNode, removeNodeTree, type RtuFlowGraph } from './graph';
import { normalizeNodeParams } from './normalize';
import { semanticView } from './semantic';
import { HEAD_NODE_ID, getNodeTemplate } from './templates';
import { flowBuilder, type FlowBuilder } from './testing/flowBuilder';

const tpl = (type: N) => getNodeTemplate(type)!;
const compile = (g: RtuFlowGraph) => compileFlow(g.nodes, g.edges);
const view = (f: FlowBuilder) => JSON.parse(semanticView(compile(f.graph).program));

describe('editing rules', () => {
  it('refuses a second trigger of a single-use type but allows any number of timers', () => {
    const f = flowBuilder();
    f.chain([N.src_di1]);
    f.chain([N.src_timer]);
    expect(canAddNode(f.graph, HEAD_NODE_ID, tpl(N.src_di1))).toBe(false);
    expect(canAddNode(f.graph, HEAD_NODE_ID, tpl(N.src_timer))).toBe(true);
    expect(canAddNode(f.graph, HEAD_NODE_ID, tpl(N.delay))).toBe(false);
  });

  it('stops at 32 chains, 8 actions per chain and 16 script collect nodes', () => {
    const f = flowBuilder();
    for (let i = 0; i < 32; i++) f.chain([N.src_timer]);
    expect(canAddNode(f.graph, HEAD_NODE_ID)).toBe(false);
    expect(canAddNode(f.graph, HEAD_NODE_ID, tpl(N.src_timer))).toBe(false);

    const g = flowBuilder();
    const ids = g.chain([N.src_timer], ...Array.from({ length: 8 }, () => [N.delay] as [N]));
    expect(canAddNode(g.graph, ids[8])).toBe(false);
    expect(canAddNode(g.graph, ids[8], tpl(N.delay))).toBe(false);
    expect(canAddNode(g.graph, ids[7])).toBe(false); // already has a child

    const s = flowBuilder();
    for (let i = 0; i < 4; i++) s.chain([N.src_timer], [N.act_script_collect], [N.act_script_collect], [N.act_script_collect], [N.act_script_collect]);
    const last = s.chain([N.src_timer]);
    expect(canAddNode(s.graph, last[0], tpl(N.act_script_collect))).toBe(false);
    expect(canAddNode(s.graph, last[0], tpl(N.delay))).toBe(true);
  });

  it('lays chains out in rows around the head and deletes a trigger with its chain', () => {
    const f = flowBuilder();
    const [a, a1] = f.chain([N.src_timer], [N.delay]);
    const [b] = f.chain([N.src_di1]);
    const pos = (id: string) => f.graph.nodes.find((n) => n.id === id)!.position;
    expect([pos(a), pos(a1), pos(b)]).toEqual([{ x: 320, y: -45 }, { x: 560, y: -45 }, { x: 320, y: 45 }]);
    removeNodeTree(f.graph, a);
    expect(f.graph.nodes.map((n) => n.id)).toEqual([HEAD_NODE_ID, b]);
    expect(f.graph.edges).toHaveLength(1);
    expect(pos(b)).toEqual({ x: 320, y: 0 });
    removeNodeTree(f.graph, HEAD_NODE_ID);
    expect(f.graph.nodes).toHaveLength(2);
  });

  it('does nothing for a refused or unknown source', () => {
    const f = flowBuilder();
    expect(addNode(f.graph, 'nope', tpl(N.src_timer), {}, 'x')).toBe(false);
    expect(addNode(f.graph, HEAD_NODE_ID, tpl(N.delay), {}, 'x')).toBe(false);
    expect(f.graph.nodes).toHaveLength(1);
  });
});

describe('parameter normalisation', () => {
  it.each<[string, N, unknown, Record<string, unknown>]>([
    ['keeps only known keys and ignores nulls', N.src_timer, { trigger: { period_ms: 10, bogus: 1, jitter_ms: null } }, { period_ms: 10, jitter_ms: 0 }],
    ['clamps hysteresis and resets a foreign compare', N.src_ai1, { trigger: { compare_op: 10, hysteresis: 900 } }, { compare_op: 1, hysteresis: 500 }],
    ['takes a non-finite hysteresis as 0', N.src_av1, { trigger: { hysteresis: 'x' } }, { hysteresis: 0 }],
    ['forces Sync unless pulsing', N.act_relay1_ctrl, { action: { action: 3, exec_mode: 2 } }, { action: 3, exec_mode: 1 }],
    ['keeps Async for a pulse', N.act_relay1_ctrl, { action: { action: 4, exec_mode: 2 } }, { action: 4, exec_mode: 2 }],
    ['resets a foreign action', N.act_relay1_ctrl, { action: { action: 9 } }, { action: 1 }],
    ['reads max receive bytes 0 as 230 and clamps', N.act_script_collect, { action: { max_recv_bytes: 0, result_mode: 5 } }, { max_recv_bytes: 230, result_mode: 1 }],
    ['picks a compare that suits a text left value', N.if_condition, { action: { op: 1, left: { source: 2, value_type: 3 } } }, { op: 5 }],
    ['keeps a range compare for a number left value', N.if_condition, { action: { op: 8 } }, { op: 8 }],
  ])('%s', (_name, type, stored, expected) => {
    const params = normalizeNodeParams(type, stored);
    expect(params.trigger ?? params.action).toMatchObject(expected);
  });

  it('keeps the first six template fields that are records and fixes their sources', () => {
    const slots = [1, 'x', ...Array.from({ length: 7 }, (_, i) => ({ source: i === 0 ? 4 : 2 + i }))];
    const action = normalizeNodeParams(N.act_uart1_tx, { action: { payload_mode: 2, template_slots: slots } }).action as { template_slots: unknown[] };
    expect(action.template_slots).toEqual([
      { source: 1, custom_hex: '' },
      { source: 3, custom_hex: '' },
      { source: 1, custom_hex: '' },
      { source: 1, custom_hex: '' },
      { source: 6, custom_hex: '' },
      { source: 7, custom_hex: '' },
    ]);
  });
});

describe('compilation', () => {
  it('numbers chains in vertical order and script slots in chain order', () => {
    const f = flowBuilder();
    f.chain([N.src_timer, { trigger: { period_ms: 1 } }], [N.act_script_collect]);
    f.chain([N.src_timer, { trigger: { period_ms: 2 } }], [N.act_script_collect]);
    // The first chain moves below the second on the canvas.
    const first = f.graph.nodes.find((n) => n.id === 'n1')!;
    first.position = { x: first.position.x, y: 500 };
    const program = compile(f.graph).program!;
    expect(program.chains.map((c) => [c.id, c.trigger.period_ms])).toEqual([[1, 2], [2, 1]]);
    expect(program.chains.map((c) => c.ops[0].script_slot)).toEqual([1, 2]);
    expect(program.chains.map((c) => c.ops[0].script_result_slot)).toEqual([1, 2]);
  });

  it('shares a blob between equal texts, keeps ascii and hex apart and never stores an empty text', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.act_uart1_tx, { action: { payload: 'AB' } }], [N.act_uart2_tx, { action: { payload: 'AB' } }], [N.act_lorawan_tx, { action: { data_format: 2, payload: 'AB' } }], [N.printf]);
    const program = compile(f.graph).program!;
    expect(program.blobs).toEqual([{ id: 1, data_format: 1, data: 'AB' }, { id: 2, data_format: 2, data: 'AB' }]);
    expect(program.chains[0].ops.map((o) => o.payload_blob_id || o.message_blob_id)).toEqual([1, 1, 2, 0]);
  });

  it('registers the source variable of a set before its target', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.act_set_var, { action: { var_name: 'target', source: { source: 2, var_name: ' src ', value_type: 1 } } }]);
    expect(compile(f.graph).program!.vars).toEqual([{ id: 1, name: 'src', value_type: 1 }, { id: 2, name: 'target', value_type: 1 }]);
  });

  it('gives the semantic view of each kind with only the fields it uses', () => {
    const f = flowBuilder();
    f.chain(
      [N.src_ai2, { chain: { max_runs: 2 }, trigger: { compare_op: 1, threshold2: 9 } }],
      [N.act_relay3_ctrl, { action: { action: 1, pulse_ms: 10 } }],
      [N.act_set_var, { action: { var_name: 'v', op: 3, source: { source: 1, const_number: 2 } } }],
      [N.if_condition, { action: { left: { source: 3 }, op: 7, right: { source: 1, const_number: 1 }, right2: { source: 1, const_number: 5 } } }],
    );
    f.chain([N.src_uart2_rx, { trigger: { pattern: 'OK', match_mode: 2 } }], [N.act_lorawan_tx, { action: { payload_mode: 2, template_slots: [{ source: 10 }] } }]);
    f.chain([N.src_lorawan_rx, { trigger: { fport_mode: 2, fport: 8 } }], [N.act_script_collect, { action: { result_mode: 2, extract_segments: [{ offset: 1, length: 2 }] } }], [N.printf, { action: { message: 'm', level: 2 } }]);
    const v = view(f);
    expect(v.chains[0]).toEqual({
      id: 1,
      enabled: true,
      max_runs: 2,
      trigger: { kind: 'analog', source_kind: 'ai', source_index: 2, compare: 'gt', threshold1: 0, hysteresis: 0, debounce_ms: 100 },
      ops: [
        { kind: 'relay_ctrl', relay_index: 3, relay_action: 'on' },
        { kind: 'set_var', var_id: 1, set_var_op: 'sub', source: { kind: 'const_number', value: 2 } },
        {
          kind: 'if_condition',
          compare: 'between',
          left: { kind: 'trigger_value', value_type: 'number' },
          right: { kind: 'const_number', value: 1 },
          right2: { kind: 'const_number', value: 5 },
        },
      ],
    });
    expect(v.chains[1].trigger).toEqual({ kind: 'uart_rx', port: 2, match_mode: 'exact', data_format: 'ascii', pattern_blob_id: 1, frame_gap_ms: 30, min_bytes: 1, clear_buffer_after_match: false });
    expect(v.chains[1].ops[0]).toEqual({ kind: 'lorawan_tx', fport: 1, confirmed: false, payload_mode: 'template', template_blob_id: 2 });
    expect(v.blobs[1].data).toBe('[{"source":10,"custom_hex":""}]');
    expect(v.chains[2].trigger).toEqual({ kind: 'lorawan_rx', fport_filter: 8, match_mode: 'any', data_format: 'hex' });
    expect(v.chains[2].ops).toEqual([
      { kind: 'script_collect', script_slot: 1, script_result_mode: 'segments', script_max_recv_bytes: 230, script_extract_blob_id: 3, timeout_ms: 10000 },
      { kind: 'log', payload_mode: 'fixed', log_level: 'warn', message_blob_id: 4, newline: true },
    ]);
    expect(v.blobs[2].data).toBe('[{"offset":1,"length":2}]');
  });

  it.each<[string, (f: FlowBuilder) => void, Record<string, unknown>]>([
    ['a boolean add', (f) => f.chain([N.src_timer], [N.act_set_var, { action: { var_name: 'x', op: 2, source: { source: 1, value_type: 2 } } }]), { message: '变量累加/累减只能作用于数字类型。' }],
    [
      'a variable of two types',
      (f) => f.chain([N.src_timer], [N.act_set_var, { action: { var_name: 'x', source: { source: 1 } } }], [N.act_set_var, { action: { var_name: 'x', source: { source: 1, value_type: 2 } } }]),
      { message: '变量 x 的类型不一致，已有类型 1，当前又声明为 2。', path: 'action.var_name' },
    ],
    ['the trigger value of a timer', (f) => f.chain([N.src_timer], [N.if_condition]), { message: '当前触发源没有可供引用的 trigger_value。', chain_index: 1, path: 'action.left' }],
    ['an empty variable name', (f) => f.chain([N.src_timer], [N.act_set_var, { action: { var_name: '  ' } }]), { message: '变量名不能为空。', path: 'action.var_name' }],
    ['an unknown value source', (f) => f.chain([N.src_timer], [N.act_set_var, { action: { var_name: 'x', source: { source: 7 } } }]), { message: '不支持的值来源 7。', path: 'action.source' }],
  ])('reports %s', (_name, fill, issue) => {
    const f = flowBuilder();
    fill(f);
    const result = compile(f.graph);
    expect(result.program).toBeNull();
    expect(result.issues).toContainEqual(expect.objectContaining({ level: 'error', ...issue }));
  });

  it.each<[string, (g: RtuFlowGraph) => void, string]>([
    ['no head', (g) => (g.nodes = g.nodes.filter((n) => n.id !== HEAD_NODE_ID)), '缺少 head_node，无法编译 RTU IR。'],
    ['a loop', (g) => g.edges.push({ id: 'e-back', source: 'n2', target: 'n1' }), '检测到链路存在循环，无法编译为线性 IR。'],
    ['a missing node', (g) => g.edges.push({ id: 'e-x', source: 'n2', target: 'gone' }), '节点 gone 不存在。'],
    [
      'a fork',
      (g) => {
        g.nodes.push({ ...g.nodes[2], id: 'n9', position: { x: 0, y: 99 } });
        g.edges.push({ id: 'e-fork', source: 'n1', target: 'n9' });
      },
      '单条链路中的节点最多只能有一个后继节点。',
    ],
    ['an action first', (g) => (g.edges.find((e) => e.target === 'n1')!.target = 'n2'), '每条链路的第一个节点必须是触发源节点。'],
    ['a trigger after a trigger', (g) => (g.nodes.find((n) => n.id === 'n2')!.data.nodeRole = 'trigger'), '触发源后的节点必须都是动作或逻辑节点，不能再出现新的触发源。'],
    ['an unknown trigger type', (g) => (g.nodes.find((n) => n.id === 'n1')!.data.nodeType = 99 as N), '暂不支持的触发源节点类型 99。'],
    ['an unknown action type', (g) => (g.nodes.find((n) => n.id === 'n2')!.data.nodeType = 99 as N), '暂不支持的动作节点类型 99。'],
  ])('reports %s', (_name, damage, message) => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.delay]);
    const before = JSON.stringify(f.graph);
    damage(f.graph);
    const damaged = JSON.stringify(f.graph);
    const result = compile(f.graph);
    expect(result.issues.map((i) => i.message)).toContain(message);
    expect(result.program).toBeNull();
    expect(JSON.stringify(f.graph)).toBe(damaged);
    expect(damaged).not.toBe(before);
  });
});
