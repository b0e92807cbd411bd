// Stand-in for the serial store: only the fields and actions the frame reads (the port settings,
// listed ports and auto-detect candidates for the root's observations, and the lifecycle
// statistics of the title-bar menu). The serial link replaces this module with the real store,
// under the same store id.
import { defineStore } from 'pinia';

export interface SerialConfig {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

export interface SerialProbeCandidate {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parityBits: number;
  devEui: string;
  deviceType: number;
  deviceModel: string;
}

export type { LifecycleStatistics } from '../../protocol/reports';
import type { LifecycleStatistics } from '../../protocol/reports';

export const useSerialStore = defineStore('serial', {
  state: () => ({
    serialCfg: { port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 } as SerialConfig,
    ports: [] as string[],
    autoDetectCandidates: [] as SerialProbeCandidate[],
    connected: false,
  }),
  actions: {
    async lifecycleStatistics(_clear = false): Promise<LifecycleStatistics | null> {
      throw new Error('Device not connected');
    },
  },
});
