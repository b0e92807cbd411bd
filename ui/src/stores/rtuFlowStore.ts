// The RTU task-flow graph of this application run (store "rtu-flow"): the editor's nodes and edges
// and the editing operations over them. Nothing is saved or sent; the graph lasts until the program
// ends. The rules themselves live in ui/protocol/rtuFlow.
import { defineStore } from 'pinia';
import {
  addNode as addGraphNode,
  canAddNode as canAddGraphNode,
  compileFlow,
  initFlow as initGraph,
  isHeadNode as isGraphHead,
  isTriggerNode as isGraphTrigger,
  relayout as relayoutGraph,
  removeNode as removeGraphNode,
  removeNodeTree as removeGraphTree,
  type RtuCompileResult,
  type RtuFlowEdge,
  type RtuFlowGraph,
  type RtuFlowNode,
  type RtuNodeTemplate,
} from '../../protocol/rtuFlow';

let idCounter = 0;

/** "node-" + the time in milliseconds + "-" + a counter that grows by one per id. */
export function newNodeId(now: number = Date.now()): string {
  idCounter += 1;
  return `node-${now}-${idCounter}`;
}

export const useRtuFlowStore = defineStore('rtu-flow', {
  state: () => ({ nodes: [] as RtuFlowNode[], edges: [] as RtuFlowEdge[] }),
  actions: {
    // The rules work on a plain graph; the store's arrays are written back so that watchers fire.
    edit<T>(change: (g: RtuFlowGraph) => T): T {
      const g: RtuFlowGraph = { nodes: this.nodes, edges: this.edges };
      const result = change(g);
      this.nodes = [...g.nodes];
      this.edges = [...g.edges];
      return result;
    },
    initFlow() {
      this.edit(initGraph);
    },
    canAddNode(nodeId: string, template?: RtuNodeTemplate): boolean {
      return canAddGraphNode({ nodes: this.nodes, edges: this.edges }, nodeId, template);
    },
    addNode(sourceId: string, template: RtuNodeTemplate, params: unknown, titleParams?: Record<string, string>): boolean {
      return this.edit((g) => addGraphNode(g, sourceId, template, params, newNodeId(), titleParams));
    },
    /** Replaces a node's params (a deep copy) with their normalised form. */
    updateNodeParams(nodeId: string, params: Record<string, unknown>) {
      const node = this.nodes.find((n) => n.id === nodeId);
      if (!node) return;
      node.data = { ...node.data, params: JSON.parse(JSON.stringify(params)) };
      this.edit(initGraph);
    },
    removeNodeTree(nodeId: string) {
      this.edit((g) => removeGraphTree(g, nodeId));
    },
    removeNode(nodeId: string) {
      this.edit((g) => removeGraphNode(g, nodeId));
    },
    relayout() {
      this.edit(relayoutGraph);
    },
    buildProgramIr(): RtuCompileResult {
      return compileFlow(this.nodes, this.edges);
    },
    isTriggerNode(id: string): boolean {
      return isGraphTrigger({ nodes: this.nodes, edges: this.edges }, id);
    },
    isHeadNode(id: string): boolean {
      return isGraphHead({ nodes: this.nodes, edges: this.edges }, id);
    },
  },
});
