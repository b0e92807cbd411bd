// What the node selector offers below a node: the templates of the role that fits (triggers below the
// head, actions elsewhere) that the device has inputs and outputs for, each enabled only when the
// editor's rules allow it there. Also the payload sources a template field may name.
import { RtuNodeType, getRtuProfile, serialPortLabel } from '../../../protocol';
import {
  MAX_SCRIPT_COLLECT_NODES,
  PayloadFieldSource,
  RTU_NODE_TEMPLATES,
  canAddNode,
  countOfType,
  isAiNode,
  isAvNode,
  isDiNode,
  isRelayCtrlNode,
  isRelayStateNode,
  nodeChannel,
  type RtuFlowGraph,
  type RtuNodeTemplate,
} from '../../../protocol/rtuFlow';

export interface SelectorEntry {
  template: RtuNodeTemplate;
  disabled: boolean;
}

/** Whether the device has the channel the template reads or drives. */
export function deviceHasChannel(template: RtuNodeTemplate, deviceType: unknown): boolean {
  const p = getRtuProfile(deviceType);
  const t = template.type;
  const channel = nodeChannel(t);
  if (isAiNode(t)) return channel <= p.aiCount;
  if (isAvNode(t)) return channel <= p.avCount;
  if (isDiNode(t)) return channel <= p.diCount;
  if (isRelayStateNode(t) || isRelayCtrlNode(t)) return channel <= p.relayCount;
  return true;
}

export function selectorEntries(graph: RtuFlowGraph, sourceNodeId: string, mode: 'trigger' | 'action', deviceType: unknown): SelectorEntry[] {
  const scriptNodesFull = countOfType(graph, RtuNodeType.act_script_collect) >= MAX_SCRIPT_COLLECT_NODES;
  return RTU_NODE_TEMPLATES.filter(
    (t) => !t.hidden && t.role === mode && deviceHasChannel(t, deviceType) && !(t.type === RtuNodeType.act_script_collect && scriptNodesFull),
  ).map((template) => ({ template, disabled: !canAddNode(graph, sourceNodeId, template) }));
}

/** The texts' parameters of a template: UART 1 and 2 nodes name the device's label of the port. */
export function templateTitleParams(template: RtuNodeTemplate, deviceType: unknown, translate: (key: string) => string): Record<string, string> {
  return template.uartPort ? { port: translate(serialPortLabel(deviceType, template.uartPort - 1)) } : {};
}

export interface PayloadSourceOption {
  value: number;
  label: string;
  params?: Record<string, number>;
}

/** Sources of a template field: custom bytes, the analogs the device has, the relay bitmap, the written script slots. */
export function payloadSourceOptions(deviceType: unknown, scriptNodes: number): PayloadSourceOption[] {
  const p = getRtuProfile(deviceType);
  const key = (k: string) => `desktop.rtu.params.options.payload_source.${k}`;
  const out: PayloadSourceOption[] = [{ value: PayloadFieldSource.ConstBytes, label: key('const_bytes') }];
  for (let i = 1; i <= Math.max(1, Math.min(4, p.aiCount)); i++) out.push({ value: PayloadFieldSource.Ai1 + i - 1, label: key('ai'), params: { index: i } });
  for (let i = 1; i <= Math.max(1, Math.min(4, p.avCount)); i++) out.push({ value: PayloadFieldSource.Av1 + i - 1, label: key('av'), params: { index: i } });
  out.push({ value: PayloadFieldSource.RelayStateMask, label: key('relay_mask') });
  for (let i = 1; i <= Math.min(MAX_SCRIPT_COLLECT_NODES, scriptNodes); i++) out.push({ value: PayloadFieldSource.ScriptSlot1 + i - 1, label: key('script_slot'), params: { index: i } });
  return out;
}
