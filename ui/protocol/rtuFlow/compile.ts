// The task-flow compiler: the editor's node graph into an `RtuIrProgram`, with the issues found on
// the way. It never throws and never changes the graph; any error withholds the program.
import type { RtuIrBlob, RtuIrChain, RtuIrOp, RtuIrProgram, RtuIrTrigger, RtuIrValueRef, RtuIrVarDef } from '../generated/recordTypes';
import { RtuNodeType } from '../generated/recordTypes';
import { isRecord, normalizeNodeParams } from './normalize';
import {
  HEAD_NODE_ID,
  MAX_SCRIPT_RECV_BYTES,
  RtuFportMode,
  RtuValueSource,
  isAiNode,
  isAvNode,
  isDiNode,
  isKeyNode,
  isRelayCtrlNode,
  isRelayStateNode,
  isUartRxNode,
  isUartTxNode,
  nodeChannel,
  type RtuNodeRole,
} from './templates';

export interface RtuFlowNodeData {
  titleKey?: string;
  subTextKey?: string;
  titleParams?: Record<string, string>;
  subTextParams?: Record<string, string>;
  icon?: string;
  iconColor?: string;
  isHead?: boolean;
  nodeType?: RtuNodeType;
  nodeRole?: RtuNodeRole | 'head';
  params?: Record<string, unknown>;
}

export interface RtuFlowNode {
  id: string;
  position: { x: number; y: number };
  type: 'flowNode';
  deletable?: boolean;
  data: RtuFlowNodeData;
}

export interface RtuFlowEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string;
  targetHandle?: string;
  type?: string;
}

export interface RtuIssue {
  level: 'error' | 'warn';
  message: string;
  chain_index?: number;
  node_id?: string;
  path?: string;
}

export interface RtuCompileResult {
  program: RtuIrProgram | null;
  issues: RtuIssue[];
}

// IR codes the compiler writes; the generated enums name them.
const VT = { number: 1, boolean: 2, text: 3 } as const;
const REF = { trigger_value: 1, variable: 2, const_number: 3, const_boolean: 4, const_text: 5 } as const;
const FORMAT_ASCII = 1;
const PAYLOAD_TEMPLATE = 2;
const RESULT_SEGMENTS = 2;

