// The task-flow graph and its editing rules: one head node, chains leaving it (a trigger followed by
// a line of actions), the limits on chains, chain length and script collect nodes, and the layout
// that puts every chain on its own row. The "rtu-flow" store holds one graph and calls these.
import { RtuNodeType } from '../generated/recordTypes';
import type { RtuFlowEdge, RtuFlowNode } from './compile';
import { normalizeNodeParams } from './normalize';
import {
  HEAD_NODE_ID,
  HEAD_SUBTEXT_KEY,
  HEAD_TITLE_KEY,
  MAX_ACTION_CHAIN_LENGTH,
  MAX_SCRIPT_COLLECT_NODES,
  MAX_TRIGGER_RULES,
  getNodeTemplate,
  type RtuNodeTemplate,
} from './templates';

export interface RtuFlowGraph {
  nodes: RtuFlowNode[];
  edges: RtuFlowEdge[];
}

export const H_GAP = 240;
export const V_GAP = 90;
export const HEAD_X = 80;

export function createHeadNode(): RtuFlowNode {
  return {
    id: HEAD_NODE_ID,
    position: { x: HEAD_X, y: 0 },
    type: 'flowNode',
    deletable: false,
    data: { titleKey: HEAD_TITLE_KEY, subTextKey: HEAD_SUBTEXT_KEY, icon: 'account_tree', iconColor: 'primary', isHead: true, nodeRole: 'head' },
  };
}

export const isHeadNode = (g: RtuFlowGraph, id: string): boolean => id === HEAD_NODE_ID && g.nodes.some((n) => n.id === id);
export const isTriggerNode = (g: RtuFlowGraph, id: string): boolean => g.nodes.find((n) => n.id === id)?.data.nodeRole === 'trigger';

const children = (g: RtuFlowGraph, id: string) => g.edges.filter((e) => e.source === id).map((e) => e.target);
const parentOf = (g: RtuFlowGraph, id: string) => g.edges.find((e) => e.target === id)?.source;
const nodeOf = (g: RtuFlowGraph, id: string | undefined) => (id === undefined ? undefined : g.nodes.find((n) => n.id === id));

/** The trigger a node's chain starts with, found by walking back along incoming edges. */
function chainTrigger(g: RtuFlowGraph, id: string): RtuFlowNode | undefined {
  const seen = new Set<string>();
  for (let node = nodeOf(g, id); node && !seen.has(node.id); node = nodeOf(g, parentOf(g, node.id))) {
    if (node.data.nodeRole === 'trigger') return node;
    seen.add(node.id);
  }
  return undefined;
}

/** Action or logic nodes after a trigger, along first-child links while the nodes are actions. */
function actionsAfter(g: RtuFlowGraph, trigger: RtuFlowNode): number {
  let count = 0;
  const seen = new Set<string>([trigger.id]);
  for (let node = nodeOf(g, children(g, trigger.id)[0]); node && node.data.nodeRole === 'action' && !seen.has(node.id); node = nodeOf(g, children(g, node.id)[0])) {
    seen.add(node.id);
    count++;
  }
  return count;
}

/** Whether the node may get a child: the add button without a template, a given template with one. */
export function canAddNode(g: RtuFlowGraph, nodeId: string, template?: RtuNodeTemplate): boolean {
  const source = nodeOf(g, nodeId);
  if (!source) return false;
  const isHead = nodeId === HEAD_NODE_ID;
  const childCount = children(g, nodeId).length;
  if (isHead && childCount >= MAX_TRIGGER_RULES) return false;
  if (!isHead && childCount > 0) return false;
  if (!template) {
    if (isHead) return true;
    const trigger = chainTrigger(g, nodeId);
    return trigger !== undefined && actionsAfter(g, trigger) < MAX_ACTION_CHAIN_LENGTH;
  }
  const isTrigger = template.role === 'trigger';
  if (isHead !== isTrigger) return false;
  if (isTrigger) return template.type === RtuNodeType.src_timer || !g.nodes.some((n) => n.data.nodeType === template.type);
  if (template.type === RtuNodeType.act_script_collect && countOfType(g, RtuNodeType.act_script_collect) >= MAX_SCRIPT_COLLECT_NODES) return false;
  const trigger = chainTrigger(g, nodeId);
  return trigger !== undefined && actionsAfter(g, trigger) < MAX_ACTION_CHAIN_LENGTH;
}

