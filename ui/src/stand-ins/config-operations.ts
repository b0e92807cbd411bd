// Stand-in for the two operation trackers of configuration import and export; the root mirrors them
// into hidden elements for the outside test harness. The configuration pages replace this module.
import { reactive } from 'vue';

export interface OperationTracker {
  id: string;
  state: 'ready' | 'busy' | 'succeeded' | 'failed' | 'cancelled';
}

export const configReadOperation = reactive<OperationTracker>({ id: '', state: 'ready' });
export const configDisconnectOperation = reactive<OperationTracker>({ id: '', state: 'ready' });
