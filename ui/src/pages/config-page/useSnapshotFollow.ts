// What both configuration pages do with each snapshot the device publishes: the working copy takes
// it (keeping the user's edits), and the device-connected indicator lights and fades after a
// heartbeat window of silence.
import { watch, type Ref } from 'vue';
import type { Timers } from '@/config/operations';
import { deviceOnlineWindowMs, deviceTypeOf, followSnapshot, type ConfigCopy } from './pageRules';

export interface SnapshotFollowState {
  edited: Ref<ConfigCopy>;
  configOld: Ref<ConfigCopy>;
  lastDeviceType: Ref<number>;
  deviceOnline: Ref<boolean>;
  hasSnapshot: Readonly<Ref<boolean>>;
  deviceType: Readonly<Ref<number>>;
  taskRunning: Readonly<Ref<boolean>>;
}

export function useSnapshotFollow(options: {
  state: SnapshotFollowState;
  /** The store's snapshot; `deep` when the store changes it in place. */
  snapshot: () => unknown;
  deep?: boolean;
  /** The link is up. */
  linked: () => boolean;
  timers: Timers;
  heartbeatPeriodMs(deviceType: number): number;
}) {
  const { state, timers } = options;
  let onlineTimer: unknown = null;

  watch(
    options.snapshot,
    (param) => {
      const type = deviceTypeOf(param);
      if (type > 0) state.lastDeviceType.value = type;
      const next = followSnapshot({ edited: state.edited.value, read: state.configOld.value }, param);
      state.edited.value = next.edited;
      state.configOld.value = next.read;
      stampDeviceOnline();
    },
    { deep: options.deep ?? false },
  );

  function stop(): void {
    if (onlineTimer !== null) timers.clearTimeout(onlineTimer);
    onlineTimer = null;
  }

  function stampDeviceOnline(): void {
    stop();
    state.deviceOnline.value = options.linked() && state.hasSnapshot.value;
    if (!state.deviceOnline.value) return;
    const window = deviceOnlineWindowMs(options.heartbeatPeriodMs(state.deviceType.value));
    const expire = () => {
      onlineTimer = null;
      // A running task holds the link: the device is busy answering, not silent.
      if (state.taskRunning.value && options.linked()) onlineTimer = timers.setTimeout(expire, window);
      else state.deviceOnline.value = false;
    };
    onlineTimer = timers.setTimeout(expire, window);
  }

  return { stampDeviceOnline, stop };
}