export const countOfType = (g: RtuFlowGraph, type: RtuNodeType): number => g.nodes.filter((n) => n.data.nodeType === type).length;

/** Chains in edge order, each the head's child followed along first children. */
export function relayout(g: RtuFlowGraph): void {
  const head = nodeOf(g, HEAD_NODE_ID);
  if (head) head.position = { x: HEAD_X, y: 0 };
  const rows = children(g, HEAD_NODE_ID);
  rows.forEach((firstId, r) => {
    const y = -((rows.length - 1) * V_GAP) / 2 + r * V_GAP;
    const seen = new Set<string>();
    let k = 0;
    for (let node = nodeOf(g, firstId); node && !seen.has(node.id); node = nodeOf(g, children(g, node.id)[0])) {
      seen.add(node.id);
      node.position = { x: HEAD_X + (k + 1) * H_GAP, y };
      k++;
    }
  });
}

/** The node data a template gives a new node. */
export function nodeDataFor(template: RtuNodeTemplate, params: unknown, titleParams?: Record<string, string>) {
  return {
    titleKey: template.titleKey,
    subTextKey: template.subTextKey,
    titleParams: titleParams ?? {},
    subTextParams: titleParams ?? {},
    icon: template.icon,
    iconColor: template.iconColor,
    nodeType: template.type,
    nodeRole: template.role,
    params: normalizeNodeParams(template.type, params),
  };
}

/** Appends a node after the source when the rules allow it; returns whether it did. */
export function addNode(
  g: RtuFlowGraph,
  sourceId: string,
  template: RtuNodeTemplate,
  params: unknown,
  newId: string,
  titleParams?: Record<string, string>,
): boolean {
  if (!nodeOf(g, sourceId) || !canAddNode(g, sourceId, template)) return false;
  g.nodes.push({ id: newId, position: { x: 0, y: 0 }, type: 'flowNode', data: nodeDataFor(template, params, titleParams) });
  g.edges.push({ id: `e-${sourceId}-${newId}`, source: sourceId, target: newId, sourceHandle: 'right-out', targetHandle: 'left-in', type: 'custom' });
  relayout(g);
  return true;
}

/** Removes one node and its edges, without layout. */
export function removeNode(g: RtuFlowGraph, nodeId: string): void {
  g.nodes = g.nodes.filter((n) => n.id !== nodeId);
  g.edges = g.edges.filter((e) => e.source !== nodeId && e.target !== nodeId);
}

/** Removes a node (never the head) and everything reachable from it, then lays out. */
export function removeNodeTree(g: RtuFlowGraph, nodeId: string): void {
  if (nodeId === HEAD_NODE_ID || !nodeOf(g, nodeId)) return;
  const doomed = new Set<string>();
  const stack = [nodeId];
  while (stack.length) {
    const id = stack.pop()!;
    if (doomed.has(id) || id === HEAD_NODE_ID) continue;
    doomed.add(id);
    stack.push(...children(g, id));
  }
  g.nodes = g.nodes.filter((n) => !doomed.has(n.id));
  g.edges = g.edges.filter((e) => !doomed.has(e.source) && !doomed.has(e.target));
  relayout(g);
}

/** Adds the head when the graph is empty, completes every node's data and lays the graph out. */
export function initFlow(g: RtuFlowGraph): void {
  if (g.nodes.length === 0) g.nodes.push(createHeadNode());
  for (const node of g.nodes) {
    if (node.id === HEAD_NODE_ID) {
      const head = createHeadNode().data;
      node.data = { ...node.data, titleKey: node.data.titleKey ?? head.titleKey, subTextKey: node.data.subTextKey ?? head.subTextKey, nodeRole: 'head', isHead: true };
      continue;
    }
    const template = getNodeTemplate(node.data.nodeType);
    if (!template) continue;
    node.data = {
      ...node.data,
      titleKey: node.data.titleKey ?? template.titleKey,
      subTextKey: node.data.subTextKey ?? template.subTextKey,
      nodeRole: node.data.nodeRole ?? template.role,
      params: normalizeNodeParams(template.type, node.data.params),
    };
  }
  relayout(g);
}
