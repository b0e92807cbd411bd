// Stand-in for the updater flow: the update-available flag, the automatic check the title-bar menu
// schedules when it mounts, and the interactive check behind its "update" item. Nothing is checked
// until the updater lands.
import { defineComponent, ref } from 'vue';

export const updateAvailable = ref(false);

// Returns the function that cancels the schedule.
export function scheduleAutomaticUpdateCheck(): () => void {
  return () => undefined;
}

export async function checkForUpdatesInteractive(): Promise<void> {}

export const AppUpdater = defineComponent({ name: 'AppUpdater', render: () => null });