const num = (v: unknown): number => {
  if (v === '' || v === null || v === undefined) return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const bool = (v: unknown): boolean => v === true;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export const emptyValueRef = (): RtuIrValueRef => ({
  kind: REF.const_number,
  value_type: VT.number,
  number_value: 0,
  bool_value: false,
  blob_id: 0,
  var_id: 0,
});

export function emptyTrigger(kind: number): RtuIrTrigger {
  return {
    kind,
    source_kind: 0, source_index: 0, key_kind: 0, compare: 0, edge: 0,
    threshold1: 0, threshold2: 0, hysteresis: 0, debounce_ms: 0, hold_ms: 0,
    period_ms: 0, start_delay_ms: 0, run_on_boot: false, jitter_ms: 0,
    match_mode: 0, data_format: 0, pattern_blob_id: 0, frame_gap_ms: 0, min_bytes: 0,
    clear_buffer_after_match: false, fport_filter: 0,
  };
}

export function emptyOp(kind: number): RtuIrOp {
  return {
    kind, compare: 0, left: emptyValueRef(), right: emptyValueRef(), right2: emptyValueRef(),
    relay_index: 0, relay_action: 0, pulse_ms: 0, exec_mode: 0, payload_mode: 0, port: 0, data_format: 0,
    payload_blob_id: 0, template_blob_id: 0, fport: 0, confirmed: false, script_slot: 0, script_result_slot: 0,
    script_result_mode: 0, script_extract_blob_id: 0, script_failure_blob_id: 0, script_max_recv_bytes: 0,
    timeout_ms: 0, delay_ms: 0, delay_mode: 0, log_level: 0, message_blob_id: 0, newline: false, var_id: 0,
    set_var_op: 0, source: emptyValueRef(),
  };
}

/** Value type of a trigger kind's trigger_value, or 0 when it has none (timer). */
export function triggerValueType(kind: number): number {
  if (kind === 2) return VT.number;
  if (kind === 3 || kind === 4) return VT.boolean;
  if (kind === 5 || kind === 6) return VT.text;
  return 0;
}

// One compilation's numbering of variables and blobs: ids from 1 in order of first use.
class Registry {
  readonly vars: RtuIrVarDef[] = [];
  readonly blobs: RtuIrBlob[] = [];

  blob(format: number, data: string): number {
    if (data === '') return 0;
    const found = this.blobs.find((b) => b.data_format === format && b.data === data);
    if (found) return found.id;
    const id = this.blobs.length + 1;
    this.blobs.push({ id, data_format: format, data });
    return id;
  }

  variable(name: string): RtuIrVarDef | undefined {
    return this.vars.find((v) => v.name === name);
  }

  addVariable(name: string, valueType: number): RtuIrVarDef {
    const def = { id: this.vars.length + 1, name, value_type: valueType };
    this.vars.push(def);
    return def;
  }
}

interface Where {
  chain_index: number;
  node_id: string;
}

class Compilation {
  readonly issues: RtuIssue[] = [];
  readonly reg = new Registry();

  error(message: string, where?: Partial<Where>, path?: string): void {
    const issue: RtuIssue = { level: 'error', message };
    if (where?.chain_index !== undefined) issue.chain_index = where.chain_index;
    if (where?.node_id !== undefined) issue.node_id = where.node_id;
    if (path !== undefined) issue.path = path;
    this.issues.push(issue);
  }

  // A variable by its trimmed name, with one value type for the whole program.
  variableRef(name: unknown, valueType: number, where: Where, path: string): RtuIrVarDef | undefined {
    const trimmed = text(name).trim();
    if (!trimmed) {
      this.error('变量名不能为空。', where, path);
      return undefined;
    }
    const known = this.reg.variable(trimmed);
    if (!known) return this.reg.addVariable(trimmed, valueType);
    if (known.value_type !== valueType) {
      this.error(`变量 ${trimmed} 的类型不一致，已有类型 ${known.value_type}，当前又声明为 ${valueType}。`, where, path);
    }
    return known;
  }

  valueRef(record: unknown, triggerKind: number, where: Where, path: string): RtuIrValueRef {
    const ref = emptyValueRef();
    if (!isRecord(record)) {
      this.error('值引用不能为空。', where, path);
      return ref;
    }
    const source = record.source;
    if (source === RtuValueSource.TriggerValue) {
      const type = triggerValueType(triggerKind);
      if (!type) {
        this.error('当前触发源没有可供引用的 trigger_value。', where, path);
        return ref;
      }
      return { ...ref, kind: REF.trigger_value, value_type: type };
    }
    if (source === RtuValueSource.Var) {
      const valueType = num(record.value_type) || VT.number;
      const def = this.variableRef(record.var_name, valueType, where, `${path}.var_name`);
      return { ...ref, kind: REF.variable, value_type: valueType, var_id: def?.id ?? 0 };
    }
    if (source === RtuValueSource.Const) {
      const valueType = num(record.value_type);
      if (valueType === VT.boolean) return { ...ref, kind: REF.const_boolean, value_type: VT.boolean, bool_value: bool(record.const_boolean) };
      if (valueType === VT.text) {
        return { ...ref, kind: REF.const_text, value_type: VT.text, blob_id: this.reg.blob(FORMAT_ASCII, text(record.const_text)) };
      }
      return { ...ref, number_value: num(record.const_number) };
    }
    this.error(`不支持的值来源 ${String(source)}。`, where, path);
    return ref;
  }
}

// ---- triggers ----

function buildTrigger(c: Compilation, type: number, p: Record<string, unknown>): RtuIrTrigger | undefined {
  const index = nodeChannel(type);
  if (type === RtuNodeType.src_timer) {
    return {
      ...emptyTrigger(1),
      period_ms: num(p.period_ms),
      start_delay_ms: num(p.start_delay_ms),
      run_on_boot: bool(p.run_on_boot),
      jitter_ms: num(p.jitter_ms),
    };
  }
  if (isAiNode(type) || isAvNode(type)) {
    return {
      ...emptyTrigger(2),
      source_kind: isAiNode(type) ? 1 : 2,
      source_index: index,
      compare: num(p.compare_op),
      threshold1: num(p.threshold1),
      threshold2: num(p.threshold2),
      hysteresis: num(p.hysteresis),
      debounce_ms: num(p.debounce_ms),
    };
  }
  if (isDiNode(type) || isRelayStateNode(type)) {
    return {
      ...emptyTrigger(3),
      source_kind: isDiNode(type) ? 3 : 4,
      source_index: index,
      edge: num(p.edge),
      debounce_ms: num(p.debounce_ms),
      hold_ms: num(p.hold_ms),
    };
  }
  if (isKeyNode(type)) {
    return { ...emptyTrigger(4), key_kind: type === RtuNodeType.src_key_short ? 1 : 2, debounce_ms: num(p.debounce_ms) };
  }
  if (isUartRxNode(type)) {
    const format = num(p.data_format);
    return {
      ...emptyTrigger(5),
      source_index: index,
      match_mode: num(p.match_mode),
      data_format: format,
      pattern_blob_id: c.reg.blob(format, text(p.pattern)),
      frame_gap_ms: num(p.frame_gap_ms),
      min_bytes: num(p.min_bytes),
      clear_buffer_after_match: bool(p.clear_buffer_after_match),
    };
  }
  if (type === RtuNodeType.src_lorawan_rx) {
    const format = num(p.data_format);
    return {
      ...emptyTrigger(6),
      fport_filter: p.fport_mode === RtuFportMode.Specific ? num(p.fport) : 0,
      match_mode: num(p.match_mode),
      data_format: format,
      pattern_blob_id: c.reg.blob(format, text(p.pattern)),
    };
  }
  return undefined;
}

// ---- operations ----

function payloadFields(c: Compilation, op: RtuIrOp, a: Record<string, unknown>): void {
  op.payload_mode = num(a.payload_mode);
  if (op.payload_mode === PAYLOAD_TEMPLATE) {
    const slots = (Array.isArray(a.template_slots) ? a.template_slots : []).map((s) => ({
      source: (s as Record<string, unknown>).source,
      custom_hex: (s as Record<string, unknown>).custom_hex,
    }));
    op.template_blob_id = c.reg.blob(FORMAT_ASCII, JSON.stringify(slots));
  } else {
    op.data_format = num(a.data_format);
    op.payload_blob_id = c.reg.blob(op.data_format, text(a.payload));
  }
}

function buildOp(c: Compilation, type: number, a: Record<string, unknown>, triggerKind: number, where: Where): RtuIrOp | undefined {
  if (isRelayCtrlNode(type)) {
    const op = { ...emptyOp(2), relay_index: nodeChannel(type), relay_action: num(a.action) };
    if (op.relay_action === 4) {
      op.pulse_ms = num(a.pulse_ms);
      op.exec_mode = num(a.exec_mode);
    }
    return op;
  }
  if (isUartTxNode(type)) {
    const op = { ...emptyOp(3), port: nodeChannel(type) };
    payloadFields(c, op, a);
    return op;
  }
  if (type === RtuNodeType.act_lorawan_tx) {
    const op = { ...emptyOp(4), fport: num(a.fport), confirmed: bool(a.confirmed) };
    payloadFields(c, op, a);
    return op;
  }
  if (type === RtuNodeType.act_script_collect) {
    const op = {
      ...emptyOp(5),
      script_result_mode: num(a.result_mode),
      script_max_recv_bytes: a.max_recv_bytes === undefined || a.max_recv_bytes === null ? MAX_SCRIPT_RECV_BYTES : num(a.max_recv_bytes),
      timeout_ms: num(a.timeout_ms),
    };
    if (op.script_result_mode === RESULT_SEGMENTS) {
      const segments = (Array.isArray(a.extract_segments) ? a.extract_segments : []).map((s) => ({
        offset: (s as Record<string, unknown>).offset,
        length: (s as Record<string, unknown>).length,
      }));
      op.script_extract_blob_id = c.reg.blob(FORMAT_ASCII, JSON.stringify(segments));
    }
    const failure = text(a.failure_payload_hex);
    if (failure.trim()) op.script_failure_blob_id = c.reg.blob(2, failure);
    return op;
  }
  if (type === RtuNodeType.delay) return { ...emptyOp(6), delay_ms: num(a.delay_ms), delay_mode: num(a.delay_mode) };
  if (type === RtuNodeType.printf) {
    const op = { ...emptyOp(7), payload_mode: num(a.payload_mode), log_level: num(a.level), newline: bool(a.newline) };
    if (op.payload_mode === PAYLOAD_TEMPLATE) {
      payloadFields(c, op, a);
    } else {
      op.message_blob_id = c.reg.blob(FORMAT_ASCII, text(a.message));
    }
    return op;
  }
  if (type === RtuNodeType.act_set_var) {
    // The source first: a variable it reads gets its id before the target does.
    const source = c.valueRef(a.source, triggerKind, where, 'action.source');
    const op = { ...emptyOp(8), set_var_op: num(a.op), source };
    if ((op.set_var_op === 2 || op.set_var_op === 3) && source.value_type !== VT.number) {
      c.error('变量累加/累减只能作用于数字类型。', where, 'action.op');
    }
    op.var_id = c.variableRef(a.var_name, source.value_type, where, 'action.var_name')?.id ?? 0;
    return op;
  }
  if (type === RtuNodeType.if_condition) {
    const op = { ...emptyOp(1), compare: num(a.op) };
    op.left = c.valueRef(a.left, triggerKind, where, 'action.left');
    op.right = c.valueRef(a.right, triggerKind, where, 'action.right');
    if (op.compare === 7 || op.compare === 8) op.right2 = c.valueRef(a.right2, triggerKind, where, 'action.right2');
    return op;
  }
  return undefined;
}

// ---- the graph ----

/** The outgoing edges of a node, ordered by the target's y, then x, then id. */
function sortedTargets(nodeId: string, edges: readonly RtuFlowEdge[], byId: Map<string, RtuFlowNode>): string[] {
  const targets = edges.filter((e) => e.source === nodeId).map((e) => e.target);
  const pos = (id: string) => byId.get(id)?.position ?? { x: Number.POSITIVE_INFINITY, y: Number.POSITIVE_INFINITY };
  return targets.sort((a, b) => pos(a).y - pos(b).y || pos(a).x - pos(b).x || (a < b ? -1 : a > b ? 1 : 0));
}

export function compileFlow(nodes: readonly RtuFlowNode[], edges: readonly RtuFlowEdge[]): RtuCompileResult {
  const c = new Compilation();
  const byId = new Map(nodes.map((n) => [n.id, n]));
  if (!byId.has(HEAD_NODE_ID)) {
    c.error('缺少 head_node，无法编译 RTU IR。');
    return { program: null, issues: c.issues };
  }
  const chains: RtuIrChain[] = [];
  sortedTargets(HEAD_NODE_ID, edges, byId).forEach((firstId, p) => {
    const chainId = p + 1;
    // Walk the line: each node once, following the first outgoing edge.
    const line: RtuFlowNode[] = [];
    const seen = new Set<string>();
    for (let id: string | undefined = firstId; id !== undefined; ) {
      if (seen.has(id)) {
        c.error('检测到链路存在循环，无法编译为线性 IR。', { chain_index: chainId, node_id: id });
        break;
      }
      seen.add(id);
      const node = byId.get(id);
      if (!node) {
        c.error(`节点 ${id} 不存在。`, { chain_index: chainId, node_id: id });
        break;
      }
      line.push(node);
      const next = sortedTargets(id, edges, byId);
      if (next.length > 1) c.error('单条链路中的节点最多只能有一个后继节点。', { chain_index: chainId, node_id: id });
      id = next[0];
    }
    const [first, ...rest] = line;
    if (!first) return;
    const where = { chain_index: chainId, node_id: first.id };
    const firstType = first.data.nodeType;
    if (typeof firstType !== 'number' || first.data.nodeRole !== 'trigger') {
      c.error('每条链路的第一个节点必须是触发源节点。', where);
      return;
    }
    const params = normalizeNodeParams(firstType, first.data.params);
    const trigger = buildTrigger(c, firstType, (params.trigger ?? {}) as Record<string, unknown>);
    if (!trigger) {
      c.error(`暂不支持的触发源节点类型 ${firstType}。`, where);
      return;
    }
    const chainPart = (params.chain ?? {}) as Record<string, unknown>;
    const chain: RtuIrChain = { id: chainId, enabled: bool(chainPart.enabled), max_runs: num(chainPart.max_runs), trigger, ops: [] };
    for (const node of rest) {
      const at = { chain_index: chainId, node_id: node.id };
      const type = node.data.nodeType;
      if (typeof type !== 'number' || node.data.nodeRole !== 'action') {
        c.error('触发源后的节点必须都是动作或逻辑节点，不能再出现新的触发源。', at);
        continue;
      }
      const action = (normalizeNodeParams(type, node.data.params).action ?? {}) as Record<string, unknown>;
      const op = buildOp(c, type, action, trigger.kind, at);
      if (op) chain.ops.push(op);
      else c.error(`暂不支持的动作节点类型 ${type}。`, at);
    }
    chains.push(chain);
  });
  let slot = 0;
  for (const chain of chains) {
    for (const op of chain.ops) {
      if (op.kind === 5) op.script_slot = op.script_result_slot = ++slot;
    }
  }
  const program: RtuIrProgram = { version: 1, vars: c.reg.vars, blobs: c.reg.blobs, chains };
  return { program: c.issues.some((i) => i.level === 'error') ? null : program, issues: c.issues };
}
