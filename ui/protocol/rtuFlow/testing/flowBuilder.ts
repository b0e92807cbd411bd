// Builds task-flow graphs for the tests through the editor's own rules, as a user would.
import { RtuNodeType } from '../../generated/recordTypes';
import { addNode, initFlow, type RtuFlowGraph } from '../graph';
import { HEAD_NODE_ID, getNodeTemplate } from '../templates';

export type NodeSpec = [RtuNodeType, Record<string, unknown>?];

export interface FlowBuilder {
  graph: RtuFlowGraph;
  /** Adds a node after `source`; throws when the editor would refuse it. */
  add(source: string, type: RtuNodeType, params?: Record<string, unknown>): string;
  /** Adds a chain under the head: the trigger, then the actions in a line. Returns the node ids. */
  chain(trigger: NodeSpec, ...actions: NodeSpec[]): string[];
}

export function flowBuilder(): FlowBuilder {
  const graph: RtuFlowGraph = { nodes: [], edges: [] };
  initFlow(graph);
  let count = 0;
  const add = (source: string, type: RtuNodeType, params?: Record<string, unknown>) => {
    const id = `n${++count}`;
    if (!addNode(graph, source, getNodeTemplate(type)!, params, id)) throw new Error(`refused: ${RtuNodeType[type]} after ${source}`);
    return id;
  };
  return {
    graph,
    add,
    chain(trigger, ...actions) {
      const ids = [add(HEAD_NODE_ID, trigger[0], trigger[1])];
      for (const [type, params] of actions) ids.push(add(ids[ids.length - 1], type, params));
      return ids;
    },
  };
}
