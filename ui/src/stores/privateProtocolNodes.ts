// How remote replies update the records of the sixteen slave nodes.
import type { Ref } from 'vue';
import { maskToNodes, type AtEventOf, type AtItem, type AtSlaveInfo } from '../../protocol/atLineCodec';
import { clockText, storeItem, txFailed, type RemoteResult, type SlaveNode, type SlaveState } from './privateProtocolModel';

export interface NodeUpdates {
  updateNodeConfig(event: AtEventOf<'config'>): void;
  updateNodeData(event: AtEventOf<'data'>): void;
  /** Nodes that did not answer an item (or all targets when the downlink failed) are in error for it. */
  markFailures(result: RemoteResult, item: AtItem): void;
}

export function createNodeUpdates(slaves: Ref<SlaveNode[]>): NodeUpdates {
  function settledState(node: SlaveNode): SlaveState {
    return Object.keys(node.configErrors).length ? 'error' : 'online';
  }

  function updateNodeConfig(event: AtEventOf<'config'>): void {
    const node = slaves.value[event.sourceNode - 1];
    node.lastRequestId = event.requestIdHex;
    node.lastSeenAt = clockText();
    if (event.status !== 'OK') {
      node.configErrors[event.item] = event.status;
      node.state = 'error';
      return;
    }
    delete node.configErrors[event.item];
    node.state = settledState(node);
    const value = event.value;
    if (event.item === 'INFO') {
      const info = value as AtSlaveInfo;
      node.group = info.group;
      node.range = info.range;
    } else if (event.item !== 'NODE') {
      storeItem(node, event.item, value);
    }
  }

  function updateNodeData(event: AtEventOf<'data'>): void {
    const node = slaves.value[event.sourceNode - 1];
    node.state = settledState(node);
    node.lastDataHex = event.dataHex;
    node.lastDataBytes = event.byteLength;
    node.lastRequestId = event.requestIdHex;
    node.lastSeenAt = clockText();
  }

  function markFailures(result: RemoteResult, item: AtItem): void {
    const downlinkFailed = txFailed(result.txStatus);
    const reason = downlinkFailed ? result.txStatus.replace('ERROR:', 'TX_ERROR:') : 'NO_RESPONSE';
    for (const n of maskToNodes(downlinkFailed ? result.targetMask : result.missingMask)) {
      const node = slaves.value[n - 1];
      node.state = 'error';
      node.lastRequestId = result.requestId;
      node.configErrors[item] = reason;
    }
  }

  return { updateNodeConfig, updateNodeData, markFailures };
}
