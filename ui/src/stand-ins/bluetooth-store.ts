// Stand-in for the Bluetooth store: the connection flag and the lifecycle statistics the title-bar
// menu uses. The Bluetooth link replaces this module with the real store, under the same store id.
import { defineStore } from 'pinia';
import type { LifecycleStatistics } from '../../protocol/reports';

export const useBluetoothStore = defineStore('bluetoothStore', {
  state: () => ({ isConnected: false }),
  actions: {
    async lifecycleStatistics(_clear = false): Promise<LifecycleStatistics | null> {
      throw new Error('Device not connected');
    },
  },
});
