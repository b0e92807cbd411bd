// Stand-in for the Bluetooth store: the connection flag and the lifecycle statistics the title-bar
// menu uses. The Bluetooth link replaces this module with the real store, under the same store id.
import { defineStore } from 'pinia';
import { defineRuntimeStore } from '@/platform/browser/runtimeStore';
import type { LifecycleStatistics } from '../../protocol/reports';

// Browsers may run only what this stand-in has; the real store brings its full allow-list.
export const useBluetoothStore = defineRuntimeStore(
  'bluetoothStore',
  defineStore('bluetoothStore', {
    state: () => ({ isConnected: false }),
    actions: {
      async lifecycleStatistics(_clear = false): Promise<LifecycleStatistics | null> {
        throw new Error('Device not connected');
      },
    },
  }),
  { actions: ['lifecycleStatistics'], writable: [] },
);
